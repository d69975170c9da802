// test-needs: desktop
// The rest of the keyboard layer on the real desktop: the input method's state from a stand-in
// Fcitx 5 or IBus on the private session bus, the accessibility switch broadcast as
// "com.apple.accessibility.api", and the global key-down monitor hearing XTest keys typed into
// another application's window.
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/A11yStatusNotificationCenter.h"
#include "Platform/Linux/LinuxInputMethodState.h"
#include "Platform/Linux/X11KeyMonitors.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

// Lets the optional be a test column, so that rows can tell no engine at all from an engine with
// an empty name.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A stand-in input method on the session bus for as long as it lives.
class FakeInputMethod {
public:
    FakeInputMethod(const QString &kind, const QString &engine) {
        // The script's error output goes straight to the test's own, while its standard output
        // stays readable here for the "ready" line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"/usr/bin/python3"_s, {qEnvironmentVariable("DZ_FAKE_INPUT_METHOD"), kind, engine});
        QElapsedTimer timer;
        timer.start();
        // The state check ends the wait early when the script could not start or has died, instead
        // of using up the 10 s.
        while (!m_process.canReadLine() && timer.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
        }
        // trimmed() drops the line end. After a timeout or an early exit there is no such line and
        // the result is false.
        m_ready = m_process.readLine().trimmed() == "ready";
    }
    // Closing the script's standard input comes first and gives it 3 s to end by itself; only then
    // is it killed. The destructor waits for the end because the next test row begins by checking
    // that no input method is running.
    ~FakeInputMethod() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    [[nodiscard]] bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = false;
};

// Sets the IsEnabled property through the standard Properties interface and blocks for the answer.
// An error reply or a failed call gives false.
bool setAccessibilityEnabled(bool enabled) {
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    // Set takes its value as a variant, hence the QDBusVariant; a bare bool would be sent with
    // type b and not match the method's signature.
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

} // namespace

class LinuxKeyServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void engines_data() {
        QTest::addColumn<std::optional<QString>>("engine");
        QTest::addColumn<bool>("composing");
        QTest::addRow("no input method") << std::optional<QString>() << false;
        // The optional holds a value here, an empty string, and that must count as not composing
        // just like no value.
        QTest::addRow("empty name") << std::optional<QString>(QString()) << false;
        QTest::addRow("Fcitx 5 keyboard layout") << std::optional(u"keyboard-us"_s) << false;
        QTest::addRow("IBus keyboard layout") << std::optional(u"xkb:de::ger"_s) << false;
        QTest::addRow("Fcitx 5 Mozc") << std::optional(u"mozc"_s) << true;
        QTest::addRow("IBus Anthy") << std::optional(u"anthy"_s) << true;
        // Contains "keyboard-us" but does not start with it, so a search anywhere in the name
        // would wrongly take this engine for a plain layout.
        QTest::addRow("a name that only contains the keyboard prefix") << std::optional(u"pinyin-keyboard-us"_s) << true;
    }
    void engines() {
        QFETCH(std::optional<QString>, engine);
        QFETCH(bool, composing);
        QCOMPARE(inputmethod::isComposingEngine(engine), composing);
    }

    void ibusAddressFile() {
        // The value itself contains equals signs and a comma, so it has to run from the first
        // equals sign to the end of the line. The comment before it and the process number after
        // it are passed over.
        QCOMPARE(inputmethod::ibusAddressFromFile("# comment\nIBUS_ADDRESS=unix:abstract=/tmp/x,guid=1\nIBUS_DAEMON_PID=9\n"),
                 std::optional(u"unix:abstract=/tmp/x,guid=1"_s));
        QCOMPARE(inputmethod::ibusAddressFromFile("IBUS_DAEMON_PID=9\n"), std::optional<QString>());
        // A key with nothing after it gives no address, not an empty one.
        QCOMPARE(inputmethod::ibusAddressFromFile("IBUS_ADDRESS=\n"), std::optional<QString>());
    }

    void composingFollowsTheRunningInputMethod_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("composing");
        QTest::addRow("Fcitx 5 in a kana mode") << u"fcitx"_s << u"mozc"_s << true;
        QTest::addRow("Fcitx 5 on a layout") << u"fcitx"_s << u"keyboard-us"_s << false;
        QTest::addRow("IBus with Anthy") << u"ibus"_s << u"anthy"_s << true;
        QTest::addRow("IBus on a layout") << u"ibus"_s << u"xkb:us::eng"_s << false;
    }
    void composingFollowsTheRunningInputMethod() {
        QFETCH(QString, kind);
        QFETCH(QString, engine);
        QFETCH(bool, composing);
        LinuxInputMethodState state(QDBusConnection::sessionBus());
        QVERIFY(!state.isComposingInputSource()); // none running
        // IBus has a bus of its own; the stand-in lives on the session bus, named by IBUS_ADDRESS.
        qputenv("IBUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        FakeInputMethod fake(kind, engine);
        QVERIFY(fake.isReady());
        QCOMPARE(state.isComposingInputSource(), composing);
        // The variable belongs to the whole process, so it is taken back before the next row
        // checks that nothing is running.
        qunsetenv("IBUS_ADDRESS");
    }

    void theAccessibilitySwitchIsBroadcast() {
        A11yStatusNotificationCenter center(QDBusConnection::sessionBus());
        int heard = 0;
        int otherName = 0;
        center.addObserver(QString(DistributedNotificationCenter::accessibilityAPI), [&] { ++heard; });
        center.addObserver(u"com.apple.screenIsLocked"_s, [&] { ++otherName; });
        // Adds 100 and not 1, so that a call to this removed observer could not be mistaken for
        // one of the two expected notifications: the count would go past 2 at once.
        const auto removed = center.addObserver(QString(DistributedNotificationCenter::accessibilityAPI), [&] { heard += 100; });
        center.removeObserver(removed);
        QVERIFY(setAccessibilityEnabled(false));
        // Waits for the first notification before switching again, so the two changes are heard
        // one by one. The result is checked only after the switch is back on, because a failing
        // QVERIFY leaves the function and would leave accessibility off.
        const bool off = waitUntil([&] { return heard >= 1; });
        QVERIFY(setAccessibilityEnabled(true));
        QVERIFY(off);
        QVERIFY(waitUntil([&] { return heard >= 2; }));
        // The wait above accepts 2 or more; this also rejects a notification delivered twice by
        // then.
        QCOMPARE(heard, 2);
        QCOMPARE(otherName, 0);
    }

    // Types into a window of another toolkit and expects the monitor to report the key, then
    // removes the monitor and expects silence although the window still gets its keys.
    void theGlobalMonitorHearsOtherApplicationsKeys() {
        auto monitors = X11KeyMonitors::connect();
        QVERIFY(monitors);
        TestWindow gtk(TestWindow::Toolkit::gtk);
        QVERIFY(gtk.show(u"view"_s, QString()));
        settleDesktop(300);
        QList<KeyTapEvent> heard;
        const auto token = monitors->addGlobalKeyDownMonitor([&](const KeyTapEvent &event) { heard.append(event); });
        // The token is needed later to remove the monitor, so there must be one.
        QVERIFY(token);
        QVERIFY(!monitors->addLocalKeyDownMonitor([](const KeyTapEvent &) { return true; })); // no GUI here
        XTestUser user;
        user.chord({xkey::control, xkey::alt}, xkey::p);
        // Looks for the P key by its code instead of taking the first event, since the modifiers
        // pressed before it may be reported too.
        QVERIFY(waitUntil([&] {
            return std::any_of(heard.begin(), heard.end(), [](const KeyTapEvent &event) { return event.keyCode == 35; });
        }));
        const KeyTapEvent p = *std::find_if(heard.begin(), heard.end(), [](const KeyTapEvent &event) { return event.keyCode == 35; });
        // Control arrives as the command flag and Alt as the option flag. The comparison is exact,
        // so no further flag may be set.
        QCOMPARE(p.flags, std::uint64_t(KeyEventFlags::command | KeyEventFlags::option));
        // It only listens: the window had the key as well (GTK's text view ignores Ctrl+Alt+P).
        monitors->removeMonitor(*token);
        // Empties the list after the monitor is removed, so that whatever is in it at the end was
        // heard too late.
        heard.clear();
        user.tap(xkey::a);
        // The letter showing up in the window proves the key was delivered. Without this wait an
        // empty list could just mean that the key had not arrived yet.
        QVERIFY(waitUntil([&] { return gtk.value() == u"a"_s; }));
        // Leaves time for a late event to reach the list before it is checked.
        settleDesktop(100);
        QVERIFY(heard.isEmpty());
    }
};

// Only a QCoreApplication is created, which is why the local key monitor is expected to be refused
// above. A missing desktop ends the program with 1, so the run fails and does not pass with
// nothing tested.
int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    LinuxKeyServicesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linux_key_services.moc"
