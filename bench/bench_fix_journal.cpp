// The fix journal file is rewritten whole on every recorded batch and the weekly recap reads
// all of it, so both costs grow with the journal; measured here at the 5000-entry cap.
#include "BenchMain.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaCore/Models/ZezizWrapped.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

dz::Calendar benchCalendar() {
    return *dz::Calendar::make(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
}

// 5000 entries over the last 40 days, typos and phrases mixed, a few languages.
QList<dz::FixJournalEntry> fullJournal(dz::WallTime now) {
    static const QStringList originals{QStringLiteral("teh"), QStringLiteral("recieve"), QStringLiteral("in front of the"),
                                       QStringLiteral("wierd"), QStringLiteral("Übersetzng")};
    static const QStringList replacements{QStringLiteral("the"), QStringLiteral("receive"), QStringLiteral("before the"),
                                          QStringLiteral("weird"), QStringLiteral("Übersetzung")};
    static const QStringList languages{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")};
    QList<dz::FixJournalEntry> entries;
    const int count = int(dz::FixJournal::maximumEntries);
    for (int i = 0; i < count; ++i) {
        const auto date = now - std::chrono::duration_cast<dz::Duration>(40 * 24h) / count * (count - i);
        entries.append({originals.at(i % originals.size()), replacements.at(i % replacements.size()),
                        dz::CorrectionCategory::spelling, date, languages.at(i % languages.size())});
    }
    return entries;
}

// One entry recorded into a journal of `count` entries that no one else changed: the journal
// remembers what it wrote and splices the entry in (goal: 2 ms at 5000). The reference is
// the full path every record took before: read, decode, encode the whole file.
void recordOneEntry(benchmark::State &state, dz::FixJournal::Reuse reuse) {
    QTemporaryDir folder;
    const dz::FixJournal journal(folder.path() + QStringLiteral("/fix-journal.json"), reuse);
    const auto calendar = benchCalendar();
    auto now = dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10));
    auto entries = fullJournal(now);
    entries.resize(state.range(0));
    if (!journal.record(entries, now, calendar)) {
        state.SkipWithError("could not write the journal");
        return;
    }
    for (auto _ : state) {
        now += 1s;
        const auto recorded = journal.record({{QStringLiteral("teh"), QStringLiteral("the"),
                                               dz::CorrectionCategory::spelling, now, QStringLiteral("en")}},
                                             now, calendar);
        benchmark::DoNotOptimize(recorded);
    }
    state.SetLabel(reuse == dz::FixJournal::Reuse::never ? "reference: full path, fsync included"
                                                          : "fsync included");
}

void BM_JournalRecordUnchanged(benchmark::State &state) { recordOneEntry(state, dz::FixJournal::Reuse::lastWritten); }
BENCHMARK(BM_JournalRecordUnchanged)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_JournalRecordFullPath(benchmark::State &state) { recordOneEntry(state, dz::FixJournal::Reuse::never); }
BENCHMARK(BM_JournalRecordFullPath)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ReadAFullJournal(benchmark::State &state) {
    QTemporaryDir folder;
    const dz::FixJournal journal(folder.path() + QStringLiteral("/fix-journal.json"));
    const auto now = dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10));
    if (!journal.record(fullJournal(now), now, benchCalendar())) {
        state.SkipWithError("could not write the journal");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(journal.entries());
    }
}
BENCHMARK(BM_ReadAFullJournal)->Unit(benchmark::kMillisecond);

void BM_EncodeAFullJournal(benchmark::State &state) {
    const auto entries = fullJournal(dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::FixJournal::encode(entries));
    }
}
BENCHMARK(BM_EncodeAFullJournal)->Unit(benchmark::kMillisecond);

void BM_RecapOfAFullJournal(benchmark::State &state) {
    const auto calendar = benchCalendar();
    const auto now = dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10));
    const auto entries = fullJournal(now);
    const auto week = dz::ZezizWrapped::previousWeek(now, calendar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::ZezizWrapped::compute(entries, week, now, calendar, std::nullopt));
    }
    state.SetLabel("5000 entries, about 875 in the week");
}
BENCHMARK(BM_RecapOfAFullJournal)->Unit(benchmark::kMillisecond);

} // namespace

DZ_BENCHMARK_MAIN()
