/*
 * Lets a coroutine sleep until a deadline or a cancellation, whichever comes first. The awaiter
 * puts its handle in a shared state, gives that to a clock's schedule() and then registers on the
 * token; both paths end in finish(), which resumes the coroutine. One clock waits with a QTimer
 * against the system's monotonic time, the other keeps a list of sleepers and wakes them as its
 * time is moved by hand.
 */
#include "DazEvizaCore/Concurrency/Clock.h"

#include "DazEvizaCore/Concurrency/ThreadContext.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <climits>
#include <ctime>

namespace dz {

using namespace std::chrono;

// Only the first call counts, so a deadline and a queued cancellation may both arrive. Resuming
// comes last, because the coroutine can run on into its next sleep inside resume().
void detail::SleepState::finish(SleepResult r) {
    if (finished) {
        return;
    }
    finished = true;
    result = r;
    if (onFinish) {
        auto cleanup = std::move(onFinish);
        onFinish = nullptr;
        cleanup();
    }
    registration.reset();
    auto h = std::exchange(handle, {});
    if (h) {
        h.resume();
    }
}

bool SleepAwaiter::await_ready() {
    // Asked before the duration, so a zero sleep on a cancelled token reports cancelled.
    if (m_token.isCancelled()) {
        m_immediate = SleepResult::cancelled;
        return true;
    }
    return m_duration <= Duration::zero();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    // Locals only from the onCancel call on: a cancellation that is already there resumes the
    // coroutine inside onCancel, and the coroutine may then finish and free this awaiter.
    auto state = std::make_shared<detail::SleepState>();
    state->handle = handle;
    m_state = state;
    m_clock.schedule(m_duration, state);

    const CancellationToken token = m_token;
    const QPointer<QObject> context = threadContext();
    const Qt::HANDLE owner = QThread::currentThreadId();
    // Weak, because the state owns the registration and the token's callback list holds this
    // lambda: a strong pointer would close a cycle.
    const std::weak_ptr<detail::SleepState> weak = state;
    auto registration = token.onCancel([weak, context, owner] {
        if (QThread::currentThreadId() == owner) {
            if (auto s = weak.lock()) {
                s->finish(SleepResult::cancelled);
            }
            return;
        }
        // A cancel from another thread is queued, so the coroutine resumes on the thread that
        // began the sleep.
        if (context) {
            QMetaObject::invokeMethod(
                context.data(),
                [weak] {
                    if (auto s = weak.lock()) {
                        s->finish(SleepResult::cancelled);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    if (!state->finished) {
        state->registration = std::move(registration);
    }
}

SleepResult SleepAwaiter::await_resume() const {
    return m_state ? m_state->result : m_immediate;
}

QDateTime Clock::wallDate() const {
    const auto ms = duration_cast<milliseconds>(wallTime().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// MARK: SystemClock

namespace {
Duration readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}
} // namespace

WallTime SystemClock::wallTime() const {
    return time_point_cast<nanoseconds>(system_clock::now());
}

Duration SystemClock::monotonic() const { return readClock(CLOCK_MONOTONIC); }

// CLOCK_BOOTTIME also counts the time the machine is suspended, which CLOCK_MONOTONIC leaves out.
Duration SystemClock::continuous() const { return readClock(CLOCK_BOOTTIME); }

SystemClock &SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

void SystemClock::schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) {
    const Duration deadline = monotonic() + duration;
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const std::weak_ptr<detail::SleepState> weak = state;
    // QTimer takes whole milliseconds in an int: arm for what fits and re-arm until the
    // monotonic deadline has really passed.
    auto arm = [this, timer, deadline] {
        const auto remaining = deadline - monotonic();
        // Rounds up so the timer is not set short of the deadline: 1.2 ms left becomes 2,199,999
        // ns, cut to 2 ms. A deadline already past gives 0.
        const auto ms = duration_cast<milliseconds>(remaining + nanoseconds(999'999)).count();
        timer->start(static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX)));
    };
    QObject::connect(timer, &QTimer::timeout, timer, [this, weak, deadline, arm] {
        if (monotonic() < deadline) {
            arm();
            return;
        }
        if (auto s = weak.lock()) {
            s->finish(SleepResult::elapsed);
        }
    });
    state->onFinish = [timer] {
        timer->stop();
        // finish() may be running inside this timer's own timeout handler, so the deletion waits
        // for the event loop.
        timer->deleteLater();
    };
    arm();
}

// MARK: ManualClock

ManualClock::ManualClock(WallTime start) : m_wall(start) {}

ManualClock::~ManualClock() {
    // Sleepers still waiting are never resumed; their clean-up must not reach this clock.
    for (auto &sleeper : m_sleepers) {
        sleeper.state->onFinish = nullptr;
    }
}

WallTime ManualClock::defaultStart() {
    // 2026-01-01T00:00:00Z
    return WallTime(seconds(1767225600));
}

void ManualClock::setWallDate(const QDateTime &date) {
    m_wall = WallTime(milliseconds(date.toMSecsSinceEpoch()));
}

// Leaves the monotonic time alone, so a sleeper with 10 s to go still has 10 s to go afterwards.
void ManualClock::suspend(Duration duration) {
    if (duration <= Duration::zero()) {
        return;
    }
    m_wall += duration;
    m_continuous += duration;
}

std::size_t ManualClock::pendingSleepers() const { return m_sleepers.size(); }

std::optional<Duration> ManualClock::nextDeadline() const {
    std::optional<Duration> next;
    for (const auto &sleeper : m_sleepers) {
        if (!next || sleeper.deadline < *next) {
            next = sleeper.deadline;
        }
    }
    return next;
}

void ManualClock::schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) {
    m_sleepers.push_back({m_monotonic + duration, m_nextSequence++, state});
    // Only compared, never dereferenced; capturing the shared pointer would make the state own
    // itself through onFinish.
    detail::SleepState *raw = state.get();
    state->onFinish = [this, raw] {
        std::erase_if(m_sleepers, [raw](const Sleeper &s) { return s.state.get() == raw; });
    };
}

void ManualClock::moveTo(Duration monotonic) {
    const Duration delta = monotonic - m_monotonic;
    // Keeps time from running backwards when a resumed sleeper has itself advanced the clock past
    // the outer target.
    if (delta <= Duration::zero()) {
        return;
    }
    m_monotonic += delta;
    m_wall += delta;
    m_continuous += delta;
}

void ManualClock::advance(Duration duration) {
    const Duration target = m_monotonic + std::max(duration, Duration::zero());
    // Searches afresh each round, since a resumed sleeper may add or remove others. Advancing 10 s
    // from 0 with deadlines at 3 and 5, where the first then sleeps 4 more, wakes at 3, 5 and 7
    // and ends at 10. Equal deadlines wake in the order they were scheduled.
    for (;;) {
        auto next = m_sleepers.end();
        for (auto it = m_sleepers.begin(); it != m_sleepers.end(); ++it) {
            if (it->deadline > target) {
                continue;
            }
            if (next == m_sleepers.end() || it->deadline < next->deadline ||
                (it->deadline == next->deadline && it->sequence < next->sequence)) {
                next = it;
            }
        }
        if (next == m_sleepers.end()) {
            break;
        }
        // Copied out because erasing destroys the entry. The clock then moves to the deadline
        // before the sleeper runs, so a new sleep counts from there and not from the target.
        auto state = next->state;
        const Duration deadline = next->deadline;
        m_sleepers.erase(next);
        moveTo(deadline);
        // Runs the sleeper until it suspends again; it may sleep anew within this advance.
        state->finish(SleepResult::elapsed);
    }
    moveTo(target);
}

} // namespace dz
