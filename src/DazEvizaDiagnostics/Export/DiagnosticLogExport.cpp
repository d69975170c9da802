/*
 * Turns the log files listed by a DiagnosticLogStore into snapshots, plain copies or one encrypted
 * export file. The three entry points share a pattern: the result is declared outside,
 * store.withLogFiles runs a lambda that captures it by reference, and the first failing step
 * stores a DiagnosticsExportFailure and leaves the lambda. For the encrypted file, the snapshots
 * go into an archive, the archive becomes JSON, the JSON is sealed for the recipient's key, and
 * the sealed bytes are written last. reportedError flattens a failure and its encryption cause
 * into one error report.
 */
#include "DazEvizaDiagnostics/Export/DiagnosticLogExport.h"

#include "DazEvizaCore/Files/FileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace dz {

namespace {
using Failure = DiagnosticsExportFailure;
using Kind = DiagnosticsExportFailure::Kind;

// The switch has no default, so a compiler can warn when a new Kind lacks a name; a value outside
// the enumeration ends up as "unknown".
QString kindName(Kind kind) {
    switch (kind) {
    case Kind::readFailed:
        return QStringLiteral("readFailed");
    case Kind::directoryFailed:
        return QStringLiteral("directoryFailed");
    case Kind::removeFailed:
        return QStringLiteral("removeFailed");
    case Kind::copyFailed:
        return QStringLiteral("copyFailed");
    case Kind::encryptionFailed:
        return QStringLiteral("encryptionFailed");
    case Kind::writeFailed:
        return QStringLiteral("writeFailed");
    }
    return QStringLiteral("unknown");
}
} // namespace

// The path is joined to the kind name only when there is one: copyFailed on /tmp/a.log reads
// "copyFailed /tmp/a.log", while the encryption failure built in makeExportFile has no path and
// reads "encryptionFailed".
ReportedError reportedError(const DiagnosticsExportFailure &failure) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::DiagnosticsExportFailure");
    reported.domain = QStringLiteral("DazEviza.DiagnosticsExportFailure");
    // The code is the enumerator's position, from 0 for readFailed to 5 for writeFailed, so
    // inserting or reordering kinds changes the reported codes.
    reported.code = static_cast<qint64>(failure.kind);
    reported.message = failure.path.isEmpty() ? kindName(failure.kind) : kindName(failure.kind) + u' ' + failure.path;
    if (failure.encryption) {
        const ReportedError cause = reportedError(*failure.encryption);
        reported.underlying = ReportedError::Underlying{cause.domain, cause.code, cause.message};
    }
    return reported;
}

QJsonObject DiagnosticLogFileSnapshot::toJson() const {
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("contents"), contents}};
}

QByteArray DiagnosticsExportArchive::encoded() const {
    QJsonArray files;
    // The array keeps the order of logFiles, unlike the object keys.
    for (const auto &file : logFiles) {
        files.append(file.toJson());
    }
    // QJsonObject keeps its keys sorted and QJsonDocument leaves "/" unescaped.
    const QJsonObject archive{{QStringLiteral("schemaVersion"), schemaVersion},
                              {QStringLiteral("generatedAt"), diagnosticTimestampText(generatedAt)},
                              {QStringLiteral("platform"), platform},
                              {QStringLiteral("applicationVersion"), applicationVersion},
                              {QStringLiteral("applicationBuild"), applicationBuild},
                              {QStringLiteral("process"), process},
                              {QStringLiteral("launchID"), canonicalUuidText(launchID)},
                              {QStringLiteral("logFiles"), files}};
    return QJsonDocument(archive).toJson(QJsonDocument::Indented);
}

namespace {

// Reads every listed file whole; runs under the store lock, so none of them can be rotated
// away or pruned between the listing and the read.
tl::expected<QList<DiagnosticLogFileSnapshot>, DiagnosticsExportFailure> readSnapshots(const QStringList &paths,
                                                                                      DiagnosticFileManager &files) {
    QList<DiagnosticLogFileSnapshot> snapshots;
    for (const auto &path : paths) {
        const auto bytes = files.readFile(path);
        // One unreadable file fails the whole read: the snapshots gathered so far are dropped and
        // the failure names the source path.
        if (!bytes) {
            return tl::unexpected(Failure{Kind::readFailed, path, std::nullopt});
        }
        // The name is cut to its last component, so the log folder's path stays out of the
        // snapshot.
        snapshots.append({QFileInfo(path).fileName(), QString::fromUtf8(*bytes)});
    }
    return snapshots;
}

} // namespace

tl::expected<QList<DiagnosticLogFileSnapshot>, DiagnosticsExportFailure>
DiagnosticLogExport::snapshotLogFiles(DiagnosticLogStore &store) {
    tl::expected<QList<DiagnosticLogFileSnapshot>, DiagnosticsExportFailure> result;
    store.withLogFiles(
        [&](const QStringList &paths, DiagnosticFileManager &files) { result = readSnapshots(paths, files); });
    return result;
}

tl::expected<QStringList, DiagnosticsExportFailure> DiagnosticLogExport::exportLogs(DiagnosticLogStore &store,
                                                                                   const QString &directory) {
    // Starting from a success value is what makes result->append valid below. Each error
    // assignment returns at once, so append never runs on an error.
    tl::expected<QStringList, DiagnosticsExportFailure> result = QStringList();
    store.withLogFiles([&](const QStringList &paths, DiagnosticFileManager &files) {
        // The folder is made before the loop, so an empty listing still leaves the folder behind
        // and returns an empty list.
        if (!createFolder(directory)) {
            result = tl::unexpected(Failure{Kind::directoryFailed, directory, std::nullopt});
            return;
        }
        for (const auto &path : paths) {
            const QString destination = QDir(directory).filePath(QFileInfo(path).fileName());
            const QFileInfo existing(destination);
            // exists() follows links and is false for a dangling one, hence the separate
            // isSymLink() test. Removing a link deletes the link itself and not its target.
            if ((existing.exists() || existing.isSymLink()) && !QFile::remove(destination)) {
                result = tl::unexpected(Failure{Kind::removeFailed, destination, std::nullopt});
                return;
            }
            const auto bytes = files.readFile(path);
            // A failed read and a failed write are both reported as copyFailed, with the
            // destination rather than the source path.
            if (!bytes || !writeFileAtomically(destination, *bytes)) {
                result = tl::unexpected(Failure{Kind::copyFailed, destination, std::nullopt});
                return;
            }
            result->append(destination);
        }
    });
    return result;
}

tl::expected<QString, DiagnosticsExportFailure>
DiagnosticLogExport::makeExportFile(DiagnosticLogStore &store, QByteArrayView recipientPublicKeyData,
                                    const Clock &clock, const QString &directory) {
    DiagnosticsExportArchive archive;
    // Taken before the store is locked, so this is the time the export was started; the file name
    // below reads the clock again and can be later.
    archive.generatedAt = clock.wallTime();
    archive.platform = platformName();
    archive.applicationVersion = store.buildIdentity().applicationVersion;
    archive.applicationBuild = store.buildIdentity().applicationBuild;
    archive.process = store.process();
    archive.launchID = store.launchID();
    tl::expected<QString, DiagnosticsExportFailure> result;
    store.withLogFiles([&](const QStringList &paths, DiagnosticFileManager &files) {
        auto snapshots = readSnapshots(paths, files);
        if (!snapshots) {
            result = tl::unexpected(snapshots.error());
            return;
        }
        archive.logFiles = std::move(*snapshots);
        // Sealing happens in memory, so the readable JSON is not put on disk on the way to the
        // export file.
        const auto sealed = DiagnosticsExportEncryption::encrypt(archive.encoded(), recipientPublicKeyData);
        if (!sealed) {
            result = tl::unexpected(Failure{Kind::encryptionFailed, QString(), sealed.error()});
            return;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(clock.wallTime().time_since_epoch()).count();
        // At 1700000000 seconds, a UUID starting with 3f2a9c1e gives
        // "DazEviza-Linux-Diagnostics-1700000000-3F2A9C1E" plus the extension. The random part
        // keeps two exports within the same second apart.
        const QString name = QStringLiteral("DazEviza-") + platformName() + QStringLiteral("-Diagnostics-") +
                             QString::number(seconds) + QLatin1Char('-') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8) + QLatin1Char('.') +
                             DiagnosticsExportEncryption::fileExtension();
        const QString path = QDir(directory.isEmpty() ? QDir::tempPath() : directory).filePath(name);
        // 0600, atomic and never through a link: the export holds the user's text.
        if (!writeFileAtomically(path, *sealed)) {
            result = tl::unexpected(Failure{Kind::writeFailed, path, std::nullopt});
            return;
        }
        result = path;
    });
    return result;
}

} // namespace dz
