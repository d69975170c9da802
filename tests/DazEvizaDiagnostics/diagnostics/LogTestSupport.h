// Shared by the log store tests: a file manager whose single calls can be made to fail, an
// event sink and reporter that remember what they got, and readers of the written lines.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

namespace dz::test {

class FaultyFileManager : public DiagnosticFileManager {
public:
    std::mutex lock;
    int failCreateEmptyFile = 0;            // fail this many of the next creations
    int failWrites = 0;                     // fail this many of the next writes
    int writeErrno = ENOSPC;
    bool attributesUnsupported = false;     // the file system refuses user attributes
    QSet<QString> undeletable;              // file names whose removal fails

    tl::expected<void, SystemError> createEmptyFile(const QString &path) override {
        {
            std::lock_guard guard(lock);
            if (failCreateEmptyFile > 0) {
                --failCreateEmptyFile;
                return tl::unexpected(SystemError::fromErrno(EACCES));
            }
        }
        return DiagnosticFileManager::createEmptyFile(path);
    }
    tl::expected<void, SystemError> write(const FileDescriptor &file, QByteArrayView bytes) override {
        {
            std::lock_guard guard(lock);
            if (failWrites > 0) {
                --failWrites;
                return tl::unexpected(SystemError::fromErrno(writeErrno));
            }
        }
        return DiagnosticFileManager::write(file, bytes);
    }
    tl::expected<void, SystemError> remove(const QString &path) override {
        {
            std::lock_guard guard(lock);
            if (undeletable.contains(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))) {
                return tl::unexpected(SystemError::fromErrno(EPERM));
            }
        }
        return DiagnosticFileManager::remove(path);
    }
    tl::expected<QByteArray, SystemError> readExtendedAttribute(const QString &path, const QByteArray &name) override {
        if (attributesUnsupported) {
            return tl::unexpected(SystemError::fromErrno(ENOTSUP));
        }
        return DiagnosticFileManager::readExtendedAttribute(path, name);
    }
    tl::expected<void, SystemError> writeExtendedAttribute(const QString &path, const QByteArray &name,
                                                         QByteArrayView value) override {
        if (attributesUnsupported) {
            return tl::unexpected(SystemError::fromErrno(ENOTSUP));
        }
        return DiagnosticFileManager::writeExtendedAttribute(path, name, value);
    }
};

// Holds the writer inside a sink call (the test's sink calls holdWriter()), so everything
// recorded meanwhile waits in the queue; no timing involved.
struct WriterGate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void holdWriter() {
        std::unique_lock guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    void waitUntilHeld() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return entered; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

// Everything the store hands out: sink events and storage failure reports.
struct Recorder {
    std::mutex lock;
    QList<DiagnosticEvent> events;
    QList<DiagnosticStorageFailure> failures;

    QList<DiagnosticEvent> sinkEvents() {
        std::lock_guard guard(lock);
        return events;
    }
    QList<DiagnosticStorageFailure> storageFailures() {
        std::lock_guard guard(lock);
        return failures;
    }
};

inline DiagnosticLogConfiguration configurationIn(const QString &directory, std::int64_t fileSize = 10'485'760,
                                                  std::int64_t fileCount = 1000,
                                                  std::int64_t totalBytes = 2'147'483'648) {
    return {directory, fileSize, fileCount, totalBytes};
}

inline DiagnosticLogStore::Options storeOptions(const DiagnosticLogConfiguration &configuration,
                                                Recorder &recorder,
                                                std::shared_ptr<DiagnosticFileManager> fileManager = {}) {
    DiagnosticLogStore::Options options;
    options.configuration = configuration;
    options.fileManager = std::move(fileManager);
    options.launchID = QUuid(QStringLiteral("3f2a9c1d-1111-4222-8333-444455556666"));
    options.process = QStringLiteral("com.tessavornick.DazEviza");
    options.buildIdentity = {QStringLiteral("1.4.2"), QStringLiteral("87")};
    options.eventSink = [&recorder](const DiagnosticEvent &event) {
        std::lock_guard guard(recorder.lock);
        recorder.events.append(event);
    };
    options.reporter.identity = [] {
        return GlitchTipReporterIdentity{QStringLiteral("INSTALL-1"), QStringLiteral("unknown")};
    };
    options.reporter.captureStorageFailure = [&recorder](const DiagnosticStorageFailure &failure) {
        std::lock_guard guard(recorder.lock);
        recorder.failures.append(failure);
    };
    return options;
}

inline QStringList logFileNames(const QString &directory) {
    return QDir(directory).entryList({QStringLiteral("events-*.jsonl")}, QDir::Files, QDir::Name);
}

inline QList<QJsonObject> linesOf(const QString &path) {
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    const QByteArray bytes = file.readAll();
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.isEmpty()) {
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

inline QList<QJsonObject> allLines(const QString &directory) {
    QList<QJsonObject> lines;
    for (const QString &name : logFileNames(directory)) {
        lines.append(linesOf(directory + QLatin1Char('/') + name));
    }
    return lines;
}

inline QByteArray allBytes(const QString &directory) {
    QByteArray bytes;
    for (const QString &name : logFileNames(directory)) {
        QFile file(directory + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly)) {
            bytes += file.readAll();
        }
    }
    return bytes;
}

inline WallTime utc(int year, int month, int day, int hour, int minute, int second, int millisecond = 0) {
    const QDateTime date(QDate(year, month, day), QTime(hour, minute, second, millisecond), Qt::UTC);
    return WallTime(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

// The mirror of every event would flood the test output.
inline void quietLogMirror() {
    QLoggingCategory::setFilterRules(QStringLiteral("com.tessavornick.DazEviza.Diagnostics=false"));
}

} // namespace dz::test
