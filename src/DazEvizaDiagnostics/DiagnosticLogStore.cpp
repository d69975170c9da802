#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <limits>

// The unified-log stand-in: the event mirror and the store's own failures share the
// subsystem and category of the error reporter's messages.
Q_LOGGING_CATEGORY(lcDiagnosticLog, "com.tessavornick.DazEviza.Diagnostics")

namespace dz {

using namespace std::chrono;

namespace {

constexpr const char *lastProblemFileName = "last-problem";
constexpr const char *sidecarSuffix = ".uploaded-bytes";

QString joinPath(const QString &directory, const QString &name) {
    return directory.endsWith(QLatin1Char('/')) ? QString(directory + name) : QString(directory + QLatin1Char('/') + name);
}

QString baseName(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

bool isLogFileName(const QString &name) {
    // The extension test is exact: "events-1.JSONL" is not a log file.
    return name.startsWith(QLatin1String("events-")) && name.endsWith(QLatin1String(".jsonl"));
}

bool isLegacyLogFileName(const QString &name) {
    static const QRegularExpression legacy(QStringLiteral("^events-\\d{8}T\\d{9}Z-v"));
    return legacy.match(name).hasMatch();
}

QByteArray encodeUploadMark(std::int64_t count) {
    QByteArray bytes(8, '\0');
    auto value = static_cast<std::uint64_t>(count);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

std::optional<std::int64_t> decodeUploadMark(const QByteArray &bytes) {
    if (bytes.size() != 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    // A stored value beyond the signed range cannot be a byte count this store wrote: it
    // reads as the largest count, so the file is never taken for unsent.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

const QString &messageKey() {
    static const QString key = QStringLiteral("message");
    return key;
}

nanoseconds seconds_cast(double whole) { return std::chrono::seconds(static_cast<std::int64_t>(whole)); }

// What a queued event holds on to, roughly: the queue's byte bound counts this.
std::size_t estimatedBytes(const QString &subsystem, const QString &name, const std::optional<QString> &message,
                           const DiagnosticFields &metadata, const DiagnosticFields &content) {
    constexpr std::size_t perField = 64; // map node and string headers
    std::size_t units = std::size_t(subsystem.size() + name.size() + (message ? message->size() : 0));
    for (const DiagnosticFields *fields : {&metadata, &content}) {
        for (auto it = fields->cbegin(); it != fields->cend(); ++it) {
            units += std::size_t(it.key().size() + it.value().size());
        }
    }
    return 256 + (metadata.size() + content.size()) * perField + units * sizeof(QChar);
}

bool isMainThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

QJsonValue DiagnosticLogHealth::toJson() const {
    return QJsonObject{{QStringLiteral("persistedEventCount"), static_cast<qint64>(persistedEventCount)},
                       {QStringLiteral("droppedEventCount"), static_cast<qint64>(droppedEventCount)},
                       {QStringLiteral("writeFailureCount"), static_cast<qint64>(writeFailureCount)},
                       {QStringLiteral("currentFileSizeBytes"), static_cast<qint64>(currentFileSizeBytes)}};
}

struct DiagnosticLogStore::Outcome {
    enum class Kind { written, failed, unavailable };
    Outcome(DiagnosticEvent &&written, Kind what, bool fromTable)
        : event(std::move(written)), kind(what), fieldsFromTable(fromTable) {}
    DiagnosticEvent event;
    Kind kind = Kind::written;
    // Its maps were built by the writer from a field table, with keys of their own.
    bool fieldsFromTable = false;
};

// A value's privacy answer depends on nothing but the value, its key and the mode, and a log's
// lines repeat the same short values (states, flags, small counts, fixed messages) again and
// again: the writer keeps the last answers for short values instead of scanning them anew.
// Each entry holds its own copy of the texts, since a caller's string may view a buffer
// (QString::fromRawData) that changes afterwards.
class DiagnosticLogStore::PrivacyMemo {
public:
    static constexpr qsizetype longestValue = 128;

    QString apply(bool inFull, const QString &key, QStringView value, const QString *whole) {
        if (value.isEmpty() || value.size() > longestValue) {
            return compute(inFull, key, whole ? *whole : value.toString());
        }
        Entry &entry = m_entries[slotFor(inFull, key, value)];
        if (entry.filled && entry.inFull == inFull && entry.value.size() == value.size() && entry.key == key &&
            QStringView(entry.value) == value) {
            return entry.result;
        }
        // Computed on a copy, so the answer, which may be that very text, is the memo's own too.
        const QString owned = value.toString();
        entry = Entry{true, inFull, QString(key.constData(), key.size()), owned, compute(inFull, key, owned)};
        return entry.result;
    }

    void clear() { m_entries.fill(Entry{}); }

private:
    struct Entry {
        bool filled = false;
        bool inFull = false;
        QString key;
        QString value;
        QString result;
    };

    static QString compute(bool inFull, const QString &key, const QString &value) {
        return inFull ? DiagnosticPrivacy::fullFidelityValue(value, key) : DiagnosticPrivacy::redact(value, key);
    }
    static std::size_t slotFor(bool inFull, const QString &key, QStringView value) {
        const std::size_t hash = qHash(value) ^ (std::size_t(key.size()) * 0x9E3779B1u) ^ std::size_t(inFull);
        return hash % slots;
    }

    static constexpr std::size_t slots = 64;
    std::array<Entry, slots> m_entries;
};

// MARK: creation

DiagnosticLogStore::DiagnosticLogStore(const Clock &clock, Options options)
    : m_launchID(options.launchID),
      m_configuration(options.configuration ? *options.configuration : DiagnosticLogConfiguration::applicationSupport()),
      m_buildIdentity(options.buildIdentity),
      m_process(options.process),
      m_processComponent(diagnosticFileNameComponent(options.process)),
      m_fileManager(options.fileManager ? options.fileManager : DiagnosticFileManager::shared()),
      m_clock(clock),
      m_minimumLevel(options.minimumLevel),
      m_eventSink(std::move(options.eventSink)),
      m_reporter(std::move(options.reporter)),
      m_maximumQueuedEvents(std::max<std::size_t>(options.maximumQueuedEvents, 1)),
      m_maximumQueuedBytes(options.maximumQueuedBytes),
      m_maximumBatchBytes(options.maximumBatchBytes),
      m_privacyMemo(std::make_unique<PrivacyMemo>()),
      m_currentFileURL(joinPath(m_configuration.directory, QStringLiteral("pending.jsonl"))),
      m_fullFidelityEnabled(options.fullFidelityEnabled),
      m_workQueue(std::make_unique<SerialExecutor>(QStringLiteral("com.tessavornick.DazEviza.Diagnostics"))) {
    std::optional<DiagnosticStorageFailure> report;
    {
        std::lock_guard guard(m_lock);
        openNextFileLocked();
        report = std::exchange(m_pendingFailureReport, std::nullopt);
    }
    if (report && m_reporter.captureStorageFailure) {
        m_reporter.captureStorageFailure(*report);
    }
}

DiagnosticLogStore::~DiagnosticLogStore() {
    if (!m_workQueue->isCurrentThread()) {
        // A warning's sink call is queued behind its write: run until nothing is left.
        do {
            runOnWriter([] {});
        } while (m_workQueue->queuedJobs() > 0);
    }
    m_workQueue.reset();
    std::lock_guard guard(m_lock);
    if (m_currentHandle.valid()) {
        m_fileManager->synchronize(m_currentHandle);
        m_fileManager->close(std::move(m_currentHandle));
    }
}

void DiagnosticLogStore::runOnWriter(const std::function<void()> &job) {
    if (m_workQueue->isCurrentThread()) {
        job(); // waiting on our own queue would never end
        return;
    }
    // Shared, so the writer may still be leaving the job when the caller has moved on.
    struct Completion {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    auto run = [&job, completion] {
        job();
        std::lock_guard guard(completion->lock);
        completion->finished = true;
        completion->done.notify_all();
    };
    m_workQueue->post(run, run);
    std::unique_lock lock(completion->lock);
    completion->done.wait(lock, [&] { return completion->finished; });
}

DiagnosticLogStore::Snapshot DiagnosticLogStore::privacySnapshot() const {
    std::lock_guard guard(m_privacyLock);
    return {m_fullFidelityEnabled, m_privacyEpoch};
}

// MARK: recording

void DiagnosticLogStore::record(DiagnosticLogLevel level, const QString &subsystem, const QString &name,
                                const std::optional<QString> &message, const std::optional<QUuid> &sessionID,
                                const std::optional<QUuid> &requestID, const LazyDiagnosticFields &metadata,
                                const LazyDiagnosticFields &content) {
    const Snapshot snapshot = privacySnapshot();
    if (level < m_minimumLevel && !snapshot.fullFidelity) {
        return;
    }
    const WallTime timestamp = m_clock.wallTime(); // before the arguments are evaluated
    PendingEvent pending{level,
                         subsystem,
                         name,
                         snapshot.fullFidelity ? message : std::nullopt,
                         sessionID,
                         requestID,
                         metadata.evaluate(),
                         snapshot.fullFidelity ? content.evaluate() : DiagnosticFields(),
                         timestamp,
                         m_reporter.identity ? std::optional(m_reporter.identity()) : std::nullopt,
                         snapshot.epoch};
    if (level <= DiagnosticLogLevel::info) {
        enqueue(std::move(pending));
        return;
    }
    runOnWriter([this, &pending] { persist(std::span(&pending, 1)); });
    writeLastProblem(timestamp);
}

DiagnosticLogStore::QueuedFields DiagnosticLogStore::FieldTable::add(const DiagnosticFields &source) {
    constexpr qsizetype longestCopied = 256;
    QueuedFields range{std::uint32_t(fields.size()), std::uint32_t(source.size())};
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        const QString &value = it.value();
        QueuedField field{it.key(), {}, 0, 0, false};
        if (!value.isEmpty() && value.size() <= longestCopied) {
            field.offset = std::uint32_t(text.size());
            field.size = std::uint32_t(value.size());
            field.inText = true;
            text.insert(text.end(), value.utf16(), value.utf16() + value.size());
        } else {
            field.value = value;
        }
        fields.push_back(std::move(field));
    }
    return range;
}

void DiagnosticLogStore::enqueue(PendingEvent &&pending) {
    const std::size_t bytes =
        estimatedBytes(pending.subsystem, pending.name, pending.message, pending.metadata, pending.content);
    // Freed here, on the caller's thread, once the table holds their fields.
    const DiagnosticFields metadata = std::move(pending.metadata);
    const DiagnosticFields content = std::move(pending.content);
    {
        std::lock_guard guard(m_queueLock);
        // An empty queue takes any one event, so no event is too large to be written ever.
        if (!m_queue.empty() &&
            (m_queue.size() >= m_maximumQueuedEvents || m_queuedBytes + bytes > m_maximumQueuedBytes)) {
            ++m_turnedAway;
            return;
        }
        if (m_turnedAway > 0) {
            // The note goes where the missing events would have stood.
            PendingEvent note{DiagnosticLogLevel::warning, {}, {}, std::nullopt, std::nullopt, std::nullopt, {}, {},
                              pending.timestamp, pending.identity, pending.epoch, std::exchange(m_turnedAway, 0)};
            m_queue.push_back(std::move(note));
        }
        m_queuedBytes += bytes;
        pending.fieldsQueued = true;
        pending.queuedMetadata = m_queueFields.add(metadata);
        pending.queuedContent = m_queueFields.add(content);
        m_queue.push_back(std::move(pending));
        // Posted under the queue lock: otherwise another thread could queue behind this event
        // (finding the drain already promised), then write a warning before the drain is
        // posted, and its warning would overtake its own earlier event.
        if (!std::exchange(m_drainPosted, true)) {
            m_workQueue->post([this] { drainQueue(); });
        }
    }
}

void DiagnosticLogStore::drainQueue() {
    // The queue takes the empty vector with room; its events come here.
    std::vector<PendingEvent> events = std::move(m_drained);
    events.clear();
    m_drainedFields.clear();
    std::uint64_t turnedAway = 0;
    {
        std::lock_guard guard(m_queueLock);
        events.swap(m_queue);
        std::swap(m_drainedFields, m_queueFields);
        m_queuedBytes = 0;
        m_drainPosted = false;
        turnedAway = std::exchange(m_turnedAway, 0);
    }
    if (turnedAway > 0) {
        // Turned away after the last event that found room: the note closes the batch.
        events.push_back(PendingEvent{DiagnosticLogLevel::warning, {}, {}, std::nullopt, std::nullopt, std::nullopt, {},
                                      {}, m_clock.wallTime(),
                                      m_reporter.identity ? std::optional(m_reporter.identity()) : std::nullopt, 0,
                                      turnedAway});
    }
    persist(events);
    events.clear(); // keeps its room for the next swap
    m_drained = std::move(events);
}

DiagnosticEvent DiagnosticLogStore::eventFor(PendingEvent &pending, Snapshot now) {
    DiagnosticEvent event;
    event.level = pending.level;
    event.timestamp = pending.timestamp;
    event.timestampMs = diagnosticTimestampMs(pending.timestamp);
    event.launchID = m_launchID;
    event.process = m_process;
    event.applicationVersion = m_buildIdentity.applicationVersion;
    event.applicationBuild = m_buildIdentity.applicationBuild;
    event.identity = std::move(pending.identity);
    if (pending.turnedAway > 0) {
        event.subsystem = QStringLiteral("diagnostics");
        event.name = QStringLiteral("log.events_dropped");
        event.metadata.insert(QStringLiteral("droppedEventCount"), QString::number(pending.turnedAway));
        return event;
    }
    event.subsystem = std::move(pending.subsystem);
    event.name = std::move(pending.name);
    event.sessionID = pending.sessionID;
    event.requestID = pending.requestID;

    // An event kept in full only when recorded and written in the same full-fidelity epoch.
    const bool inFull = now.fullFidelity && now.epoch == pending.epoch;
    if (inFull && pending.message) {
        event.message = m_privacyMemo->apply(true, messageKey(), *pending.message, &*pending.message);
    }
    if (pending.fieldsQueued) {
        event.metadata = takeFields(pending.queuedMetadata, inFull);
        if (inFull) {
            event.content = takeFields(pending.queuedContent, true);
        }
        return event;
    }
    // The maps are the event's own now: their values are replaced in place, no map rebuilt.
    event.metadata = std::move(pending.metadata);
    if (inFull) {
        event.content = std::move(pending.content);
    }
    for (DiagnosticFields *fields : {&event.metadata, &event.content}) {
        for (auto it = fields->begin(), end = fields->end(); it != end; ++it) {
            it.value() = m_privacyMemo->apply(inFull, it.key(), it.value(), &it.value());
        }
    }
    return event;
}

DiagnosticFields DiagnosticLogStore::takeFields(QueuedFields range, bool inFull) {
    const FieldTable &table = m_drainedFields;
    const auto valueOf = [&](const QueuedField &field) {
        const QStringView value = field.inText
            ? QStringView(table.text.data() + field.offset, qsizetype(field.size))
            : QStringView(field.value);
        return m_privacyMemo->apply(inFull, field.key, value, field.inText ? nullptr : &field.value);
    };
    // A map of an earlier event with the same keys takes the new values in place: most events
    // of a kind carry the same keys, and a map built anew costs an allocation per field.
    if (range.count > 0) {
        const std::size_t tries = std::min<std::size_t>(m_spareFields.size(), spareFieldsSearched);
        for (std::size_t t = 1; t <= tries; ++t) {
            DiagnosticFields &spare = m_spareFields[m_spareFields.size() - t];
            if (spare.size() != qsizetype(range.count)) {
                continue;
            }
            bool sameKeys = true;
            auto key = spare.cbegin();
            for (std::uint32_t i = range.first; i < range.first + range.count && sameKeys; ++i, ++key) {
                sameKeys = key.key() == table.fields[i].key;
            }
            if (!sameKeys) {
                continue;
            }
            DiagnosticFields result = std::move(spare);
            std::swap(spare, m_spareFields.back());
            m_spareFields.pop_back();
            auto out = result.begin();
            for (std::uint32_t i = range.first; i < range.first + range.count; ++i, ++out) {
                out.value() = valueOf(table.fields[i]);
            }
            return result;
        }
    }
    DiagnosticFields result;
    for (std::uint32_t i = range.first; i < range.first + range.count; ++i) {
        const QueuedField &field = table.fields[i];
        // In the recorded map's order: each field goes to the end. The key is copied: the map
        // may serve later events, long after a caller's buffer behind the key is gone.
        result.insert(result.cend(), QString(field.key.constData(), field.key.size()), valueOf(field));
    }
    return result;
}

void DiagnosticLogStore::recycleFields(DiagnosticFields &&fields) {
    // Only a small map no sink kept a copy of (its nodes are the writer's alone), holding only
    // short values: the spare maps keep their values until taken again.
    if (fields.isEmpty() || fields.size() > spareFieldsLargest || !fields.isDetached() ||
        m_spareFields.size() >= spareFieldsKept) {
        return;
    }
    for (const QString &value : std::as_const(fields)) {
        if (value.size() > PrivacyMemo::longestValue) {
            return;
        }
    }
    m_spareFields.push_back(std::move(fields));
}

void DiagnosticLogStore::persist(std::span<PendingEvent> events) {
    std::size_t next = 0;
    bool deletionChecked = false;
    // Numbered and encoded, but held back for the next write: its number is checked again
    // there, since a sink may have written an event in between.
    std::optional<std::pair<DiagnosticEvent, QByteArray>> carried;
    // The privacy epoch of the carried event when it was kept in full: a sink may switch full
    // fidelity off before the next write, and then the line must lose what that mode alone keeps.
    bool carriedInFull = false;
    std::uint64_t carriedEpoch = 0;
    // The member keeps its room from batch to batch; a batch nested in a sink's call uses its own.
    std::vector<Outcome> nestedOutcomes;
    const bool nested = std::exchange(m_outcomesInUse, true);
    std::vector<Outcome> &outcomes = nested ? nestedOutcomes : m_outcomes;
    struct Release {
        DiagnosticLogStore *store;
        bool nested;
        ~Release() {
            if (!nested) {
                store->m_outcomes.clear();
                store->m_outcomesInUse = false;
            }
        }
    } release{this, nested};
    while (next < events.size()) {
        outcomes.clear();
        std::optional<DiagnosticStorageFailure> report;
        // The privacy mode changes only on this thread, never inside a batch (a sink runs after
        // it and may change it before the next).
        const Snapshot privacy = privacySnapshot();
        if (carried && carriedInFull && carriedEpoch != privacy.epoch) {
            DiagnosticEvent &event = carried->first;
            event.message.reset();
            event.content.clear();
            for (auto it = event.metadata.begin(); it != event.metadata.end(); ++it) {
                it.value() = DiagnosticPrivacy::redact(it.value(), it.key());
            }
            event.sequence = 0; // encoded again below
        }
        carriedInFull = false;
        {
            std::lock_guard guard(m_lock);
            if (!deletionChecked) {
                // One fstat per batch instead of a stat of the path per line.
                deletionChecked = true;
                m_currentFileDeleted = m_currentHandle.valid() && m_fileManager->isDeleted(m_currentHandle);
            }
            m_batch.truncate(0); // keeps its room
            qsizetype attempted = 0;
            while (next < events.size()) {
                // Encoded straight into the batch; taken out again when it belongs to the next write.
                const qsizetype pending = m_batch.size();
                DiagnosticEvent event;
                if (carried && carried->first.sequence == m_sequence + 1) {
                    event = std::move(carried->first);
                    m_batch.append(carried->second);
                } else {
                    event = carried ? std::move(carried->first) : eventFor(events[next], privacy);
                    event.sequence = m_sequence + 1;
                    // The encoder writes every value it is given; no event is lost to encoding.
                    event.appendJsonLine(m_batch);
                    m_batch.append('\n');
                }
                carried.reset();
                const qsizetype lineSize = m_batch.size() - pending;
                const bool nextFile = needsNextFileLocked(lineSize, event.timestamp, pending);
                if (pending > 0 && (nextFile || std::size_t(m_batch.size()) > m_maximumBatchBytes)) {
                    // Lines never straddle files: what is gathered goes to the current one first.
                    carried.emplace(std::move(event), m_batch.sliced(pending));
                    if (events[next].turnedAway == 0 && privacy.fullFidelity && privacy.epoch == events[next].epoch) {
                        carriedInFull = true;
                        carriedEpoch = privacy.epoch;
                    }
                    m_batch.truncate(pending);
                    break;
                }
                if (nextFile) {
                    openNextFileLocked();
                    m_currentFileDeleted = false;
                }
                ++m_sequence;
                if (events[next].turnedAway > 0) {
                    m_droppedEventCount += events[next].turnedAway;
                }
                const bool fromTable = events[next].fieldsQueued;
                ++next;
                if (!m_currentHandle.valid()) {
                    m_batch.truncate(pending);
                    ++m_droppedEventCount;
                    outcomes.emplace_back(std::move(event), Outcome::Kind::unavailable, fromTable);
                    continue;
                }
                ++attempted;
                outcomes.emplace_back(std::move(event), Outcome::Kind::written, fromTable);
            }
            if (!m_batch.isEmpty()) {
                auto result = m_fileManager->write(m_currentHandle, m_batch);
                if (result) {
                    m_currentFileSize += m_batch.size();
                    m_persistedEventCount += std::uint64_t(attempted);
                } else {
                    // The batch is one write: it fails for every line in it.
                    m_droppedEventCount += std::uint64_t(attempted);
                    m_writeFailureCount += std::uint64_t(attempted);
                    for (Outcome &outcome : outcomes) {
                        if (outcome.kind == Outcome::Kind::written) {
                            outcome.kind = Outcome::Kind::failed;
                        }
                    }
                    if (!m_reportedWriteFailure) {
                        m_reportedWriteFailure = true;
                        m_pendingFailureReport = DiagnosticStorageFailure{
                            QStringLiteral("storage.write"), isOutOfSpace(result.error()), m_clock.wallTime(),
                            result.error()};
                    }
                    const QString type = DiagnosticPrivacy::publicErrorType(result.error());
                    for (qsizetype i = 0; i < attempted; ++i) {
                        qCCritical(lcDiagnosticLog, "Failed to persist diagnostic event: %s", qUtf8Printable(type));
                    }
                }
            }
            report = std::exchange(m_pendingFailureReport, std::nullopt);
        }
        // Reported outside the store lock: the reporter may take locks of its own.
        if (report && m_reporter.captureStorageFailure) {
            m_reporter.captureStorageFailure(*report);
        }
        deliver(outcomes);
    }
}

void DiagnosticLogStore::deliver(std::vector<Outcome> &outcomes) {
    const std::uint64_t generation = m_spareFieldsGeneration;
    for (Outcome &outcome : outcomes) {
        DiagnosticEvent &event = outcome.event;
        if (outcome.kind == Outcome::Kind::unavailable) {
            qCCritical(lcDiagnosticLog, "Diagnostic event dropped because the log file is unavailable");
        } else {
            switch (event.level) {
            case DiagnosticLogLevel::debug:
                if (lcDiagnosticLog().isDebugEnabled()) {
                    qCDebug(lcDiagnosticLog, "%s", qUtf8Printable(event.subsystem + QLatin1Char('.') + event.name));
                }
                break;
            case DiagnosticLogLevel::info:
                if (lcDiagnosticLog().isInfoEnabled()) {
                    qCInfo(lcDiagnosticLog, "%s", qUtf8Printable(event.subsystem + QLatin1Char('.') + event.name));
                }
                break;
            case DiagnosticLogLevel::warning:
            case DiagnosticLogLevel::error:
                qCCritical(lcDiagnosticLog, "%s", qUtf8Printable(event.subsystem + QLatin1Char('.') + event.name));
                break;
            }
        }
        if (!m_eventSink) {
            if (outcome.fieldsFromTable && generation == m_spareFieldsGeneration) {
                recycleFields(std::move(event.metadata));
                recycleFields(std::move(event.content));
            }
            continue;
        }
        if (event.level == DiagnosticLogLevel::warning) {
            // The recording caller stops waiting once the line is written, before the sink runs.
            auto handOver = [this, event = std::move(event)] { m_eventSink(event); };
            m_workQueue->post(handOver, handOver);
            continue;
        }
        m_eventSink(event);
        // A sink that switched full fidelity off has had the spare maps cleared.
        if (outcome.fieldsFromTable && generation == m_spareFieldsGeneration) {
            recycleFields(std::move(event.metadata));
            recycleFields(std::move(event.content));
        }
    }
}

void DiagnosticLogStore::writeLastProblem(WallTime time) {
    // Whole seconds and the fraction apart: the nanosecond count itself is too large for a
    // double to hold exactly.
    const std::int64_t ns = time.time_since_epoch().count();
    const std::int64_t whole = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    const double seconds = static_cast<double>(whole) + static_cast<double>(ns - whole * 1'000'000'000) / 1e9;
    char buffer[64];
    // The shortest decimal that reads back to the same double, always with a decimal point.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer - 2, seconds, std::chars_format::fixed);
    if (error != std::errc()) {
        return;
    }
    if (!std::memchr(buffer, '.', static_cast<std::size_t>(end - buffer))) {
        *end++ = '.';
        *end++ = '0';
    }
    (void)m_fileManager->writeFileAtomically(joinPath(m_configuration.directory, QString::fromLatin1(lastProblemFileName)),
                                             QByteArrayView(buffer, end - buffer));
}

std::optional<WallTime> DiagnosticLogStore::lastProblemAt() const {
    auto bytes = m_fileManager->readFile(joinPath(m_configuration.directory, QString::fromLatin1(lastProblemFileName)));
    if (!bytes || bytes->isEmpty()) {
        return std::nullopt;
    }
    double seconds = 0;
    const char *first = bytes->constData();
    const char *last = first + bytes->size();
    const auto [end, error] = std::from_chars(first, last, seconds);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    // Beyond what a nanosecond clock can hold (or not a number at all): not a time.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e9) {
        return std::nullopt;
    }
    const double whole = std::floor(seconds);
    return WallTime(seconds_cast(whole) + nanoseconds(std::llround((seconds - whole) * 1e9)));
}

void DiagnosticLogStore::flush() {
    runOnWriter([this] {
        std::lock_guard guard(m_lock);
        if (m_currentHandle.valid()) {
            m_fileManager->synchronize(m_currentHandle);
        }
    });
}

void DiagnosticLogStore::setFullFidelityEnabled(bool enabled) {
    runOnWriter([this, enabled] {
        {
            std::lock_guard guard(m_privacyLock);
            m_fullFidelityEnabled = enabled;
            ++m_privacyEpoch;
        }
        if (!enabled) {
            // What the writer still holds of full-fidelity texts goes with the files.
            m_privacyMemo->clear();
            m_spareFields.clear();
            ++m_spareFieldsGeneration; // a batch being delivered keeps none of its maps either
            purgeLocked();
        }
    });
}

bool DiagnosticLogStore::isFullFidelityEnabled() const { return privacySnapshot().fullFidelity; }

QString DiagnosticLogStore::currentFileURL() {
    std::lock_guard guard(m_lock);
    return m_currentFileURL;
}

// MARK: file names and rotation

QString DiagnosticLogStore::fileTimestamp(WallTime time) {
    const std::int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count() -
        ((time.time_since_epoch().count() % 1'000'000 < 0) ? 1 : 0);
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDate day = date.date();
    const QTime clock = date.time();
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d%03dZ", day.year(), day.month(), day.day(),
                  clock.hour(), clock.minute(), clock.second(), clock.msec());
    return QString::fromLatin1(buffer);
}

bool DiagnosticLogStore::isOutOfSpace(const SystemError &error) {
    for (const SystemError *current = &error; current; current = current->underlying.get()) {
        if (current->domain == QLatin1String(SystemError::posixDomain) &&
            (current->code == ENOSPC || current->code == EDQUOT)) {
            return true;
        }
    }
    return false;
}

void DiagnosticLogStore::openNextFileLocked() {
    const QString name = QStringLiteral("events-") + fileTimestamp(m_clock.wallTime()) + QLatin1Char('-') +
        m_processComponent + QLatin1Char('-') + m_buildIdentity.pathComponent() + QLatin1Char('-') +
        m_launchID.toString(QUuid::WithoutBraces).left(8).toLower() + QLatin1Char('-') +
        QStringLiteral("%1").arg(m_fileSequence, 3, 10, QLatin1Char('0')) + QStringLiteral(".jsonl");
    ++m_fileSequence; // used up even when the attempt fails
    const QString path = joinPath(m_configuration.directory, name);

    tl::expected<FileDescriptor, SystemError> handle = m_fileManager->createDirectory(m_configuration.directory).and_then([&] {
        return m_fileManager->createEmptyFile(path);
    }).and_then([&] { return m_fileManager->openForAppending(path); });

    if (!handle) {
        ++m_writeFailureCount;
        if (!m_reportedOpenFailure) {
            m_reportedOpenFailure = true;
            m_pendingFailureReport = DiagnosticStorageFailure{QStringLiteral("storage.open"),
                                                              isOutOfSpace(handle.error()), m_clock.wallTime(),
                                                              handle.error()};
        }
        qCCritical(lcDiagnosticLog, "Failed to open diagnostic log: %s",
                   qUtf8Printable(DiagnosticPrivacy::publicErrorType(handle.error())));
        return;
    }
    FileDescriptor previous = std::exchange(m_currentHandle, std::move(*handle));
    m_currentFileURL = path;
    m_currentFileSize = 0;
    m_currentFileDay = utcDayNumber(m_clock.wallTime());
    if (previous.valid()) {
        m_fileManager->synchronize(previous);
        m_fileManager->close(std::move(previous));
    }
    pruneLocked();
}

bool DiagnosticLogStore::needsNextFileLocked(std::int64_t lineBytes, WallTime timestamp, std::int64_t pending) const {
    const std::int64_t size = m_currentFileSize + pending;
    return !m_currentHandle.valid() || (size > 0 && size + lineBytes > m_configuration.maximumFileSizeBytes) ||
        utcDayNumber(timestamp) != m_currentFileDay || m_currentFileDeleted;
}

// MARK: listing and pruning

bool DiagnosticLogStore::ownsLog(const QString &path) const {
    return baseName(path).contains(QLatin1Char('-') + m_processComponent + QLatin1Char('-'));
}

QStringList DiagnosticLogStore::logFileURLs() {
    QStringList result;
    runOnWriter([&] {
        std::lock_guard guard(m_lock);
        result = logFileURLsLocked();
    });
    return result;
}

void DiagnosticLogStore::withLogFiles(
    const std::function<void(const QStringList &paths, DiagnosticFileManager &files)> &body) {
    runOnWriter([&] {
        std::lock_guard guard(m_lock);
        if (m_currentHandle.valid()) {
            m_fileManager->synchronize(m_currentHandle);
        }
        body(logFileURLsLocked(), *m_fileManager);
    });
}

QStringList DiagnosticLogStore::logFileURLsLocked() {
    const QList<DirectoryEntry> top = m_fileManager->list(m_configuration.directory).value_or(QList<DirectoryEntry>());
    QList<DirectoryEntry> candidates = top;
    for (const DirectoryEntry &entry : top) {
        // Version folders, one level deep; a link that points at a folder is not one.
        if (entry.name.startsWith(QLatin1Char('v')) && entry.kind == FileKind::directory) {
            candidates.append(m_fileManager->list(entry.path).value_or(QList<DirectoryEntry>()));
        }
    }
    QList<DirectoryEntry> kept;
    for (DirectoryEntry &entry : candidates) {
        if (isLogFileName(entry.name) && entry.kind == FileKind::regular) {
            kept.append(std::move(entry));
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    QStringList paths;
    paths.reserve(kept.size());
    for (const DirectoryEntry &entry : kept) {
        paths.append(entry.path);
    }
    return paths;
}

QString DiagnosticLogStore::sidecarPath(const QString &path) const {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Hidden, so no listing takes it for a log file.
    return path.left(slash + 1) + QLatin1Char('.') + path.mid(slash + 1) + QLatin1String(sidecarSuffix);
}

void DiagnosticLogStore::removeLogFile(const QString &path) {
    (void)m_fileManager->remove(path);
    (void)m_fileManager->remove(sidecarPath(path));
}

void DiagnosticLogStore::pruneLocked() {
    const QString current = QDir::cleanPath(m_currentFileURL);
    const std::int64_t today = utcDayNumber(m_clock.wallTime());
    auto isCurrent = [&](const QString &path) { return QDir::cleanPath(path) == current; };

    // Pass 1: files of any process, fully uploaded and last written before today.
    for (const QString &path : logFileURLsLocked()) {
        if (isCurrent(path)) {
            continue;
        }
        const auto status = m_fileManager->status(path);
        if (!status || status->kind != FileKind::regular) {
            continue;
        }
        if (utcDayNumber(status->modified) < today && uploadedByteCount(path) >= status->size) {
            removeLogFile(path);
        }
    }

    // Pass 2: this process's files and legacy ones, at most maximumFileCount of them.
    QStringList candidates;
    for (const QString &path : logFileURLsLocked()) {
        const QString name = baseName(path);
        if (ownsLog(path) || isLegacyLogFileName(name)) {
            candidates.append(path);
        }
    }
    const std::int64_t allowed = std::max<std::int64_t>(m_configuration.maximumFileCount, 1);
    const std::int64_t excess = std::max<std::int64_t>(static_cast<std::int64_t>(candidates.size()) - allowed, 0);
    QStringList removable;
    for (const QString &path : candidates) {
        if (!isCurrent(path)) {
            removable.append(path);
        }
    }
    const qsizetype deletedByCount = std::min<qsizetype>(excess, removable.size());
    for (qsizetype i = 0; i < deletedByCount; ++i) {
        removeLogFile(removable.at(i));
    }

    // Pass 3: their total size. Only a deletion that happened frees its bytes: a file that
    // cannot be deleted still counts, and the walk goes on to the next older file.
    auto sizeOf = [&](const QString &path) -> std::int64_t {
        const auto status = m_fileManager->status(path);
        return status && status->kind == FileKind::regular ? status->size : 0;
    };
    std::int64_t total = 0;
    for (const QString &path : candidates) {
        total += sizeOf(path);
    }
    for (qsizetype i = deletedByCount; i < removable.size() && total > m_configuration.maximumTotalBytes; ++i) {
        const QString &path = removable.at(i);
        const std::int64_t size = sizeOf(path);
        if (m_fileManager->remove(path)) {
            (void)m_fileManager->remove(sidecarPath(path));
            total -= size;
        }
    }
}

void DiagnosticLogStore::purgeRetainedLogs() {
    runOnWriter([this] { purgeLocked(); });
}

void DiagnosticLogStore::purgeLocked() {
    std::lock_guard guard(m_lock);
    if (m_currentHandle.valid()) {
        m_fileManager->close(std::move(m_currentHandle));
    }
    m_currentFileSize = 0;
    for (const QString &path : logFileURLsLocked()) {
        removeLogFile(path);
    }
}

// MARK: upload bookkeeping

std::int64_t DiagnosticLogStore::uploadedByteCount(const QString &path) const {
    const QByteArray name(uploadMarkAttribute);
    auto attribute = m_fileManager->readExtendedAttribute(path, name);
    if (!attribute && attribute.error().domain == QLatin1String(SystemError::posixDomain) &&
        attribute.error().code == ENOTSUP) {
        // A file system without user attributes: the mark lives in the hidden file beside it.
        attribute = m_fileManager->readFile(sidecarPath(path));
    }
    if (!attribute) {
        return 0;
    }
    return decodeUploadMark(*attribute).value_or(0);
}

void DiagnosticLogStore::markUploaded(const QString &path, std::int64_t byteCount) const {
    Q_ASSERT(byteCount >= 0);
    const QByteArray mark = encodeUploadMark(std::max<std::int64_t>(byteCount, 0));
    auto written = m_fileManager->writeExtendedAttribute(path, QByteArray(uploadMarkAttribute), mark);
    if (!written && written.error().domain == QLatin1String(SystemError::posixDomain) &&
        written.error().code == ENOTSUP) {
        (void)m_fileManager->writeFileAtomically(sidecarPath(path), mark);
    }
}

QStringList DiagnosticLogStore::pendingUploadURLs() {
    QStringList pending;
    runOnWriter([&] {
        std::lock_guard guard(m_lock);
        if (m_currentHandle.valid()) {
            m_fileManager->synchronize(m_currentHandle);
        }
        pruneLocked();
        for (const QString &path : logFileURLsLocked()) {
            const auto status = m_fileManager->status(path);
            const std::int64_t size = status ? status->size : 0;
            // A file without a mark reads as marked 0: pending once it holds anything.
            if (uploadedByteCount(path) < size) {
                pending.append(path);
            }
        }
    });
    return pending;
}

tl::expected<QByteArray, SystemError> DiagnosticLogStore::uploadContents(const QString &path) const {
    auto bytes = m_fileManager->readFile(path);
    if (!bytes) {
        return bytes;
    }
    const qsizetype lastLineFeed = bytes->lastIndexOf('\n');
    return bytes->left(lastLineFeed + 1);
}

void DiagnosticLogStore::removeUploadedLogs() {
    runOnWriter([this] {
        std::lock_guard guard(m_lock);
        pruneLocked();
    });
}

// MARK: slow steps and health

void DiagnosticLogStore::finishTimedStep(const QString &step, const QString &subsystem, Duration threshold,
                                         const LazyDiagnosticFields &metadata, Duration start) noexcept {
    const Duration elapsed = m_clock.continuous() - start;
    if (elapsed < threshold) {
        return;
    }
    try {
        const Snapshot snapshot = privacySnapshot();
        if (DiagnosticLogLevel::info < m_minimumLevel && !snapshot.fullFidelity) {
            return;
        }
        const double milliseconds = static_cast<double>(elapsed.count()) / 1e6;
        DiagnosticFields fields = metadata.evaluate();
        fields.insert(QStringLiteral("step"), step);
        fields.insert(QStringLiteral("durationMs"), QString::number(milliseconds, 'f', 1));
        fields.insert(QStringLiteral("mainThread"), isMainThread() ? QStringLiteral("true") : QStringLiteral("false"));
        PendingEvent pending{DiagnosticLogLevel::info,
                             subsystem,
                             QStringLiteral("main.slow_step"),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             std::move(fields),
                             {},
                             m_clock.wallTime(),
                             m_reporter.identity ? std::optional(m_reporter.identity()) : std::nullopt,
                             snapshot.epoch};
        enqueue(std::move(pending));
    } catch (...) {
        // Logging a slow step must never replace the body's own result or error.
    }
}

DiagnosticLogHealth DiagnosticLogStore::health() {
    DiagnosticLogHealth health;
    runOnWriter([&] {
        std::lock_guard guard(m_lock);
        health = {m_persistedEventCount, m_droppedEventCount, m_writeFailureCount, m_currentFileSize};
    });
    return health;
}

} // namespace dz
