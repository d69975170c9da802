/*
 * Keeps virtual time as one atomic offset from which all three readings are derived, so they move
 * together. Sleeps wait in a mutex-guarded list with a deadline and the context of the thread that
 * started them. Advancing moves the offset first, then takes the due sleepers off the list and
 * posts their completion to their own threads. A sleep that finishes another way removes its entry
 * through the callback installed when it was scheduled.
 */
#include "Platform/Simulated/SimulatedUptime.h"

#include "DazEvizaCore/Concurrency/ThreadContext.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>

namespace dz {

namespace {
constexpr Duration kStartUptime = std::chrono::hours(1);
}

struct SimulatedUptime::Sleeper {
    Duration deadline;
    std::weak_ptr<detail::SleepState> state;
    QPointer<QObject> context;
};

SimulatedUptime::SimulatedUptime(WallTime start) : m_start(start) {}

SimulatedUptime::~SimulatedUptime() = default;

WallTime SimulatedUptime::wallTime() const { return m_start + Duration(m_elapsed.load()); }

Duration SimulatedUptime::monotonic() const { return kStartUptime + Duration(m_elapsed.load()); }

Duration SimulatedUptime::continuous() const { return kStartUptime + Duration(m_elapsed.load()); }

void SimulatedUptime::advance(Duration duration) {
    if (duration <= Duration::zero()) {
        return;
    }
    m_elapsed.fetch_add(duration.count());
    // Read after the addition, so deadlines inside this step count: from 1 h, advancing 120 ms
    // wakes a sleeper due at 1 h + 100 ms.
    const Duration now = monotonic();
    std::vector<std::shared_ptr<Sleeper>> due;
    {
        std::lock_guard guard(m_mutex);
        // Sleepers still waiting go to the front; the tail from `split` is due, including a
        // deadline equal to `now`.
        auto split = std::stable_partition(m_sleepers.begin(), m_sleepers.end(),
                                           [now](const auto &sleeper) { return sleeper->deadline > now; });
        due.assign(split, m_sleepers.end());
        m_sleepers.erase(split, m_sleepers.end());
    }
    // Earlier deadlines are posted first, and equal ones keep the order in which they were
    // scheduled.
    std::stable_sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
    for (const auto &sleeper : due) {
        if (!sleeper->context) {
            continue;
        }
        // Posted after m_mutex is released, since onFinish locks that non-recursive mutex itself.
        QMetaObject::invokeMethod(
            sleeper->context.data(),
            [weak = sleeper->state] {
                if (auto state = weak.lock()) {
                    state->finish(SleepResult::elapsed);
                }
            },
            Qt::QueuedConnection);
    }
}

void SimulatedUptime::schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) {
    auto sleeper = std::make_shared<Sleeper>(Sleeper{monotonic() + duration, state, threadContext()});
    {
        std::lock_guard guard(m_mutex);
        m_sleepers.push_back(sleeper);
    }
    // Weak, so the callback doesn't keep the entry alive; once advance() has taken and dropped it,
    // there is nothing left to erase.
    std::weak_ptr<Sleeper> weak = sleeper;
    state->onFinish = [this, weak] {
        std::lock_guard guard(m_mutex);
        if (auto s = weak.lock()) {
            std::erase(m_sleepers, s);
        }
    };
}

} // namespace dz
