// The daily upload of the diagnostic log files: when a run is due, and the run itself (gzip
// copies of the pending files in a private staging folder, presigned targets from the service in
// batches of 20, one streamed PUT per file, the file marked in the log after each success).
//
//   DiagnosticLogUploader uploader(DiagnosticLogUploader::Dependencies{
//       .store = log, .baseURL = DazEvizaEndpoints::api(), .credentials = credentials,
//       .transport = http, .defaults = platform.userDefaults, .clock = clock,
//       .correlate = correlate, .networkPath = platform.networkPathMonitor.get()});
//   if (DiagnosticLogUploader::uploadsFromProcess(arguments, environment)) {
//       const auto outcome = co_await uploader.uploadIfDue();   // housekeeping; outcome ignored
//   }
//
// The contract:
// - due once per UTC day (or, with `minimumInterval`, that many seconds after the last success),
//   and again once a warning or error was logged after the last success; no new attempt within
//   an hour of an unsuccessful one; one run at a time, later callers share its outcome;
// - "upload.overdue" when nothing succeeded for 48 hours, at most once per 24 hours;
// - the four dates live in the user defaults under "diagnostics.logUpload.", a value of another
//   type reads as absent; a last success a day or more ahead of the clock counts as absent;
// - nothing is lost on failure: a file is marked only after its PUT was accepted, and stays
//   pending otherwise; on a metered (expensive) path nothing is sent at all.
//
// A QObject of the main thread: only the two requests run there, through the shared transport
// (redirects are never followed: a 3xx is a refusal); the log's operations, the compression and
// the copies run on the uploader's own serial executor. The destructor and cancel() end a run in progress.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaCore/Concurrency/SharedTask.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaCore/Generated/LogUploadRequest.h"
#include "DazEvizaCore/Generated/ServiceErrorCode.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/LogUpload/LogUploadError.h"
#include "DazEvizaServices/Network/HttpTransport.h"

#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class DiagnosticLogStore;
class NetworkPathMonitor;

class DiagnosticLogUploader : public QObject {
    Q_OBJECT
public:
    class Outcome {
    public:
        enum class Kind { uploaded, notDue, failed };
        Outcome() = default; // notDue
        static Outcome uploaded(qint64 files, qint64 bytes) { return Outcome(Kind::uploaded, files, bytes); }
        static Outcome notDue() { return Outcome(Kind::notDue, 0, 0); }
        static Outcome failed() { return Outcome(Kind::failed, 0, 0); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] qint64 files() const { return m_files; }
        [[nodiscard]] qint64 bytes() const { return m_bytes; }
        // "uploaded(files: 2, bytes: 310)", "notDue", "failed"
        [[nodiscard]] QString diagnosticName() const;
        bool operator==(const Outcome &) const = default;

    private:
        Outcome(Kind kind, qint64 files, qint64 bytes) : m_kind(kind), m_files(files), m_bytes(bytes) {}
        Kind m_kind = Kind::notDue;
        qint64 m_files = 0;
        qint64 m_bytes = 0;
    };

    // Sets the request correlation headers for a request id (the error reporter's six).
    using Correlator = std::function<void(QNetworkRequest &, const QUuid &)>;

    struct Dependencies {
        std::shared_ptr<DiagnosticLogStore> store;
        QUrl baseURL;
        std::shared_ptr<SessionCredentials> credentials;
        HttpTransport &transport;
        std::shared_ptr<UserDefaults> defaults;
        Clock &clock;
        Correlator correlate{};
        // Read before each request; absent: the path is never expensive.
        const NetworkPathMonitor *networkPath = nullptr;
        // Absent: one successful upload per UTC day; present: seconds between successes.
        std::optional<double> minimumInterval{};
        // Which pending log files take part; empty: every file.
        std::function<bool(const QString &path)> includes{};
        // Where the run's staging folder is made; empty: QDir::tempPath().
        QString temporaryDirectory{};
        qint64 maximumUploadBytes = ContractLimits::maxLogUploadBytes;
    };

    // One staged file.
    struct PreparedFile {
        QString url;  // the source log file; its name is the file's name towards the service
        QString body; // the gzip copy in the staging folder
        qint64 sourceByteCount = 0;
        qint64 gzipByteCount = 0;
        bool operator==(const PreparedFile &) const = default;
    };

    static QString lastSucceededAtKey() { return QStringLiteral("diagnostics.logUpload.lastSucceededAt"); }
    static QString lastAttemptedAtKey() { return QStringLiteral("diagnostics.logUpload.lastAttemptedAt"); }
    static QString firstAttemptedAtKey() { return QStringLiteral("diagnostics.logUpload.firstAttemptedAt"); }
    static QString overdueReportedAtKey() { return QStringLiteral("diagnostics.logUpload.overdueReportedAt"); }

    // Told to the service with every presign, in the header's form: one lower-case word.
    static constexpr const char *platformName = "linux";
    static constexpr qsizetype batchSize = 20;
    static constexpr std::chrono::seconds presignTimeout{30};
    static constexpr std::chrono::seconds putTimeout{120};
    static constexpr std::chrono::seconds presignLifetime{600};
    static constexpr std::chrono::seconds holdOff{3600};
    static constexpr std::chrono::hours overdueAfter{48};
    static constexpr std::chrono::hours overdueRepeat{24};
    // A last success this far ahead of the clock or more is taken for a clock once set wrong.
    static constexpr std::chrono::seconds futureSuccessTolerance{86400};
    static constexpr qint64 maximumPresignAnswerBytes = 1024 * 1024;
    static constexpr qint64 maximumPutAnswerBytes = 64 * 1024;
    // The URL loading code of a request barred from an expensive path.
    static constexpr qint64 notConnectedURLErrorCode = -1009;

    explicit DiagnosticLogUploader(Dependencies dependencies, QObject *parent = nullptr);
    ~DiagnosticLogUploader() override;

    // False under automated tests: the environment key "XCTestConfigurationFilePath" (any value)
    // or the argument "--ui-testing".
    [[nodiscard]] static bool uploadsFromProcess(const QStringList &arguments, const QMap<QString, QString> &environment);

    // Runs when due (see above) and returns the run's outcome, or notDue. Never fails.
    QCoro::Task<Outcome> uploadIfDue();
    // The application's stop: a run in progress ends at its next step without recording
    // anything more (its waiters get `failed`), and every later uploadIfDue() answers notDue at
    // once. A file whose upload was accepted is still marked; the rest stay pending for the next
    // launch. Await flush() after it for the work already handed to the executor.
    void cancel();
    // Waits until the work already handed to the executor (an overdue warning) is done.
    QCoro::Task<> flush();

    // ---- pure helpers
    // The code between the first "<Code>" and the "</Code>" after it in the first 4096 bytes:
    // 1 to 64 letters and numbers, else none.
    [[nodiscard]] static std::optional<QString> s3ErrorCode(QByteArrayView body);
    // {"statusCode", "reason"} of a refusal ("http_<status>" without a code); empty otherwise.
    [[nodiscard]] static QMap<QString, QString> refusalMetadata(const LogUploadError &error);
    // Not connected, connection lost, timed out, data not allowed, roaming off, call active.
    [[nodiscard]] static bool isConnectivityFailure(const LogUploadError &error);
    // A file named "events-yyyyMMdd..." dated two or more UTC days after `now`.
    [[nodiscard]] static bool isFutureDated(const QString &path, WallTime now);
    // The eight ASCII digits after "events-" as a UTC day number, when they form a date.
    [[nodiscard]] static std::optional<qint64> fileNameDay(const QString &fileName);
    // The PUT for a presigned target: https only, every header but Content-Length in order;
    // a header that is no HTTP token or whose value holds CR, LF or NUL refuses the target.
    [[nodiscard]] static tl::expected<QNetworkRequest, LogUploadError> requestFor(const LogUpload &target);
    // One gzip member: the fixed ten-byte header, raw DEFLATE, CRC-32 and length little-endian.
    [[nodiscard]] static tl::expected<QByteArray, SystemError> gzip(QByteArrayView bytes);
    [[nodiscard]] static quint32 crc32(QByteArrayView bytes);
    [[nodiscard]] static qint64 utcDayNumber(WallTime time);

protected:
    // One run; only uploadIfDue() starts it.
    virtual QCoro::Task<Outcome> upload();
    // Stages gzip copies of `paths` in `folder`, skipping unreadable, incomplete and oversized
    // files. Blocking: runs on the uploader's executor.
    [[nodiscard]] tl::expected<QList<PreparedFile>, LogUploadError> prepare(const QStringList &paths,
                                                                          const QString &folder) const;
    QCoro::Task<tl::expected<LogUploadResponse, LogUploadError>> presign(QList<PreparedFile> files);
    QCoro::Task<tl::expected<void, LogUploadError>> put(PreparedFile file, LogUpload target);

    [[nodiscard]] DiagnosticLogStore &store() const { return *m_store; }
    [[nodiscard]] Clock &clock() const { return m_clock; }

private:
    // The overdue warning, decided at once; the count of pending files is taken and the
    // warning logged on the executor.
    void reportOverdue(WallTime now, std::optional<WallTime> lastSuccess, std::optional<WallTime> lastAttempt);
    [[nodiscard]] bool includes(const QString &path) const;
    [[nodiscard]] bool pathIsExpensive() const;
    // Whether the executor removed the folder (it did not when the uploader is going away).
    QCoro::Task<bool> removeStaging(QString path);
    void recordFailure(const QString &name, const LogUploadError &error, const QMap<QString, QString> &fields);

    std::shared_ptr<DiagnosticLogStore> m_store;
    QUrl m_baseURL;
    std::shared_ptr<SessionCredentials> m_credentials;
    HttpTransport &m_transport;
    std::shared_ptr<UserDefaults> m_defaults;
    Clock &m_clock;
    Correlator m_correlate;
    const NetworkPathMonitor *m_networkPath;
    std::optional<double> m_minimumInterval;
    std::function<bool(const QString &)> m_includes;
    QString m_temporaryDirectory;
    qint64 m_maximumUploadBytes;

    SharedTask<Outcome> m_running;
    CancellationSource m_lifetime;
    // Last member: destroyed first, so no job outlives what it uses.
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace dz
