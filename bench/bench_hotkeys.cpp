// The keyboard layer while a key waits for its answer. Goals: the hotkey manager's handler for a
// key-down that routes nothing under 20 µs; for one holding ⌥⌘ (up to six layout lookups) under
// 300 µs; the armed strokes of a context under 50 µs. On the headless desktop (BenchDesktop.h
// says how to start one; without it these skip): an armed key that the tap passes reaches the
// GTK window with a p50 under 2 ms and a p99 under 10 ms, next to a key that is not armed (the
// reference, typed in the same run), and the real layout's ⌥⌘ lookup.
#include "BenchDesktop.h"
#include "BenchMain.h"
#include "Core/Hotkeys/HotkeyManager.h"
#include "Core/Hotkeys/KeyRouter.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11KeyTap.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedDistributedNotificationCenter.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

KeyRoutingContext busyContext() {
    KeyRoutingContext context;
    context.isActiveInField = true;
    context.isCardVisible = true;
    context.isCardReviewing = true;
    context.sendGuard = SendGuardPolicy::Input{true, KeyStroke{36, {}}, 3, true, true};
    return context;
}

// The manager on the simulated desktop, with the layout given.
struct Manager {
    explicit Manager(const KeyboardLayout &layout)
        : manager({clock, keyboard, keyboard, desktop->accessibility(), probe, notifications, layout, *workspace}) {
        desktop->setTrusted(true);
        manager.context = [] { return busyContext(); };
    }
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>(desktop);
    SimulatedKeyboardInput keyboard{desktop->sharedAccessibility(), workspace};
    SimulatedDistributedNotificationCenter notifications;
    AccessibilityFocusedElementProbe probe{desktop->sharedAccessibility()};
    HotkeyManager manager;
};

void BM_HandleKeyDownRoutingNothing(benchmark::State &state) {
    SimulatedKeyboardLayout layout;
    Manager f(layout);
    const KeyTapEvent event{KeyTapEventType::keyDown, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.manager.handle(KeyTapEventType::keyDown, event));
    }
}
BENCHMARK(BM_HandleKeyDownRoutingNothing)->Unit(benchmark::kMicrosecond);

// ⌥⌘X routes nothing but asks the layout for the three shortcuts: three lookups on the US
// layout, six on one where no key types them unshifted.
void BM_HandleOptionCommandKeyDown(benchmark::State &state) {
    SimulatedKeyboardLayout layout;
    if (state.range(0) == 6) {
        layout.setCurrent(SimulatedKeyboardLayout::russian);
    }
    Manager f(layout);
    const KeyTapEvent event{KeyTapEventType::keyDown, 7, KeyEventFlags::option | KeyEventFlags::command, 0, 0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.manager.handle(KeyTapEventType::keyDown, event));
    }
    state.SetLabel(std::to_string(state.range(0)) + " layout lookups");
}
BENCHMARK(BM_HandleOptionCommandKeyDown)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_ArmedStrokes(benchmark::State &state) {
    KeyRoutingContext context = busyContext();
    for (auto _ : state) {
        benchmark::DoNotOptimize(KeyRouter::armedStrokes(context));
    }
}
BENCHMARK(BM_ArmedStrokes)->Unit(benchmark::kMicrosecond);

// The display's real layout; nothing (and the benchmark skips) without the headless desktop.
std::shared_ptr<XkbKeyboardLayout> xkbLayout(benchmark::State &state) {
    if (!bench::useDesktop()) {
        state.SkipWithError("no headless desktop: set DZ_DESKTOP_READY_FILE (see BenchDesktop.h)");
        return nullptr;
    }
    auto layout = XkbKeyboardLayout::connect();
    if (!layout) {
        state.SkipWithError("no XKB");
    }
    return layout;
}

// The shortcuts of the display's real layout read afresh (the manager does so once per layout
// change while the tap runs, and for every ⌥⌘ key-down on the monitors).
void BM_XkbShortcutLookup(benchmark::State &state) {
    const auto layout = xkbLayout(state);
    if (!layout) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ShortcutKeys::currentLayout(*layout));
    }
}
BENCHMARK(BM_XkbShortcutLookup)->Unit(benchmark::kMicrosecond);

// A ⌥⌘ key-down on the display's real layout while the tap runs.
void BM_HandleOptionCommandKeyDownOnXkb(benchmark::State &state) {
    const auto layout = xkbLayout(state);
    if (!layout) {
        return;
    }
    Manager f(*layout);
    f.manager.start();
    const KeyTapEvent event{KeyTapEventType::keyDown, 7, KeyEventFlags::option | KeyEventFlags::command, 0, 0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.manager.handle(KeyTapEventType::keyDown, event));
    }
}
BENCHMARK(BM_HandleOptionCommandKeyDownOnXkb)->Unit(benchmark::kMicrosecond);

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// From an XTest press to the GTK window's key press event: Return armed and passed by the tap
// (range 1), or "a", which no grab holds (range 0, the reference).
void BM_KeyToWindowLatency(benchmark::State &state) {
    if (!bench::useDesktop()) {
        state.SkipWithError("no headless desktop: set DZ_DESKTOP_READY_FILE (see BenchDesktop.h)");
        return;
    }
    const bool armed = state.range(0) == 1;
    bench::GtkWindow window{QString()};
    QTemporaryDir folder;
    const QString keys = folder.filePath(u"keys"_s);
    if (window.pid <= 0 || window.command(QJsonObject{{u"record_keys"_s, keys}}) != "done") {
        state.SkipWithError("the GTK test window did not start");
        return;
    }
    const auto port = X11KeyTapPort::connect([] { return true; });
    auto tap = port ? port->createTap({[](const KeyTapEvent &) { return false; }, {}}) : nullptr;
    xcb_connection_t *user = xcb_connect(nullptr, nullptr);
    if (!tap || xcb_connection_has_error(user)) {
        state.SkipWithError("no key tap or no XTest connection");
        xcb_disconnect(user);
        return;
    }
    tap->arm({{36, 0}});
    QThread::msleep(300);
    QCoreApplication::processEvents();
    QFile file(keys);
    file.open(QIODevice::ReadOnly);
    const std::uint8_t key = armed ? 36 : 38;
    std::vector<double> samples;
    for (auto _ : state) {
        const std::int64_t pressed = monotonicNanoseconds();
        xcb_test_fake_input(user, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(user, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(user);
        QByteArray line;
        const std::int64_t giveUp = pressed + 2'000'000'000;
        while (!(line = file.readLine()).endsWith('\n') && monotonicNanoseconds() < giveUp) {
            // The tap's question arrives here; the short nap leaves the processor to the tap
            // thread and the window, as an idle main thread would.
            QCoreApplication::processEvents();
            QThread::usleep(50);
            if (!line.isEmpty()) {
                file.seek(file.pos() - line.size());
            }
        }
        const QList<QByteArray> fields = line.trimmed().split(' ');
        const double seconds = fields.size() == 2 ? double(fields[1].toLongLong() - pressed) / 1e9 : 2.0;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
    }
    xcb_disconnect(user);
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
    state.SetLabel(armed ? "Return, armed and passed" : "a, not armed (reference)");
}
BENCHMARK(BM_KeyToWindowLatency)->Arg(0)->Arg(1)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

DZ_BENCHMARK_MAIN()
