// The one structured event log of the application. Every component reports through
// `record(...)`: the store filters by level, applies the privacy rules, numbers the event,
// appends it as one JSON line on its own writer thread, mirrors its name into the Qt log and
// hands it to the event sink (which forwards it to the error tracker).
//
//   store.record(DiagnosticLogLevel::info, u"overlay"_s, u"panel.shown"_s, std::nullopt,
//                sessionID, std::nullopt,
//                [&] { return DiagnosticFields{{u"count"_s, QString::number(n)}}; });
//
// Debug and info events cost the caller a snapshot and a place in the store's queue; warnings
// and errors are written before `record` returns and leave their time in the "last-problem"
// file. The writer takes everything queued at once and writes it in batches of up to 64 KiB,
// one write(2) each. The queue holds at most 10,000 events or 8 MiB: a producer that outruns
// the disk loses the events that do not fit, and once there is room again one warning
// "diagnostics" / "log.events_dropped" says how many ("droppedEventCount").
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaDiagnostics/DiagnosticFileManager.h"
#include "DazEvizaDiagnostics/DiagnosticLogConfiguration.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace dz {

// The store's own storage failure, reported once per store and kind straight to the error
// tracker (subsystem "diagnostics"): at its info level when the disk or quota is full, else
// at its error level.
struct DiagnosticStorageFailure {
    QString name; // "storage.open" or "storage.write"
    bool outOfSpace = false;
    WallTime timestamp{};
    SystemError error;
};

// What the log needs of the error reporter. Either may be empty (no identity on the lines,
// failures only in the Qt log).
struct DiagnosticReporterHooks {
    std::function<GlitchTipReporterIdentity()> identity;
    std::function<void(const DiagnosticStorageFailure &)> captureStorageFailure;
};

struct DiagnosticLogHealth {
    std::uint64_t persistedEventCount = 0;
    std::uint64_t droppedEventCount = 0;
    std::uint64_t writeFailureCount = 0;
    std::int64_t currentFileSizeBytes = 0;

    [[nodiscard]] QJsonValue toJson() const;
    bool operator==(const DiagnosticLogHealth &) const = default;
};

class DiagnosticLogStore {
public:
    using EventSink = std::function<void(const DiagnosticEvent &)>;

    struct Options {
        // Absent: DiagnosticLogConfiguration::applicationSupport() of this process.
        std::optional<DiagnosticLogConfiguration> configuration;
        // Absent: the POSIX file manager.
        std::shared_ptr<DiagnosticFileManager> fileManager;
        QUuid launchID;
        QString process;
        DiagnosticBuildIdentity buildIdentity;
        bool fullFidelityEnabled = true;
        DiagnosticLogLevel minimumLevel = DiagnosticLogLevel::debug;
        // Receives every event that reached the writing step, on the writer thread.
        EventSink eventSink;
        DiagnosticReporterHooks reporter;
        // The queue's bound; one event larger than the byte bound is still taken alone.
        std::size_t maximumQueuedEvents = 10'000;
        std::size_t maximumQueuedBytes = std::size_t(8) << 20;
        // The most bytes of lines one write(2) carries; a single longer line goes alone.
        std::size_t maximumBatchBytes = std::size_t(64) << 10;
    };

    static constexpr DiagnosticLogLevel defaultMinimumLevel = DiagnosticLogLevel::debug;
    static constexpr const char *uploadMarkAttribute = "user.com.tessavornick.dazeviza.uploaded-bytes";

    // `clock` stamps every event and must outlive the store.
    DiagnosticLogStore(const Clock &clock, Options options);
    // Writes what is queued, then closes the current file.
    ~DiagnosticLogStore();
    DiagnosticLogStore(const DiagnosticLogStore &) = delete;
    DiagnosticLogStore &operator=(const DiagnosticLogStore &) = delete;

    void record(DiagnosticLogLevel level, const QString &subsystem, const QString &name,
                const std::optional<QString> &message = std::nullopt,
                const std::optional<QUuid> &sessionID = std::nullopt,
                const std::optional<QUuid> &requestID = std::nullopt,
                const LazyDiagnosticFields &metadata = {}, const LazyDiagnosticFields &content = {});

    // Returns once every event queued before it is written and the file is synchronised.
    void flush();
    // Starts a new privacy epoch; switching off deletes every retained log file.
    void setFullFidelityEnabled(bool enabled);
    [[nodiscard]] bool isFullFidelityEnabled() const;
    // The time in the "last-problem" file, when it holds a number and nothing else.
    [[nodiscard]] std::optional<WallTime> lastProblemAt() const;

    [[nodiscard]] const QUuid &launchID() const { return m_launchID; }
    [[nodiscard]] const DiagnosticLogConfiguration &configuration() const { return m_configuration; }
    [[nodiscard]] const DiagnosticBuildIdentity &buildIdentity() const { return m_buildIdentity; }
    [[nodiscard]] const QString &process() const { return m_process; }

    // MARK: file names and rotation

    static QString fileNameComponent(const QString &text) { return diagnosticFileNameComponent(text); }
    // "yyyyMMdd'T'HHmmssSSS'Z'" in UTC.
    static QString fileTimestamp(WallTime time);
    // A full disk or an exhausted quota, also when wrapped inside another error.
    static bool isOutOfSpace(const SystemError &error);

    // MARK: listing and pruning

    // The log files of the folder and of its "v" subfolders, oldest name first. Symbolic
    // links are never followed or listed.
    [[nodiscard]] QStringList logFileURLs();
    // Runs `body` on the log queue under the store lock, after synchronising the current file,
    // with the listing of logFileURLs() and the store's file manager: no event is written and
    // no file rotated or pruned until it returns, so every listed file can be read whole (the
    // exports). `body` must not call the store.
    void withLogFiles(const std::function<void(const QStringList &paths, DiagnosticFileManager &files)> &body);
    // Whether the file name carries this process's component.
    [[nodiscard]] bool ownsLog(const QString &path) const;
    // Deletes every retained log file, the current one included.
    void purgeRetainedLogs();

    // MARK: upload bookkeeping

    // The bytes of `path` already accepted by the upload endpoint; 0 without a valid mark.
    [[nodiscard]] std::int64_t uploadedByteCount(const QString &path) const;
    // Records the accepted byte count; a failure is ignored.
    void markUploaded(const QString &path, std::int64_t byteCount) const;
    // Log files holding bytes beyond their mark, oldest first (prunes first).
    [[nodiscard]] QStringList pendingUploadURLs();
    // The file up to and including its last line feed.
    [[nodiscard]] tl::expected<QByteArray, SystemError> uploadContents(const QString &path) const;
    // Prunes: fully uploaded files of earlier days go, and what the limits require.
    void removeUploadedLogs();

    // MARK: slow steps and health

    // Runs `body`; when it took `threshold` or longer (body returning or throwing), logs an
    // info "main.slow_step" event with "step", "durationMs" and "mainThread".
    template <typename Body>
    auto timed(const QString &step, const QString &subsystem, Duration threshold,
               const LazyDiagnosticFields &metadata, Body &&body) -> std::invoke_result_t<Body>;
    template <typename Body>
    auto timed(const QString &step, const QString &subsystem, Duration threshold, Body &&body)
        -> std::invoke_result_t<Body> {
        return timed(step, subsystem, threshold, LazyDiagnosticFields(), std::forward<Body>(body));
    }

    [[nodiscard]] DiagnosticLogHealth health();
    // The same counters as a job on the writer's thread, for a caller that must not block on the
    // queue: `co_await store.healthJob()` resumes on the caller's thread; unexpected when the
    // store closed before the job ran.
    [[nodiscard]] auto healthJob() {
        return m_workQueue->run([this] { return health(); });
    }

    // The file being written (a never-created "pending.jsonl" before the first open).
    [[nodiscard]] QString currentFileURL();

private:
    struct Snapshot {
        bool fullFidelity = false;
        std::uint64_t epoch = 0;
    };
    // A queued event's field, kept in the queue's own table rather than in a map of its own: the
    // maps a caller builds are freed on the caller's thread, and the writer reads the fields
    // from storage that both threads reuse, so a steady stream of events moves no allocation
    // from one thread to the other. A short value is copied into the table's text; a longer
    // one is kept shared, since copying it would cost the caller more than it saves.
    struct QueuedField {
        QString key;
        QString value; // unused while the text holds the value
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        bool inText = false;
    };
    struct QueuedFields {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    struct FieldTable {
        std::vector<QueuedField> fields;
        std::vector<char16_t> text;
        QueuedFields add(const DiagnosticFields &source);
        void clear() {
            fields.clear();
            text.clear();
        }
    };
    struct PendingEvent {
        DiagnosticLogLevel level;
        QString subsystem;
        QString name;
        std::optional<QString> message;
        std::optional<QUuid> sessionID;
        std::optional<QUuid> requestID;
        DiagnosticFields metadata;
        DiagnosticFields content;
        WallTime timestamp;
        std::optional<GlitchTipReporterIdentity> identity;
        std::uint64_t epoch;
        // Non-zero: not an event of a caller but the note of this many events the full queue
        // turned away.
        std::uint64_t turnedAway = 0;
        // Set: the fields are in the drained field table, and the maps above are empty.
        bool fieldsQueued = false;
        QueuedFields queuedMetadata{};
        QueuedFields queuedContent{};
    };
    // An event with its outcome, handed to the Qt log mirror and the sink after its write.
    struct Outcome;
    // The writer's memory of what the privacy rules made of the last short values.
    class PrivacyMemo;

    [[nodiscard]] Snapshot privacySnapshot() const;
    // Queues a debug or info event for the writer, or turns it away when the queue is full.
    void enqueue(PendingEvent &&pending);
    // On the writer: everything queued, in order.
    void drainQueue();
    // On the writer: numbers, encodes and writes the events in order, then mirrors each and
    // hands it to the sink.
    void persist(std::span<PendingEvent> events);
    // `now`: the privacy mode at the writing step.
    [[nodiscard]] DiagnosticEvent eventFor(PendingEvent &pending, Snapshot now);
    // The queued fields with the privacy rules applied: in full, or as a normal-mode record.
    [[nodiscard]] DiagnosticFields takeFields(QueuedFields range, bool inFull);
    // Keeps a written event's map for a later event with the same keys.
    void recycleFields(DiagnosticFields &&fields);
    void deliver(std::vector<Outcome> &outcomes);
    void writeLastProblem(WallTime time);
    void finishTimedStep(const QString &step, const QString &subsystem, Duration threshold,
                         const LazyDiagnosticFields &metadata, Duration start) noexcept;

    // Runs `job` on the writer thread and waits; inline when already on it.
    void runOnWriter(const std::function<void()> &job);

    // Under m_lock.
    void openNextFileLocked();
    // Whether a line of `lineBytes` stamped `timestamp` needs the next file, with `pending`
    // bytes not yet written to the current one.
    [[nodiscard]] bool needsNextFileLocked(std::int64_t lineBytes, WallTime timestamp, std::int64_t pending) const;
    [[nodiscard]] QStringList logFileURLsLocked();
    void pruneLocked();
    void removeLogFile(const QString &path);
    void purgeLocked();
    [[nodiscard]] QString sidecarPath(const QString &path) const;

    const QUuid m_launchID;
    const DiagnosticLogConfiguration m_configuration;
    const DiagnosticBuildIdentity m_buildIdentity;
    const QString m_process;
    const QString m_processComponent;
    const std::shared_ptr<DiagnosticFileManager> m_fileManager;
    const Clock &m_clock;
    const DiagnosticLogLevel m_minimumLevel;
    const EventSink m_eventSink;
    const DiagnosticReporterHooks m_reporter;
    const std::size_t m_maximumQueuedEvents;
    const std::size_t m_maximumQueuedBytes;
    const std::size_t m_maximumBatchBytes;

    // The events waiting for the writer; only a drain job empties it.
    std::mutex m_queueLock;
    // Swapped whole with m_drained by each drain, so both keep their room and a steady stream
    // of events allocates no queue storage.
    std::vector<PendingEvent> m_queue;
    FieldTable m_queueFields;
    std::size_t m_queuedBytes = 0;
    bool m_drainPosted = false;
    std::uint64_t m_turnedAway = 0; // since the last note

    // The writer's: the events of the drain before, destroyed and handed back empty, and the
    // outcomes of a batch (a sink that records a warning writes it from inside the batch, so
    // that nested batch gathers its outcomes apart).
    std::vector<PendingEvent> m_drained;
    FieldTable m_drainedFields;
    std::vector<Outcome> m_outcomes;
    bool m_outcomesInUse = false;
    std::unique_ptr<PrivacyMemo> m_privacyMemo;
    // Maps of written events, taken again by events with the same keys: about what a batch of
    // the shortest lines holds, and only the last few are searched.
    static constexpr std::size_t spareFieldsKept = 256;
    static constexpr qsizetype spareFieldsLargest = 8;
    static constexpr std::size_t spareFieldsSearched = 4;
    std::vector<DiagnosticFields> m_spareFields;
    std::uint64_t m_spareFieldsGeneration = 0;

    mutable std::mutex m_lock;
    std::uint64_t m_sequence = 0;
    std::int64_t m_fileSequence = 0;
    QString m_currentFileURL;
    FileDescriptor m_currentHandle;
    std::int64_t m_currentFileSize = 0;
    std::int64_t m_currentFileDay = 0;
    std::uint64_t m_persistedEventCount = 0;
    std::uint64_t m_droppedEventCount = 0;
    std::uint64_t m_writeFailureCount = 0;
    bool m_reportedOpenFailure = false;
    bool m_reportedWriteFailure = false;
    bool m_currentFileDeleted = false; // learnt once per batch from the open descriptor
    QByteArray m_batch;                // reused for every batch
    std::optional<DiagnosticStorageFailure> m_pendingFailureReport; // sent once m_lock is released

    mutable std::mutex m_privacyLock;
    std::uint64_t m_privacyEpoch = 0;
    bool m_fullFidelityEnabled = true;

    // Last member: destroyed first, so no job outlives the state it uses.
    std::unique_ptr<SerialExecutor> m_workQueue;
};

template <typename Body>
auto DiagnosticLogStore::timed(const QString &step, const QString &subsystem, Duration threshold,
                               const LazyDiagnosticFields &metadata, Body &&body) -> std::invoke_result_t<Body> {
    const Duration start = m_clock.continuous();
    struct Finish {
        DiagnosticLogStore *store;
        const QString &step;
        const QString &subsystem;
        Duration threshold;
        const LazyDiagnosticFields &metadata;
        Duration start;
        ~Finish() { store->finishTimedStep(step, subsystem, threshold, metadata, start); }
    } finish{this, step, subsystem, threshold, metadata, start};
    return std::forward<Body>(body)();
}

} // namespace dz
