/*
 * Keeps the accepted fixes in memory while a serial executor reads and writes the file behind
 * them. Construction queues the read first, so a batch recorded before the read is finished waits
 * in memory, and finishLoad puts the saved entries in front of it. Recording updates the streak,
 * then the trimmed entry list, then queues a write that works on copies instead of the store's
 * members. Destruction cancels the rest of the load and blocks until the queued work has had its
 * turn.
 */
#include "Core/Persistence/FixJournalStore.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"

#include "Core/Persistence/FixJournalFiles.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <future>
#include <memory>

Q_LOGGING_CATEGORY(lcFixJournalStore, "dz.app.journal")

namespace dz {

namespace {

const QString statsSubsystem = QStringLiteral("stats");
// 4838400 seconds are 56 days of 86400 seconds, counted back from the date of the batch being
// recorded, not from the clock.
constexpr auto retention = std::chrono::seconds(4838400);
constexpr qsizetype maximumEntries = 5000;

QString millisecondsSince(Duration start, Duration end) {
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// Expects the oldest entries at the front: of 5003 entries the first 3 go. It runs after each
// merge or append, so the list in memory stays within the limit.
void keepNewest(QList<FixJournalEntry> &entries) {
    if (entries.size() > maximumEntries) {
        entries.remove(0, entries.size() - maximumEntries);
    }
}

QList<WallTime> datesOf(const QList<FixJournalEntry> &entries) {
    QList<WallTime> dates;
    dates.reserve(entries.size());
    for (const auto &entry : entries) {
        dates.append(entry.date);
    }
    return dates;
}

} // namespace

struct FixJournalStore::LoadResult {
    fixJournalFiles::Loaded loaded;
};

QString FixJournalStore::defaultURL(const std::optional<QString> &bundleIdentifier) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    const bool debug = bundleIdentifier && bundleIdentifier->endsWith(QStringLiteral(".Debug"));
    return base + (debug ? QStringLiteral("/DazEviza Debug") : QStringLiteral("/DazEviza")) +
           QStringLiteral("/fix-journal.json");
}

FixJournalStore::FixJournalStore(QString url, const Clock &clock, Context context, QObject *parent)
    : QObject(parent),
      m_url(std::move(url)),
      m_journal(std::make_shared<const FixJournal>(m_url)),
      m_clock(clock),
      m_context(std::move(context)) {
    if (!m_context.recognizer) {
        m_context.recognizer = std::make_shared<Cld2LanguageRecognizer>();
    }
    if (!m_context.executor) {
        m_context.executor = std::make_shared<SerialExecutor>(QStringLiteral("fix journal"));
    }
    // Must come last: the coroutine runs at once up to its first wait and needs the executor by
    // then.
    load();
}

FixJournalStore::~FixJournalStore() {
    // Cancelled before the wait, so a load that resumes later stops at its check instead of using
    // a destroyed store.
    m_lifetime.cancel();
    // The writes hold the clock and the log by reference or share them; waiting here keeps
    // them valid and puts every recorded batch into the file.
    std::promise<void> drained;
    auto done = drained.get_future();
    // On the serial executor this job's turn comes after the writes queued before it. Both
    // callbacks fulfil the promise, so the wait ends whichever of them is called; the promise can
    // be captured by reference because this function does not return before that.
    m_context.executor->post([&drained] { drained.set_value(); }, [&drained] { drained.set_value(); });
    done.wait();
}

WallTime FixJournalStore::now() const { return m_clock.wallTime(); }

Duration FixJournalStore::monotonic() const { return m_clock.monotonic(); }

Calendar FixJournalStore::calendar() const { return m_context.calendar ? m_context.calendar() : Calendar::current(); }

void FixJournalStore::setEntries(QList<FixJournalEntry> entries) {
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void FixJournalStore::setKeptStreak(std::optional<FixStreak> streak) {
    m_keptStreak = std::move(streak);
    Q_EMIT keptStreakChanged();
}

// ---- load

QCoro::Task<> FixJournalStore::load() {
    // Kept in the coroutine's own frame, since m_lifetime no longer exists once the store is
    // destroyed.
    const CancellationToken alive = m_lifetime.token();
    const Duration startedAt = monotonic();
    // The job takes its own copy of the path, because it may still be running when the store is
    // gone.
    auto reading = m_context.executor->run([url = m_url] { return LoadResult{fixJournalFiles::load(url)}; });
    const ExecutorResult<LoadResult> result = co_await reading;
    // The store may be gone by now: nothing of it is touched before this check.
    if (alive.isCancelled() || !result) {
        co_return;
    }
    finishLoad(*result, startedAt);
}

void FixJournalStore::finishLoad(const LoadResult &result, Duration startedAt) {
    // Whatever is in memory now was recorded while the read was under way. Saved entries equal to
    // a pending one are skipped and the pending ones go last, so saved A, B and pending B, C
    // become A, B, C.
    const QList<FixJournalEntry> pending = m_entries;
    const QSet<FixJournalEntry> pendingSet(pending.cbegin(), pending.cend());
    QList<FixJournalEntry> merged;
    merged.reserve(result.loaded.entries.size() + pending.size());
    for (const auto &entry : result.loaded.entries) {
        if (!pendingSet.contains(entry)) {
            merged.append(entry);
        }
    }
    merged.append(pending);
    keepNewest(merged);
    setEntries(std::move(merged));

    // The saved streak knows nothing of the pending batches, so their dates are added to it.
    if (result.loaded.streak) {
        setKeptStreak(pending.isEmpty() ? *result.loaded.streak
                                        : result.loaded.streak->extended(datesOf(pending), calendar()));
    } else {
        // The value stays the same; the assignment is made for its signal, so observers hear of
        // the streak after a load without a saved one too.
        setKeptStreak(m_keptStreak);
    }

    if (m_diagnosticLog) {
        const auto size = result.loaded.fileSizeBytes;
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, statsSubsystem, QStringLiteral("journal.loaded"), std::nullopt, std::nullopt,
            std::nullopt,
            DiagnosticFields{{QStringLiteral("savedEntryCount"), QString::number(result.loaded.entries.size())},
                             {QStringLiteral("pendingEntryCount"), QString::number(pending.size())},
                             {QStringLiteral("entryCount"), QString::number(m_entries.size())},
                             {QStringLiteral("fileExists"), size ? QStringLiteral("true") : QStringLiteral("false")},
                             {QStringLiteral("fileSizeBytes"), QString::number(size.value_or(0))},
                             {QStringLiteral("streakDays"), QString::number(streakDays())},
                             {QStringLiteral("durationMs"), millisecondsSince(startedAt, monotonic())}});
    }
    Q_EMIT loaded();
}

// ---- record

std::optional<QString> FixJournalStore::language(const QString &text, const LanguageRecognizer &recognizer) {
    // The cut falls between grapheme clusters, so it cannot split a surrogate pair or part a
    // letter from its combining marks.
    const QString sample = text.left(GraphemeClusters(text).prefixLength(languageSampleCharacters));
    return recognizer.dominantLanguage(sample);
}

void FixJournalStore::record(const QList<Correction> &corrections, const QString &text, WallTime at) {
    if (corrections.isEmpty()) {
        return;
    }
    const std::optional<QString> detected = language(text, *m_context.recognizer);
    QList<FixJournalEntry> batch;
    batch.reserve(corrections.size());
    for (const auto &correction : corrections) {
        batch.append(FixJournalEntry(correction.original, correction.replacement, correction.category, at, detected));
    }
    const Calendar today = calendar();
    // Done before the entries are trimmed: without a kept streak the days come from the whole list
    // still in memory plus the new batch, including entries the cutoff below is about to drop.
    if (!m_keptStreak) {
        setKeptStreak(FixStreak::fromDates(datesOf(m_entries) + datesOf(batch), today));
    } else {
        setKeptStreak(m_keptStreak->extended(datesOf(batch), today));
    }
    QList<FixJournalEntry> entries = m_entries + batch;
    const WallTime cutoff = at - retention;
    // An entry dated exactly at the cutoff stays.
    entries.removeIf([&](const FixJournalEntry &entry) { return entry.date < cutoff; });
    keepNewest(entries);
    setEntries(std::move(entries));

    // Queued behind the load and every earlier write; the store's destructor waits for it.
    const Clock *clock = &m_clock;
    // Raised before the job is queued, so hasPendingWrites is already true when record returns and
    // the count cannot fall below zero.
    m_pendingWrites->fetch_add(1);
    // Counted down once the outcome is logged (or the job dropped), whichever way it ends.
    struct Settled {
        std::shared_ptr<std::atomic<int>> pending;
        ~Settled() { pending->fetch_sub(1); }
    };
    // Shared, so that copies of the job hold one guard between them and the count goes down once.
    auto settled = std::shared_ptr<Settled>(new Settled{m_pendingWrites});
    m_context.executor->post([journal = m_journal, batch, at, today, log = m_diagnosticLog, detected,
                              entryCount = m_entries.size(), clock, capture = m_context.captureFailure,
                              settled]() mutable {
        // Takes the guard out of the job's closure, so the count falls when this body ends and not
        // when the executor destroys the closure. Being the first local, it is destroyed last,
        // after the outcome has been logged.
        const auto done = std::exchange(settled, nullptr);
        const Duration startedAt = clock->monotonic();
        const auto written = fixJournalFiles::record(*journal, batch, at, today);
        if (written) {
            if (log) {
                QStringList categories;
                for (const auto &entry : batch) {
                    categories.append(QString(rawValue(entry.category)));
                }
                log->record(DiagnosticLogLevel::info, statsSubsystem, QStringLiteral("journal.recorded"), std::nullopt,
                            std::nullopt, std::nullopt,
                            DiagnosticFields{{QStringLiteral("fixCount"), QString::number(batch.size())},
                                             {QStringLiteral("categories"), categories.join(u',')},
                                             {QStringLiteral("language"), detected.value_or(QStringLiteral("undetermined"))},
                                             {QStringLiteral("entryCount"), QString::number(entryCount)},
                                             {QStringLiteral("durationMs"), millisecondsSince(startedAt, clock->monotonic())}});
            }
            return;
        }
        // A failed write is reported but not tried again here; the entries and the streak in
        // memory stay as they are.
        const ReportedError failure = reportedError(written.error());
        qCWarning(lcFixJournalStore).noquote() << "fix journal write failed:" << failure.message;
        if (capture) {
            capture(failure, statsSubsystem, QStringLiteral("journal.record"), QJsonObject{});
        }
        if (log) {
            log->record(DiagnosticLogLevel::info, statsSubsystem, QStringLiteral("journal.record_failed"), std::nullopt,
                        std::nullopt, std::nullopt,
                        DiagnosticFields{{QStringLiteral("fixCount"), QString::number(batch.size())},
                                         {QStringLiteral("errorDomain"), failure.domain},
                                         {QStringLiteral("errorCode"), QString::number(failure.code)}},
                        DiagnosticFields{{QStringLiteral("errorDescription"), failure.message}});
        }
    });
}

// ---- reading

qint64 FixJournalStore::streakDays() const {
    // Worked out at each call against the present time, so the answer can change with the day
    // although no entry was added.
    return ZezizWrapped::streak(m_entries, now(), calendar(), m_keptStreak);
}

ZezizWrapped FixJournalStore::wrapped(const DateInterval &week, WallTime now) const {
    return ZezizWrapped::compute(m_entries, week, now, calendar(), m_keptStreak);
}

} // namespace dz
