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

#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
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

// _NET_ACTIVE_WINDOW of the root, as the window manager keeps it.
inline quintptr activeWindow() {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char *name = "_NET_ACTIVE_WINDOW";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    quintptr window = 0;
    if (atom) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                                   nullptr),
            &std::free);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            window = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
        }
    }
    xcb_disconnect(connection);
    return window;
}

} // namespace dz::test
