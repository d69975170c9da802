// The field writer over the real accessibility service and a simulated desktop: one editor
// whose text area is focused, the user's clipboard, a recorded log, and drive(), which runs a
// write to its end on the manual clock (advancing it to each waiting deadline and letting the
// simulated user act at each wait).
#pragma once

#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/LogRecorder.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>
#include <future>
#include <optional>

namespace dz::test {

// Construction leaves one editor ready to be written to. A test then adjusts `target`, adds faults
// or replaces the paste source, calls write(), and judges the result by the field, the clipboard
// and the recorded events. Time comes from `clock`, which moves only when drive() or the test
// advances it, so logged durations can be compared exactly.
struct WriterFixture {
    static constexpr std::int32_t editorProcessID = 501;
    inline static const QString bundle = QStringLiteral("com.example.editor");
    inline static const QString userCopy = QStringLiteral("the user's copy");

    explicit WriterFixture(const QString &text, bool withSetter = true, TextEngine engine = TextEngine::native,
                           bool offsetsOmitLineFeeds = false)
        : desktop(clock) {
        app = desktop.addApplication({.processID = editorProcessID,
                                      .bundleIdentifier = bundle,
                                      .bundleLocation = QStringLiteral("/Applications/Editor.app"),
                                      .title = QStringLiteral("Editor")});
        window = desktop.addWindow(app, QStringLiteral("Draft"), QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = text;
        // The caret starts behind the last UTF-16 unit: "Buy teh milk" gives 12:0.
        setup.selection = {text.size(), 0};
        setup.frame = QRectF(120, 140, 400, 200);
        setup.selectedTextSettable = withSetter;
        setup.offsetsOmitLineFeeds = offsetsOmitLineFeeds;
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
        // Read when the paste happens, so the field receives whatever the clipboard holds at that
        // moment, be it the replacement or the user's copy.
        desktop.setPasteSource([this] { return pasteboard.plainText(); });
        pasteboard.userCopyText(userCopy);
        service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{actor, desktop.accessibility(), desktop.runningApplications(),
                                               desktop.keyboard(), desktop.uptime(), recorder.log},
            AccessibilityService::PasteDependencies{clock, temporary, layout});
        writer = std::make_unique<FieldWriter>(FieldWriter::Dependencies{*service, actor, clock, recorder.log});
        target.element = field;
        target.compatibility = AppCompatibility{bundle, engine, false, PasteDelivery::keyboardShortcut};
        // Has to agree with `selectedTextSettable` above. Without the setter the writer is left
        // with the paste, which is how tests reach that path directly.
        target.capabilities = withSetter ? MutationCapabilities::selectedRange() | MutationCapabilities::selectedText()
                                         : MutationCapabilities::selectedRange();
        // Drops what the setup recorded, so callCount() and rangeCalls() start from zero.
        desktop.clearCalls();
    }
    ~WriterFixture() {
        // The writer was built on `*service`, so it goes first, and both go while the clock, actor
        // and desktop they were given still exist.
        writer.reset();
        service.reset();
    }

    template <typename F>
    auto on(F fn) -> std::invoke_result_t<F> {
        using T = std::invoke_result_t<F>;
        std::promise<T> promise;
        auto future = promise.get_future();
        // Capturing by reference holds because get() keeps this frame alive until the job has set
        // the value.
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

    // Runs the write to its end. `duringWait` runs each time the write waits on the clock, just
    // before the clock moves on to the deadline.
    FieldWriteOutcome drive(QCoro::Task<FieldWriteOutcome> task, const std::function<void()> &duringWait = {}) {
        std::optional<FieldWriteOutcome> result;
        // The lambda needs a name: its coroutine reaches the captures through the closure object,
        // which a temporary would take away at the first suspension.
        auto wrapper = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
        // A QCoro task starts at once, so the write has already run to its first suspension here;
        // if it never suspends, the loop is skipped.
        auto running = wrapper();
        while (!result) {
            if (clock.pendingSleepers() > 0) {
                if (duringWait) {
                    duringWait();
                }
                // Asked for after `duringWait`, which may itself have moved the clock or ended the
                // wait.
                const auto deadline = clock.nextDeadline();
                if (deadline) {
                    // A deadline of 250 ms with the clock at 240 advances 10 ms; with the clock
                    // already at 260 the difference of -10 becomes zero, so time never runs
                    // backwards.
                    clock.advance(std::max(Duration::zero(), *deadline - clock.monotonic()));
                }
            } else {
                // No sleeper means the write awaits work elsewhere, so this blocks for the next
                // event instead of spinning or moving the clock.
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        return *result;
    }

    FieldWriteOutcome write(std::vector<FieldEdit> edits, const QString &expectedText, bool keepsLineStructure = true,
                            const std::function<void()> &duringWait = {}, CancellationToken cancellation = {},
                            std::optional<QString> expectedResult = std::nullopt) {
        return drive(writer->apply(std::move(edits), expectedText, std::move(expectedResult), target, sessionID,
                                   keepsLineStructure, std::move(cancellation)),
                     duringWait);
    }

    // Taken from the desktop itself, so it still answers when a fault makes AXValue unreadable.
    [[nodiscard]] QString text() const { return desktop.text(field); }

    // The writer's events ("writer." names), in order.
    QList<DiagnosticEvent> writerEvents() {
        QList<DiagnosticEvent> result;
        for (const auto &event : recorder.events()) {
            // The service logs to the same recorder, for example "paste.restored", hence the
            // filter.
            if (event.name.startsWith(QStringLiteral("writer."))) {
                result.append(event);
            }
        }
        return result;
    }
    QStringList writerEventNames() {
        QStringList names;
        for (const auto &event : writerEvents()) {
            names.append(event.name);
        }
        return names;
    }
    QList<QMap<QString, QString>> metadata(const QString &name) {
        QList<QMap<QString, QString>> result;
        for (const auto &event : recorder.named(name)) {
            result.append(event.metadata);
        }
        return result;
    }
    // The arguments of the calls with this label, as ranges ("set:AXSelectedTextRange").
    QList<UTF16Range> rangeCalls(const QString &label) const {
        QList<UTF16Range> result;
        for (const auto &call : desktop.calls()) {
            // Labels match whole: "AXSelectedTextRange" is the read, "set:AXSelectedTextRange" the
            // write.
            if (call.label == label && call.argument && call.argument->rangeValue()) {
                result.append(*call.argument->rangeValue());
            }
        }
        return result;
    }
    int callCount(const QString &label) const {
        int count = 0;
        for (const auto &call : desktop.calls()) {
            count += call.label == label ? 1 : 0;
        }
        return count;
    }
    // An empty clipboard also counts as false.
    [[nodiscard]] bool clipboardIsTheUsers() const { return pasteboard.plainText() == userCopy; }

    // Declared first because `desktop` and `temporary` are constructed from it; members are built
    // in this order and destroyed in reverse.
    ManualClock clock;
    SimulatedDesktop desktop;
    LogRecorder recorder;
    AXActor actor;
    SimulatedPasteboard pasteboard;
    SimulatedKeyboardLayout layout;
    TemporaryPasteboard temporary{pasteboard, clock};
    std::unique_ptr<AccessibilityService> service;
    std::unique_ptr<FieldWriter> writer;
    AXElement app;
    AXElement window;
    AXElement field;
    FieldWriteTarget target;
    QUuid sessionID = QUuid::createUuid();
};

} // namespace dz::test
