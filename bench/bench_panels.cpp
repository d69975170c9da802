// The floating panels' speed: placing a card panel (goal 20 µs); showing the existing dictation
// status panel until its window is exposed (goal 16 ms on Xvfb, so a status change is seen
// within a frame); how many frames the panel draws while levels arrive 50 times a second (at
// most one repaint per frame: the "frames" counter stays at or under the pushes and the display
// rate); and what a raw key that is not Escape costs the main thread (goal 5 µs).
// Run offscreen (the default) or on the tests' headless desktop with QT_QPA_PLATFORM=xcb.
#include <QCoro/QCoroTask>

#include "Core/Overlays/DictationHUD.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Suggestions/EventMonitors.h"
#include "Features/Suggestions/PanelPlacement.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Platform/Linux/X11Session.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

void BM_PlaceCardPanel(benchmark::State &state) {
    const std::vector<DisplayGeometry> displays{
        {1, QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), QRectF(0, 50, 1440, 827)},
        {2, QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080)}};
    bool opensAbove = true;
    double y = 100;
    for (auto _ : state) {
        y = y > 1000 ? 100 : y + 7;
        benchmark::DoNotOptimize(PanelPlacement::frame(QRectF(600, y, 26, 26), QSizeF(392, 240), opensAbove, false, displays));
    }
}
BENCHMARK(BM_PlaceCardPanel)->Unit(benchmark::kMicrosecond);

struct Engine {
    SimulatedAppearance appearance;
    ManualClock clock;
    ZuvEnvironment environment{&appearance, clock};
    QQmlEngine engine;
    SimulatedScreenGeometry screens;
    Engine() { setUpZuvEngine(engine, &environment); }
};

bool waitExposed(QWindow *window) {
    QElapsedTimer limit;
    limit.start();
    while (!window->isExposed() && limit.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return window->isExposed();
}

void BM_ShowStatusPanelUntilExposed(benchmark::State &state) {
    Engine e;
    DictationHUDController hud({e.screens, &e.engine});
    const QRectF field(300, 400, 200, 30);
    hud.show(LiveTranscriptionStatus::requesting(), {}, false, QRectF(268, 404, 26, 26), field, {});
    if (!hud.panel() || !waitExposed(hud.panel())) {
        state.SkipWithError("the panel was never exposed");
        return;
    }
    bool listening = false;
    for (auto _ : state) {
        state.PauseTiming();
        hud.hide();
        while (hud.panel()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        listening = !listening;
        state.ResumeTiming();
        hud.show(listening ? LiveTranscriptionStatus::listening() : LiveTranscriptionStatus::transcribing(), u"hello"_s,
                 false, QRectF(268, 404, 26, 26), field, {});
        if (!waitExposed(hud.panel())) {
            state.SkipWithError("the panel was never exposed");
            return;
        }
    }
}
BENCHMARK(BM_ShowStatusPanelUntilExposed)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_LevelsAtFiftyPerSecond(benchmark::State &state) {
    Engine e;
    DictationHUDController hud({e.screens, &e.engine});
    hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), {});
    if (!hud.panel() || !waitExposed(hud.panel())) {
        state.SkipWithError("the panel was never exposed");
        return;
    }
    int frames = 0;
    QObject::connect(hud.panel(), &QQuickWindow::frameSwapped, hud.panel(), [&frames] { ++frames; });
    int pushes = 0;
    for (auto _ : state) {
        frames = 0;
        pushes = 0;
        QElapsedTimer second;
        second.start();
        while (second.elapsed() < 1000) {
            if (second.elapsed() >= pushes * 20) {
                hud.pushLevel(float(0.01 + 0.05 * (pushes % 5)));
                ++pushes;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    state.counters["pushes"] = pushes;
    state.counters["frames"] = frames;
}
BENCHMARK(BM_LevelsAtFiftyPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

// The main thread's part of one raw key that is not Escape: the key code turned into a virtual
// key code and the card's handler comparing it.
void BM_RawKeyThatIsNotEscape(benchmark::State &state) {
    int closes = 0;
    const auto handler = [&closes](const MonitoredEvent &event) {
        if (event.keyCode == escapeKeyCode) {
            ++closes;
        }
    };
    std::uint32_t code = 38;
    for (auto _ : state) {
        code = code == 38 ? 56 : 38; // a, b
        if (const auto event = x11::monitoredKeyEvent(code)) {
            handler(*event);
        }
    }
    benchmark::DoNotOptimize(closes);
}
BENCHMARK(BM_RawKeyThatIsNotEscape)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
