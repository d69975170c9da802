// A value delivered once to one waiting coroutine. The producer calls complete() from any code
// on the waiter's thread; the first completion wins and every later one is ignored (a network
// reply that finishes after its deadline already fired, say). The waiter is resumed from the
// event loop, never inside the complete() call, so the producer's own step finishes first.
//
//   dz::OneShot<int> done;
//   connect(reply, &QNetworkReply::finished, [done]() mutable { done.complete(1); });
//   const int how = co_await done;
//
// A OneShot is a cheap handle: copies share one slot. At most one coroutine awaits it. If the
// waiting coroutine is destroyed before the value arrives, nothing is resumed.
#pragma once

#include "DazEvizaCore/Concurrency/ThreadContext.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace dz {

template <typename T>
class OneShot {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        bool completed = false;
    };

public:
    OneShot() : m_state(std::make_shared<State>()) {}

    // Stores the value and queues the waiter's resumption; false (and nothing changes) when a
    // value was already given.
    bool complete(T value) {
        State &state = *m_state;
        if (state.completed) {
            return false;
        }
        state.completed = true;
        state.value.emplace(std::move(value));
        if (state.waiter) {
            queueResume(m_state);
        }
        return true;
    }

    [[nodiscard]] bool isCompleted() const { return m_state->completed; }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Awaiter(const Awaiter &) = delete;
        Awaiter &operator=(const Awaiter &) = delete;
        // Lives in the waiting coroutine's frame: when that frame goes away unresumed, the
        // queued resumption must find nobody to resume.
        ~Awaiter() {
            if (m_state && m_state->waiter == m_handle) {
                m_state->waiter = {};
            }
        }

        bool await_ready() const noexcept { return m_state->completed; }
        void await_suspend(std::coroutine_handle<> handle) {
            m_handle = handle;
            m_state->waiter = handle;
            m_state->context = threadContext();
        }
        T await_resume() {
            m_state->waiter = {};
            return std::move(*m_state->value);
        }

    private:
        std::shared_ptr<State> m_state;
        std::coroutine_handle<> m_handle;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    static void queueResume(const std::shared_ptr<State> &state) {
        QObject *context = state->context ? state->context.data() : threadContext();
        QMetaObject::invokeMethod(
            context,
            [weak = std::weak_ptr<State>(state)] {
                const auto alive = weak.lock();
                if (!alive || !alive->waiter) {
                    return;
                }
                std::exchange(alive->waiter, {}).resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace dz
