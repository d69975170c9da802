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
    // ~/.local/share), or, when the process runs under automated tests, under the user's own
    // runtime folder ($XDG_RUNTIME_DIR) or else `temporaryDirectory`, which must be private to
    // this user (a shared folder such as /tmp would let another user make the log's folder
    // first); 10 MiB per file, 1000 files, 2 GiB in all.
    static DiagnosticLogConfiguration applicationSupport(const QMap<QString, QString> &environment,
                                                         const QStringList &arguments,
                                                         const QString &temporaryDirectory);
    // The same, with a fresh private folder under QDir::tempPath() (made only when a test run
    // has no runtime folder to use).
    static DiagnosticLogConfiguration applicationSupport(const QMap<QString, QString> &environment,
                                                         const QStringList &arguments);
    // The same for this process: its environment and arguments.
    static DiagnosticLogConfiguration applicationSupport();

    // Automated tests announce themselves by the environment key "XCTestConfigurationFilePath"
    // (any value) or the exact argument "--ui-testing".
    static bool isTestRun(const QMap<QString, QString> &environment, const QStringList &arguments);

    bool operator==(const DiagnosticLogConfiguration &) const = default;
};

} // namespace dz
