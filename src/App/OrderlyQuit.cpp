/*
 * Turns the first quit request into a log entry, an awaited stop of the runtime and a call that
 * leaves the event loop, skipped if the quit object is gone by then.
 */
#include "App/OrderlyQuit.h"

#include "App/AppRuntime.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace dz {

namespace {

QCoro::Task<> stopThenLeave(AppRuntime &runtime, std::weak_ptr<std::function<void()>> leave) {
    co_await runtime.stop();
    if (const auto alive = leave.lock(); alive && *alive) {
        (*alive)();
    }
}

} // namespace

OrderlyQuit::OrderlyQuit(AppRuntime &runtime, std::function<void()> leaveEventLoop)
    : m_runtime(runtime),
      m_leave(leaveEventLoop ? std::move(leaveEventLoop) : std::function<void()>([] { QCoreApplication::exit(0); })),
      m_alive(std::make_shared<std::function<void()>>(m_leave)) {}

OrderlyQuit::~OrderlyQuit() = default;

void OrderlyQuit::request() {
    if (std::exchange(m_requested, true)) {
        return;
    }
    m_runtime.diagnosticLog()->record(DiagnosticLogLevel::info, AppRuntime::subsystem,
                                      QStringLiteral("lifecycle.will_terminate"));
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without its handle.
    stopThenLeave(m_runtime, m_alive);
}

} // namespace dz
