/*
 * Speaks lines through libspeechd on a worker thread, gated by a screen reader flag that is read
 * over D-Bus. A property reply or a change signal ends in setScreenReaderEnabled, which flips the
 * flag that announce consults. An accepted line is queued under the worker's mutex, and
 * Worker::run takes it out and speaks it with the lock released. Announcer and thread own the
 * worker jointly, so the destructor can give up on a blocked speech call without freeing what that
 * call still uses.
 */
#include "Platform/Linux/SpeechDispatcherAnnouncer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <libspeechd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

Q_LOGGING_CATEGORY(lcAnnouncer, "dz.platform.announcer")

namespace dz {

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The boolean a property reading carries, if it is one.
std::optional<bool> booleanValue(QVariant value) {
    // The answer to Get comes wrapped in a D-Bus variant, while the values in a PropertiesChanged
    // map arrive unwrapped. Peeling one layer lets both callers share this check.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // The exact type is compared because QVariant::toBool also converts numbers and strings: the
    // string "off" would read as true.
    if (value.metaType() != QMetaType::fromType<bool>()) {
        return std::nullopt;
    }
    return value.toBool();
}

class SpeechDispatcherSpeech final : public SpeechDispatcherAnnouncer::Speech {
public:
    explicit SpeechDispatcherSpeech(SPDConnection *connection) : m_connection(connection) {}
    // The connection belongs to this object, so resetting the worker's speech pointer is what
    // closes it.
    ~SpeechDispatcherSpeech() override { spd_close(m_connection); }

    bool say(const QString &text) override {
        // libspeechd answers a negative number on failure. The temporary from toUtf8 lives until
        // the whole expression ends, so the pointer holds during the call.
        return spd_say(m_connection, SPD_MESSAGE, text.toUtf8().constData()) >= 0;
    }

private:
    SPDConnection *m_connection;
};

} // namespace

// The announcer's thread and what it owns: the opener, the connection it opened and the lines
// waiting. The thread holds it too, so a thread stuck in a call that never returns touches
// nothing of the announcer that let it go.
struct SpeechDispatcherAnnouncer::Worker {
    SpeechOpener open;
    // Guards lines, stopping and finished. The opener needs no lock because it is set before the
    // thread starts.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QString> lines;
    bool stopping = false;
    // Set at the very end of run, so stop can wait for the end with a time limit, which
    // std::thread::join does not offer.
    bool finished = false;
    std::thread thread;
    // Used by the thread only.
    std::unique_ptr<Speech> speech;
    bool reportedMissing = false;

    static void start(const std::shared_ptr<Worker> &worker) {
        // The lambda keeps its own shared_ptr, so the Worker lives until run returns even when the
        // announcer is gone.
        worker->thread = std::thread([worker] { worker->run(); });
    }

    void post(QString text) {
        {
            std::lock_guard guard(mutex);
            lines.push_back(std::move(text));
        }
        changed.notify_one();
    }

    // Drops the waiting lines and waits at most `wait` for the line in hand; answers whether
    // the thread ended (and was joined) in that time. Otherwise it is detached.
    bool stop(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        stopping = true;
        lines.clear();
        changed.notify_all();
        // Waiting releases the mutex, which the thread needs to see stopping and to set finished.
        // The predicate is tested before sleeping, so an end that came earlier is not missed.
        const bool ended = changed.wait_for(lock, wait, [this] { return finished; });
        lock.unlock();
        if (ended) {
            // Once finished is set only the thread's return is left, so this join does not wait
            // for the speech server.
            thread.join();
        } else {
            qCWarning(lcAnnouncer) << "the speech server does not answer: its call is left to the end of the process";
            // Destroying a joinable std::thread terminates the process, so it has to be detached
            // before the Worker can go.
            thread.detach();
        }
        return ended;
    }

    void run() {
        while (true) {
            QString text;
            {
                std::unique_lock lock(mutex);
                // The predicate also catches a line posted before the thread got here, whose
                // notification nobody was waiting for.
                changed.wait(lock, [this] { return stopping || !lines.empty(); });
                if (stopping) {
                    break;
                }
                text = std::move(lines.front());
                lines.pop_front();
            }
            // Spoken outside the lock, so a slow server does not hold up post on the announcing
            // thread.
            say(text);
        }
        // Closed before finished is set, so the time limit in stop covers the closing too.
        speech.reset();
        std::lock_guard guard(mutex);
        finished = true;
        changed.notify_all();
    }

    // While there is no connection, each line tries to open one. A refused line is lost, not
    // repeated: if A is refused, B opens a new connection and is spoken there.
    void say(const QString &text) {
        if (!speech) {
            speech = open();
            if (!speech) {
                // The exchange yields the old value, so this notice appears for the first failed
                // opening and not again.
                if (!std::exchange(reportedMissing, true)) {
                    qCInfo(lcAnnouncer) << "no speech server: announcements are not spoken";
                }
                return;
            }
        }
        if (!speech->say(text)) {
            qCInfo(lcAnnouncer) << "the speech server did not take an announcement: the connection is closed";
            speech.reset();
        }
    }
};

std::unique_ptr<SpeechDispatcherAnnouncer::Speech> SpeechDispatcherAnnouncer::openSpeechDispatcher() {
    char *error = nullptr;
    SPDConnection *connection = spd_open2("dazeviza", "announcements", nullptr, SPD_MODE_SINGLE, nullptr,
                                          /*autospawn*/ 1, &error);
    if (!connection) {
        qCInfo(lcAnnouncer) << "cannot open speech-dispatcher:" << (error ? error : "no reason given");
        std::free(error);
        return nullptr;
    }
    // The message is allocated by the library and freed by the caller; free accepts null, so no
    // test is needed.
    std::free(error);
    return std::make_unique<SpeechDispatcherSpeech>(connection);
}

SpeechDispatcherAnnouncer::SpeechDispatcherAnnouncer(QDBusConnection sessionBus, SpeechOpener openSpeech,
                                                     QObject *parent)
    : QObject(parent), m_bus(std::move(sessionBus)), m_worker(std::make_shared<Worker>()) {
    m_worker->open = openSpeech ? std::move(openSpeech) : SpeechOpener(&SpeechDispatcherAnnouncer::openSpeechDispatcher);
    // Without a bus the flag stays false, so announce drops its lines and no thread is started.
    if (!m_bus.isConnected()) {
        return;
    }
    // Followed before the first read, so no change falls between the two; both arrive from the
    // launcher in the order it sent them, and the last one to arrive holds.
    m_bus.connect(statusService, statusPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readScreenReaderEnabled();
}

SpeechDispatcherAnnouncer::~SpeechDispatcherAnnouncer() {
    if (m_bus.isConnected()) {
        m_bus.disconnect(statusService, statusPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }
    // Not joinable means that no line was ever accepted, so there is nothing to stop.
    if (m_worker->thread.joinable()) {
        (void)m_worker->stop(handOverWait);
    }
}

void SpeechDispatcherAnnouncer::readScreenReaderEnabled() {
    QDBusMessage get = QDBusMessage::createMethodCall(statusService, statusPath, kProperties, QStringLiteral("Get"));
    get << statusInterface << screenReaderProperty;
    // After 5000 ms the call ends as an error, which the handler below ignores, leaving the flag
    // as it was.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            return; // no launcher, or no such property: no screen reader as far as we know
        }
        if (const auto enabled = booleanValue(reply.arguments().first())) {
            setScreenReaderEnabled(*enabled);
        }
    });
}

void SpeechDispatcherAnnouncer::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                                  const QStringList &invalidated) {
    if (interface != statusInterface) {
        return;
    }
    if (const auto found = changed.constFind(screenReaderProperty); found != changed.cend()) {
        if (const auto enabled = booleanValue(*found)) {
            setScreenReaderEnabled(*enabled);
        }
    } else if (invalidated.contains(screenReaderProperty)) {
        // An invalidated property is named without its new value, so it has to be read again.
        readScreenReaderEnabled();
    }
}

void SpeechDispatcherAnnouncer::setScreenReaderEnabled(bool enabled) {
    // The flag starts as false, so a first reading of false emits nothing and a first reading of
    // true does.
    if (enabled == m_screenReaderEnabled) {
        return;
    }
    // Lines already queued are still spoken after a switch to false, since only announce looks at
    // the flag.
    m_screenReaderEnabled = enabled;
    Q_EMIT screenReaderEnabledChanged(enabled);
}

void SpeechDispatcherAnnouncer::announce(const QString &text) {
    if (!m_screenReaderEnabled || text.isEmpty()) {
        return;
    }
    // This test takes no lock, so calls must stay on one thread: two at once could both start a
    // thread, and assigning over a running one terminates the process.
    if (!m_worker->thread.joinable()) {
        Worker::start(m_worker);
    }
    m_worker->post(text);
}

} // namespace dz
