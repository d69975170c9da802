// What the application's presence on the desktop costs: the status image, the label's
// re-evaluation, opening the titled windows and the memory the idle application holds.
//
// Everywhere (offscreen is enough):
//   BM_MenuBarIconMake/18, /36       one status image drawn (face and attention dot)  < 0.3 ms
//   BM_LabelReevaluationUnchanged    the status item controller's evaluation when no input
//                                    changed (the shell over the simulated desktop)   < 50 µs
// On the headless desktop only (BenchDesktop.h says how to start one; without it these skip):
//   BM_PresentSettingsToFirstFrame   present(settings) to the window's first frameSwapped:
//                                    "cold_ms" < 400 (first opening in the process), "again_ms"
//                                    < 150 (opened again after a close). References beside them:
//                                    a bare QQuickWindow of the same size to its first frame,
//                                    cold and again ("bare_cold_ms", "bare_again_ms").
//   BM_MemoryStatusItemAndWindows    resident memory with the status item and no window:
//                                    "idle_mb" < 90; after 20 opens and closes of each window
//                                    (settings, wrapped, onboarding, in turn): "growth_mb"
//                                    (from after the first round to after the 20th) <= 5;
//                                    "after_gc_trim_mb" beside it: after the JS garbage is
//                                    collected and malloc_trim(0), what stays in use.
//   BM_MemoryOverHousekeepingPasses  60 passes of the housekeeping loop: "growth_mb" <= 1, and
//                                    "rss_mb" < 120 at their end.
//   BM_WholeApplicationIdle          `scripts/run --desktop` (its own local service), status item
//                                    registered with a panel's watcher, no window, idle:
//                                    "rss_mb" < 120 (and < 90 for the status item alone).
//
// Each desktop figure comes from fresh processes (this binary again, as a child that builds the
// application as main() does: the Linux platform over the headless desktop, the QML engine, the
// runtime, the shell with its status item; onboarding completed, signed out, the service on a
// closed port), so one figure's memory and warm caches never reach another's. Three children per
// figure, the median printed. The running application's housekeeping loop sleeps on the system
// clock, so its 60 passes run in such a child on a ManualClock advanced 60 s per pass, each pass
// awaited until its "runtime.health" is written.
//
//   tests/support/desktop-fixture.sh start /tmp/dz-desk /tmp/dz-desk/ready.sh
//   DZ_DESKTOP_READY_FILE=/tmp/dz-desk/ready.sh build/bench/bench_app_shell
//   tests/support/desktop-fixture.sh stop /tmp/dz-desk /tmp/dz-desk/ready.sh
#include "BenchDesktop.h"
#include "BenchMain.h"

#include "App/AppRuntime.h"
#include "App/AppShell.h"
#include "App/HousekeepingLoop.h"
#include "App/MenuBarIcon.h"
#include "App/OrderlyQuit.h"
#include "App/PlatformComposition.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "support/desktop/TestStatusNotifierWatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include <xcb/xcb.h>

#include <malloc.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Window = dz::WindowRegistry::Window;

constexpr int kChildren = 3;
constexpr int kRounds = 20;
constexpr int kPasses = 60;
constexpr int kWarmUpPasses = 5;
constexpr int kAgainOpenings = 5;

const char *const kChildFlag = "--dz-bench-child";

// ---------------------------------------------------------------------------------------------
// Reading the process

// A field of /proc/<pid>/status ("VmRSS", "RssAnon"...) in MB; absent when unreadable.
std::optional<double> statusMegabytes(qint64 pid, const QByteArray &field) {
    QFile file(pid == 0 ? u"/proc/self/status"_s : u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':'))) {
            const QList<QByteArray> parts = line.sliced(field.size() + 1).simplified().split(' ');
            bool number = false;
            const double kilobytes = parts.value(0).toDouble(&number);
            return number ? std::optional<double>(kilobytes / 1024.0) : std::nullopt;
        }
    }
    return std::nullopt;
}

double residentMegabytes() { return statusMegabytes(0, "VmRSS").value_or(-1); }

QString loadAverage() {
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').value(0)) : u"?"_s;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Turns the event loop for about `milliseconds` of real time, sleeping while nothing happens
// (a spinning main thread would take a core from the render thread being measured).
void turn(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        turn(std::min<int>(10, std::max<int>(1, milliseconds - int(timer.elapsed()))));
    }
}

template <typename Condition>
bool settleUntil(Condition condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        turn(2);
    }
    return true;
}

// The median of a few readings of the resident size a quarter second apart, the loop turning.
double sampledResidentMegabytes() {
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        settle(250);
        samples.push_back(residentMegabytes());
    }
    return median(samples);
}

// ---------------------------------------------------------------------------------------------
// The application as main() builds it, in this process

struct Application {
    QDir folder;
    dz::ManualClock manualClock;
    dz::Clock &clock;
    std::unique_ptr<dz::ZuvEnvironment> zuv;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<dz::AppRuntime> runtime;
    std::unique_ptr<dz::OrderlyQuit> quit;
    std::unique_ptr<dz::AppShell> shell;
    std::shared_ptr<std::atomic<int>> healthRecords = std::make_shared<std::atomic<int>>(0);

    // Its files go to `files`. `onLinux`: the Linux platform (the headless desktop's buses and
    // display); else the simulated one. `manual`: the runtime's clock is a ManualClock, else the
    // system clock.
    Application(const QString &files, bool onLinux, bool manual)
        : folder(files), clock(manual ? static_cast<dz::Clock &>(manualClock) : dz::SystemClock::shared()) {
        QDir().mkpath(files);
        dz::PlatformServices platform = onLinux ? dz::makeLinuxPlatform(clock) : dz::makeSimulatedPlatform(clock);
        // Past onboarding: the status item and no window.
        platform.userDefaults->set(dz::PreferencesStore::onboardingCompletedKey, dz::DefaultsValue(true));
        zuv = std::make_unique<dz::ZuvEnvironment>(platform.appearance.get(), clock);
        engine = std::make_unique<QQmlEngine>();
        dz::setUpZuvEngine(*engine, zuv.get());
        dz::setUpCommonEngine(*engine, platform.applicationIcons);
        dz::AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        // Offline: nothing answers on the discard port.
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.accountBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = dz::GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s};
        options.qmlEngine = engine.get();
        options.showsWindows = true;
        options.eventTee = [records = healthRecords](const dz::DiagnosticEvent &event) {
            if (event.name == QLatin1String("runtime.health")) {
                ++*records;
            }
        };
        runtime = std::make_unique<dz::AppRuntime>(std::move(options));
        quit = std::make_unique<dz::OrderlyQuit>(*runtime, [] {});
        shell = std::make_unique<dz::AppShell>(*runtime, *quit, *engine);
    }

    // The first housekeeping pass has written its record.
    bool start() {
        runtime->start();
        return settleUntil([this] { return healthRecords->load() > 0; }, 20000);
    }
};

struct FirstFrame {
    double milliseconds = 0;
    // Of which in the call itself (building the window and its content, on the main thread).
    double building = 0;
};

// Shows what `open` opens and turns the loop until the window's first frame is swapped; the
// milliseconds from the call, or nothing when no frame came in 20 s.
template <typename Open>
std::optional<FirstFrame> toFirstFrame(Open open) {
    struct Seen {
        std::atomic<bool> swapped{false};
        std::atomic<std::int64_t> at{0};
    };
    auto seen = std::make_shared<Seen>();
    const auto begin = std::chrono::steady_clock::now();
    QQuickWindow *window = open();
    if (!window) {
        return std::nullopt;
    }
    const double building =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    // frameSwapped comes from the render thread under the threaded render loop.
    const QMetaObject::Connection connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [seen] {
            if (!seen->swapped.exchange(true)) {
                seen->at = std::chrono::steady_clock::now().time_since_epoch().count();
            }
        },
        Qt::DirectConnection);
    const bool swapped = settleUntil([&] { return seen->swapped.load(); }, 20000);
    QObject::disconnect(connection);
    if (!swapped) {
        return std::nullopt;
    }
    const auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(seen->at.load()));
    return FirstFrame{std::chrono::duration<double, std::milli>(at - begin).count(), building};
}

std::optional<FirstFrame> presentToFirstFrame(dz::WindowRegistry &windows, Window which) {
    return toFirstFrame([&]() -> QQuickWindow * {
        windows.present(which);
        const dz::WindowRegistry::Handle *handle = windows.handle(which);
        return handle ? qobject_cast<QQuickWindow *>(handle->window()) : nullptr;
    });
}

// A window with nothing but a filled rectangle of the Settings window's size: what any first
// frame costs on this display.
std::optional<FirstFrame> bareWindowToFirstFrame(QQmlEngine &engine, std::unique_ptr<QQuickWindow> &window) {
    return toFirstFrame([&]() -> QQuickWindow * {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nRectangle { width: 560; height: 640; color: \"#FFF8EF\" }\n", QUrl());
        auto *root = qobject_cast<QQuickItem *>(component.create());
        if (!root) {
            return nullptr;
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(560, 640);
        root->setParent(window.get());
        root->setParentItem(window->contentItem());
        window->show();
        return window.get();
    });
}

// One figure for the parent: "figure NAME VALUE".
void report(const char *name, double value) {
    std::printf("figure %s %.3f\n", name, value);
    std::fflush(stdout);
}

void reportMemoryBreakdown(const char *when) {
    std::fprintf(stderr, "  %s: VmRSS %.1f MB, RssAnon %.1f MB, RssFile %.1f MB, RssShmem %.1f MB\n", when,
                 residentMegabytes(), statusMegabytes(0, "RssAnon").value_or(-1),
                 statusMegabytes(0, "RssFile").value_or(-1), statusMegabytes(0, "RssShmem").value_or(-1));
}

// present(settings) cold and again, then the bare window's again.
int childPresent(const QString &files) {
    Application &application = *new Application(files, true, false);
    if (!application.start()) {
        std::fputs("the runtime did not start\n", stderr);
        return 1;
    }
    settle(1000);
    dz::WindowRegistry &windows = application.shell->windows();
    const auto cold = presentToFirstFrame(windows, Window::settings);
    if (!cold) {
        std::fputs("Settings showed no frame\n", stderr);
        return 1;
    }
    report("cold_ms", cold->milliseconds);
    report("cold_building_ms", cold->building);
    for (int i = 0; i < kAgainOpenings; ++i) {
        windows.close(Window::settings);
        settle(400);
        const auto again = presentToFirstFrame(windows, Window::settings);
        if (!again) {
            std::fputs("Settings showed no frame when opened again\n", stderr);
            return 1;
        }
        report("again_ms", again->milliseconds);
        report("again_building_ms", again->building);
    }
    windows.close(Window::settings);
    settle(400);
    for (int i = 0; i < kAgainOpenings; ++i) {
        std::unique_ptr<QQuickWindow> bare;
        if (const auto again = bareWindowToFirstFrame(*application.engine, bare)) {
            report("bare_again_ms", again->milliseconds);
        }
        bare.reset();
        settle(400);
    }
    return 0;
}

// The bare window's first frame in a fresh process (QML engine made, nothing shown yet).
int childBare() {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> bare;
    const auto cold = bareWindowToFirstFrame(engine, bare);
    if (!cold) {
        return 1;
    }
    report("bare_cold_ms", cold->milliseconds);
    return 0;
}

// Idle with the status item, then 20 rounds of opening and closing each window.
int childMemory(const QString &files) {
    Application &application = *new Application(files, true, false);
    if (!application.start()) {
        std::fputs("the runtime did not start\n", stderr);
        return 1;
    }
    settle(2000);
    report("idle_mb", sampledResidentMegabytes());
    reportMemoryBreakdown("idle");

    // The label as the real desktop's sources give it, no input changed.
    dz::StatusItemController &status = application.shell->statusItem();
    const int pushes = status.pushCount();
    constexpr int evaluations = 20000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < evaluations; ++i) {
        status.evaluate();
    }
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    if (status.pushCount() == pushes) {
        report("label_linux_us", micros / evaluations);
    }

    // Onboarding as a first run shows it: past onboarding, with the permission granted, the
    // window closes itself as it appears.
    application.runtime->preferences().setOnboardingCompleted(false);
    dz::WindowRegistry &windows = application.shell->windows();
    // One window alone, to tell by hand which one grows: DZ_BENCH_WINDOW=settings|wrapped|onboarding.
    std::vector<Window> rounds{Window::settings, Window::wrapped, Window::onboarding};
    if (qEnvironmentVariableIsSet("DZ_BENCH_WINDOW")) {
        std::erase_if(rounds, [](Window which) { return dz::WindowRegistry::name(which) != qEnvironmentVariable("DZ_BENCH_WINDOW"); });
    }
    // More rounds, to follow a trend by hand: DZ_BENCH_ROUNDS=60.
    const int roundCount = qEnvironmentVariableIntValue("DZ_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("DZ_BENCH_ROUNDS") : kRounds;
    for (int round = 1; round <= roundCount; ++round) {
        for (const Window which : rounds) {
            if (!presentToFirstFrame(windows, which)) {
                std::fprintf(stderr, "%s showed no frame\n", qPrintable(dz::WindowRegistry::name(which)));
                return 1;
            }
            settle(100);
            windows.close(which);
            settle(150);
            // By hand: what collecting the closed window's garbage at once would change.
            if (qEnvironmentVariableIsSet("DZ_BENCH_COLLECT_AFTER_CLOSE")) {
                application.engine->collectGarbage();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                if (qEnvironmentVariable("DZ_BENCH_COLLECT_AFTER_CLOSE") == u"trim"_s) {
                    ::malloc_trim(0);
                }
            }
        }
        if (round % 5 == 0) {
            std::fprintf(stderr, "  after %d rounds: %.1f MB\n", round, residentMegabytes());
        }
        if (round == 1) {
            settle(1000);
            report("after_first_round_mb", sampledResidentMegabytes());
            reportMemoryBreakdown("after the first round");
        }
    }
    settle(1000);
    report("after_last_round_mb", sampledResidentMegabytes());
    reportMemoryBreakdown("after the last round");
    // What is garbage not yet collected or kept free by the allocator, told from what stays.
    application.engine->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(500);
    ::malloc_trim(0);
    report("after_collected_trimmed_mb", residentMegabytes());
    reportMemoryBreakdown("after garbage collection and malloc_trim");
    return 0;
}

// Housekeeping passes on a ManualClock: a few to warm up, then 60 measured.
int childPasses(const QString &files) {
    Application &application = *new Application(files, true, true);
    if (!application.start()) {
        std::fputs("the runtime did not start\n", stderr);
        return 1;
    }
    settle(2000);
    const auto pass = [&application] {
        const int before = application.healthRecords->load();
        application.manualClock.advance(dz::HousekeepingLoop::period);
        if (!settleUntil([&] { return application.healthRecords->load() > before; }, 20000)) {
            return false;
        }
        // What the pass started without awaiting it (the log upload's attempt) ends too.
        settle(50);
        return true;
    };
    for (int i = 0; i < kWarmUpPasses; ++i) {
        if (!pass()) {
            std::fputs("a warm-up pass wrote no health record\n", stderr);
            return 1;
        }
    }
    const double before = sampledResidentMegabytes();
    report("before_mb", before);
    {
        // The same reading trimmed, for the trimmed growth beside the plain one.
        ::malloc_trim(0);
        report("before_trimmed_mb", residentMegabytes());
    }
    reportMemoryBreakdown("before the passes");
    // More passes, to follow a trend by hand: DZ_BENCH_PASSES=600.
    const int passes = qEnvironmentVariableIntValue("DZ_BENCH_PASSES") > 0 ? qEnvironmentVariableIntValue("DZ_BENCH_PASSES") : kPasses;
    for (int i = 1; i <= passes; ++i) {
        if (!pass()) {
            std::fprintf(stderr, "pass %d wrote no health record\n", i);
            return 1;
        }
        if (i % 10 == 0) {
            std::fprintf(stderr, "  after %d passes: %.1f MB\n", i, residentMegabytes());
        }
    }
    report("after_mb", sampledResidentMegabytes());
    reportMemoryBreakdown("after the passes");
    // What the allocator keeps free without handing it back, told from what is still in use.
    ::malloc_trim(0);
    report("after_trimmed_mb", residentMegabytes());
    reportMemoryBreakdown("after malloc_trim");
    return 0;
}

// The runtime's events on the console would interleave with the figures; warnings stay.
void quietLog() { QLoggingCategory::setFilterRules(u"*.debug=false\n*.info=false"_s); }

int runChild(int argc, char **argv, const QByteArray &mode) {
    // The user's settings, data and runtime folders are never this run's.
    QTemporaryDir home;
    for (const char *name : {"config", "data", "cache", "state"}) {
        QDir(home.path()).mkpath(QString::fromLatin1(name));
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(u"cache"_s)));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(u"state"_s)));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    quietLog();
    QGuiApplication::setApplicationName(u"DazEviza"_s);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    int status = 2;
    if (mode == "present") {
        status = childPresent(home.filePath(u"files"_s));
    } else if (mode == "bare") {
        status = childBare();
    } else if (mode == "memory") {
        status = childMemory(home.filePath(u"files"_s));
    } else if (mode == "passes") {
        status = childPasses(home.filePath(u"files"_s));
    }
    // The figures are out. The application is left as it is (children make it on the heap and
    // never delete it): tearing it down is not measured, and a ManualClock would hold the stop's
    // bounded waits forever.
    home.remove();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Runs this binary as a child `kChildren` times; every figure each printed, by name.
std::map<QString, std::vector<double>> childFigures(const char *mode, benchmark::State &state,
                                                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    std::map<QString, std::vector<double>> figures;
    for (int i = 0; i < kChildren; ++i) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), QString::fromLatin1(mode)});
        if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            state.SkipWithError("a measuring child failed (its messages are above)");
            return {};
        }
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "figure") {
                figures[QString::fromLatin1(parts[1])].push_back(parts[2].toDouble());
            }
        }
    }
    return figures;
}

bool needDesktop(benchmark::State &state) {
    if (!qEnvironmentVariableIsSet("DZ_BENCH_HAS_DESKTOP")) {
        state.SkipWithError("no headless desktop: set DZ_DESKTOP_READY_FILE (see BenchDesktop.h)");
        return false;
    }
    return true;
}

void setLoadLabel(benchmark::State &state, const QString &more = {}) {
    state.SetLabel(qPrintable(u"load "_s + loadAverage() + (more.isEmpty() ? QString() : u"; "_s + more)));
}

// ---------------------------------------------------------------------------------------------
// Benchmarks

void BM_MenuBarIconMake(benchmark::State &state) {
    const int pixels = int(state.range(0));
    const std::optional<QImage> face = dz::MenuBarIcon::face();
    if (!face) {
        state.SkipWithError("the face artwork is missing");
        return;
    }
    for (auto _ : state) {
        // The face with the attention dot: the most drawn of the labels.
        QImage image = dz::MenuBarIcon::make(false, true, false, face, pixels);
        benchmark::DoNotOptimize(image);
    }
    state.counters["goal_ms"] = 0.3;
    setLoadLabel(state);
}
BENCHMARK(BM_MenuBarIconMake)->Arg(18)->Arg(36)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_LabelReevaluationUnchanged(benchmark::State &state) {
    QTemporaryDir files;
    Application application(files.path(), false, true);
    application.runtime->start();
    settle(100);
    dz::StatusItemController &status = application.shell->statusItem();
    const int pushes = status.pushCount();
    for (auto _ : state) {
        status.evaluate();
    }
    if (status.pushCount() != pushes) {
        state.SkipWithError("an input changed while measuring: the label was pushed");
    }
    state.counters["goal_us"] = 50;
    setLoadLabel(state);
}
BENCHMARK(BM_LabelReevaluationUnchanged)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Arg 0: the scene graph as Qt chooses it (OpenGL; on Xvfb that is Mesa's llvmpipe, whose
// loading and shader compiling make most of a first frame). Arg 1: Qt Quick's software
// renderer, which shows the application's own share.
void BM_PresentSettingsToFirstFrame(benchmark::State &state) {
    if (!needDesktop(state)) {
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (state.range(0) == 1) {
        environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    } else {
        environment.remove(u"QT_QUICK_BACKEND"_s);
    }
    for (auto _ : state) {
        auto figures = childFigures("present", state, environment);
        if (figures.empty()) {
            return;
        }
        const auto bare = childFigures("bare", state, environment);
        if (bare.empty()) {
            return;
        }
        figures.insert(bare.begin(), bare.end());
        const auto figure = [&figures](const QString &name) { return median(figures[name]); };
        state.SetIterationTime(figure(u"cold_ms"_s) / 1000.0);
        state.counters["cold_ms"] = figure(u"cold_ms"_s);
        state.counters["cold_goal_ms"] = 400;
        state.counters["cold_building_ms"] = figure(u"cold_building_ms"_s);
        state.counters["again_ms"] = figure(u"again_ms"_s);
        state.counters["again_goal_ms"] = 150;
        state.counters["again_building_ms"] = figure(u"again_building_ms"_s);
        state.counters["bare_cold_ms"] = figure(u"bare_cold_ms"_s);
        state.counters["bare_again_ms"] = figure(u"bare_again_ms"_s);
        state.counters["cold_per_bare"] = figure(u"cold_ms"_s) / figure(u"bare_cold_ms"_s);
        state.counters["again_per_bare"] = figure(u"again_ms"_s) / figure(u"bare_again_ms"_s);
    }
    setLoadLabel(state, u"medians of %1 processes; %2"_s.arg(kChildren).arg(state.range(0) == 1 ? u"software scene graph"_s : u"OpenGL scene graph"_s));
}
BENCHMARK(BM_PresentSettingsToFirstFrame)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemoryStatusItemAndWindows(benchmark::State &state) {
    if (!needDesktop(state)) {
        return;
    }
    for (auto _ : state) {
        auto figures = childFigures("memory", state);
        if (figures.empty()) {
            return;
        }
        std::vector<double> growth;
        const auto &first = figures[u"after_first_round_mb"_s];
        const auto &last = figures[u"after_last_round_mb"_s];
        for (std::size_t i = 0; i < std::min(first.size(), last.size()); ++i) {
            growth.push_back(last[i] - first[i]);
        }
        state.SetIterationTime(0.001);
        state.counters["idle_mb"] = median(figures[u"idle_mb"_s]);
        state.counters["idle_goal_mb"] = 90;
        state.counters["after_first_round_mb"] = median(first);
        state.counters["after_20_rounds_mb"] = median(last);
        state.counters["growth_mb"] = median(growth);
        state.counters["growth_goal_mb"] = 5;
        state.counters["label_linux_us"] = median(figures[u"label_linux_us"_s]);
        state.counters["after_gc_trim_mb"] = median(figures[u"after_collected_trimmed_mb"_s]);
    }
    setLoadLabel(state, u"medians of %1 processes"_s.arg(kChildren));
}
BENCHMARK(BM_MemoryStatusItemAndWindows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemoryOverHousekeepingPasses(benchmark::State &state) {
    if (!needDesktop(state)) {
        return;
    }
    for (auto _ : state) {
        auto figures = childFigures("passes", state);
        if (figures.empty()) {
            return;
        }
        std::vector<double> growth;
        const auto &before = figures[u"before_mb"_s];
        const auto &after = figures[u"after_mb"_s];
        for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
            growth.push_back(after[i] - before[i]);
        }
        state.SetIterationTime(0.001);
        state.counters["rss_mb"] = median(after);
        state.counters["rss_goal_mb"] = 120;
        state.counters["growth_mb"] = median(growth);
        state.counters["growth_goal_mb"] = 1;
        std::vector<double> trimmed;
        const auto &trimmedBefore = figures[u"before_trimmed_mb"_s];
        const auto &trimmedAfter = figures[u"after_trimmed_mb"_s];
        for (std::size_t i = 0; i < std::min(trimmedBefore.size(), trimmedAfter.size()); ++i) {
            trimmed.push_back(trimmedAfter[i] - trimmedBefore[i]);
        }
        state.counters["growth_trimmed_mb"] = median(trimmed);
    }
    setLoadLabel(state, u"medians of %1 processes, %2 passes each"_s.arg(kChildren).arg(kPasses));
}
BENCHMARK(BM_MemoryOverHousekeepingPasses)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The process named "dazeviza" below `parent`.
std::optional<qint64> applicationProcess(qint64 parent) {
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile comm(u"/proc/%1/comm"_s.arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "dazeviza") {
            continue;
        }
        for (qint64 ancestor = pid; ancestor > 1;) {
            QFile stat(u"/proc/%1/stat"_s.arg(ancestor));
            if (!stat.open(QIODevice::ReadOnly)) {
                break;
            }
            const QByteArray line = stat.readAll();
            ancestor = line.sliced(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
            if (ancestor == parent) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// How many windows the window manager lists (_NET_CLIENT_LIST) for `pid`; -1 when unreadable.
int managedWindowsOf(qint64 pid) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const auto end = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection)) {
        return -1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
    const xcb_atom_t windowPid = atom(connection, "_NET_WM_PID");
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> list(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr),
        &std::free);
    if (!list || list->format != 32) {
        return list ? 0 : -1;
    }
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    int owned = 0;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> owner(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, windows[i], windowPid, XCB_ATOM_CARDINAL, 0, 1),
                                   nullptr),
            &std::free);
        if (owner && owner->format == 32 && xcb_get_property_value_length(owner.get()) == 4 &&
            *static_cast<const std::uint32_t *>(xcb_get_property_value(owner.get())) == std::uint32_t(pid)) {
            ++owned;
        }
    }
    return owned;
}

// One `scripts/run --desktop` with settings of its own (onboarding completed); the resident
// size of the application once it has been idle for a while, or nothing.
std::optional<double> wholeApplicationIdle(dz::test::TestStatusNotifierWatcher &watcher, QString &problem) {
    QTemporaryDir home;
    for (const char *name : {"config", "data", "cache", "state"}) {
        QDir(home.path()).mkpath(QString::fromLatin1(name));
    }
    {
        dz::JsonFileUserDefaults defaults(home.filePath(u"config/DazEviza/defaults.json"_s));
        defaults.set(dz::PreferencesStore::onboardingCompletedKey, dz::DefaultsValue(true));
        (void)defaults.flush();
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DAZEVIZA_PLATFORM"_s);
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.insert(u"BUILD_DIR"_s, QCoreApplication::applicationDirPath() + u"/.."_s);
    environment.insert(u"DZ_NO_SETUP"_s, u"1"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    const int registrations = int(watcher.registrations().size());
    run.start(QStringLiteral(DZ_SOURCE_DIR "/scripts/run"), {u"--desktop"_s});
    std::optional<double> figure;
    std::optional<qint64> application;
    if (!settleUntil([&] { return (application = applicationProcess(run.processId())).has_value(); }, 30000)) {
        problem = u"the application's process did not appear"_s;
    } else if (!settleUntil([&] { return watcher.registrations().size() > registrations; }, 30000)) {
        problem = u"the status item did not register with the watcher"_s;
    } else {
        // Past its start: the account's first load, the first housekeeping pass, the icons.
        settle(8000);
        std::vector<double> samples;
        for (int i = 0; i < 3; ++i) {
            settle(500);
            if (const auto rss = statusMegabytes(*application, "VmRSS")) {
                samples.push_back(*rss);
            }
        }
        std::fprintf(stderr, "  whole application: VmRSS %.1f MB, RssAnon %.1f MB, RssFile %.1f MB\n", median(samples),
                     statusMegabytes(*application, "RssAnon").value_or(-1),
                     statusMegabytes(*application, "RssFile").value_or(-1));
        const int windows = managedWindowsOf(*application);
        if (samples.size() != 3) {
            problem = u"the application ended"_s;
        } else if (windows != 0) {
            problem = u"the application has %1 window(s) open: not idle with the status item alone"_s.arg(windows);
        } else {
            figure = median(samples);
        }
    }
    if (run.state() != QProcess::NotRunning) {
        ::kill(pid_t(run.processId()), SIGTERM);
        if (!run.waitForFinished(15000)) {
            run.kill();
            run.waitForFinished(5000);
        }
    }
    const QByteArray output = run.readAll();
    if (!figure) {
        std::fputs(output.constData(), stderr);
    }
    return figure;
}

void BM_WholeApplicationIdle(benchmark::State &state) {
    if (!needDesktop(state)) {
        return;
    }
    // A panel's watcher, so the item is registered as on a desktop with a tray.
    dz::test::TestStatusNotifierWatcher watcher;
    if (!watcher.start()) {
        state.SkipWithError("the watcher could not take its name on the session bus");
        return;
    }
    for (auto _ : state) {
        std::vector<double> figures;
        for (int i = 0; i < kChildren; ++i) {
            QString problem;
            const auto rss = wholeApplicationIdle(watcher, problem);
            if (!rss) {
                state.SkipWithError(qPrintable(problem));
                return;
            }
            figures.push_back(*rss);
        }
        state.SetIterationTime(0.001);
        state.counters["rss_mb"] = median(figures);
        state.counters["rss_goal_mb"] = 120;
        state.counters["status_item_goal_mb"] = 90;
    }
    setLoadLabel(state, u"medians of %1 runs"_s.arg(kChildren));
}
BENCHMARK(BM_WholeApplicationIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && QByteArrayView(argv[1]) == kChildFlag) {
        if (!dz::bench::useDesktop()) {
            return 1;
        }
        return runChild(argc, argv, QByteArray(argv[2]));
    }
    if (dz::bench::useDesktop()) {
        qputenv("DZ_BENCH_HAS_DESKTOP", "1");
    }
    // The parent's own windows (none are shown) need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    quietLog();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
