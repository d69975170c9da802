// A dedicated thread with a FIFO job queue. Blocking work (reads and writes of another
// application's elements, log file writes) runs there, one job at a time, never on the main
// thread; the caller awaits the result and resumes on its own thread:
//
//   auto value = co_await executor.run([] { return readSomethingSlow(); });
//   if (!value) co_return;            // the executor went away before the job ran
//   use(*value);                      // an exception thrown by the job is rethrown here
//
// g++ 12 destroys some temporaries of a co_await expression twice: a lambda whose captures own
// something (an init-capture holding a unique_ptr, a QString, ...) must be a named variable,
// moved into run(), never written inline in the co_await expression.
#pragma once

#include "DazEvizaCore/Concurrency/ThreadContext.h"
#include "DazEvizaCore/Models/ReportedError.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <tl/expected.hpp>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

namespace dz {

// The job was dropped because its executor was destroyed before running it.
struct ExecutorCancelled {
    bool operator==(const ExecutorCancelled &) const = default;
};

// A cancellation: reported at info level, never as a failure.
ReportedError reportedError(const ExecutorCancelled &error);

template <typename T>
using ExecutorResult = tl::expected<T, ExecutorCancelled>;

class SerialExecutor {
public:
    explicit SerialExecutor(QString name);
    // Lets the running job finish, drops the queued ones and resumes their callers with
    // ExecutorCancelled.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] bool isCurrentThread() const;
    // Jobs waiting to run (not counting the one running).
    [[nodiscard]] std::size_t queuedJobs() const;

    template <typename F>
    auto run(F fn);

    // Fire and forget: runs `job` on the executor; `dropped` (if any) runs on the executor's
    // destroying thread when the job never ran.
    void post(std::function<void()> job, std::function<void()> dropped = {});

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> dropped;
    };
    void loop();

    QString m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

namespace detail {

template <typename T>
struct ExecutorJobState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::coroutine_handle<> handle;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool cancelled = false;
};

template <typename T>
class ExecutorAwaiter {
public:
    ExecutorAwaiter(SerialExecutor &executor, std::function<T()> fn)
        : m_executor(executor), m_fn(std::move(fn)), m_state(std::make_shared<ExecutorJobState<T>>()) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        m_state->handle = handle;
        const QPointer<QObject> context = threadContext();
        auto state = m_state;
        auto resume = [state, context] {
            if (!context) {
                return; // the caller's thread is gone: nobody to resume
            }
            QMetaObject::invokeMethod(
                context.data(), [state] { std::exchange(state->handle, {}).resume(); },
                Qt::QueuedConnection);
        };
        m_executor.post(
            [state, fn = std::move(m_fn), resume] {
                try {
                    if constexpr (std::is_void_v<T>) {
                        fn();
                        state->value.emplace();
                    } else {
                        state->value.emplace(fn());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                resume();
            },
            [state, resume] {
                state->cancelled = true;
                resume();
            });
    }

    ExecutorResult<T> await_resume() {
        if (m_state->cancelled) {
            return tl::unexpected(ExecutorCancelled{});
        }
        if (m_state->error) {
            std::rethrow_exception(m_state->error);
        }
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*m_state->value);
        }
    }

private:
    SerialExecutor &m_executor;
    std::function<T()> m_fn;
    std::shared_ptr<ExecutorJobState<T>> m_state;
};

} // namespace detail

template <typename F>
auto SerialExecutor::run(F fn) {
    using T = std::invoke_result_t<F>;
    // Shared so that move-only jobs (holding a unique_ptr, say) fit in a std::function.
    auto shared = std::make_shared<F>(std::move(fn));
    return detail::ExecutorAwaiter<T>(*this, [shared]() -> T { return (*shared)(); });
}

} // namespace dz
