// test-needs: desktop
// The hotkey manager on the real desktop: X11 grabs for the tap, AT-SPI for the permission and
// the focus probe, XTest as the user's keyboard, a GTK and a Qt window as the applications. A
// guarded Return reaches the GTK field only when the review card types it again, exactly once,
// and never another application the user moved to; Ctrl+Alt+P pauses and types nothing; a
// stroke another client grabbed first is reported unarmed; a composing input method lets the
// send key through.
#include "Core/Hotkeys/HotkeyManager.h"
#include "Core/Hotkeys/SendGuardFocusProbe.h"
#include "Platform/Linux/A11yStatusNotificationCenter.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/AtspiFocusedElementProbe.h"
#include "Platform/Linux/LinuxInputMethodState.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11KeyMonitors.h"
#include "Platform/Linux/X11KeyTap.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"
#include "support/core/KeyCommands.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"

#include <QDBusConnection>
#include <QProcess>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Everything one test needs, built anew in each so that routing, performed commands and log start
// empty. The manager's callbacks hold this object's address, so a fixture must stay where it was
// made.
struct Fixture {
    SystemClock clock;
    std::shared_ptr<X11Desktop> x11 = X11Desktop::connect();
    std::shared_ptr<AtspiAccessibility> ax = AtspiAccessibility::create(x11);
    // The permission is asked again at each call, not read once. The lambda holds its own share of
    // the accessibility object.
    std::shared_ptr<X11KeyTapPort> keyTap = X11KeyTapPort::connect([ax = ax] { return ax->isProcessTrusted(); });
    std::shared_ptr<X11KeyMonitors> monitors = X11KeyMonitors::connect();
    AtspiFocusedElementProbe probe{ax};
    A11yStatusNotificationCenter notifications{QDBusConnection::sessionBus()};
    std::shared_ptr<XkbKeyboardLayout> layout = XkbKeyboardLayout::connect();
    UnsupportedWorkspace workspace;
    LogRecorder recorder{clock};
    TestWindow gtk{TestWindow::Toolkit::gtk};
    XTestUser user;
    // The manager gets a copy of this through its context callback whenever it asks, so the tests
    // can fill it in after open().
    KeyRoutingContext routing;
    QList<KeyCommand> performed;
    std::unique_ptr<HotkeyManager> manager;
    AXElement field;
    std::int32_t pid = 0;

    // Gives false as soon as a piece of the desktop is missing. The manager is built here but not
    // started, which leaves the tests time to set the routing and the focus answer first.
    bool open(const QString &text) {
        if (!x11 || !keyTap || !monitors || !layout || !user.isConnected() || !ax->isProcessTrusted()) {
            return false;
        }
        const auto shown = gtk.show(u"view"_s, text);
        if (!shown) {
            return false;
        }
        pid = *shown;
        // The outcome is not checked here: if no focus came, the field stays empty and the last
        // line of this method returns false.
        waitUntil([&] { return focusedField(); });
        manager = std::make_unique<HotkeyManager>(
            HotkeyManager::Dependencies{clock, *keyTap, *monitors, *ax, probe, notifications, *layout, workspace});
        manager->diagnosticLog = recorder.log;
        manager->context = [this] { return routing; };
        manager->perform = [this](const KeyCommand &command) { performed.append(command); };
        manager->sendGuardTarget = [this] { return std::optional(HotkeyManager::SendGuardTarget{field, pid}); };
        // The field counts as focused once its focus event arrived.
        return !field.isEmpty() && waitUntil([&] { return probe.isFocused(field, pid); });
    }
    // One look, without waiting; open() repeats it. The field is changed only when an element was
    // found.
    bool focusedField() {
        const auto focused = ax->copyAttributeValue(ax->createApplication(pid), u"AXFocusedUIElement"_s);
        if (focused && focused->elementValue()) {
            field = *focused->elementValue();
            return true;
        }
        return false;
    }
    // The 2 is the issue count that comes back in the guardSend command. The stroke has no
    // modifiers, like the Return the tests press.
    void guardReturn() { routing.sendGuard = SendGuardPolicy::Input{true, KeyStroke{36, {}}, 2, true, true}; }
    // Succeeds at the first moment the text matches. It cannot show that nothing more follows, so
    // tests that need this settle and compare again.
    bool shows(const QString &text) {
        return waitUntil([&] { return gtk.value() == text; });
    }
};

} // namespace

class HotkeysDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The probe is asked while the key is grabbed, when GTK reports its field unfocused.
    void aHeldReturnArrivesOnlyWhenTypedAgain() {
        Fixture f;
        QVERIFY(f.open(u"ab"_s));
        f.manager->sendGuardFocus = [&] {
            return std::optional(SendGuardPolicy::Focus{SendGuardFocusProbe::isFocused(f.probe, f.field, f.pid), false, false});
        };
        f.guardReturn();
        // Started after the guard and the focus answer are in place, so the first key press
        // already meets both.
        f.manager->start();
        QVERIFY(f.manager->isTapActive());
        f.user.tap(xkey::returnKey);
        QVERIFY(waitUntil([&] { return !f.performed.isEmpty(); }));
        QCOMPARE(descriptions(f.performed), QStringList{u"guardSend(issueCount: 2)"_s});
        // Something that must not happen cannot be waited for, so the desktop gets time to deliver
        // a stray Return before the text is compared.
        settleDesktop(300);
        QCOMPARE(f.gtk.value(), u"ab"_s);
        f.manager->postHeldSendKey();
        QVERIFY(f.shows(u"ab\n"_s));
        // The line break has arrived by now; this pause gives a second one the time to show, which
        // would make the text end in two breaks.
        settleDesktop(500);
        QCOMPARE(f.gtk.value(), u"ab\n"_s);
        QCOMPARE(f.recorder.named(u"held_key.posted"_s).size(), 1);
        QCOMPARE(f.performed.size(), 1); // the replay was not held a second time
        f.manager->stop();
    }

    void aHeldReturnNeverReachesTheApplicationTheUserMovedTo() {
        Fixture f;
        QVERIFY(f.open(u"ab"_s));
        f.guardReturn();
        f.manager->start();
        f.user.tap(xkey::returnKey);
        QVERIFY(waitUntil([&] { return !f.performed.isEmpty(); }));
        TestWindow qt(TestWindow::Toolkit::qt);
        QVERIFY(qt.show(u"view"_s, u"terminal"_s));
        // Replaying before the focus has really moved would find the GTK field still focused and
        // test nothing. The window being shown is not enough.
        QVERIFY(waitUntil([&] { return f.probe.inputFocusProcess() == qt.pid(); }));
        f.manager->postHeldSendKey();
        settleDesktop(500);
        QCOMPARE(qt.value(), u"terminal"_s);
        QCOMPARE(f.gtk.value(), u"ab"_s);
        const auto discarded = f.recorder.named(u"held_key.discarded"_s);
        QCOMPARE(discarded.size(), 1);
        // The reason matters: the key was dropped because of the focus, not for some other cause
        // that would leave both texts unchanged as well.
        QCOMPARE(discarded.first().metadata.value(u"reason"_s), u"fieldNotFocused"_s);
    }

    void ctrlAltPPausesAndTypesNothing() {
        Fixture f;
        QVERIFY(f.open(QString()));
        f.routing.isActiveInField = true;
        f.manager->start();
        f.user.chord({xkey::control, xkey::alt}, xkey::p);
        // The plain x is a marker. Keys arrive in order, so anything the chord had typed would
        // stand before it, and the field would never show exactly "x".
        f.user.tap(xkey::x);
        QVERIFY(f.shows(u"x"_s));
        QVERIFY(waitUntil([&] { return !f.performed.isEmpty(); }));
        QCOMPARE(descriptions(f.performed), QStringList{u"togglePause"_s});
    }

    void aStrokeGrabbedFirstIsReportedUnarmed() {
        // With no display name given, xcb takes the one from the environment, so this second
        // client is on the same server as the manager's tap.
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
        // X refuses a grab that another client already holds, so this one must come before the
        // manager starts. The check waits for the server's answer, which puts the grab in force by
        // the next line. It returns null or an allocated error, and free accepts both.
        std::free(xcb_request_check(other, xcb_grab_key_checked(other, 0, screen->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                                xkey::r, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        Fixture f;
        // Kept instead of checked at once: a failed QVERIFY would return before the other client
        // disconnects, leaving its grab on the display.
        const bool opened = f.open(QString());
        f.routing.isActiveInField = true;
        if (opened) {
            f.manager->start();
            f.manager->contextChanged();
            settleDesktop(100);
        }
        xcb_disconnect(other);
        QVERIFY(opened);
        const auto unarmed = f.recorder.named(u"tap.stroke_unarmed"_s);
        QCOMPARE(unarmed.size(), 1);
        QCOMPARE(unarmed.first().metadata.value(u"keyCode"_s), u"15"_s);
        QCOMPARE(unarmed.first().metadata.value(u"modifiers"_s), u"6"_s);
        // One refused stroke does not cost the others: this one is still armed.
        QVERIFY(f.manager->armedStrokes().contains(KeyStroke{47, ShortcutKeys::optionCommand}));
    }

    void theFocusProbeFollowsTheFocus() {
        Fixture f;
        QVERIFY(f.open(u"ab"_s));
        QVERIFY(waitUntil([&] { return SendGuardFocusProbe::isFocused(f.probe, f.field, f.pid); }));
        // The element is the same and only the process differs, so the probe has to match both.
        QVERIFY(!SendGuardFocusProbe::isFocused(f.probe, f.field, f.pid + 1));
        QVERIFY(f.gtk.show(u"entry"_s, u"subject"_s));
        // The focus moves to another field of the same test application here, so the element
        // decides.
        QVERIFY(waitUntil([&] { return !SendGuardFocusProbe::isFocused(f.probe, f.field, f.pid); }));
    }

    void aComposingInputMethodLetsTheSendKeyThrough() {
        Fixture f;
        QVERIFY(f.open(u"ab"_s));
        QProcess fcitx;
        fcitx.start(u"/usr/bin/python3"_s, {qEnvironmentVariable("DZ_FAKE_INPUT_METHOD"), u"fcitx"_s, u"mozc"_s});
        // The helper prints its line once it is up. Asking for the input method's state before
        // that could find no input method at all.
        QVERIFY(fcitx.waitForReadyRead(10000));
        QCOMPARE(fcitx.readLine().trimmed(), QByteArray("ready"));
        LinuxInputMethodState inputMethod(QDBusConnection::sessionBus());
        // The same answer as in the held Return test, but with the composing flag taken from the
        // helper's state instead of a fixed false.
        f.manager->sendGuardFocus = [&] {
            return std::optional(SendGuardPolicy::Focus{SendGuardFocusProbe::isFocused(f.probe, f.field, f.pid),
                                                        SendGuardFocusProbe::isComposingInputSource(inputMethod), false});
        };
        f.guardReturn();
        f.manager->start();
        f.user.tap(xkey::returnKey);
        // The guard is set up just as in the tests where Return is held, yet the break arrives
        // without a replay.
        QVERIFY(f.shows(u"ab\n"_s));
        fcitx.closeWriteChannel();
        fcitx.waitForFinished(3000);
        // No command at all: the key was let through, not held and then released.
        QVERIFY(f.performed.isEmpty());
        const auto passed = f.recorder.named(u"send.passed"_s);
        QCOMPARE(passed.size(), 1);
        QCOMPARE(passed.first().metadata.value(u"reason"_s), u"composing"_s);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // An application without a GUI is enough, as the windows belong to other processes.
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    // Returning 1 makes a missing desktop a failed run, not one that silently passes.
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    HotkeysDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeys_desktop.moc"
