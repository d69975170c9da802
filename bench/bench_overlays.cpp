// The overlay layer's speed: a presentation of 20 corrections drawn for the first time (windows
// made, placed and shown) and repeated unchanged (the presentation key alone), the same field
// scrolled (20 underline windows moved, no mask recomputed), from present() to every window
// exposed, and the hit test over 200 words.
// Run offscreen (the default) or on the tests' headless desktop with QT_QPA_PLATFORM=xcb.
#include "Core/Accessibility/FieldOverlayGeometry.h"
#include "Core/Overlays/HoverHitTest.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "Core/Overlays/OverlayWindows.h"
#include "Models/FieldSession.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// One text field with 20 misspelled words, built the same way for each benchmark that presents
// corrections. The ids "c0" to "c19" join each correction to its rectangle in correctionFrames, so
// the two must be filled together.
struct Field {
    ManualClock clock;
    SimulatedScreenGeometry screens;
    // Members are initialized in declaration order, so the clock has to stay above the input
    // monitor that is built from it.
    SimulatedInputMonitor input{clock};
    std::shared_ptr<FieldSession> session;
    QList<Correction> corrections;
    FieldOverlayGeometry geometry;

    Field() {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = 4242;
        snapshot.bundleIdentifier = u"org.example.editor"_s;
        snapshot.role = u"AXTextArea"_s;
        snapshot.fieldHandle = {4242, 3, 7, u"AXTextArea"_s, QString(), std::nullopt};
        snapshot.text = QString(u"teh "_s).repeated(20);
        snapshot.documentUTF16Length = snapshot.text.size();
        session = std::make_shared<FieldSession>(snapshot, TextSegment{snapshot.text, 0, {}, {}}, WallTime{});
        geometry.fieldFrame = QRectF(100, 200, 800, 300);
        geometry.textEndFrame = QRectF(700, 420, 2, 18);
        for (int i = 0; i < 20; ++i) {
            Correction c;
            c.id = u"c%1"_s.arg(i);
            // Each "teh " takes four UTF-16 units and the range covers three, leaving the space
            // out. The last one, i = 19, covers 76 to 79 of the 80 units.
            c.rangeUTF16 = {i * 4, 3};
            c.original = u"teh"_s;
            c.replacement = u"the"_s;
            corrections.append(c);
            // Five words to a row, four rows: i = 7 is column 2 of row 1, so its rectangle starts
            // at (410, 250). All 20 stay inside fieldFrame.
            geometry.correctionFrames.insert(c.id, QRectF(110 + (i % 5) * 150, 210 + (i / 5) * 40, 30, 18));
        }
    }
};

void BM_PresentTwentyCorrectionsFirstDraw(benchmark::State &state) {
    Field field;
    for (auto _ : state) {
        // A new coordinator in each pass has no earlier presentation to compare with, so its
        // windows must be made again.
        OverlayCoordinator overlay({field.screens, field.input, nullptr, field.clock, nullptr, nullptr});
        overlay.present(field.geometry, field.corrections, OverlayBadgeStatus::fixes(20), *field.session, true);
        QCoreApplication::processEvents();
        state.PauseTiming();
        overlay.hideCorrections(u"bench"_s);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PresentTwentyCorrectionsFirstDraw)->Unit(benchmark::kMillisecond);

// True once the badge panel exists and it and each underline panel are exposed. A missing badge
// counts as not ready; with no underline panels the badge alone decides.
bool allExposed(const OverlayCoordinator &overlay) {
    if (!overlay.badgePanel() || !overlay.badgePanel()->isExposed()) {
        return false;
    }
    for (const auto &[id, window] : overlay.underlinePanels()) {
        if (!window->isExposed()) {
            return false;
        }
    }
    return true;
}

// From present() with the geometry in hand until the window system reports every one of the 21
// windows exposed (on X11: mapped and its first Expose handled; offscreen at once). Goal 30 ms.
void BM_PresentUntilExposed(benchmark::State &state) {
    Field field;
    QTimer wake; // WaitForMoreEvents below never sleeps past one tick of this
    wake.start(5);
    for (auto _ : state) {
        OverlayCoordinator overlay({field.screens, field.input, nullptr, field.clock, nullptr, nullptr});
        overlay.present(field.geometry, field.corrections, OverlayBadgeStatus::fixes(20), *field.session, true);
        QElapsedTimer limit;
        limit.start();
        // The limit is checked only between event passes, so the timer's ticks are what let the
        // loop give up when no window event arrives.
        while (!allExposed(overlay) && limit.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The loop ends on success or on timeout, so the state is asked again to tell the two
        // apart.
        if (!allExposed(overlay)) {
            state.SkipWithError("windows not exposed within 2 s");
            break;
        }
        state.PauseTiming();
        overlay.hideCorrections(u"bench"_s);
        // Handles the events left by hiding while the clock is stopped, so they don't count
        // towards the next pass.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PresentUntilExposed)->Unit(benchmark::kMillisecond);

void BM_PresentTwentyCorrectionsIdenticalRepeat(benchmark::State &state) {
    Field field;
    OverlayCoordinator overlay({field.screens, field.input, nullptr, field.clock, nullptr, nullptr});
    // This untimed call makes the windows; the timed ones repeat its arguments exactly, as any
    // difference would measure an update instead.
    overlay.present(field.geometry, field.corrections, OverlayBadgeStatus::fixes(20), *field.session, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            overlay.present(field.geometry, field.corrections, OverlayBadgeStatus::fixes(20), *field.session, true));
    }
}
BENCHMARK(BM_PresentTwentyCorrectionsIdenticalRepeat)->Unit(benchmark::kMicrosecond);

void BM_ScrollTwentyUnderlines(benchmark::State &state) {
    Field field;
    OverlayCoordinator overlay({field.screens, field.input, nullptr, field.clock, nullptr, nullptr});
    overlay.present(field.geometry, field.corrections, OverlayBadgeStatus::fixes(20), *field.session, true);
    double offset = 0;
    for (auto _ : state) {
        // Alternates 7, 0, 7, so each call differs from the one before, including the first, which
        // follows a presentation at 0.
        offset = offset > 0 ? 0 : 7;
        // Starting from the unmoved geometry keeps shifts from adding up: the first word's top
        // goes 210, 217, 210. The field's own frame stays put.
        FieldOverlayGeometry moved = field.geometry;
        for (auto it = moved.correctionFrames.begin(); it != moved.correctionFrames.end(); ++it) {
            it.value().translate(0, offset);
        }
        overlay.present(moved, field.corrections, OverlayBadgeStatus::fixes(20), *field.session, true);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ScrollTwentyUnderlines)->Unit(benchmark::kMillisecond);

void BM_HitTestTwoHundredWords(benchmark::State &state) {
    QHash<QString, QRectF> frames;
    for (int i = 0; i < 200; ++i) {
        // Ten columns by 20 rows, with 20 units between neighbours in a row and 6 between rows.
        frames.insert(u"c%1"_s.arg(i), QRectF(100 + (i % 10) * 70, 100 + (i / 10) * 24, 50, 18));
    }
    double x = 100;
    for (auto _ : state) {
        // Sweeps along y = 300, which crosses row 8 (292 to 310), in steps of 13. Points land both
        // on words and between them: 113 is inside "c80", while 152 falls in the gap before "c81"
        // at 170. After passing 780, the row's right edge, x returns to 100.
        x = x > 780 ? 100 : x + 13;
        benchmark::DoNotOptimize(HoverHitTest::correctionID(QPointF(x, 300), frames));
    }
}
BENCHMARK(BM_HitTestTwoHundredWords)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // Must come before QGuiApplication, which picks its platform when constructed. A value already
    // set, such as xcb, is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
