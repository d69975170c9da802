// Handing the retained log files out: as in-memory snapshots, as plain copies in a folder of
// the caller's choice, and as one encrypted ".dazeviza-log" file for a recipient's public key.
// No command of the application calls these yet.
//
// Each operation runs on the store's writer thread under the store lock for its whole run
// (DiagnosticLogStore::withLogFiles): what was queued is written and synchronised first, and
// no rotation or pruning can remove a listed file before it is read. Events recorded meanwhile
// wait. It must not be called from the store's writer thread (the event sink included).
// Files written here are 0600 and never written through a link.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Export/DiagnosticsExportEncryption.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <tl/expected.hpp>

namespace dz {

struct DiagnosticLogFileSnapshot {
    QString name;     // the file's last path component
    QString contents; // its bytes as UTF-8, invalid sequences as U+FFFD

    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const DiagnosticLogFileSnapshot &) const = default;
};

struct DiagnosticsExportArchive {
    int schemaVersion = 2;
    WallTime generatedAt{};
    QString platform;
    QString applicationVersion;
    QString applicationBuild;
    QString process;
    QUuid launchID;
    QList<DiagnosticLogFileSnapshot> logFiles;

    // Pretty-printed JSON with sorted keys, ISO 8601 dates and "/" unescaped.
    [[nodiscard]] QByteArray encoded() const;
};

struct DiagnosticsExportFailure {
    enum class Kind { readFailed, directoryFailed, removeFailed, copyFailed, encryptionFailed, writeFailed };
    Kind kind;
    QString path;
    std::optional<DiagnosticsExportError> encryption;
};

// The encryption error, when there is one, is the cause.
ReportedError reportedError(const DiagnosticsExportFailure &failure);

class DiagnosticLogExport {
public:
    DiagnosticLogExport() = delete;

    // The platform the archive names.
    static QString platformName() { return QStringLiteral("Linux"); }

    static tl::expected<QList<DiagnosticLogFileSnapshot>, DiagnosticsExportFailure>
    snapshotLogFiles(DiagnosticLogStore &store);
    // Copies every log file into `directory` (made if needed), replacing what is there;
    // returns the copies in listing order. A failure midway leaves the copies made so far.
    static tl::expected<QStringList, DiagnosticsExportFailure> exportLogs(DiagnosticLogStore &store,
                                                                          const QString &directory);
    // Builds, encrypts and atomically writes the export file into `directory` (the temporary
    // folder by default); returns its path. Nothing is written when a step fails.
    static tl::expected<QString, DiagnosticsExportFailure>
    makeExportFile(DiagnosticLogStore &store, QByteArrayView recipientPublicKeyData, const Clock &clock,
                   const QString &directory = {});
};

} // namespace dz
