// Where the diagnostic event log keeps its files and how much it may keep.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace dz {

struct DiagnosticLogConfiguration {
    QString directory;
    std::int64_t maximumFileSizeBytes = 0;
    std::int64_t maximumFileCount = 0;
    std::int64_t maximumTotalBytes = 0;

    // "DazEviza/Diagnostics" under the user's data folder ($XDG_DATA_HOME, else
    // ~/.local/share), or under the temporary folder when the process runs under automated
    // tests; 10 MiB per file, 1000 files, 2 GiB in all.
    static DiagnosticLogConfiguration applicationSupport(const QMap<QString, QString> &environment,
                                                         const QStringList &arguments,
                                                         const QString &temporaryDirectory);
    // The same for this process: its environment, arguments and QDir::tempPath().
    static DiagnosticLogConfiguration applicationSupport();

    // Automated tests announce themselves by the environment key "XCTestConfigurationFilePath"
    // (any value) or the exact argument "--ui-testing".
    static bool isTestRun(const QMap<QString, QString> &environment, const QStringList &arguments);

    bool operator==(const DiagnosticLogConfiguration &) const = default;
};

} // namespace dz
