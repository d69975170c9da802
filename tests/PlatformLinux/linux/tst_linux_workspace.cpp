// test-needs: desktop
// The real desktop's workspace on the headless desktop: the user session, its lock requests and
// power-off as a stand-in for logind speaks them on the fixture's bus (followed through signals,
// never waited for), the frontmost application from the active X11 window named by its bundle
// identifier, a process brought to the front on request, and the Accessibility trust that follows the bus launcher's IsEnabled.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Platform/Linux/LogindUserSession.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11Session.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

using namespace dz;
using namespace Qt::StringLiterals;
using Notification = Workspace::Notification;

namespace {

// logind escapes a leading digit in an object path by its hexadecimal code. The character "2" is
// 0x32, so session "2" ends in "_32".
const QString kSessionPath = u"/org/freedesktop/login1/session/_32"_s;
const QString kProperties = u"org.freedesktop.DBus.Properties"_s;

using dz::test::settleUntil;

// logind as far as the workspace speaks with it: the manager names session "2", the session
// answers "Active" and sends what the test asks it to. On a connection of its own, so its
// signals travel over the bus like logind's.
class FakeLogind final : public QDBusVirtualObject {
public:
    // Lives on the test's own thread, so it can answer only while that thread runs its event loop.
    // SubPath routes calls for paths below the manager's to this object too, which lets one object
    // play both the manager and the session.
    FakeLogind() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-logind"_s)) {
        QVERIFY(m_bus.isConnected());
        QVERIFY(m_bus.registerService(LogindUserSession::serviceName));
        QVERIFY(m_bus.registerVirtualObject(LogindUserSession::managerPath, this, QDBusConnection::SubPath));
    }
    // Gives up the paths, the service name and the named connection, so that the next test can
    // create a FakeLogind under the same names.
    ~FakeLogind() override {
        m_bus.unregisterObject(LogindUserSession::managerPath, QDBusConnection::UnregisterTree);
        m_bus.unregisterService(LogindUserSession::serviceName);
        QDBusConnection::disconnectFromBus(u"fake-logind"_s);
    }

    QString introspect(const QString &) const override { return {}; }
    // Records each call before deciding on it, so even calls left without an answer show up in
    // `calls`. Any session id but "2", and any property but "Active", gets an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        calls.append(message.member());
        if (holdReplies) {
            message.setDelayedReply(true); // never answered
            return true;
        }
        if (message.member() == u"GetSession" && message.arguments().value(0).toString() == u"2") {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
        } else if (message.member() == u"Get" && message.path() == kSessionPath &&
                   message.arguments().value(1).toString() == u"Active") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(active))));
        } else {
            connection.send(message.createErrorReply(u"org.freedesktop.login1.NoSuchSession"_s, u"no"_s));
        }
        return true;
    }

    // The standard signal carries the interface, the changed values and the names of invalidated
    // properties. The interface is a parameter so that a test can send a change that does not
    // concern the session.
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated = {}) {
        QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, kProperties, u"PropertiesChanged"_s);
        signal << interface << changed << invalidated;
        m_bus.send(signal);
    }
    void sessionSignal(const QString &name) {
        m_bus.send(QDBusMessage::createSignal(kSessionPath, LogindUserSession::sessionInterface, name));
    }
    // logind sends this signal with `true` when a shutdown begins and with `false` when it is over
    // or called off.
    void prepareForShutdown(bool starting) {
        QDBusMessage signal = QDBusMessage::createSignal(LogindUserSession::managerPath,
                                                         LogindUserSession::managerInterface, u"PrepareForShutdown"_s);
        signal << starting;
        m_bus.send(signal);
    }

    // The answer to the first read of "Active". Later changes do not go through it; a test sends
    // them with propertiesChanged().
    bool active = false;
    bool holdReplies = false;
    QStringList calls;

private:
    QDBusConnection m_bus;
};

// Waits up to 3 seconds for the launcher's reply and does not look at it. Callers watch for the
// effect on the backend instead.
void setAccessibilityEnabled(bool enabled) {
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, kProperties, u"Set"_s);
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(enabled));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}

} // namespace

// Each test builds its own workspace and passes nullptr for the parts it does without, so the
// session, the X11 side and the accessibility switch are tried separately.
class LinuxWorkspaceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Collects notifications as words in the order they arrive. Signals of one sender keep their
    // order on the bus, so the final comparison checks the order as well as the set.
    void theUserSessionFollowsLogindsSignals() {
        FakeLogind logind;
        auto session = std::make_shared<LogindUserSession>(QDBusConnection::sessionBus(), u"2"_s);
        LinuxWorkspace workspace(nullptr, nullptr, session);
        QStringList heard;
        const std::pair<Notification, QString> names[] = {
            {Notification::sessionDidResignActive, u"resign"_s}, {Notification::sessionDidBecomeActive, u"become"_s},
            {Notification::screenLocked, u"lock"_s},            {Notification::screenUnlocked, u"unlock"_s},
            {Notification::willPowerOff, u"power off"_s}};
        for (const auto &[notification, name] : names) {
            // The name is copied into the lambda because the handler outlives this round of the
            // loop, while `heard` lives as long as the test.
            workspace.addObserver(notification, [&heard, name = name] { heard.append(name); });
        }
        QVERIFY(workspace.isUserSessionActive()); // until logind answers
        QSignalSpy ready(session.get(), &LogindUserSession::ready);
        QVERIFY(ready.wait(5000));
        QCOMPARE(session->sessionPath(), kSessionPath);
        QVERIFY(!workspace.isUserSessionActive()); // the first read: another user is in front
        // The workspace assumed an active session until now, so learning "Active" = false is a
        // change and is announced as one.
        QCOMPARE(heard, QStringList{u"resign"_s});

        logind.propertiesChanged(LogindUserSession::sessionInterface, {{u"Active"_s, true}});
        QVERIFY(settleUntil([&] { return workspace.isUserSessionActive(); }));
        // None of the next three signals may add a word: a foreign interface, an integer where a
        // boolean belongs, and a value that is already known. If the first or second were
        // believed, "resign" would appear and the session would end up inactive.
        logind.propertiesChanged(u"org.example.Other"_s, {{u"Active"_s, false}}); // another interface
        logind.propertiesChanged(LogindUserSession::sessionInterface, {{u"Active"_s, 0}}); // not logind's type
        logind.propertiesChanged(LogindUserSession::sessionInterface, {{u"Active"_s, true}}); // no change
        logind.sessionSignal(u"Lock"_s);
        logind.sessionSignal(u"Unlock"_s);
        logind.prepareForShutdown(false); // a cancelled shutdown
        logind.prepareForShutdown(true);
        QVERIFY(settleUntil([&] { return heard.size() == 5; }));
        // Reaching five words does not show that no sixth is on its way, so a little more time
        // passes before the exact comparison.
        dz::test::settleDesktop(100);
        QCOMPARE(heard, (QStringList{u"resign"_s, u"become"_s, u"lock"_s, u"unlock"_s, u"power off"_s}));
        QVERIFY(workspace.isUserSessionActive());
    }

    // The fake shares this thread, so a blocking call in the constructor could not be answered and
    // would sit out its whole time-out. The elapsed time therefore shows whether the lookup was
    // asynchronous.
    void logindIsNeverWaitedFor() {
        FakeLogind logind;
        logind.holdReplies = true;
        QElapsedTimer timer;
        timer.start();
        LogindUserSession session(QDBusConnection::sessionBus(), u"2"_s);
        QVERIFY(session.isActive());
        QVERIFY(timer.elapsed() < 1000); // a blocking lookup would wait for its time-out
        // The question really was asked; with no answer to it, the session goes on counting as
        // active and has no path.
        QVERIFY(settleUntil([&] { return logind.calls.contains(u"GetSession"_s); }));
        QVERIFY(session.isActive());
        QVERIFY(session.sessionPath().isEmpty());
    }

    // ready() has to come even when logind knows no such session, since callers may be waiting for
    // it. The state assumed at the start then simply stays.
    void noSessionForThisProcessCountsAsActive() {
        FakeLogind logind;
        LogindUserSession session(QDBusConnection::sessionBus(), u"9"_s); // the stand-in knows only "2"
        QSignalSpy ready(&session, &LogindUserSession::ready);
        QVERIFY(ready.wait(5000));
        QVERIFY(session.isActive());
        QVERIFY(session.sessionPath().isEmpty());
        logind.prepareForShutdown(true); // the manager's signal is followed all the same
        // The spy may be made after the signal was sent: delivery goes through this thread's event
        // loop, which does not run before wait().
        QSignalSpy shutdown(&session, &LogindUserSession::shutdownPreparing);
        QVERIFY(shutdown.wait(5000));
    }

    // Follows the active window from the X11 session through to the announced application, first
    // with a window of another process and then with one of this process.
    void theFrontmostApplicationIsTheActiveWindowsProcess() {
        const auto x11 = X11Session::connect();
        QVERIFY(x11);
        auto applications = std::make_shared<LinuxRunningApplications>(X11Desktop::connect());
        LinuxWorkspace workspace(x11, applications, nullptr);
        QList<std::optional<RunningApplication>> announced;
        workspace.addObserver(Notification::applicationActivated,
                              [&](const Workspace::UserInfo &info) { announced.append(info.application); });

        dz::test::TestWindow qt(dz::test::TestWindow::Toolkit::qt);
        const auto pid = qt.show(u"entry"_s, u"a"_s);
        QVERIFY(pid);
        // Another window may be announced first, so this waits for the right process id and not
        // merely for any announcement.
        QVERIFY(settleUntil([&] { return !announced.isEmpty() && announced.last() &&
                                         announced.last()->processIdentifier == *pid; }));
        const RunningApplication front = *announced.last();
        // The announcement and a direct question must describe the same application in every
        // field, not just by process id.
        QCOMPARE(workspace.frontmostApplication(), std::optional(front));
        QVERIFY(front.bundleIdentifier);
        QCOMPARE(front.bundleIdentifier, applications->bundleIdentifier(*pid));
        QVERIFY(front.localizedName && !front.localizedName->isEmpty()); // the window's class
        QCOMPARE(front.activationPolicy, RunningApplication::ActivationPolicy::regular);
        QVERIFY(!workspace.isOwnApplicationActive()); // no GUI application here
        QVERIFY(workspace.isUserSessionActive());      // without logind

        // A window of this very process in front: this application is active, GUI or not.
        std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(xcb_connect(nullptr, nullptr),
                                                                          &xcb_disconnect);
        QVERIFY(!xcb_connection_has_error(own.get()));
        const auto internAtom = [&](const char *name) {
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
                xcb_intern_atom_reply(own.get(), xcb_intern_atom(own.get(), 0, std::uint16_t(std::strlen(name)), name),
                                      nullptr),
                &std::free);
            return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        };
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(own.get())).data->root;
        const xcb_window_t window = xcb_generate_id(own.get());
        xcb_create_window(own.get(), XCB_COPY_FROM_PARENT, window, root, 40, 40, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::uint32_t ownPid = std::uint32_t(QCoreApplication::applicationPid());
        // The process id is what ties the window to this program, so it is set before mapping and
        // before the request to activate it.
        xcb_change_property(own.get(), XCB_PROP_MODE_REPLACE, window, internAtom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &ownPid);
        xcb_map_window(own.get(), window);
        xcb_client_message_event_t activate{};
        activate.response_type = XCB_CLIENT_MESSAGE;
        activate.format = 32;
        activate.window = window;
        activate.type = internAtom("_NET_ACTIVE_WINDOW");
        // Source indication 2 stands for a tool acting for the user. The timestamp behind it stays
        // 0, which X11 reads as the current time.
        activate.data.data32[0] = 2;
        xcb_send_event(own.get(), 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&activate));
        // Sends the queued requests without waiting for a reply; the polling below gives the
        // window manager its time.
        xcb_flush(own.get());
        QVERIFY(settleUntil([&] { return workspace.isOwnApplicationActive(); }));
        xcb_destroy_window(own.get(), window);
        xcb_flush(own.get());
    }

    // Shows two windows and brings each to the front in turn. The workspace has no application
    // list here, so the front application is checked by process id alone.
    void aProcessIsBroughtToTheFrontOnRequest() {
        const auto x11 = X11Session::connect();
        QVERIFY(x11);
        LinuxWorkspace workspace(x11, nullptr, nullptr);
        // Polls, because the window manager changes the active window some time after it was asked
        // to.
        const auto frontIs = [&](std::int32_t pid) {
            return settleUntil([&] {
                const auto front = workspace.frontmostApplication();
                return front && front->processIdentifier == pid;
            });
        };
        dz::test::TestWindow gtk(dz::test::TestWindow::Toolkit::gtk);
        const auto gtkPid = gtk.show(u"entry"_s, u"a"_s);
        QVERIFY(gtkPid);
        QVERIFY(frontIs(*gtkPid));
        dz::test::TestWindow qt(dz::test::TestWindow::Toolkit::qt);
        const auto qtPid = qt.show(u"entry"_s, u"b"_s);
        QVERIFY(qtPid);
        QVERIFY(frontIs(*qtPid));

        QVERIFY(workspace.activateApplication(*gtkPid));
        QVERIFY(frontIs(*gtkPid));
        QVERIFY(workspace.activateApplication(*qtPid));
        QVERIFY(frontIs(*qtPid));

        // No window of the process: nothing is asked and nothing moves.
        for (const qint64 unknown : {qint64(QCoreApplication::applicationPid()), qint64(0), qint64(-1),
                                     qint64(std::numeric_limits<std::int32_t>::max()), qint64(1) << 32 | *gtkPid}) {
            // The first value is a live process without a window. The last has bit 32 set above
            // the GTK window's id: with id 1234 it is 4294968530, which cut down to 32 bits would
            // be 1234 again and would bring the wrong window forward.
            QVERIFY2(!workspace.activateApplication(unknown), QByteArray::number(unknown));
        }
        // Gives a wrongly sent request time to take effect before checking that the Qt window is
        // still in front.
        dz::test::settleDesktop(200);
        QCOMPARE(workspace.frontmostApplication()->processIdentifier, *qtPid);
        // Without an X11 session there is nothing to ask, so even a process that has a window is
        // refused.
        QVERIFY(!LinuxWorkspace(nullptr, nullptr, nullptr).activateApplication(*gtkPid));
    }

    void trustFollowsTheAccessibilitySwitch() {
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        QVERIFY(ax->isProcessTrusted());
        // The desktop is shared by the tests that follow: the switch goes back on whatever happens.
        const auto restore = qScopeGuard([] { setAccessibilityEnabled(true); });
        setAccessibilityEnabled(false);
        // The loss of trust is awaited before the switch goes back on. Otherwise the last check
        // could pass on the old value without any change having been noticed.
        QVERIFY(settleUntil([&] { return !ax->isProcessTrusted(); }));
        setAccessibilityEnabled(true);
        QVERIFY(settleUntil([&] { return ax->isProcessTrusted(); }));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // A QCoreApplication and not a GUI one: theFrontmostApplicationIsTheActiveWindowsProcess()
    // counts on this program having no window or active state of its own until it makes one.
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        // A missing desktop fails the run here instead of skipping it, so it cannot be taken for a
        // pass.
        return 1;
    }
    LinuxWorkspaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linux_workspace.moc"
