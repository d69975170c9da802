// One running coroutine whose result many awaiters take. The body starts at once and runs to
// its end whoever waits; each awaiter receives a copy of the result, resumed from the event loop
// (never inside the step that finished the body). Only the owner cancels it, through cancel(),
// which cancels the token handed to the body: an awaiter that loses interest simply stops
// waiting, and the owner decides when nobody is left.
//
//   auto task = dz::SharedTask<int>::start([](dz::CancellationToken token) -> QCoro::Task<int> {
//       co_return co_await work(token);
//   });
//   const int a = co_await task.result();      // in one caller
//   const int b = co_await task.result();      // in another: the same run, the same value
//   task.cancel();                             // owner only
//
// The body must turn cancellation into a value of T (T is typically a tl::expected with a
// Cancelled alternative): a SharedTask always yields a value.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/OneShot.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

template <typename T>
class SharedTask {
    struct State {
        CancellationSource cancellation;
        std::optional<T> result;
        std::vector<OneShot<T>> waiters;
    };

public:
    using Body = std::function<QCoro::Task<T>(CancellationToken)>;

    SharedTask() = default;

    static SharedTask start(Body body) {
        SharedTask task;
        task.m_state = std::make_shared<State>();
        // Detached: the running frame keeps the state alive until the body ends, owner or not,
        // and frees itself then.
        [[maybe_unused]] auto runner = run(task.m_state, std::move(body));
        return task;
    }

    [[nodiscard]] bool isValid() const { return static_cast<bool>(m_state); }
    [[nodiscard]] bool isFinished() const { return m_state && m_state->result.has_value(); }

    // An awaitable that yields a copy of the result.
    [[nodiscard]] OneShot<T> result() const {
        OneShot<T> waiter;
        if (m_state->result) {
            waiter.complete(*m_state->result);
        } else {
            m_state->waiters.push_back(waiter);
        }
        return waiter;
    }

    // Cancels the body's token; the awaiters still receive whatever the body then yields.
    void cancel() const {
        if (m_state) {
            m_state->cancellation.cancel();
        }
    }

private:
    static QCoro::Task<> run(std::shared_ptr<State> state, Body body) {
        T value = co_await body(state->cancellation.token());
        state->result.emplace(value);
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto &waiter : waiters) {
            waiter.complete(value);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace dz
