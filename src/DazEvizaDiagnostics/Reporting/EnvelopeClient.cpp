/*
 * Turns events and batches of log lines into serialised envelopes and delivers them through a
 * folder on disk that serves as the queue. captureEvent() and sendLogs() build an envelope and
 * call submit(), which writes it on the m_io thread and then posts back to the sender's thread to
 * start pump(). One pump runs at a time; it reads, posts and removes the oldest file until none is
 * left or an attempt has to wait. m_mutex guards the client's scope, breadcrumbs and log lines,
 * while the file count in QueueBook belongs to the m_io thread. Waits end through cancellation
 * tokens, so code resuming after one checks its token before touching members.
 */
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"

#include "DazEvizaCore/Time/RetryAfter.h"

#include "BuildInfo.h"
#include "DazEvizaCore/Files/FileIO.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

#include <utility>

#include <dlfcn.h>
#include <execinfo.h>

namespace dz {

Q_LOGGING_CATEGORY(lcEnvelope, "dz.diagnostics.glitchtip")

namespace {

// Has to match the pattern in queuedFiles(): a file with another ending would be written but never
// listed, sent or trimmed.
const QString envelopeSuffix = QStringLiteral(".envelope");
// Far above any envelope the client builds; a larger file in the queue is not one of ours.
constexpr qint64 maximumEnvelopeBytes = qint64(64) << 20;

// Sorting by name is sorting by age, because submit() starts each name with a zero-padded time. A
// missing folder gives an empty list.
QStringList queuedFiles(const QString &directory) {
    return QDir(directory).entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name);
}

} // namespace

// How many envelopes the folder holds, counted once and then kept up to date; touched only on
// the queue's thread, so a write costs a listing only when the folder is over its maximum.
struct HttpEnvelopeSender::QueueBook {
    // -1 means not counted yet; the first job that needs the number lists the folder.
    int count = -1;
    void ensureCounted(const QString &directory) {
        if (count < 0) {
            count = static_cast<int>(queuedFiles(directory).size());
        }
    }
};

namespace {

// Runs on the queue's thread.
void writeEnvelope(HttpEnvelopeSender::QueueBook &book, const QString &directory, const QString &name,
                   const QByteArray &bytes, int maximum) {
    // Checked before each write, so a folder removed while the program runs is made again. On
    // failure the report is dropped with a warning, and submit() still counts the write as
    // finished.
    if (!createFolder(directory)) {
        qCWarning(lcEnvelope) << "cannot create the report queue folder";
        return;
    }
    // Written to a fresh temporary file the queue does not list, then renamed: a crash never
    // leaves a partial envelope behind. No sync to disk: a report lost to a power cut is
    // acceptable, a flush that waits on the disk at termination is not.
    if (!writeFileAtomically(directory + QLatin1Char('/') + name, bytes, Durability::unsynchronized)) {
        qCWarning(lcEnvelope) << "cannot keep a report in the queue folder";
        return;
    }
    book.ensureCounted(directory);
    if (++book.count <= maximum) {
        return;
    }
    // The list starts with the oldest names, so the front is trimmed: with a maximum of 3 and five
    // files, the two oldest go. The sender's constructor raises the maximum to at least 1. The
    // count is then taken from the list that remains.
    QStringList files = queuedFiles(directory);
    while (files.size() > maximum) {
        QFile::remove(directory + QLatin1Char('/') + files.takeFirst());
    }
    book.count = static_cast<int>(files.size());
}

// The oldest envelope that can be read; unreadable or empty leftovers are removed on the way.
// A link in the folder is never read: it could hand another file to the tracker.
std::optional<std::pair<QString, QByteArray>> oldestEnvelope(HttpEnvelopeSender::QueueBook &book,
                                                             const QString &directory) {
    book.ensureCounted(directory);
    for (const auto &name : queuedFiles(directory)) {
        const QString path = directory + QLatin1Char('/') + name;
        auto bytes = readWholeFile(path, maximumEnvelopeBytes, FollowLinks::no);
        if (bytes && !bytes->isEmpty()) {
            return std::make_pair(path, std::move(*bytes));
        }
        // The count drops only when the file is really gone. A leftover that cannot be removed is
        // passed over, so it does not block the newer envelopes behind it.
        if (QFile::remove(path)) {
            --book.count;
        }
    }
    return std::nullopt;
}

// The calling thread's stack, innermost first, without the client's own frames.
QList<ReportStackFrame> currentStack() {
    constexpr int maximumFrames = 64;
    // Holds only while captureEvent() calls this function directly; a helper in between would show
    // up as the innermost reported frame. With 64 addresses captured at most, up to 62 are
    // reported and the outermost ones of a deeper stack are lost.
    constexpr int ownFrames = 2; // this function and captureEvent
    void *addresses[maximumFrames];
    const int count = backtrace(addresses, maximumFrames);
    QList<ReportStackFrame> frames;
    for (int i = ownFrames; i < count; ++i) {
        ReportStackFrame frame;
        frame.instructionAddress = reinterpret_cast<quintptr>(addresses[i]);
        Dl_info info{};
        // A failed lookup still yields a frame with its address alone, so the positions in the
        // stack stay right.
        if (dladdr(addresses[i], &info) != 0) {
            if (info.dli_sname) {
                frame.function = QString::fromUtf8(info.dli_sname);
            }
            if (info.dli_fname) {
                frame.module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
            }
        }
        frames.append(frame);
    }
    return frames;
}

// Gives UTC with milliseconds: a count of 1500 ms becomes 1970-01-01T00:00:01.500Z.
QString isoSeconds(WallTime time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

// ---------------------------------------------------------------- the client

EnvelopeClient::EnvelopeClient(Clock &clock, EnvelopeSenderFactory senderFactory)
    : m_clock(clock), m_senderFactory(std::move(senderFactory)), m_context(std::make_unique<QObject>()) {}

// Destroying m_context drops posted calls from scheduleLogBatch() that have not run yet and hold a
// pointer to this client. Cancelling then ends the batch timers already asleep, which return
// without calling sendLogs().
EnvelopeClient::~EnvelopeClient() {
    m_running = false;
    m_context.reset();
    m_shutdown.cancel();
}

QString EnvelopeClient::defaultQueueDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/DazEviza/GlitchTip");
}

// The returned factory keeps a reference to the clock, which must outlive the factory and the
// senders it makes; the transport is shared instead.
EnvelopeSenderFactory EnvelopeClient::httpSenderFactory(Clock &clock, const QString &queueDirectory,
                                                        std::shared_ptr<EnvelopeTransport> transport) {
    return [&clock, queueDirectory, transport](const GlitchTipDsn &dsn, const ErrorTrackingOptions &options) {
        return std::make_unique<HttpEnvelopeSender>(dsn, queueDirectory, options.maxCacheItems, clock,
                                                    QStringLiteral("dazeviza/") + QString::fromUtf8(build::version),
                                                    transport);
    };
}

// A second call while running returns true and ignores the new options. A DSN that does not parse,
// or a factory that is empty or returns null, leaves the client stopped, and start() may be tried
// again.
bool EnvelopeClient::start(const ErrorTrackingOptions &options) {
    std::lock_guard lock(m_mutex);
    if (m_running) {
        return true;
    }
    const auto dsn = GlitchTipDsn::parse(options.dsn);
    if (!dsn || !m_senderFactory) {
        return false;
    }
    m_sender = m_senderFactory(*dsn, options);
    if (!m_sender) {
        return false;
    }
    m_options = options;
    // Set last: the other methods test this flag without the lock, and once they see true the
    // sender and options must be in place.
    m_running = true;
    return true;
}

bool EnvelopeClient::isRunning() const {
    return m_running;
}

// Before start() the call has no effect; the tag is not remembered for later. An existing key gets
// the new value.
void EnvelopeClient::setTag(const QString &key, const QString &value) {
    if (!m_running) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_tags.insert(key, value);
}

void EnvelopeClient::setUser(const std::optional<ReportUser> &user) {
    if (!m_running) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_user = user;
}

void EnvelopeClient::addBreadcrumb(ReportBreadcrumb breadcrumb) {
    if (!m_running) {
        return;
    }
    // Kept unfinished: most breadcrumbs are pushed out before any event carries them, and
    // the hook (scrubbing) would be most of what a breadcrumb costs its caller.
    auto kept = std::make_shared<KeptBreadcrumb>();
    kept->breadcrumb = std::move(breadcrumb);
    std::lock_guard lock(m_mutex);
    m_breadcrumbs.push_back(std::move(kept));
    // Drops from the front, so the newest stay: with a maximum of 2, a third breadcrumb pushes out
    // the first. A maximum of zero or less keeps none, not even the one just added.
    while (m_breadcrumbs.size() > static_cast<std::size_t>(std::max(0, m_options.maxBreadcrumbs))) {
        m_breadcrumbs.pop_front();
    }
}

// Copies only the shared pointers, which keeps the lock short and lets the caller finish the
// breadcrumbs after releasing it.
EnvelopeClient::KeptBreadcrumbs EnvelopeClient::keptBreadcrumbs() const {
    std::lock_guard lock(m_mutex);
    return KeptBreadcrumbs(m_breadcrumbs.begin(), m_breadcrumbs.end());
}

QList<ReportBreadcrumb> EnvelopeClient::finished(const KeptBreadcrumbs &kept) const {
    QList<ReportBreadcrumb> breadcrumbs;
    breadcrumbs.reserve(static_cast<qsizetype>(kept.size()));
    for (const auto &entry : kept) {
        // Two threads may hold the same entry; the second waits here until the first has finished
        // it, so both copy the completed breadcrumb below. Taking `complete` out by exchange also
        // frees what it captured and keeps it out of the copies.
        std::call_once(entry->finished, [this, &entry] {
            ReportBreadcrumb &breadcrumb = entry->breadcrumb;
            if (const auto complete = std::exchange(breadcrumb.complete, nullptr)) {
                complete(breadcrumb);
            }
            if (m_options.beforeBreadcrumb) {
                m_options.beforeBreadcrumb(breadcrumb);
            }
        });
        breadcrumbs.append(entry->breadcrumb);
    }
    return breadcrumbs;
}

QList<ReportBreadcrumb> EnvelopeClient::breadcrumbs() const {
    return finished(keptBreadcrumbs());
}

QMap<QString, QString> EnvelopeClient::tags() const {
    std::lock_guard lock(m_mutex);
    return m_tags;
}

std::optional<ReportUser> EnvelopeClient::user() const {
    std::lock_guard lock(m_mutex);
    return m_user;
}

QJsonObject EnvelopeClient::envelopeHeader(const std::optional<QUuid> &eventID) const {
    QJsonObject header{{QStringLiteral("sent_at"), isoSeconds(m_clock.wallTime())},
                       {QStringLiteral("sdk"), QJsonObject{{QStringLiteral("name"), QStringLiteral("dazeviza.glitchtip")},
                                                           {QStringLiteral("version"), QString::fromUtf8(build::version)}}}};
    if (eventID) {
        header.insert(QStringLiteral("event_id"), eventIDText(*eventID));
    }
    return header;
}

void EnvelopeClient::captureLog(ReportLogLine line) {
    if (!m_running || !m_options.enableLogs) {
        return;
    }
    // The hook runs before the lock is taken, so it may itself call methods of this client that
    // lock m_mutex.
    if (m_options.beforeSendLog) {
        m_options.beforeSendLog(line);
    }
    bool full = false;
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        m_logs.append(std::move(line));
        full = m_logs.size() >= logBatchSize;
        schedule = !full && !m_logTimerPending;
        m_logTimerPending = m_logTimerPending || schedule;
    }
    if (full) {
        sendLogs();
    } else if (schedule) {
        scheduleLogBatch();
    }
}

// captureLog() may run on any thread, so the wait is started through m_context on the owning
// thread. The coroutine takes the client and token as parameters because those are copied into its
// frame, whereas captures would die with the lambda object at the first wait.
void EnvelopeClient::scheduleLogBatch() {
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            [](EnvelopeClient *self, CancellationToken token) -> QCoro::Task<> {
                auto waiting = self->m_clock.sleep(logBatchDelay, token);
                const auto result = co_await waiting;
                if (result == SleepResult::cancelled) {
                    co_return;
                }
                self->sendLogs();
            }(this, m_shutdown.token());
        },
        Qt::QueuedConnection);
}

// Reached from a full batch, the timer and flush(). Swapping the list out under the lock gives
// each line to one caller, and clearing the flag lets the next line start a new timer. A timer
// still waiting after a full batch sends whatever has gathered by then, or nothing.
void EnvelopeClient::sendLogs() {
    QList<ReportLogLine> lines;
    {
        std::lock_guard lock(m_mutex);
        lines.swap(m_logs);
        m_logTimerPending = false;
    }
    if (lines.isEmpty() || !m_sender) {
        return;
    }
    QJsonArray items;
    for (const auto &line : lines) {
        items.append(logLineToJson(line));
    }
    Envelope envelope;
    envelope.header = envelopeHeader(std::nullopt);
    envelope.items.append(EnvelopeItem{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("log")},
                    {QStringLiteral("item_count"), qint64(lines.size())},
                    {QStringLiteral("content_type"), QStringLiteral("application/vnd.sentry.items.log+json")}},
        QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact)});
    m_sender->submit(envelope.serialized());
}

void EnvelopeClient::captureEvent(ReportEvent event, const ReportScope &scope) {
    if (!m_running) {
        return;
    }
    KeptBreadcrumbs kept;
    {
        std::lock_guard lock(m_mutex);
        // Later inserts win: global tags first, then the scope's, then the event's own. With
        // "area" set to "a" globally and "b" in the scope, the event carries "b". The user follows
        // the same order of preference: event, scope, global.
        QMap<QString, QString> tags = m_tags;
        for (auto it = scope.tags.cbegin(); it != scope.tags.cend(); ++it) {
            tags.insert(it.key(), it.value());
        }
        if (event.tags) {
            for (auto it = event.tags->cbegin(); it != event.tags->cend(); ++it) {
                tags.insert(it.key(), it.value());
            }
        }
        event.tags = tags;
        if (!event.user) {
            event.user = scope.user ? scope.user : m_user;
        }
        kept.assign(m_breadcrumbs.begin(), m_breadcrumbs.end());
    }
    // Finished outside the lock, since the hooks can be slow. Kept breadcrumbs replace those the
    // event came with; with none kept, the event's own stay.
    if (!kept.empty()) {
        event.breadcrumbs = finished(kept);
    }
    // An ID supplied by the caller is kept, so it can be known before the event is sent.
    if (event.eventID.isNull()) {
        event.eventID = QUuid::createUuid();
    }
    event.release = m_options.release;
    event.environment = m_options.environment;
    if (m_options.attachStacktrace && !event.stacktrace) {
        event.stacktrace = currentStack();
    }
    // Runs after everything is filled in, so the hook sees the complete event. The header is built
    // afterwards and takes its ID from the event as the hook left it.
    if (m_options.beforeSend) {
        m_options.beforeSend(event);
    }
    Envelope envelope;
    envelope.header = envelopeHeader(event.eventID);
    envelope.items.append(EnvelopeItem{QJsonObject{{QStringLiteral("type"), QStringLiteral("event")}},
                                       QJsonDocument(eventToJson(event)).toJson(QJsonDocument::Compact)});
    m_sender->submit(envelope.serialized());
}

QCoro::Task<> EnvelopeClient::flush(Duration timeout) {
    if (!m_running || !m_sender) {
        co_return;
    }
    // Lines still waiting for their timer must be submitted first, or the sender's flush would not
    // cover them.
    sendLogs();
    co_await m_sender->flush(timeout);
}

// ---------------------------------------------------------------- the HTTPS sender

HttpEnvelopeSender::HttpEnvelopeSender(GlitchTipDsn dsn, QString queueDirectory, int maximumQueued,
                                       Clock &clock, QString clientName, std::shared_ptr<EnvelopeTransport> transport)
    : m_dsn(std::move(dsn)), m_directory(std::move(queueDirectory)), m_maximumQueued(std::max(1, maximumQueued)),
      m_clock(clock), m_clientName(std::move(clientName)), m_book(std::make_shared<QueueBook>()),
      m_transport(std::move(transport)) {
    // What an earlier run could not deliver goes out first.
    QMetaObject::invokeMethod(this, [this] { pump(false); }, Qt::QueuedConnection);
}

// Cancelling the waiters wakes each flush() still asleep; it uses no member after its wait.
HttpEnvelopeSender::~HttpEnvelopeSender() {
    m_shutdown.cancel(); // also aborts the request in flight
    for (auto &waiter : m_idleWaiters) {
        waiter.cancel();
    }
}

QByteArray HttpEnvelopeSender::authHeader() const {
    return QByteArrayLiteral("Sentry sentry_version=7, sentry_key=") + m_dsn.publicKey.toUtf8() +
           QByteArrayLiteral(", sentry_client=") + m_clientName.toUtf8();
}

// Lists the folder instead of using m_book, which only the queue's thread may touch.
int HttpEnvelopeSender::queuedCount() const {
    return static_cast<int>(queuedFiles(m_directory).size());
}

void HttpEnvelopeSender::submit(QByteArray envelope) {
    // Raised before the job is posted, so a flush() that follows already sees the sender as busy.
    ++m_pendingWrites;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallTime().time_since_epoch()).count();
    // A time of 1700000000000 ms, sequence 0 and process 4242 give
    // 1700000000000-00000000-4242.envelope. The padding makes name order match time order, the
    // sequence separates envelopes of the same millisecond, and the process ID separates programs
    // sharing the folder.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(now, 13, 10, QLatin1Char('0'))
                             .arg(m_sequence++, 8, 10, QLatin1Char('0'))
                             .arg(QCoreApplication::applicationPid()) +
                         envelopeSuffix;
    // Posting to `this` from the queue's thread is safe: the destructor joins that thread
    // (m_io is the last member) before the QObject part, which drops what is still posted.
    m_io.post([this, alive = m_shutdown.token(), book = m_book, directory = m_directory, name,
               envelope = std::move(envelope), maximum = m_maximumQueued] {
        writeEnvelope(*book, directory, name, envelope, maximum);
        // Tested after the write, so an envelope whose job runs during shutdown still reaches the
        // disk for a later run.
        if (alive.isCancelled()) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, alive] {
                if (alive.isCancelled()) {
                    return;
                }
                // The order matters: pump() sets m_pumping before its first wait, so the idle
                // check after it does not release a flush() while this envelope is being
                // delivered. A failed write is counted down too, or flush() would wait for its
                // full timeout.
                --m_pendingWrites;
                pump(false);
                notifyIdleIfIdle();
            },
            Qt::QueuedConnection);
    });
}

// Idle means nothing is being written or sent, not that the folder is empty: envelopes waiting for
// a retry may remain.
bool HttpEnvelopeSender::isIdle() const {
    return !m_pumping && m_pendingWrites.load() == 0;
}

void HttpEnvelopeSender::notifyIdleIfIdle() {
    if (!isIdle()) {
        return;
    }
    // Moved out first, so a waiter added while these are being cancelled does not disturb the
    // loop.
    auto waiters = std::move(m_idleWaiters);
    m_idleWaiters.clear();
    for (auto &waiter : waiters) {
        waiter.cancel();
    }
}

QCoro::Task<> HttpEnvelopeSender::flush(Duration timeout) {
    // Forced, so it tries even during a retry delay. Should that attempt fail, the pump stops and
    // the wait below ends early with the envelope still on disk. If the timeout comes first,
    // delivery simply goes on.
    pump(true);
    if (isIdle()) {
        co_return;
    }
    CancellationSource idle;
    m_idleWaiters.push_back(idle);
    // A wait that runs out leaves its waiter behind; the next idle moment cancels it harmlessly.
    auto waiting = m_clock.sleep(timeout, idle.token());
    co_await waiting;
}

QCoro::Task<> HttpEnvelopeSender::pump(bool force) {
    const CancellationToken alive = m_shutdown.token();
    if (m_pumping) {
        // A forced call during a running pump asks for one more round, so a flush() gets its
        // attempt even if the current one ends in a retry delay. An unforced call needs nothing
        // more.
        m_pumpAgain = m_pumpAgain || force;
        co_return;
    }
    // New envelopes do not break the retry delay: after a failure at 1000 s with a 60 s delay,
    // pump(false) at 1030 s returns here while pump(true) goes on.
    if (!force && m_retryNotBefore && m_clock.monotonic() < *m_retryNotBefore) {
        notifyIdleIfIdle();
        co_return;
    }
    m_pumping = true;
    bool more = true;
    while (more) {
        more = co_await deliverOldest();
        // The sender may have been destroyed during the wait; only the local token may be used
        // until this check has passed.
        if (alive.isCancelled()) {
            co_return;
        }
        if (!more && m_pumpAgain) {
            m_pumpAgain = false;
            more = true;
        }
    }
    m_pumping = false;
    notifyIdleIfIdle();
}

// One envelope: the oldest kept one is sent; delivered or refused, it is removed. Whether to
// go on with the next. (Kept apart from the loop in pump(): GCC 12 mishandles locals that
// live across a co_await inside a loop body.)
QCoro::Task<bool> HttpEnvelopeSender::deliverOldest() {
    const CancellationToken alive = m_shutdown.token();
    const QString directory = m_directory;
    // Awaiters are named: GCC 12 destroys some temporaries of a co_await expression twice.
    auto book = m_book;
    auto reading = m_io.run([book, directory] { return oldestEnvelope(*book, directory); });
    ExecutorResult<std::optional<std::pair<QString, QByteArray>>> next = co_await reading;
    // Also ends the round when the read job gave no result or the folder holds nothing to send.
    if (alive.isCancelled() || !next.has_value() || !next->has_value()) {
        co_return false;
    }
    const QString path = next->value().first;
    const QByteArray bytes = next->value().second;
    const Attempt attempt = co_await post(bytes);
    if (alive.isCancelled()) {
        co_return false;
    }
    // The file stays in place and the loop stops, so the envelopes behind it wait as well. Without
    // a usable Retry-After the delay is retryDelay, 60 seconds.
    if (attempt.outcome == Outcome::retryLater) {
        const Duration delay = attempt.retryAfter.value_or(std::chrono::duration_cast<Duration>(retryDelay));
        m_retryNotBefore = m_clock.monotonic() + delay;
        scheduleRetry(delay);
        co_return false;
    }
    m_retryNotBefore.reset();
    // Removed on the queue's thread, which owns the count. writeEnvelope() may have trimmed this
    // file while the request was in flight; the removal then fails and the count is not lowered
    // twice.
    auto removal = m_io.run([book, path] {
        if (QFile::remove(path)) {
            --book->count;
        }
    });
    co_await removal;
    co_return !alive.isCancelled();
}

QCoro::Task<HttpEnvelopeSender::Attempt> HttpEnvelopeSender::post(QByteArray body) {
    const CancellationToken alive = m_shutdown.token();
    auto transport = m_transport; // outlives this sender while the request is in flight
    EnvelopeRequest request{m_dsn.envelopeEndpoint, authHeader(), std::move(body),
                            std::chrono::duration_cast<Duration>(requestTimeout)};
    auto sending = transport->post(std::move(request), alive);
    const EnvelopeResponse response = co_await sending;
    if (alive.isCancelled()) {
        // The default outcome is retryLater, so an aborted request is not taken as delivered and
        // its file stays.
        co_return Attempt{};
    }
    const int status = response.status;
    Attempt attempt;
    // 200 counts as delivered; 429, 503 and 0 (no answer) are kept for later; the rest, such as
    // 302 or 404, is refused and its envelope removed by deliverOldest().
    if (status >= 200 && status < 300) {
        attempt.outcome = Outcome::delivered;
    } else if (status == 429 || status >= 500 || status == 0) {
        attempt.outcome = Outcome::retryLater;
        // Seconds or an HTTP date, as the tracker may send either; never more than a day.
        const WallTime now = m_clock.wallTime();
        // A header that yields no date leaves retryAfter empty, and deliverOldest() falls back to
        // its own delay.
        if (const auto until = retryAfterDate(response.retryAfter, now, std::chrono::hours(24))) {
            attempt.retryAfter = *until - now;
        }
        qCInfo(lcEnvelope) << "GlitchTip delivery failed; kept for later, status" << status;
    } else {
        // Sending the same bytes again cannot succeed.
        attempt.outcome = Outcome::refused;
        qCWarning(lcEnvelope) << "GlitchTip refused a report with status" << status;
    }
    co_return attempt;
}

void HttpEnvelopeSender::scheduleRetry(Duration delay) {
    [](HttpEnvelopeSender *self, Duration delay, CancellationToken alive) -> QCoro::Task<> {
        auto waiting = self->m_clock.sleep(delay, alive);
        const auto result = co_await waiting;
        if (result == SleepResult::cancelled || alive.isCancelled()) {
            co_return;
        }
        // Unforced, so an older timer cannot cut short a longer delay set by a later failure. If
        // the queue was delivered meanwhile, this finds nothing to send.
        self->pump(false);
    }(this, delay, m_shutdown.token());
}

} // namespace dz
