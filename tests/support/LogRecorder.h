// A real diagnostic log in a private folder whose events the test can read back in order.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace dz::test {

class LogRecorder {
public:
    // For tests whose events need no particular time: the recorder keeps its own stopped clock.
    LogRecorder() : LogRecorder(m_ownClock) {}
    explicit LogRecorder(const Clock &clock, DiagnosticLogLevel minimumLevel = DiagnosticLogLevel::debug) {
        DiagnosticLogStore::Options options;
        options.configuration = DiagnosticLogConfiguration{m_folder.path(), 1 << 20, 10, 1 << 24};
        options.process = QStringLiteral("tests");
        options.minimumLevel = minimumLevel;
        options.fullFidelityEnabled = true;
        options.eventSink = [events = m_events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        log = std::make_shared<DiagnosticLogStore>(clock, std::move(options));
    }

    // Every event so far, once the log has written them.
    QList<DiagnosticEvent> events() {
        log->flush();
        std::lock_guard guard(m_events->lock);
        return m_events->list;
    }
    QList<DiagnosticEvent> named(const QString &name) {
        QList<DiagnosticEvent> result;
        for (const auto &event : events()) {
            if (event.name == name) {
                result.append(event);
            }
        }
        return result;
    }
    void clear() {
        log->flush();
        std::lock_guard guard(m_events->lock);
        m_events->list.clear();
    }

    // Every byte the log wrote to its files so far.
    QByteArray writtenBytes() {
        log->flush();
        QByteArray all;
        QDirIterator files(m_folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                all += file.readAll();
            }
        }
        return all;
    }

private:
    ManualClock m_ownClock; // before the log, which reads it until it is gone

public:
    std::shared_ptr<DiagnosticLogStore> log;

private:
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    QTemporaryDir m_folder;
    std::shared_ptr<Events> m_events = std::make_shared<Events>();
};

} // namespace dz::test
