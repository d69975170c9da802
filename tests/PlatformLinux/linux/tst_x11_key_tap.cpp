// test-needs: desktop
// The X11 key tap against a GTK window on the headless desktop, with XTest as the user's
// keyboard: only armed strokes reach the handler; a passed key reaches the window in its place
// among the keys typed around it; a held key and its release never do; a held key's repeats
// come back as repeats; the system's own replay passes without the handler; a main thread that
// does not answer makes the tap pass the key itself after its time-out; a stroke another client
// holds stays unarmed.
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11KeyTables.h"
#include "Platform/Linux/X11KeyTap.h"
#include "support/TestMain.h"
#include "support/contracts/KeyTapContract.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>
#include <thread>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kMarker = 0x445A4B455953;
const std::uint64_t kCommandOption = KeyEventFlags::command | KeyEventFlags::option;
const std::uint64_t kControlOption = KeyEventFlags::control | KeyEventFlags::option;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Fixture {
    bool trusted = true;
    std::shared_ptr<X11KeyTapPort> port = X11KeyTapPort::connect([this] { return trusted; });
    TestWindow gtk{TestWindow::Toolkit::gtk};
    XTestUser user;
    QList<KeyTapEvent> seen;
    bool swallow = false;
    std::unique_ptr<KeyTapPort::Tap> tap;
    int keyboardChanges = 0;

    bool open(const QString &text = QString()) {
        if (!port || !user.isConnected() || !gtk.show(u"view"_s, text)) {
            return false;
        }
        settleDesktop(300);
        tap = port->createTap({[this](const KeyTapEvent &event) {
                                   seen.append(event);
                                   return swallow;
                               },
                               [this] { ++keyboardChanges; }});
        return tap != nullptr;
    }
    bool shows(const QString &text) {
        return waitUntil([&] { return gtk.value() == text; });
    }
    QList<KeyTapEvent> keyDowns() const {
        QList<KeyTapEvent> downs;
        for (const KeyTapEvent &event : seen) {
            if (event.type == KeyTapEventType::keyDown) {
                downs.append(event);
            }
        }
        return downs;
    }
};

// The contract's desktop: XTest as the keyboard, the GTK window as the application in front.
class X11Harness final : public KeyTapContract::Harness {
public:
    X11Harness() {
        m_ready = m_port && m_user.isConnected() && m_gtk.show(u"view"_s, QString()) && m_gtk.recordKeys(m_folder.filePath(u"keys"_s));
        settleDesktop(300);
    }
    KeyTapPort &port() override {
        return m_ready ? static_cast<KeyTapPort &>(*m_port) : static_cast<KeyTapPort &>(m_unavailable);
    }
    void setPermission(bool granted) override { m_granted = granted; }
    void pressKey(std::uint16_t keyCode, std::uint64_t flags) override {
        std::vector<std::uint8_t> modifiers;
        if (flags & KeyEventFlags::command) {
            modifiers.push_back(xkey::control);
        }
        if (flags & KeyEventFlags::option) {
            modifiers.push_back(xkey::alt);
        }
        if (flags & KeyEventFlags::control) {
            modifiers.push_back(xkey::super);
        }
        if (flags & KeyEventFlags::shift) {
            modifiers.push_back(xkey::shift);
        }
        m_user.chord(modifiers, *x11keys::xKeyCode(keyCode));
    }
    QList<std::uint16_t> receivedKeys(qsizetype count) override {
        waitUntil([&] { return receivedKeysNow().size() >= count; });
        settleDesktop(200); // anything that should not have come has had its time
        return receivedKeysNow();
    }

private:
    QList<std::uint16_t> receivedKeysNow() {
        QList<std::uint16_t> keys;
        QFile file(m_folder.filePath(u"keys"_s));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                // Modifier keys have no virtual key code of their own here.
                if (const auto key = x11keys::virtualKey(std::uint8_t(line.split(' ').first().toInt()))) {
                    keys.append(*key);
                }
            }
        }
        return keys;
    }

    bool m_granted = true;
    std::shared_ptr<X11KeyTapPort> m_port = X11KeyTapPort::connect([this] { return m_granted; });
    UnavailableKeyTapPort m_unavailable;
    TestWindow m_gtk{TestWindow::Toolkit::gtk};
    XTestUser m_user;
    QTemporaryDir m_folder;
    bool m_ready = false;
};

} // namespace

class X11KeyTapContractTest : public KeyTapContract {
    Q_OBJECT
public:
    X11KeyTapContractTest() : KeyTapContract([] { return std::make_unique<X11Harness>(); }) {}
};

class X11KeyTapTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Ordinary typing is never held; an armed key that is passed keeps its place.
    void aPassedKeyKeepsItsPlace() {
        Fixture f;
        QVERIFY(f.open());
        QVERIFY(f.tap->arm({{VirtualKey::returnKey, 0}}).isEmpty());
        f.user.type({xkey::a, xkey::b, xkey::returnKey, xkey::c, xkey::d});
        QVERIFY(f.shows(u"ab\ncd"_s));
        const auto downs = f.keyDowns();
        QCOMPARE(downs.size(), 1);
        QCOMPARE(downs.first().keyCode, VirtualKey::returnKey);
        QCOMPARE(downs.first().flags, std::uint64_t(0));
        QCOMPARE(downs.first().autorepeat, 0);
    }

    void aHeldKeyNeverArrives() {
        Fixture f;
        QVERIFY(f.open());
        f.swallow = true;
        QVERIFY(f.tap->arm({{35, kCommandOption}}).isEmpty());
        f.user.tap(xkey::x);
        f.user.chord({xkey::control, xkey::alt}, xkey::p);
        f.user.tap(xkey::y);
        QVERIFY(f.shows(u"xy"_s));
        const auto downs = f.keyDowns();
        QCOMPARE(downs.size(), 1);
        QCOMPARE(downs.first().keyCode, std::uint16_t(35));
        QCOMPARE(downs.first().flags, kCommandOption);
        // NumLock on: the grab holds the stroke all the same.
        f.user.tap(77); // Num_Lock
        f.user.chord({xkey::control, xkey::alt}, xkey::p);
        f.user.tap(77);
        f.user.tap(xkey::z);
        QVERIFY(f.shows(u"xyz"_s));
        QCOMPARE(f.keyDowns().size(), 2);
    }

    void repeatsOfAHeldKeyAreRepeats() {
        Fixture f;
        QVERIFY(f.open());
        f.swallow = true;
        QVERIFY(f.tap->arm({{124, kControlOption}}).isEmpty());
        f.user.press(xkey::super);
        f.user.press(xkey::alt);
        f.user.press(xkey::right);
        // Held past the server's repeat delay (660 ms), the key repeats.
        settleDesktop(1000);
        f.user.release(xkey::right);
        f.user.release(xkey::alt);
        f.user.release(xkey::super);
        f.user.tap(xkey::z);
        QVERIFY(f.shows(u"z"_s));
        const auto downs = f.keyDowns();
        QVERIFY2(downs.size() >= 3, qPrintable(QString::number(downs.size())));
        QCOMPARE(downs[0].autorepeat, 0);
        for (qsizetype i = 1; i < downs.size(); ++i) {
            QCOMPARE(downs[i].autorepeat, 1);
            QCOMPARE(downs[i].keyCode, std::uint16_t(124));
        }
        QCOMPARE(downs[0].keyCode, std::uint16_t(124));
        QCOMPARE(downs[0].flags, kControlOption);
    }

    void theOwnReplayPassesWithoutTheHandler() {
        Fixture f;
        QVERIFY(f.open(u"ok"_s));
        f.swallow = true;
        QVERIFY(f.tap->arm({{VirtualKey::returnKey, 0}}).isEmpty());
        KeyTapEvent replay{KeyTapEventType::keyDown, VirtualKey::returnKey, 0, 0, kMarker, 0, 0};
        QVERIFY(f.port->postEvent(replay));
        replay.type = KeyTapEventType::keyUp;
        QVERIFY(f.port->postEvent(replay));
        QVERIFY(f.shows(u"ok\n"_s));
        QVERIFY(f.keyDowns().isEmpty());
        // The user's own Return afterwards is held again.
        f.user.tap(xkey::returnKey);
        QVERIFY(waitUntil([&] { return f.keyDowns().size() == 1; }));
        QCOMPARE(f.gtk.value(), u"ok\n"_s);
    }

    // A busy main thread never freezes the keyboard beyond the answer time-out.
    void aBusyMainThreadPassesTheKeyAfterTheTimeOut() {
        Fixture f;
        QVERIFY(f.open());
        QTemporaryDir folder;
        const QString keys = folder.filePath(u"keys"_s);
        QVERIFY(f.gtk.recordKeys(keys));
        f.swallow = true;
        QVERIFY(f.tap->arm({{VirtualKey::returnKey, 0}}).isEmpty());
        const std::int64_t pressed = monotonicNanoseconds();
        f.user.tap(xkey::returnKey);
        std::this_thread::sleep_for(1s); // the main thread is busy and answers nothing
        QVERIFY(f.shows(u"\n"_s));
        QFile file(keys);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> line = file.readLine().trimmed().split(' ');
        QCOMPARE(line.size(), 2);
        QCOMPARE(line[0].toInt(), int(xkey::returnKey));
        const double delay = double(line[1].toLongLong() - pressed) / 1e6;
        QVERIFY2(delay >= 200 && delay < 900, qPrintable(u"reached the window after %1 ms"_s.arg(delay)));
        // The stale question is never put to the handler; the time-out is reported.
        settleDesktop(100);
        QVERIFY(f.keyDowns().isEmpty());
        const auto notice = std::find_if(f.seen.begin(), f.seen.end(), [](const KeyTapEvent &event) {
            return event.type == KeyTapEventType::tapDisabledByTimeout;
        });
        QCOMPARE(std::count_if(f.seen.begin(), f.seen.end(),
                               [](const KeyTapEvent &event) { return event.type == KeyTapEventType::tapDisabledByTimeout; }),
                 1);
        // It names the key it let through, for a handler that may still be holding it.
        QCOMPARE(notice->keyCode, VirtualKey::returnKey);
        QCOMPARE(notice->nativeKeyCode, std::uint32_t(xkey::returnKey));
    }

    void aStrokeHeldByAnotherClientStaysUnarmed() {
        Fixture f;
        QVERIFY(f.open());
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
        std::free(xcb_request_check(other, xcb_grab_key_checked(other, 0, screen->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                                xkey::p, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        const QList<KeyTapStroke> refused = f.tap->arm({{35, kCommandOption}, {VirtualKey::returnKey, 0}});
        QCOMPARE(refused, (QList<KeyTapStroke>{{35, kCommandOption}}));
        xcb_disconnect(other);
        // Once the other client let go, arming again takes it.
        settleDesktop(100);
        QVERIFY(f.tap->arm({{35, kCommandOption}, {VirtualKey::returnKey, 0}}).isEmpty());
    }

    void aDisabledTapHoldsNothing() {
        Fixture f;
        QVERIFY(f.open());
        f.swallow = true;
        QVERIFY(f.tap->arm({{VirtualKey::returnKey, 0}}).isEmpty());
        f.tap->setEnabled(false);
        QVERIFY(!f.tap->isEnabled());
        f.user.tap(xkey::returnKey);
        QVERIFY(f.shows(u"\n"_s));
        f.tap->setEnabled(true);
        f.user.tap(xkey::returnKey);
        QVERIFY(waitUntil([&] { return f.keyDowns().size() == 1; }));
        f.tap->invalidate();
        f.user.tap(xkey::returnKey);
        QVERIFY(f.shows(u"\n\n"_s));
        QCOMPARE(f.keyDowns().size(), 1);
    }

    // The owner may stop the tap from inside its handler: the key goes on, nothing is left frozen.
    void aTapInvalidatedByItsHandlerLetsTheKeyGo() {
        Fixture f;
        QVERIFY(f.port);
        QVERIFY(f.user.isConnected());
        QVERIFY(f.gtk.show(u"view"_s, QString()));
        settleDesktop(300);
        int calls = 0;
        f.tap = f.port->createTap({[&](const KeyTapEvent &event) {
                                       if (event.type == KeyTapEventType::keyDown) {
                                           ++calls;
                                           f.tap->invalidate();
                                       }
                                       return true;
                                   },
                                   {}});
        QVERIFY(f.tap);
        QVERIFY(f.tap->arm({{VirtualKey::returnKey, 0}}).isEmpty());
        f.user.tap(xkey::returnKey);
        f.user.tap(xkey::a);
        QVERIFY2(f.shows(u"\na"_s), qPrintable(f.gtk.value()));
        QCOMPARE(calls, 1);
        f.tap.reset();
    }

    void isRefusedWhileAccessibilityIsOff() {
        Fixture f;
        f.trusted = false;
        QVERIFY(f.port);
        QVERIFY(!f.port->createTap({}));
    }

    void modifierChangesAndLayoutSwitches() {
        Fixture f;
        QVERIFY(f.open());
        f.user.press(xkey::alt);
        QVERIFY(waitUntil([&] { return !f.seen.isEmpty(); }));
        QCOMPARE(f.seen.constLast().type, KeyTapEventType::flagsChanged);
        QCOMPARE(f.seen.constLast().flags, std::uint64_t(KeyEventFlags::option));
        f.user.release(xkey::alt);
        QVERIFY(waitUntil([&] { return f.seen.size() == 2; }));
        QCOMPARE(f.seen.constLast().flags, std::uint64_t(0));
        // CapsLock changes no modifier of ours: nothing is reported.
        f.user.tap(66);
        f.user.tap(66);
        settleDesktop(200);
        QCOMPARE(f.seen.size(), 2);

        const QString display = qEnvironmentVariable("DISPLAY");
        QCOMPARE(QProcess::execute(u"setxkbmap"_s, {u"-display"_s, display, u"fr"_s}), 0);
        const bool changed = waitUntil([&] { return f.keyboardChanges > 0; });
        QProcess::execute(u"setxkbmap"_s, {u"-display"_s, display, u"us"_s});
        QVERIFY(changed);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    X11KeyTapTest test;
    X11KeyTapContractTest contract;
    return QTest::qExec(&test, argc, argv) | QTest::qExec(&contract, argc, argv);
}

#include "tst_x11_key_tap.moc"
