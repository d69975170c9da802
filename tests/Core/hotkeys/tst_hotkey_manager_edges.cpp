// The hotkey manager where it meets time and focus: a held send key after the user moved on or
// the routes were rebuilt, a manager that goes away while a wait or a command is pending, and a
// wall clock set back while the retry and rebuild waits run.
#include "Core/Hotkeys/HotkeyManager.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedDistributedNotificationCenter.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace dz {
namespace {

// The guarded send key in these tests: the context in Fixture names it without modifiers, and
// returnsReaching counts it.
constexpr std::uint16_t kReturn = 36;
constexpr std::int32_t kChatPid = 610;
constexpr std::int32_t kTerminalPid = 620;

// A layout the test rewrites: which key types a character, with or without Shift.
struct FakeLayout final : KeyboardLayout {
    // The pair holds the key code and whether Shift must be down. Tests rewrite this map while the
    // manager runs, as layoutSwitchReachesTheNextStroke does.
    QHash<QChar, std::pair<std::uint16_t, bool>> keys{{u'.', {47, false}}, {u'r', {15, false}}, {u'p', {35, false}}};
    // The middle argument is ignored, so the answer depends on the character and Shift alone.
    std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &, bool shift) const override {
        const auto found = keys.find(character);
        // Shift has to match exactly. With '.' at {41, true}, asking without Shift gives nothing
        // and asking with Shift gives 41.
        if (found == keys.end() || found->second != shift) {
            return std::nullopt;
        }
        // A QHash iterator's arrow reaches the stored value, so first is the key code and not the
        // character.
        return found->first;
    }
};

// Member order matters: the simulations are built from the clock and the desktop, and the manager
// comes last so that it is destroyed first, while the clock, keyboard and layout it was given
// still exist.
struct Fixture {
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>(desktop);
    SimulatedKeyboardInput keyboard{desktop->sharedAccessibility(), workspace};
    SimulatedDistributedNotificationCenter notifications;
    AccessibilityFocusedElementProbe probe{desktop->sharedAccessibility()};
    FakeLayout layout;
    test::LogRecorder recorder{clock};
    AXElement chatField;
    AXElement terminalField;
    QStringList performed;
    // Held by pointer so that managerGoneWhileWaiting can destroy it in the middle of a test while
    // the rest of the fixture lives on.
    std::unique_ptr<HotkeyManager> manager;

    // With trusted false, start() ends up on the monitors instead of the tap, which is how tests
    // choose the route.
    explicit Fixture(bool trusted = true) {
        desktop->setTrusted(trusted);
        chatField = addApplicationWithField(kChatPid, u"com.slack.Slack"_s, u"teh message"_s);
        terminalField = addApplicationWithField(kTerminalPid, u"org.example.Terminal"_s, u"$ "_s);
        // The chat field has focus from the start, so a Return pressed right after start() belongs
        // to the field that the guard watches.
        focus(chatField, kChatPid);
        // The same keyboard fills two dependencies, so taps, monitors and received keys can all be
        // checked on one object.
        manager = std::make_unique<HotkeyManager>(HotkeyManager::Dependencies{
            clock, keyboard, keyboard, desktop->accessibility(), probe, notifications, layout, *workspace});
        manager->diagnosticLog = recorder.log;
        // The answer is the same for every stroke: the guard stays on wherever the focus is. The 2
        // comes back in the performed command as "guardSend(issueCount: 2)".
        manager->context = [] {
            KeyRoutingContext context;
            context.isActiveInField = true;
            context.sendGuard = SendGuardPolicy::Input{true, KeyStroke{kReturn, {}}, 2, true, true};
            return context;
        };
        // This names the chat field even after focus has moved to the terminal, so a
        // "fieldNotFocused" drop has to come from a look at the real focus.
        manager->sendGuardTarget = [this] {
            return std::optional<HotkeyManager::SendGuardTarget>({chatField, kChatPid});
        };
        // Commands are recorded as text and not carried out, so a test can compare the whole list
        // and catch extra or repeated ones.
        manager->perform = [this](const KeyCommand &command) { performed.append(command.description()); };
    }

    AXElement addApplicationWithField(std::int32_t pid, const QString &bundleIdentifier, const QString &text) {
        SimulatedDesktop::Application application;
        application.processID = pid;
        application.bundleIdentifier = bundleIdentifier;
        const AXElement window = desktop->addWindow(desktop->addApplication(application), bundleIdentifier, QRectF(0, 0, 400, 300));
        SimulatedDesktop::TextField field;
        field.value = text;
        return desktop->addTextField(window, field);
    }

    // The user clicks into the field: its application comes to the front.
    void focus(const AXElement &field, std::int32_t pid) {
        // The focused element and the front application are set separately. Nothing checks that
        // they match, so pass the pid the field was created under.
        desktop->setFocusedElement(field);
        workspace->activateApplication(pid);
    }

    // The count runs from the last clearReceivedKeys(), so tests clear just before posting to
    // leave earlier strokes out.
    int returnsReaching(std::int32_t pid) const {
        int count = 0;
        for (const auto &key : keyboard.receivedKeys()) {
            // The conditional applies to the whole && expression, so a key adds 1 when both the
            // process and the key code match, and 0 otherwise.
            count += key.processID == pid && key.event.keyCode == kReturn ? 1 : 0;
        }
        return count;
    }

    // There is one entry per logged event, so comparing with a one-element list checks the number
    // of events as well as the reason.
    QStringList reasonsOf(const QString &name) {
        QStringList reasons;
        for (const auto &event : recorder.named(name)) {
            reasons.append(event.metadata.value(u"reason"_s));
        }
        return reasons;
    }
};

} // namespace

// Every test builds its own Fixture, so focus, time and log entries do not carry over. Waits end
// through clock.advance and queued work runs in processEvents, so the order of those calls is part
// of the scenario.
class HotkeyManagerEdgesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "send anyway" types the held key only into the field it was held for.
    void heldKeyGoesOnlyWhereItWasHeld_data() {
        QTest::addColumn<bool>("moveFocus");
        QTest::addColumn<int>("chatReturns");
        QTest::addColumn<int>("terminalReturns");
        QTest::addColumn<QString>("logged");
        QTest::addRow("field still focused: typed once") << false << 1 << 0 << u"held_key.posted"_s;
        QTest::addRow("user moved to a terminal: dropped") << true << 0 << 0 << u"held_key.discarded"_s;
    }
    void heldKeyGoesOnlyWhereItWasHeld() {
        QFETCH(bool, moveFocus);
        Fixture f;
        f.manager->start();
        QVERIFY(f.manager->isTapActive());
        // pressKey returns whether the key reached the application, so false means the tap held it
        // back.
        QVERIFY(!f.keyboard.pressKey(kReturn));
        QVERIFY(f.manager->hasHeldSendKey());
        // The command is queued while the key is being handled and not run on the spot, so the
        // event loop must turn before performed has it.
        QCoreApplication::processEvents();
        QCOMPARE(f.performed, QStringList{u"guardSend(issueCount: 2)"_s});
        if (moveFocus) {
            f.focus(f.terminalField, kTerminalPid);
        }
        f.keyboard.clearReceivedKeys();
        f.manager->postHeldSendKey();
        f.manager->postHeldSendKey(); // a second answer finds nothing held
        QFETCH(int, chatReturns);
        QFETCH(int, terminalReturns);
        QFETCH(QString, logged);
        QCOMPARE(f.returnsReaching(kChatPid), chatReturns);
        QCOMPARE(f.returnsReaching(kTerminalPid), terminalReturns);
        // One event in total for two calls proves the second did nothing. The next check then says
        // which one it was: in the terminal row, posted 0 plus discarded 1.
        QCOMPARE(f.recorder.named(u"held_key.posted"_s).size() + f.recorder.named(u"held_key.discarded"_s).size(), 1);
        QCOMPARE(f.recorder.named(logged).size(), 1);
        if (moveFocus) {
            QCOMPARE(f.reasonsOf(u"held_key.discarded"_s), QStringList{u"fieldNotFocused"_s});
        }
    }

    // A rebuild (the permission flickered) keeps the held key; it still goes out, once, after it.
    void heldKeySurvivesRebuildNotStop_data() {
        QTest::addColumn<bool>("stopInstead");
        QTest::addRow("rebuild keeps it") << false;
        QTest::addRow("stop drops it unposted") << true;
    }
    void heldKeySurvivesRebuildNotStop() {
        QFETCH(bool, stopInstead);
        Fixture f;
        f.manager->start();
        QVERIFY(!f.keyboard.pressKey(kReturn));
        if (stopInstead) {
            f.manager->stop();
        } else {
            // Permission itself stays granted here. The notification alone starts the rebuild, so
            // the tap is expected to come back.
            f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
            QCoreApplication::processEvents();
            // The rebuild waits for this delay after the notification has been delivered, so both
            // the event loop and the clock have to move.
            f.clock.advance(HotkeyManager::rebuildDelay);
            QCOMPARE(f.recorder.named(u"hotkeys.rebuilding"_s).size(), 1);
            QVERIFY(f.manager->isTapActive());
        }
        f.keyboard.clearReceivedKeys();
        f.manager->postHeldSendKey();
        QCOMPARE(f.returnsReaching(kChatPid), stopInstead ? 0 : 1);
        QCOMPARE(f.recorder.named(u"held_key.posted"_s).size(), stopInstead ? 0 : 1);
        if (stopInstead) {
            const auto stopped = f.recorder.named(u"hotkeys.stopped"_s);
            QCOMPARE(stopped.size(), 1);
            // The stop entry records that a key was still held at that moment, which is the trace
            // left of a key that is never posted.
            QCOMPARE(stopped.first().metadata.value(u"heldSendKey"_s), u"true"_s);
        }
    }

    // The manager goes while a wait or a dispatched command is pending: nothing runs afterwards.
    void managerGoneWhileWaiting_data() {
        QTest::addColumn<QString>("pending");
        QTest::addRow("retry wait (untrusted)") << u"retry"_s;
        QTest::addRow("rebuild wait") << u"rebuild"_s;
        QTest::addRow("dispatched command") << u"dispatch"_s;
    }
    void managerGoneWhileWaiting() {
        QFETCH(QString, pending);
        // The retry row alone starts without permission, because the wait for an upgrade exists
        // only when the tap could not be made.
        Fixture f(pending != u"retry"_s);
        int availability = 0;
        // Set before start() so that changes reported while starting are counted too; the snapshot
        // below separates them from later ones.
        f.manager->tapAvailabilityChanged = [&](bool) { ++availability; };
        f.manager->start();
        if (pending == u"rebuild"_s) {
            f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
            // This delivers the notification and so begins the rebuild wait. The clock is not
            // advanced, which leaves the wait pending.
            QCoreApplication::processEvents();
        } else if (pending == u"dispatch"_s) {
            // There is deliberately no processEvents here: the command must still be queued when
            // the manager goes.
            QVERIFY(!f.keyboard.pressKey(kReturn));
        }
        const int availabilityBefore = availability;
        f.manager.reset();
        // Granting permission now means a retry that outlived the manager would succeed and show
        // up as a tap or an upgrade entry.
        f.desktop->setTrusted(true);
        QCoreApplication::processEvents();
        // Ten seconds is well past both waits, 3 s for the retry and 0.5 s for the rebuild.
        f.clock.advance(10s);
        QCoreApplication::processEvents();
        QVERIFY(f.performed.isEmpty());
        QCOMPARE(availability, availabilityBefore);
        QCOMPARE(f.keyboard.liveTapCount(), 0);
        QCOMPARE(f.keyboard.globalMonitorCount() + f.keyboard.localMonitorCount(), 0);
        QVERIFY(f.recorder.named(u"hotkeys.rebuilding"_s).isEmpty());
        QVERIFY(f.recorder.named(u"hotkeys.upgraded_to_event_tap"_s).isEmpty());
        // The keyboard still works for the user.
        QVERIFY(f.keyboard.pressKey(kReturn));
    }

    // The user sets the wall clock back an hour while a wait runs: the waits keep their length.
    void wallClockSetBackKeepsWaits_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<qint64>("lengthMs");
        QTest::addRow("retry upgrade after 3 s") << u"retry"_s << qint64(3000);
        QTest::addRow("rebuild after 0.5 s") << u"rebuild"_s << qint64(500);
    }
    void wallClockSetBackKeepsWaits() {
        QFETCH(QString, wait);
        QFETCH(qint64, lengthMs);
        const Duration length = std::chrono::milliseconds(lengthMs);
        const bool retry = wait == u"retry"_s;
        Fixture f(!retry);
        f.manager->start();
        if (retry) {
            // Permission comes after start() has already fallen back, so the first retry can
            // succeed.
            f.desktop->setTrusted(true);
        } else {
            f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
            QCoreApplication::processEvents();
        }
        const QString done = retry ? u"hotkeys.upgraded_to_event_tap"_s : u"hotkeys.rebuilding"_s;
        // This moves the wall time without letting any waiting time pass. A wait measured by it
        // would now last an hour too long.
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(1));
        // One millisecond short of the end: 2999 ms for the retry, 499 ms for the rebuild.
        f.clock.advance(length - 1ms);
        QVERIFY(f.recorder.named(done).isEmpty());
        // The opposite jump: a deadline kept in wall time would be hours overdue here, yet nothing
        // may fire until the last millisecond has passed.
        f.clock.setWallTime(f.clock.wallTime() + std::chrono::hours(5));
        QVERIFY(f.recorder.named(done).isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.recorder.named(done).size(), 1);
        QVERIFY(f.manager->isTapActive());
        QCOMPARE(f.keyboard.liveTapCount(), 1);
        // The tap replaces the monitors and does not run beside them; otherwise one stroke could
        // be seen twice.
        QCOMPARE(f.keyboard.globalMonitorCount() + f.keyboard.localMonitorCount(), 0);
        if (retry) {
            QCOMPARE(f.recorder.named(done).first().metadata.value(u"attempts"_s), u"1"_s);
        }
    }

    // The user switches to a layout where "." needs Shift while the tap holds only armed keys:
    // the next ⌥⌘ stroke is judged, and armed, on the new layout; the old key passes.
    void layoutSwitchReachesTheNextStroke_data() {
        QTest::addColumn<bool>("tapRoute");
        QTest::addRow("tap holding armed keys") << true;
        QTest::addRow("monitors (no permission)") << false;
    }
    void layoutSwitchReachesTheNextStroke() {
        QFETCH(bool, tapRoute);
        Fixture f(tapRoute);
        // The simulated tap now sees just the strokes armed on it, so an armed set left over from
        // the old layout would make the new stroke go unnoticed.
        f.keyboard.setSeesOnlyArmedStrokes(true);
        f.manager->start();
        // Without permission the same strokes arrive through monitors, which observe but cannot
        // hold a key back. Hence the !tapRoute expectations below.
        QCOMPARE(f.manager->isTapActive(), tapRoute);
        const std::uint64_t optionCommand = KeyEventFlags::option | KeyEventFlags::command;
        QCOMPARE(f.keyboard.pressKey(47, optionCommand), !tapRoute); // held on the tap only
        QCoreApplication::processEvents();
        QCOMPARE(f.performed, QStringList{u"review"_s});

        // The full stop moves from key 47 without Shift to key 41 with Shift.
        f.layout.keys[u'.'] = {41, true};
        f.keyboard.changeKeyboard();
        QCoreApplication::processEvents();
        f.performed.clear();
        f.keyboard.clearReceivedKeys();
        QVERIFY(f.keyboard.pressKey(47, optionCommand)); // the old key reaches the application
        QCOMPARE(f.keyboard.pressKey(41, optionCommand | KeyEventFlags::shift), !tapRoute);
        QCoreApplication::processEvents();
        // Two strokes were pressed but one "review" is listed, so the old key no longer triggers
        // the command on either route.
        QCOMPARE(f.performed, QStringList{u"review"_s});
        if (tapRoute) {
            // Checks the armed set itself: the new stroke must be added and the old one removed,
            // or key 47 would go on being offered to the tap.
            QVERIFY(f.keyboard.armedStrokes().contains(KeyTapStroke{41, optionCommand | KeyEventFlags::shift}));
            QVERIFY(!f.keyboard.armedStrokes().contains(KeyTapStroke{47, optionCommand}));
        }
    }

    // A held send key whose field went away before the card answered, through a rebuild that
    // fell back to the monitors: nothing is typed anywhere.
    void heldKeyAfterRebuildToMonitorsFollowsFocus() {
        Fixture f;
        f.manager->start();
        QVERIFY(!f.keyboard.pressKey(kReturn));
        // Permission is withdrawn before the notification, so the rebuild finds none and falls
        // back to the monitors.
        f.desktop->setTrusted(false);
        f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
        QCoreApplication::processEvents();
        f.clock.advance(HotkeyManager::rebuildDelay);
        QVERIFY(!f.manager->isTapActive());
        QVERIFY(f.manager->hasMonitors());
        // Losing the tap does not lose the key: what is held belongs to the manager and outlasts
        // the route that caught it.
        QVERIFY(f.manager->hasHeldSendKey());
        f.focus(f.terminalField, kTerminalPid);
        f.keyboard.clearReceivedKeys();
        f.manager->postHeldSendKey();
        QCOMPARE(f.returnsReaching(kTerminalPid), 0);
        QCOMPARE(f.reasonsOf(u"held_key.discarded"_s), QStringList{u"fieldNotFocused"_s});
    }
};

} // namespace dz

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
DZ_TEST_MAIN(dz::HotkeyManagerEdgesTest)
#include "tst_hotkey_manager_edges.moc"
