#include "DazEvizaDiagnostics/Export/DiagnosticLogExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace dz {

namespace {
using Failure = DiagnosticsExportFailure;
using Kind = DiagnosticsExportFailure::Kind;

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

ReportedError reportedError(const DiagnosticsExportFailure &failure) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::DiagnosticsExportFailure");
    reported.domain = QStringLiteral("DazEviza.DiagnosticsExportFailure");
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

tl::expected<QList<DiagnosticLogFileSnapshot>, DiagnosticsExportFailure>
DiagnosticLogExport::snapshotLogFiles(DiagnosticLogStore &store) {
    store.flush();
    QList<DiagnosticLogFileSnapshot> snapshots;
    for (const auto &path : store.logFileURLs()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return tl::unexpected(Failure{Kind::readFailed, path, std::nullopt});
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return tl::unexpected(Failure{Kind::readFailed, path, std::nullopt});
        }
        snapshots.append({QFileInfo(path).fileName(), QString::fromUtf8(bytes)});
    }
    return snapshots;
}

tl::expected<QStringList, DiagnosticsExportFailure> DiagnosticLogExport::exportLogs(DiagnosticLogStore &store,
                                                                                   const QString &directory) {
    store.flush();
    if (!QDir().mkpath(directory)) {
        return tl::unexpected(Failure{Kind::directoryFailed, directory, std::nullopt});
    }
    QStringList copies;
    for (const auto &path : store.logFileURLs()) {
        const QString destination = QDir(directory).filePath(QFileInfo(path).fileName());
        const QFileInfo existing(destination);
        if ((existing.exists() || existing.isSymLink()) && !QFile::remove(destination)) {
            return tl::unexpected(Failure{Kind::removeFailed, destination, std::nullopt});
        }
        if (!QFile::copy(path, destination)) {
            return tl::unexpected(Failure{Kind::copyFailed, destination, std::nullopt});
        }
        copies.append(destination);
    }
    return copies;
}

tl::expected<QString, DiagnosticsExportFailure>
DiagnosticLogExport::makeExportFile(DiagnosticLogStore &store, QByteArrayView recipientPublicKeyData,
                                    const Clock &clock, const QString &directory) {
    DiagnosticsExportArchive archive;
    archive.generatedAt = clock.wallTime();
    auto files = snapshotLogFiles(store);
    if (!files) {
        return tl::unexpected(files.error());
    }
    archive.platform = platformName();
    archive.applicationVersion = store.buildIdentity().applicationVersion;
    archive.applicationBuild = store.buildIdentity().applicationBuild;
    archive.process = store.process();
    archive.launchID = store.launchID();
    archive.logFiles = *files;
    const auto sealed = DiagnosticsExportEncryption::encrypt(archive.encoded(), recipientPublicKeyData);
    if (!sealed) {
        return tl::unexpected(Failure{Kind::encryptionFailed, QString(), sealed.error()});
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.wallTime().time_since_epoch()).count();
    const QString name = QStringLiteral("DazEviza-") + platformName() + QStringLiteral("-Diagnostics-") +
                         QString::number(seconds) + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8) + QLatin1Char('.') +
                         DiagnosticsExportEncryption::fileExtension();
    const QString path = QDir(directory.isEmpty() ? QDir::tempPath() : directory).filePath(name);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*sealed) != sealed->size() || !file.commit()) {
        return tl::unexpected(Failure{Kind::writeFailed, path, std::nullopt});
    }
    return path;
}

} // namespace dz
