// The key tap over the platform's port: one tap however often it is started, the system's own
// replays passed untouched, re-enabled and counted after the desktop disabled it, and a replay
// posted as a marked key-down and key-up.
#include "Core/Hotkeys/KeyEventTap.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Lets the enum travel through a QTest data column and QFETCH. The macro has to stand at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(KeyTapEventType)

namespace {

// The tap is declared last because its initialiser uses the keyboard and the recorder, and its
// handler writes to handled and reads swallow.
struct Fixture {
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>(desktop);
    SimulatedKeyboardInput keyboard{desktop->sharedAccessibility(), workspace};
    dz::test::LogRecorder recorder{clock};
    QList<KeyTapEvent> handled;
    bool swallow = true;
    // Returning true holds the key back, so pressKey returns false. Every event the tap passes to
    // its handler is kept for the tests to inspect.
    KeyEventTap tap{keyboard, recorder.log, [this](KeyTapEventType, const KeyTapEvent &event) {
                        handled.append(event);
                        return swallow;
                    }};

    // Setting trust after the tap object is built is early enough, because the port is requested
    // in start() and not in the constructor.
    explicit Fixture(bool trusted = true) { desktop->setTrusted(trusted); }
};

} // namespace

class KeyEventTapTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsOneTap() {
        Fixture f;
        QVERIFY(f.tap.start());
        // The second start reports success but makes no new port and logs no second "tap.created".
        QVERIFY(f.tap.start());
        QCOMPARE(f.keyboard.tapsCreated(), 1);
        QCOMPARE(f.recorder.named(u"tap.created"_s).size(), 1);
        QVERIFY(!f.keyboard.pressKey(36));
        QCOMPARE(f.handled.size(), 1);
    }

    void isRefusedWithoutThePermission() {
        Fixture f(false);
        QVERIFY(!f.tap.start());
        QVERIFY(!f.tap.isRunning());
        const auto failed = f.recorder.named(u"tap.create_failed"_s);
        QCOMPARE(failed.size(), 1);
        // A refusal is logged at debug level, and start() reports it through its return value.
        QCOMPARE(failed.first().level, DiagnosticLogLevel::debug);
        // With no tap in place the key goes straight through, although the handler would have
        // swallowed it.
        QVERIFY(f.keyboard.pressKey(36));
    }

    void stopBeforeStartChangesNothing() {
        Fixture f;
        f.tap.stop();
        // Stopping a tap that never ran leaves no log entry. The double stop below likewise logs
        // once.
        QVERIFY(f.recorder.events().isEmpty());
        QVERIFY(f.tap.start());
        f.tap.stop();
        f.tap.stop();
        QCOMPARE(f.recorder.named(u"tap.stopped"_s).size(), 1);
        QCOMPARE(f.keyboard.liveTapCount(), 0);
        QVERIFY(f.keyboard.pressKey(36)); // nothing holds it any more
        QCOMPARE(f.handled.size(), 0);
    }

    void ownReplaysPassUntouched() {
        Fixture f;
        QVERIFY(f.tap.start());
        // The marker travels in the event's user data. It makes the tap pass the key on without
        // asking the handler, which would swallow it.
        f.keyboard.postEvent({KeyTapEventType::keyDown, 36, 0, 0, KeyEventTap::ownEventMarker, 0, 0});
        QVERIFY(f.handled.isEmpty());
        QCOMPARE(f.keyboard.receivedKeys().size(), 1);
        // Another process's user data is no marker of ours.
        f.keyboard.postEvent({KeyTapEventType::keyDown, 36, 0, 0, 0x1234, 0, 0});
        // The unmarked key went to the handler and was swallowed, so handled grows to 1 while the
        // received count stays at 1 from the replay.
        QCOMPARE(f.handled.size(), 1);
        QCOMPARE(f.keyboard.receivedKeys().size(), 1);
    }

    void reenablesAfterTheDesktopDisabledIt_data() {
        QTest::addColumn<KeyTapEventType>("reason");
        QTest::addColumn<QString>("logged");
        QTest::addRow("time-out") << KeyTapEventType::tapDisabledByTimeout << u"timeout"_s;
        QTest::addRow("user input") << KeyTapEventType::tapDisabledByUserInput << u"userInput"_s;
    }
    void reenablesAfterTheDesktopDisabledIt() {
        QFETCH(KeyTapEventType, reason);
        QFETCH(QString, logged);
        Fixture f;
        QVERIFY(f.tap.start());
        // No restart is called after this: the tap switches itself back on in answer to the
        // notice.
        f.keyboard.disableTap(reason);
        QVERIFY(f.keyboard.isTapEnabled());
        QCOMPARE(f.tap.reenableCount(), 1);
        // The notice is not a key; a time-out still tells the handler which key went on.
        QCOMPARE(f.handled.size(), reason == KeyTapEventType::tapDisabledByTimeout ? 1 : 0);
        // On a time-out the handler receives the notice's own type and not keyDown, so it can tell
        // this from a fresh stroke.
        QVERIFY(f.handled.isEmpty() || f.handled.first().type == reason);
        const auto reenabled = f.recorder.named(u"tap.reenabled"_s);
        QCOMPARE(reenabled.size(), 1);
        QCOMPARE(reenabled.first().metadata.value(u"reason"_s), logged);
        QCOMPARE(reenabled.first().metadata.value(u"reenableCount"_s), u"1"_s);
        QCOMPARE(reenabled.first().metadata.value(u"hasPort"_s), u"true"_s);
        QVERIFY(!f.keyboard.pressKey(36)); // holding keys again
        f.tap.stop();
        // The count is still there when the tap stops, so the final entry reports the one
        // re-enabling.
        QCOMPARE(f.recorder.named(u"tap.stopped"_s).first().metadata.value(u"reenableCount"_s), u"1"_s);
    }

    void postSendsTheKeyDownAndUpMarked() {
        Fixture f;
        QVERIFY(f.tap.start());
        // The held event is an autorepeat without a marker, so the checks below prove that post()
        // resets the repeat and adds the marker while keeping key code, flags and native state.
        const KeyTapEvent held{KeyTapEventType::keyDown, 36, KeyEventFlags::command, 1, 0, 36, 4};
        // post() is static and takes the keyboard directly, so a replay does not depend on a
        // particular tap object.
        KeyEventTap::post(f.keyboard, held);
        const QList<KeyTapEvent> posted = f.keyboard.postedEvents();
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0].type, KeyTapEventType::keyDown);
        QCOMPARE(posted[1].type, KeyTapEventType::keyUp);
        for (const KeyTapEvent &event : posted) {
            QCOMPARE(event.userData, KeyEventTap::ownEventMarker);
            QCOMPARE(event.autorepeat, 0);
            QCOMPARE(event.keyCode, held.keyCode);
            QCOMPARE(event.flags, held.flags);
            QCOMPARE(event.nativeState, held.nativeState);
        }
        // The tap is running during the post, so an unmarked replay would be caught again and
        // never reach the application.
        QVERIFY(f.handled.isEmpty()); // the swallowing handler never saw it
        // Two events were posted, but the down and up pair counts as one received key.
        QCOMPARE(f.keyboard.receivedKeys().size(), 1);
    }
};

DZ_TEST_MAIN(KeyEventTapTest)

#include "tst_key_event_tap.moc"
