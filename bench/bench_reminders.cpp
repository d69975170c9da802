// The reminders' housekeeping pass runs every 60 s for the life of the process: the fix
// counters over the journal (5000 entries, its cap), the setup ladder and the weekly recap, both
// unchanged since the last pass. Goal: 200 µs a pass, and not one call of the notification
// center (the skip rule); the center's calls are counted and a pass that makes one fails the run.
#include "BenchMain.h"
#include "DazEvizaServices/Reminders/ZezizReminders.h"
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

QList<dz::FixJournalEntry> fullJournal(dz::WallTime now) {
    QList<dz::FixJournalEntry> entries;
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) {
        const auto date = now - std::chrono::duration_cast<dz::Duration>(40 * 24h) / count * (count - i);
        entries.append({QStringLiteral("teh"), QStringLiteral("the"), dz::CorrectionCategory::spelling, date});
    }
    return entries;
}

void unchangedHousekeepingPass(benchmark::State &state) {
    // A Wednesday noon: this week's recap is still to come, so the weekly group holds one reminder.
    dz::ManualClock clock(dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 11) + 12h));
    const auto calendar = *dz::Calendar::make(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
    auto center = std::make_shared<dz::SimulatedUserNotificationCenter>(clock);
    center->setAuthorizationStatus(dz::NotificationAuthorizationStatus::authorized);
    dz::ZezizReminders reminders(std::make_shared<dz::InMemoryUserDefaults>(), nullptr,
                                 [&clock] { return clock.wallTime(); }, calendar,
                                 dz::ZezizReminders::defaultDeliver(center, clock));
    const auto entries = fullJournal(clock.wallTime());
    const auto pass = [&] {
        const dz::ZezizFixStats stats(entries, std::nullopt, std::nullopt, clock.wallTime(), calendar);
        QCoro::waitFor(reminders.setup(dz::ZezizSetupGap::accessibility, false));
        QCoro::waitFor(reminders.weekly(stats, false));
    };
    pass();
    if (center->pending().size() != 5) {
        state.SkipWithError("the first pass did not schedule the ladder and the recap");
        return;
    }
    const int callsBefore = center->callCount();
    for (auto _ : state) {
        pass();
    }
    state.counters["centerCalls"] = center->callCount() - callsBefore;
    if (center->callCount() != callsBefore) {
        state.SkipWithError("an unchanged pass called the notification center");
    }
}
BENCHMARK(unchangedHousekeepingPass)->Unit(benchmark::kMicrosecond);

// The part of the pass that reads the journal: the fix counters alone.
void fixCountersOfAFullJournal(benchmark::State &state) {
    const dz::WallTime now = dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 11) + 12h);
    const auto calendar = *dz::Calendar::make(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
    const auto entries = fullJournal(now);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::ZezizFixStats(entries, std::nullopt, std::nullopt, now, calendar));
    }
}
BENCHMARK(fixCountersOfAFullJournal)->Unit(benchmark::kMicrosecond);

} // namespace

DZ_BENCHMARK_MAIN()
