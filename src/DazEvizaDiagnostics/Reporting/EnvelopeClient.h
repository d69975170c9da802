// Our own error-tracking client: keeps the global scope and the last breadcrumbs, runs the
// hooks, and turns events and batches of log lines into envelopes for a sender. The HTTPS
// sender keeps every envelope on disk until GlitchTip has taken it (at most `maxCacheItems`,
// oldest dropped first) and retries what could not be delivered.
//
// Thread use: every ErrorTrackingClient call is accepted from any thread. The client and its
// sender belong to the thread that made them (which runs the event loop); flush() runs there.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaDiagnostics/Reporting/Envelope.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeTransport.h"
#include "DazEvizaDiagnostics/Reporting/ErrorTrackingClient.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace dz {

class EnvelopeSender {
public:
    virtual ~EnvelopeSender() = default;
    // Takes one serialised envelope; any thread.
    virtual void submit(QByteArray envelope) = 0;
    // Delivers what it holds, waiting at most `timeout`; the sender's thread.
    virtual QCoro::Task<> flush(Duration timeout) = 0;
};

using EnvelopeSenderFactory =
    std::function<std::unique_ptr<EnvelopeSender>(const GlitchTipDsn &dsn, const ErrorTrackingOptions &options)>;

class EnvelopeClient final : public ErrorTrackingClient {
public:
    EnvelopeClient(Clock &clock, EnvelopeSenderFactory senderFactory);
    ~EnvelopeClient() override;

    // The default sender: HTTPS to the DSN's envelope endpoint over `transport`, queue in
    // `queueDirectory`.
    static EnvelopeSenderFactory httpSenderFactory(Clock &clock, const QString &queueDirectory,
                                                   std::shared_ptr<EnvelopeTransport> transport);
    // $XDG_CACHE_HOME/DazEviza/GlitchTip
    static QString defaultQueueDirectory();

    bool start(const ErrorTrackingOptions &options) override;
    [[nodiscard]] bool isRunning() const override;
    void setTag(const QString &key, const QString &value) override;
    void setUser(const std::optional<ReportUser> &user) override;
    void addBreadcrumb(ReportBreadcrumb breadcrumb) override;
    void captureLog(ReportLogLine line) override;
    void captureEvent(ReportEvent event, const ReportScope &scope) override;
    QCoro::Task<> flush(Duration timeout) override;

    // The kept breadcrumbs, oldest first, as an event would carry them (before `beforeSend`).
    [[nodiscard]] QList<ReportBreadcrumb> breadcrumbs() const;
    [[nodiscard]] QMap<QString, QString> tags() const;
    [[nodiscard]] std::optional<ReportUser> user() const;

    static constexpr int logBatchSize = 100;
    static constexpr std::chrono::seconds logBatchDelay{5};

private:
    // A breadcrumb as it came, finished (its `complete`, then the hook) at most once, by the
    // first caller that needs it; shared so that one pushed out meanwhile stays valid.
    struct KeptBreadcrumb {
        std::once_flag finished;
        ReportBreadcrumb breadcrumb;
    };
    using KeptBreadcrumbs = std::vector<std::shared_ptr<KeptBreadcrumb>>;

    [[nodiscard]] KeptBreadcrumbs keptBreadcrumbs() const;
    // Call without the lock: finishing may scrub a hundred breadcrumbs.
    [[nodiscard]] QList<ReportBreadcrumb> finished(const KeptBreadcrumbs &kept) const;
    void sendLogs();
    void scheduleLogBatch();
    [[nodiscard]] QJsonObject envelopeHeader(const std::optional<QUuid> &eventID) const;

    Clock &m_clock;
    EnvelopeSenderFactory m_senderFactory;
    std::unique_ptr<QObject> m_context; // the owning thread, for the log batch timer
    mutable std::mutex m_mutex;
    std::atomic<bool> m_running{false};
    ErrorTrackingOptions m_options;
    std::unique_ptr<EnvelopeSender> m_sender;
    QMap<QString, QString> m_tags;
    std::optional<ReportUser> m_user;
    std::deque<std::shared_ptr<KeptBreadcrumb>> m_breadcrumbs;
    QList<ReportLogLine> m_logs;
    bool m_logTimerPending = false;
    CancellationSource m_shutdown;
};

// Delivers envelopes by HTTPS POST over the transport, keeping each on disk until it is
// delivered or refused.
class HttpEnvelopeSender final : public QObject, public EnvelopeSender {
    Q_OBJECT
public:
    HttpEnvelopeSender(GlitchTipDsn dsn, QString queueDirectory, int maximumQueued, Clock &clock,
                       QString clientName, std::shared_ptr<EnvelopeTransport> transport);
    ~HttpEnvelopeSender() override;

    void submit(QByteArray envelope) override;
    QCoro::Task<> flush(Duration timeout) override;

    // Envelopes on disk not yet delivered (reads the folder; for callers off the hot path).
    [[nodiscard]] int queuedCount() const;
    [[nodiscard]] QByteArray authHeader() const;

    struct QueueBook;

    static constexpr std::chrono::seconds retryDelay{60};
    static constexpr std::chrono::seconds requestTimeout{30};

private:
    enum class Outcome { delivered, refused, retryLater };
    struct Attempt {
        Outcome outcome = Outcome::retryLater;
        std::optional<Duration> retryAfter;
    };

    QCoro::Task<> pump(bool force);
    QCoro::Task<bool> deliverOldest();
    QCoro::Task<Attempt> post(QByteArray body);
    void scheduleRetry(Duration delay);
    void notifyIdleIfIdle();
    [[nodiscard]] bool isIdle() const;

    GlitchTipDsn m_dsn;
    QString m_directory;
    int m_maximumQueued;
    Clock &m_clock;
    QString m_clientName;
    std::shared_ptr<QueueBook> m_book;
    std::shared_ptr<EnvelopeTransport> m_transport;
    std::atomic<int> m_pendingWrites{0};
    std::atomic<quint64> m_sequence{0};
    bool m_pumping = false;
    bool m_pumpAgain = false;
    std::optional<Duration> m_retryNotBefore;
    std::vector<CancellationSource> m_idleWaiters;
    CancellationSource m_shutdown; // cancelled by the destructor: ends every wait it started
    SerialExecutor m_io{QStringLiteral("GlitchTip queue")}; // last: joined first on destruction
};

} // namespace dz
