// The UI kit's speed and memory: the mascot's mood, resolving all sixteen colours, a blob
// outline, an icon lookup in a built index, the first and a second show of a Settings-sized
// page of kit controls (main-thread time), and the memory that showing all twenty poses adds.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench_uikit
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaUI/ZezizMood.h"
#include "DazEvizaUI/ZuvBlob.h"
#include "DazEvizaUI/ZuvDiff.h"
#include "DazEvizaUI/ZuvParticles.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "Platform/Linux/XdgApplicationIcons.h"
#include "Platform/Simulated/SimulatedAppearance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

void BM_ZezizMoodCurrent(benchmark::State &state) {
    // The calendar and the instant are made before the loop, so the figure holds only the mood's
    // own work.
    const Calendar calendar = *Calendar::make(u"en_US"_s, u"Europe/Berlin"_s);
    const WallTime now = SystemClock::shared().wallTime();
    qint64 fixes = 0;
    for (auto _ : state) {
        // The fix count runs from 0 to 89 and starts again, so the figure is a mean over many
        // counts.
        benchmark::DoNotOptimize(ZezizMood::current(now, fixes++ % 90, 3, calendar));
    }
}
BENCHMARK(BM_ZezizMoodCurrent);

// One iteration is a pass over the whole list in one appearance, so the figure is per pass, not
// per colour. The flag flips after each pass, so light and dark weigh about equally in the mean.
void BM_ResolveSixteenColours(benchmark::State &state) {
    bool dark = false;
    for (auto _ : state) {
        for (const ZuvColorName name : allZuvColorNames) {
            benchmark::DoNotOptimize(zuvNamedColor(name, dark));
        }
        dark = !dark;
    }
}
BENCHMARK(BM_ResolveSixteenColours);

void BM_BlobPath(benchmark::State &state) {
    qint64 seed = 0;
    for (auto _ : state) {
        // A new seed each time asks for another outline, so the answer to the call before cannot
        // serve this one.
        benchmark::DoNotOptimize(blobPath(QRectF(0, 0, 200, 100), seed++, 0.4));
    }
}
BENCHMARK(BM_BlobPath);

// One confetti frame (46 pieces) painted at the review card's size, as a burst's frame does:
// goal 0.3 ms, well under a frame.
void BM_ConfettiFrame(benchmark::State &state) {
    QImage image(392, 400, QImage::Format_ARGB32_Premultiplied);
    double t = 0.1;
    for (auto _ : state) {
        // The last frame would otherwise show through. The clearing counts in the time, and so do
        // the painter's start and end, as it lives for one iteration.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintZuvConfetti(painter, zuvConfettiPieces(3, t, image.size()), false);
        // Time moves on by 16 ms a frame, about 60 frames a second. From 0.1 it passes 2 after 119
        // steps (2.004), that frame is still painted, and the burst starts again.
        t = t > 2 ? 0.1 : t + 0.016;
    }
}
BENCHMARK(BM_ConfettiFrame)->Unit(benchmark::kMicrosecond);

// The recap card's 22 droplets: goal 0.05 ms.
void BM_Droplets(benchmark::State &state) {
    QImage image(392, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        paintZuvDroplets(painter, image.size(), 22, QColor(107, 78, 255, 40));
    }
}
BENCHMARK(BM_Droplets)->Unit(benchmark::kMicrosecond);

// Change highlighting of a 150-unit sentence with one change, as the review card does on every
// selection change: goal 20 µs.
void BM_ZuvDiffSentence(benchmark::State &state) {
    QString sentence;
    while (sentence.size() < 150) {
        sentence += u"Cant wait to see you tomorow, the weather looks fine. "_s;
    }
    // The phrase is 54 units long, so three copies make 162 and the cut leaves 150.
    sentence.truncate(150);
    // The range covers the first "tomorow": it starts at unit 21, after "Cant wait to see you ",
    // and is 7 units long. Whoever edits the phrase must move the range with it.
    const QList<ZuvTextChange> changes{{21, 7, u"tomorrow"_s}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZuvDiff::attributed(sentence, changes, true, {}));
    }
}
BENCHMARK(BM_ZuvDiffSentence);

void BM_IconLookupInBuiltIndex(benchmark::State &state) {
    QTemporaryDir dir;
    createFolder(dir.path() + u"/applications"_s);
    for (int i = 0; i < 400; ++i) {
        // The window class is lower case ("app-7") while the loop asks for "App-7", so an exact
        // comparison does not match. The files go with the temporary folder, so nothing is gained
        // by waiting for the disk.
        writeFileAtomically(dir.path() + u"/applications/org.example.App%1.desktop"_s.arg(i),
                            QByteArray("[Desktop Entry]\nName=App\nIcon=org.example.App" + QByteArray::number(i) +
                                       "\nStartupWMClass=app-" + QByteArray::number(i) + "\n"),
                            Durability::unsynchronized);
    }
    // The scan reads all the files here, before the loop, so the figure is the lookup alone.
    const ApplicationIconIndex index = ApplicationIconIndex::scan({dir.path()});
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.find(u"App-%1"_s.arg(i++ % 400))); // the case-folded road
    }
}
BENCHMARK(BM_IconLookupInBuiltIndex);

// This text is compiled at run time, so a mistake in it shows only when the benchmark runs. Its
// size of 560 by 640 is repeated in the resize calls below.
const char *settingsPage = R"(import QtQuick
import DazEviza.UI
Rectangle {
    width: 560; height: 640; color: Zuv.cream
    Column { x: 20; y: 20; width: 520; spacing: 14
        Row { spacing: 14
            ZezizView { pose: "fancy"; size: 92; tilt: -5 }
            ZezizBubble { text: "Settings, but cute."; anchors.verticalCenter: parent.verticalCenter } }
        ZuvSection { width: parent.width; title: "General"; symbol: "gearshape.fill"
            ZuvToggleRow { width: parent.width; title: "Check as I type"; subtitle: "Underlines beside the field"; checked: true }
            ZuvToggleRow { width: parent.width; title: "Dictation"; checked: false }
            ZuvToggleRow { width: parent.width; title: "Send guard"; subtitle: "Hold the send key for typos"; checked: true }
            ZuvToggleRow { width: parent.width; title: "Serious mode"; checked: false } }
        ZuvSection { width: parent.width; title: "Shortcuts"; symbol: "keyboard"
            Row { spacing: 8; ZuvKeycaps { keys: ["⌥", "⌘", "."] } ZuvKeycaps { keys: ["⌥", "⌘", "R"] } ZuvKeycaps { keys: ["⌥", "⌘", "P"] } } }
        ZuvUpdateCard { version: "2.1.0"; width: parent.width }
        Row { spacing: 10
            ChunkyButton { text: "Sign out"; faceHeight: 40; fullWidth: false }
            ChunkyButton { text: "Delete account"; faceHeight: 40; fullWidth: false; fill: Zuv.lilac; base: Zuv.lavender; foreground: Zuv.zuv }
            ZuvChip { text: "v2.0.3" } }
    }
})";

// The order of the members matters: the environment points to the appearance, and the engine is
// set up with the environment. Members are destroyed in reverse, so the engine goes first, while
// what it was given still exists.
struct Kit {
    SimulatedAppearance appearance;
    ZuvEnvironment environment{&appearance, SystemClock::shared()};
    QQmlEngine engine;
    Kit() { setUpZuvEngine(engine, &environment); }
};

// Main-thread time to make the page, show it and draw the first frame.
double showOnce(Kit &kit, const QByteArray &qml, QQuickWindow &window) {
    QElapsedTimer timer;
    timer.start();
    // The component is made after the timer starts, so compiling the QML counts as part of the
    // show.
    QQmlComponent component(&kit.engine);
    component.setData(qml, QUrl(u"qrc:/bench/Page.qml"_s));
    // The caller owns what create() returns. Setting the parent item below only places it in the
    // window's scene, so it still has to be deleted here.
    auto *item = qobject_cast<QQuickItem *>(component.create());
    item->setParentItem(window.contentItem());
    window.resize(560, 640);
    window.show();
    window.grabWindow(); // draws a frame now
    const double ms = timer.nsecsElapsed() / 1e6;
    window.hide();
    // The caller may use the window again, and a page left in it would be drawn with the next one.
    // The time was taken before this, so hiding and deleting are not in it.
    delete item;
    return ms;
}

void BM_FirstAndSecondShowOfASettingsPage(benchmark::State &state) {
    for (auto _ : state) {
        // A new engine has compiled no page yet, so the first show pays for that work.
        Kit kit;
        QQuickWindow window;
        // First show: the page made, the window shown and its first frame drawn.
        QElapsedTimer timer;
        timer.start();
        QQmlComponent component(&kit.engine);
        component.setData(settingsPage, QUrl(u"qrc:/bench/Page.qml"_s));
        // Declared after the kit and the window, the page is destroyed before both.
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
        item->setParentItem(window.contentItem());
        window.resize(560, 640);
        window.show();
        window.grabWindow();
        const double firstMs = timer.nsecsElapsed() / 1e6;
        window.hide();
        // Second show: the same window, closed and shown again, its frame drawn.
        timer.restart();
        // The page and its component are still there, so this measures only showing and drawing.
        // The difference from the first figure is mostly the price of making the page.
        window.show();
        window.grabWindow();
        const double secondMs = timer.nsecsElapsed() / 1e6;
        window.hide();
        item->setParentItem(nullptr);
        state.counters["first_show_ms"] = firstMs;
        state.counters["second_show_ms"] = secondMs;
        // The benchmark's own time is the first show alone, given in seconds; the second show
        // appears only as a counter.
        state.SetIterationTime(firstMs / 1000);
    }
}
// A single iteration, because the counters are overwritten each time and a later round would find
// the process already warmed up.
BENCHMARK(BM_FirstAndSecondShowOfASettingsPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double residentMegabytes() {
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field is the resident size in pages: 25,600 pages of 4,096 bytes give 100 MB. A
    // file that cannot be read, or has too few fields, gives 0.
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void BM_MemoryOfAllTwentyPoses(benchmark::State &state) {
    for (auto _ : state) {
        Kit kit;
        QQuickWindow window;
        // An almost empty page goes first, so that loading the engine, the module and the window
        // is already in the "before" figure and is not charged to the poses.
        showOnce(kit, "import QtQuick\nimport DazEviza.UI\nItem { width: 10; height: 10 }", window);
        const double before = residentMegabytes();
        showOnce(kit, R"(import QtQuick
import DazEviza.UI
Grid { columns: 5
    Repeater { model: ["wave", "celebrate", "crown", "goldkey", "key", "phone", "thumbs", "laptop", "think", "sleep",
                       "oops", "shades", "fancy", "scissors", "heart", "splash", "bug", "mic", "peek", "face"]
        ZezizView { required property string modelData; pose: modelData; size: 110 } } })",
                 window);
        state.counters["rss_before_mb"] = before;
        // The page is already deleted here, so this is what the process still holds after the
        // show, not its peak.
        state.counters["poses_added_mb"] = residentMegabytes() - before;
    }
}
// A second round would start with the memory the first one left behind and show too small a
// growth.
BENCHMARK(BM_MemoryOfAllTwentyPoses)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    // This must come before the application object, which reads the variable when it is built. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Software rendering needs no graphics card. The choice has to be made before the first window
    // sets up its scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Qt takes its own options out of the arguments first, and the benchmark library parses the
    // rest.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
