// A simulated desktop with one editor application, its window and a focused text area, the
// accessibility executor, a recorded diagnostic log and the service over them. Tests run the
// service's operations on the executor with on().
#pragma once

#include "Core/Accessibility/AccessibilityService.h"
#include "support/LogRecorder.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <future>
#include <type_traits>

namespace dz::test {

// Runs `fn` on the actor and waits for its value (the test thread blocks; nothing the job
// does needs the test thread's event loop).
template <typename F>
auto onActor(AXActor &actor, F fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    std::promise<T> promise;
    auto future = promise.get_future();
    actor.post([&] {
        if constexpr (std::is_void_v<T>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

struct AccessibilityFixture {
    static constexpr std::int32_t editorProcessID = 501;

    explicit AccessibilityFixture(bool withLog = true, const QString &text = QStringLiteral("Hello wrld")) {
        app = desktop.addApplication({.processID = editorProcessID,
                                      .bundleIdentifier = QStringLiteral("com.example.editor"),
                                      .bundleLocation = QStringLiteral("/Applications/Editor.app"),
                                      .title = QStringLiteral("Editor")});
        window = desktop.addWindow(app, QStringLiteral("Draft"), QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = text;
        setup.selection = {text.size(), 0};
        setup.frame = QRectF(120, 140, 400, 200);
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
        service = std::make_unique<AccessibilityService>(AccessibilityService::Dependencies{
            actor, desktop.accessibility(), desktop.runningApplications(), desktop.keyboard(), desktop.uptime(),
            withLog ? recorder.log : nullptr});
        desktop.clearCalls();
    }
    ~AccessibilityFixture() { service.reset(); }

    template <typename F>
    auto on(F fn) {
        return onActor(actor, std::move(fn));
    }

    // Installs a budget with `left` of time left (negative: already spent).
    void installBudget(Duration left) {
        on([&] {
            service->pollingBudget = std::make_shared<AccessibilityPollingBudget>(left, desktop.uptime());
        });
    }

    SimulatedDesktop desktop;
    LogRecorder recorder;
    AXActor actor;
    std::unique_ptr<AccessibilityService> service;
    AXElement app;
    AXElement window;
    AXElement field;
};

} // namespace dz::test
