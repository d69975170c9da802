// The application's shell as the status item's desktop tests run it: the simulated platform but
// for the real StatusNotifierItem on the session bus, the X11 screen geometry and activation, and
// the runtime with its windows, so a panel (the test's own or a real one) talks to it as to
// another process.
#pragma once

#include "App/AppRuntime.h"
#include "App/AppShell.h"
#include "App/OrderlyQuit.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Linux/StatusNotifierItem.h"
#include "Platform/Linux/X11ApplicationActivation.h"
#include "Platform/Linux/X11ScreenGeometry.h"
#include "support/app/OfflineRuntime.h"
#include "support/desktop/ActiveWindow.h"

#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <memory>

namespace dz::test {

using namespace Qt::StringLiterals;

struct StatusItemShell {
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::shared_ptr<StatusNotifierItem> item = std::make_shared<StatusNotifierItem>(QDBusConnection::sessionBus());
    std::unique_ptr<ZuvEnvironment> zuv;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<OrderlyQuit> quit;
    std::unique_ptr<AppShell> shell;

    StatusItemShell() {
        platform.statusItem = item;
        platform.screenGeometry = std::make_shared<X11ScreenGeometry>();
        platform.applicationActivation = std::make_shared<X11ApplicationActivation>();
        zuv = std::make_unique<ZuvEnvironment>(platform.appearance.get(), clock);
        engine = std::make_unique<QQmlEngine>();
        setUpZuvEngine(*engine, zuv.get());
        setUpCommonEngine(*engine, platform.applicationIcons);
        AppRuntime::Options options = offlineRuntimeOptions(clock, platform, folder.path());
        options.qmlEngine = engine.get();
        options.showsWindows = true;
        runtime = std::make_unique<AppRuntime>(std::move(options));
        quit = std::make_unique<OrderlyQuit>(*runtime, [] {});
        shell = std::make_unique<AppShell>(*runtime, *quit, *engine);
    }
    ~StatusItemShell() {
        shell.reset();
        QCoro::waitFor(runtime->stop());
    }
};

} // namespace dz::test
