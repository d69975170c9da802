// For the upload review tests: a real event log in a private folder with every event it writes
// kept in memory, log files planted beside it, and an uploader over a transport and a clock.
#pragma once

#include "DazEvizaServices/services/ServiceTestSupport.h"

#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"
#include "Platform/NetworkPathMonitor.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace dz::test {

struct SeenEvent {
    DiagnosticLogLevel level = DiagnosticLogLevel::info;
    QString name;
    DiagnosticFields metadata;
};

class UploadLog {
public:
    explicit UploadLog(const Clock &clock) {
        DiagnosticLogStore::Options options;
        options.configuration = DiagnosticLogConfiguration{m_folder.path(), 10 * 1024 * 1024, 1000,
                                                           std::int64_t(2) << 30};
        options.launchID = QUuid::createUuid();
        options.process = QStringLiteral("review");
        options.eventSink = [events = m_events](const DiagnosticEvent &event) {
            QMutexLocker lock(&events->mutex);
            events->list.append(SeenEvent{event.level, event.name, event.metadata});
        };
        store = std::make_shared<DiagnosticLogStore>(clock, std::move(options));
    }

    [[nodiscard]] QString folder() const { return m_folder.path(); }

    // A log file of the store's own naming, holding `bytes`.
    QString plant(const QString &name, const QByteArray &bytes) const {
        const QString path = m_folder.path() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            qFatal("cannot plant a log file");
        }
        return path;
    }

    [[nodiscard]] QList<SeenEvent> events(const QString &name) const {
        store->flush();
        QMutexLocker lock(&m_events->mutex);
        QList<SeenEvent> found;
        for (const SeenEvent &event : m_events->list) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }

    // Every line the log wrote to its files, as they are on disk.
    [[nodiscard]] QByteArray writtenLines() const {
        store->flush();
        QByteArray all;
        const auto entries = QDir(m_folder.path()).entryInfoList(QDir::Files);
        for (const QFileInfo &info : entries) {
            if (info.fileName().endsWith(QLatin1String(".jsonl"))) {
                QFile file(info.filePath());
                if (file.open(QIODevice::ReadOnly)) {
                    all += file.readAll();
                }
            }
        }
        return all;
    }

    std::shared_ptr<DiagnosticLogStore> store;

private:
    struct Events {
        QMutex mutex;
        QList<SeenEvent> list;
    };
    QTemporaryDir m_folder;
    std::shared_ptr<Events> m_events = std::make_shared<Events>();
};

class FixedPath final : public NetworkPathMonitor {
public:
    std::optional<NetworkPath> path;
    [[nodiscard]] std::optional<NetworkPath> currentPath() const override { return path; }
};

// Runs `task` to its end: turns the event loop (the uploader's executor works on its own thread,
// so this waits for it in real time) and moves the clock to the next sleeper when one waits.
template <typename T>
T finish(ManualClock &clock, QCoro::Task<T> task) {
    auto running = start(std::move(task));
    for (int i = 0; i < 4000 && !running.done(); ++i) {
        QTest::qWait(5);
        if (!running.done()) {
            if (const auto next = clock.nextDeadline()) {
                clock.advance(*next - clock.monotonic());
            }
        }
    }
    if (!running.done()) {
        qFatal("the run did not finish");
    }
    return running.value();
}

// The staging folders of runs under `temporary`.
inline QStringList stagingFolders(const QString &temporary) {
    return QDir(temporary).entryList({QStringLiteral("DazEvizaLogUploads-*")},
                                     QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace dz::test
