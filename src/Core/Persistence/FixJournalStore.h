// The main-thread face of the fix journal: the entries and the kept day streak in memory,
// loaded once at start in the background, every batch of accepted fixes recorded into memory
// at once and into the files in the background, the current streak and the weekly recap.
// The load and every write run in call order on the store's one serial executor, so the file
// holds the entries in the order they were recorded.
//
//   FixJournalStore store(FixJournalStore::defaultURL(bundleIdentifier), clock);
//   store.setDiagnosticLog(log);
//   store.record(appliedCorrections, fieldText, clock.wallTime());
#pragma once

#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaCore/Models/FixJournalEntry.h"
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Models/ZezizWrapped.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "Platform/LanguageRecognizer.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

namespace dz {

struct FixJournalStoreContext {
    std::function<Calendar()> calendar;                      // absent: Calendar::current()
    std::shared_ptr<const LanguageRecognizer> recognizer;    // absent: CLD2
    FailureCapture captureFailure;                           // absent: the Qt log only; called on the executor
    // Absent: one of the store's own. Tests share one to hold the background work back.
    std::shared_ptr<SerialExecutor> executor;
};

class FixJournalStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<dz::FixJournalEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(std::optional<dz::FixStreak> keptStreak READ keptStreak NOTIFY keptStreakChanged)
    Q_PROPERTY(qint64 streakDays READ streakDays NOTIFY entriesChanged)

public:
    using Context = FixJournalStoreContext;

    static constexpr qsizetype languageSampleCharacters = 2000;

    // "<data folder>/DazEviza/fix-journal.json" ("DazEviza Debug" for an identifier ending in
    // ".Debug"); the temporary folder stands in when there is no data folder.
    static QString defaultURL(const std::optional<QString> &bundleIdentifier);

    // Starts the load and returns at once. `clock` must outlive the store.
    FixJournalStore(QString url, const Clock &clock, Context context = {}, QObject *parent = nullptr);
    // Waits for the writes already queued (a recorded fix is never dropped); a load still
    // running is left to finish without effect.
    ~FixJournalStore() override;

    [[nodiscard]] const QList<FixJournalEntry> &entries() const { return m_entries; }
    [[nodiscard]] const std::optional<FixStreak> &keptStreak() const { return m_keptStreak; }
    [[nodiscard]] const QString &url() const { return m_url; }

    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_diagnosticLog; }
    void setDiagnosticLog(std::shared_ptr<DiagnosticLogStore> log) { m_diagnosticLog = std::move(log); }

    // Records the applied corrections as one batch; the text only decides the language.
    void record(const QList<Correction> &corrections, const QString &text, WallTime at);
    // Whether a recorded batch is still being written (its outcome not yet logged); any thread.
    [[nodiscard]] bool hasPendingWrites() const { return m_pendingWrites->load() > 0; }

    [[nodiscard]] qint64 streakDays() const;
    [[nodiscard]] ZezizWrapped wrapped(const DateInterval &week, WallTime now) const;

    // The dominant language of the text's first 2000 user-perceived characters.
    [[nodiscard]] static std::optional<QString> language(const QString &text, const LanguageRecognizer &recognizer);

Q_SIGNALS:
    void entriesChanged();
    void keptStreakChanged();
    // The load's result has reached memory (tests and the reminder synchronisation wait for it).
    void loaded();

private:
    struct LoadResult;
    QCoro::Task<> load();
    void finishLoad(const LoadResult &result, Duration startedAt);
    [[nodiscard]] WallTime now() const;
    [[nodiscard]] Duration monotonic() const;
    [[nodiscard]] Calendar calendar() const;
    void setEntries(QList<FixJournalEntry> entries);
    void setKeptStreak(std::optional<FixStreak> streak);

    QString m_url;
    // One journal for every write: it remembers what it wrote, so a record into a file no
    // one else changed does not decode it again.
    std::shared_ptr<const FixJournal> m_journal;
    const Clock &m_clock;
    Context m_context;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    QList<FixJournalEntry> m_entries;
    std::optional<FixStreak> m_keptStreak;
    CancellationSource m_lifetime;
    // Batches handed to the executor and not yet written (or dropped); shared with the jobs.
    std::shared_ptr<std::atomic<int>> m_pendingWrites = std::make_shared<std::atomic<int>>(0);
};

} // namespace dz
