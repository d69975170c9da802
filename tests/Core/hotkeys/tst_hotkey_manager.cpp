// The hotkey manager on the simulated desktop, in virtual time: which route it installs and when
// it upgrades to the tap, what it holds back and hands on (always in a later turn), how held
// send keys and their repeats are kept, typed again or dropped, the debounced rebuild, and the
// strokes it arms on a tap that holds only chosen keys.
#include "Core/Hotkeys/HotkeyManager.h"
#include "Core/Hotkeys/SendGuardFocusProbe.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedDistributedNotificationCenter.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"
#include "support/core/KeyCommands.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// The columns of passedSendKeysSayWhy hold these three types, and addColumn and QFETCH carry them
// through Qt's meta-type system. The macro specializes a Qt template, so it has to stand at global
// scope, outside the namespace below.
Q_DECLARE_METATYPE(KeyStroke)
Q_DECLARE_METATYPE(std::optional<KeyStroke>)
Q_DECLARE_METATYPE(std::optional<SendGuardPolicy::Focus>)

namespace {

// The chat application owns the field that is focused at first; the other one is there to take the
// focus away from it.
constexpr std::int32_t kChatPID = 501;
constexpr std::int32_t kOtherPID = 502;
// Raw event flags, the form pressKey and KeyTapStroke take; KeyModifiers is the manager's own form
// of the same keys.
const std::uint64_t kOptionCommand = KeyEventFlags::option | KeyEventFlags::command;
const std::uint64_t kControlOption = KeyEventFlags::control | KeyEventFlags::option;
// The send key of the chat tests: key code 36 without modifiers. With it as the send key, key code
// 76 is held as well, as discardDropsTheHeldKey and armsWhatCanRouteNow show.
const KeyStroke kReturn{36, {}};

// A layout compiled from its XKB names; tests switch it.
struct NamedLayout final : KeyboardLayout {
    // The key codes the tests press, such as 47 and 35, are the places of the shortcuts on this
    // default; after a change of name they move.
    QString name = QStringLiteral("us");
    // The name is looked up anew on each call, so a test can switch the layout by assigning name.
    // The second argument is ignored.
    std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &, bool shift) const override {
        return xkb::keyCodeInNamedLayout(name, char32_t(character.unicode()), shift);
    }
};

// The simulated desktop with a chat and a terminal application, and a manager wired to it. Member
// order matters: the manager borrows the members above it, so it is declared last, which builds it
// last and destroys it first, while they still exist.
struct Fixture {
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>(desktop);
    SimulatedKeyboardInput keyboard{desktop->sharedAccessibility(), workspace};
    SimulatedDistributedNotificationCenter notifications;
    NamedLayout layout;
    dz::test::LogRecorder recorder{clock};
    AXElement field;
    AXElement otherField;
    // What the manager's context callback hands out. Tests change it in place; a tap that holds
    // only armed strokes must also be told through contextChanged.
    KeyRoutingContext routing;
    // Empty means that no focus answer is given, which does not stop the guard:
    // heldSendKeyAndItsRepeats leaves it empty and the key is still held.
    std::optional<SendGuardPolicy::Focus> focus;
    QList<KeyCommand> performed;
    // Records changes of the tap's state, not the state itself: it stays empty when the manager
    // starts on monitors, and a rebuild with the permission in place adds false and then true.
    QList<bool> availability;
    QList<KeyModifiers> modifiers;
    AccessibilityFocusedElementProbe probe{desktop->sharedAccessibility()};
    // One simulated keyboard fills two of the dependencies, so keys the manager types and keys a
    // test presses meet in the same receivedKeys list.
    HotkeyManager manager{{clock, keyboard, keyboard, desktop->accessibility(), probe, notifications, layout, *workspace}};

    // Trust decides the route: with it the manager starts on the tap, without it on the monitors.
    // The constructor does not call start, so a test can fill routing and focus first.
    explicit Fixture(bool trusted = true) {
        desktop->setTrusted(trusted);
        const AXElement chat = desktop->addApplication({kChatPID, u"com.tinyspeck.slackmacgap"_s, {}, u"Chat"_s});
        field = desktop->addTextField(desktop->addWindow(chat, u"general"_s, QRectF(0, 0, 400, 300)), {});
        const AXElement other = desktop->addApplication({kOtherPID, u"org.example.terminal"_s, {}, u"Terminal"_s});
        otherField = desktop->addTextField(desktop->addWindow(other, u"shell"_s, QRectF(0, 0, 400, 300)), {});
        // The chat field gets the focus and its application comes to the front, because a held key
        // is typed only while its field is still focused.
        desktop->setFocusedElement(field);
        workspace->activateApplication(kChatPID);
        // Delivers what the set-up queued before the callbacks are assigned, so that none of it
        // ends up in the lists the tests compare.
        QCoreApplication::processEvents();

        // The closures below keep this fixture's address, so a Fixture must not be copied or moved
        // after construction.
        manager.diagnosticLog = recorder.log;
        manager.context = [this] { return routing; };
        manager.sendGuardFocus = [this] { return focus; };
        // The target stays the chat field even after a test moves the focus, which is how
        // aHeldKeyIsTypedOnlyWhereItWasHeld makes the held key's field differ from the focused
        // one.
        manager.sendGuardTarget = [this] { return std::optional(HotkeyManager::SendGuardTarget{field, kChatPID}); };
        manager.perform = [this](const KeyCommand &command) { performed.append(command); };
        manager.tapAvailabilityChanged = [this](bool available) { availability.append(available); };
        manager.modifiersChanged = [this](KeyModifiers held) { modifiers.append(held); };
    }
    // Sets the one state in which Return is held: guard enabled, 36 as the send key, open issues
    // that can be applied, and the field in front. passedSendKeysSayWhy_data lists what happens
    // when one of these is missing.
    void guardReturn(int issues = 2) {
        routing.sendGuard = SendGuardPolicy::Input{true, kReturn, issues, true, true};
    }
    // Runs the queued turn, in which commands are performed and the tap is armed. It does not move
    // the virtual clock, so retries and the debounced rebuild need clock.advance.
    void settle() { QCoreApplication::processEvents(); }
    // Counts by key code alone, whatever the modifiers or the receiving process: a held Return
    // leaves the count at 0, and typing it again makes it 1.
    int received(std::uint16_t keyCode) const {
        int count = 0;
        for (const auto &key : keyboard.receivedKeys()) {
            count += key.event.keyCode == keyCode ? 1 : 0;
        }
        return count;
    }
};

} // namespace

// Each test builds its own Fixture, so nothing carries over between them. Throughout, pressKey
// returns true when the key goes on to the application and false when the manager held it back.
class HotkeyManagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startInstallsOnce_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addRow("tap") << true;
        QTest::addRow("monitors") << false;
    }
    void startInstallsOnce() {
        QFETCH(bool, trusted);
        Fixture f(trusted);
        f.manager.start();
        // The second call must find the route in place and add nothing: still one tap with trust,
        // or one global and one local monitor without it.
        f.manager.start();
        QCOMPARE(f.keyboard.tapsCreated(), trusted ? 1 : 0);
        QCOMPARE(f.keyboard.globalMonitorCount(), trusted ? 0 : 1);
        QCOMPARE(f.keyboard.localMonitorCount(), trusted ? 0 : 1);
        const auto started = f.recorder.named(u"hotkeys.started"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().metadata.value(u"route"_s), trusted ? u"eventTap"_s : u"eventMonitor"_s);
        if (!trusted) {
            QCOMPARE(started.first().metadata.value(u"accessibilityTrusted"_s), u"false"_s);
        }
        QCOMPARE(f.manager.isTapActive(), trusted);
        // Starting on monitors is no change of availability, since the tap was not there before
        // either, so nothing is reported.
        QCOMPARE(f.availability, trusted ? QList<bool>{true} : QList<bool>{});
    }

    // Without monitors either, a second start still leaves one retry loop.
    void startTwiceWithoutAnyRoute() {
        Fixture f(false);
        f.keyboard.setMonitorInstallFails(true);
        f.manager.start();
        f.manager.start();
        // The sleeper is the wait before the next try for the tap; a second one would mean two
        // loops running side by side.
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(1));
        QCOMPARE(f.recorder.named(u"hotkeys.started"_s).size(), 1);
    }

    void upgradesToTheTapWithinOneRetry() {
        Fixture f(false);
        f.manager.start();
        // The retry comes every 3 s. The first, at 3 s, finds no trust and fails. Trust is given
        // right after it, so nothing happens at 5.999 s, and the second try at 6 s succeeds, which
        // is why attempts reads 2.
        f.clock.advance(3s);
        QVERIFY(!f.manager.isTapActive());
        f.desktop->setTrusted(true);
        f.clock.advance(2999ms);
        QVERIFY(!f.manager.isTapActive());
        f.clock.advance(1ms);
        QVERIFY(f.manager.isTapActive());
        // The two routes replace each other: once the tap is up, both monitors are gone.
        QVERIFY(!f.manager.hasMonitors());
        QCOMPARE(f.keyboard.globalMonitorCount() + f.keyboard.localMonitorCount(), 0);
        QCOMPARE(f.availability, QList<bool>{true});
        const auto upgraded = f.recorder.named(u"hotkeys.upgraded_to_event_tap"_s);
        QCOMPARE(upgraded.size(), 1);
        QCOMPARE(upgraded.first().metadata.value(u"attempts"_s), u"2"_s);
        f.clock.advance(30s); // the retry ended
        QCOMPARE(f.keyboard.tapsCreated(), 1);
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
    }

    // Without the tap only the shortcuts route, and nothing is held from another application.
    void monitorsRouteTheShortcutsOnly() {
        Fixture f(false);
        f.routing.isActiveInField = true;
        f.routing.isCardVisible = true;
        f.manager.start();
        // A global monitor can watch a key but not hold it, so both presses return true. Key 47
        // still gives its command, while 53 gives none although a card is visible.
        QVERIFY(f.keyboard.pressKey(47, kOptionCommand));
        QVERIFY(f.keyboard.pressKey(53));
        f.settle();
        QCOMPARE(descriptions(f.performed), QStringList{u"review"_s});
        QCOMPARE(f.recorder.named(u"key.command_intercepted"_s).first().metadata.value(u"route"_s), u"eventMonitor"_s);
        // In this application's own windows the local monitor keeps the key.
        f.workspace->setOwnApplicationActive(true);
        // The local monitor does hold a shortcut, hence false here. The next press, 12 with the
        // same modifiers, is no shortcut and passes.
        QVERIFY(!f.keyboard.pressKey(15, kOptionCommand));
        QVERIFY(f.keyboard.pressKey(12, kOptionCommand));
        f.settle();
        QCOMPARE(descriptions(f.performed), (QStringList{u"review"_s, u"rewrite"_s}));
    }

    void commandsRunInALaterTurn() {
        Fixture f;
        f.routing.isActiveInField = true;
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(35, kOptionCommand));
        // The key was held within the press, yet the command waits for the event loop. A command
        // therefore runs outside the tap's handler, however long it takes; settle lets it through.
        QVERIFY(f.performed.isEmpty());
        f.settle();
        QCOMPARE(descriptions(f.performed), QStringList{u"togglePause"_s});
        const auto intercepted = f.recorder.named(u"key.command_intercepted"_s).first().metadata;
        QCOMPARE(intercepted.value(u"command"_s), u"togglePause"_s);
        QCOMPARE(intercepted.value(u"route"_s), u"eventTap"_s);
        // The manager logs its own modifier value, not the raw flags: option with command is 6.
        QCOMPARE(intercepted.value(u"modifiers"_s), u"6"_s);
        QCOMPARE(intercepted.value(u"isRepeat"_s), u"false"_s);
        QCOMPARE(intercepted.value(u"bundleIdentifier"_s), u"com.tinyspeck.slackmacgap"_s);
        // Ordinary typing passes without a word in the log.
        f.recorder.clear();
        QVERIFY(f.keyboard.pressKey(0));
        QVERIFY(f.recorder.events().isEmpty());
    }

    void modifierChangesAreReportedNeverHeld() {
        Fixture f;
        f.manager.start();
        // The extra bit 0x100 must not reach the callback: the report has to equal option alone.
        f.keyboard.changeModifiers(KeyEventFlags::option | 0x100);
        QCOMPARE(f.modifiers.size(), 1);
        QCOMPARE(f.modifiers.first(), KeyModifiers::option());
    }

    void heldSendKeyAndItsRepeats() {
        Fixture f;
        f.guardReturn(2);
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(36));
        // The third argument marks a repeat. A Return kept down must neither slip through to the
        // application nor ask again, so the two repeats are swallowed and logged while the first
        // press alone gives guardSend.
        QVERIFY(!f.keyboard.pressKey(36, 0, true));
        QVERIFY(!f.keyboard.pressKey(36, 0, true));
        f.settle();
        QCOMPARE(descriptions(f.performed), QStringList{u"guardSend(issueCount: 2)"_s});
        QCOMPARE(f.recorder.named(u"key.repeat_swallowed"_s).size(), 2);
        QVERIFY(f.manager.hasHeldSendKey());
        QCOMPARE(f.received(36), 0);

        // The guard is still on with two open issues at this point, so the typed key has to get
        // past the very rule that held the first one.
        f.manager.postHeldSendKey();
        QCOMPARE(f.received(36), 1);
        // The marker tells the manager's own key from the user's, and the process is the one the
        // key was held for.
        QCOMPARE(f.keyboard.receivedKeys().constLast().event.userData, KeyEventTap::ownEventMarker);
        QCOMPARE(f.keyboard.receivedKeys().constLast().processID, std::optional(kChatPID));
        QVERIFY(!f.manager.hasHeldSendKey());
        const auto posted = f.recorder.named(u"held_key.posted"_s);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().metadata.value(u"bundleIdentifier"_s), u"com.tinyspeck.slackmacgap"_s);
        // Typing the key used up the hold, so a second call finds nothing and the count stays at
        // 1.
        f.manager.postHeldSendKey();
        QCOMPARE(f.received(36), 1);
    }

    void cardKeysAndTheirRepeats_data() {
        QTest::addColumn<std::uint16_t>("key");
        QTest::addColumn<QStringList>("performed");
        // Stepping is worth repeating while an arrow is kept down, whereas fixing or skipping must
        // happen once per press, or a long press would run through further issues.
        QTest::addRow("⌃⌥→ steps on every repeat") << std::uint16_t(124) << QStringList{u"next"_s, u"next"_s, u"next"_s};
        QTest::addRow("⌃⌥← steps back on every repeat") << std::uint16_t(123)
                                                        << QStringList{u"previous"_s, u"previous"_s, u"previous"_s};
        QTest::addRow("⌃⌥Return fixes once") << std::uint16_t(36) << QStringList{u"fix"_s};
        QTest::addRow("⌃⌥Delete skips once") << std::uint16_t(51) << QStringList{u"skip"_s};
    }
    void cardKeysAndTheirRepeats() {
        QFETCH(std::uint16_t, key);
        QFETCH(QStringList, performed);
        Fixture f;
        // Both flags are set, since these keys belong to a card that is visible and being
        // reviewed.
        f.routing.isCardVisible = true;
        f.routing.isCardReviewing = true;
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(key, kControlOption));
        QVERIFY(!f.keyboard.pressKey(key, kControlOption, true));
        QVERIFY(!f.keyboard.pressKey(key, kControlOption, true));
        f.settle();
        QCOMPARE(descriptions(f.performed), performed);
        // Three presses are made, and those that gave no command must be logged as swallowed: 3 -
        // 3 = 0 for the arrows, 3 - 1 = 2 for Return and Delete.
        QCOMPARE(f.recorder.named(u"key.repeat_swallowed"_s).size(), 3 - performed.size());
    }

    void stopDropsTheHeldKey() {
        Fixture f;
        f.guardReturn();
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(36));
        // The log entry describes the state before the stop, with the key held and the tap active,
        // so both values have to be read before anything is torn down.
        f.manager.stop();
        const auto stopped = f.recorder.named(u"hotkeys.stopped"_s);
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.first().metadata.value(u"heldSendKey"_s), u"true"_s);
        QCOMPARE(stopped.first().metadata.value(u"tapActive"_s), u"true"_s);
        QCOMPARE(f.availability, (QList<bool>{true, false}));
        // The hold went with the stop, so a late "send anyway" types nothing and logs no posted
        // key.
        f.manager.postHeldSendKey();
        QCOMPARE(f.received(36), 0);
        QVERIFY(f.recorder.named(u"held_key.posted"_s).isEmpty());
        QCOMPARE(f.keyboard.liveTapCount(), 0);
        QVERIFY(f.keyboard.pressKey(36)); // nothing holds keys any more
    }

    void aBurstOfNotificationsRebuildsOnce() {
        Fixture f;
        f.manager.start();
        // The notifications come at 0, 100, 200, 300 and 400 ms, and the loop ends at 500 ms. Each
        // one restarts the wait, so the rebuild is due at 900 ms; a wait counted from the first
        // would already have ended at 500 ms.
        for (int i = 0; i < 5; ++i) {
            f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
            // Delivers the notification before the clock moves, so that its wait starts at its own
            // time.
            f.settle();
            f.clock.advance(100ms);
        }
        f.clock.advance(399ms); // 0.5 s after the last one less a millisecond
        QVERIFY(f.recorder.named(u"hotkeys.rebuilding"_s).isEmpty());
        f.clock.advance(1ms);
        const auto rebuilding = f.recorder.named(u"hotkeys.rebuilding"_s);
        QCOMPARE(rebuilding.size(), 1);
        QCOMPARE(rebuilding.first().metadata.value(u"tapActive"_s), u"true"_s);
        QCOMPARE(rebuilding.first().metadata.value(u"accessibilityTrusted"_s), u"true"_s);
        f.clock.advance(5s);
        QCOMPARE(f.recorder.named(u"hotkeys.rebuilding"_s).size(), 1);
        QCOMPARE(f.keyboard.liveTapCount(), 1);
        // The rebuild takes the old tap down before it installs the new one, so listeners see it
        // go and come back.
        QCOMPARE(f.availability, (QList<bool>{true, false, true}));
    }

    void aRebuildAfterThePermissionWentAwayFallsBackToMonitors() {
        Fixture f;
        f.manager.start();
        f.desktop->setTrusted(false);
        f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
        f.settle();
        // The rebuild chooses the route afresh from the present trust. It logs hotkeys.started a
        // second time, which is why the last entry is read below.
        f.clock.advance(500ms);
        QVERIFY(!f.manager.isTapActive());
        QVERIFY(f.manager.hasMonitors());
        QCOMPARE(f.recorder.named(u"hotkeys.started"_s).constLast().metadata.value(u"route"_s), u"eventMonitor"_s);
    }

    // A key held for one field is never typed into another application.
    void aHeldKeyIsTypedOnlyWhereItWasHeld() {
        Fixture f;
        f.guardReturn();
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(36));
        // The focus and the front application both move while the key is held; the check is made
        // when the key is to be typed, not when it was pressed.
        f.desktop->setFocusedElement(f.otherField);
        f.workspace->activateApplication(kOtherPID);
        f.settle();
        f.manager.postHeldSendKey();
        QCOMPARE(f.received(36), 0);
        QVERIFY(f.recorder.named(u"held_key.posted"_s).isEmpty());
        const auto discarded = f.recorder.named(u"held_key.discarded"_s);
        QCOMPARE(discarded.size(), 1);
        QCOMPARE(discarded.first().metadata.value(u"reason"_s), u"fieldNotFocused"_s);
        // The entry names the application in front at the time of discarding, not the one the key
        // was held for.
        QCOMPARE(discarded.first().metadata.value(u"bundleIdentifier"_s), u"org.example.terminal"_s);
        // The key is dropped rather than kept for later, so going back to the chat field cannot
        // send it unexpectedly.
        QVERIFY(!f.manager.hasHeldSendKey());
    }

    void aRebuildKeepsTheHeldKey() {
        Fixture f;
        f.guardReturn();
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(36));
        // Called directly, the rebuild does not wait for the debounce. Unlike stop, it must carry
        // the held key over, or the user's "send anyway" would be lost when the routes change.
        f.manager.rebuildRoutes();
        QVERIFY(f.manager.hasHeldSendKey());
        f.manager.postHeldSendKey();
        QCOMPARE(f.received(36), 1);
    }

    void nothingHeldLogsNothing() {
        Fixture f;
        f.manager.start();
        // Starting writes to the log itself, so the recorder is emptied before the two calls under
        // test.
        f.recorder.clear();
        f.manager.postHeldSendKey();
        f.manager.discardHeldSendKey();
        QVERIFY(f.recorder.events().isEmpty());
        QVERIFY(f.keyboard.postedEvents().isEmpty());
    }

    void discardDropsTheHeldKey() {
        Fixture f;
        f.guardReturn();
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(76));
        f.manager.discardHeldSendKey();
        QCOMPARE(f.recorder.named(u"held_key.discarded"_s).size(), 1);
        // A reason is logged when the manager drops the key on its own, as for fieldNotFocused or
        // passedByTimeout; a discard asked for by the caller carries none.
        QVERIFY(!f.recorder.named(u"held_key.discarded"_s).first().metadata.contains(u"reason"_s));
        f.manager.postHeldSendKey();
        QCOMPARE(f.received(76), 0);
    }

    // The tap passed the key itself while the handler was still holding it: "send anyway" must
    // not type it again. A time-out that passed another key leaves the held one.
    void aHeldKeyTheTapPassedOnTimeOutIsDropped_data() {
        QTest::addColumn<std::uint16_t>("passedKey");
        QTest::addColumn<bool>("dropped");
        QTest::addRow("the held key") << std::uint16_t(36) << true;
        QTest::addRow("another key") << std::uint16_t(0) << false;
    }
    void aHeldKeyTheTapPassedOnTimeOutIsDropped() {
        QFETCH(std::uint16_t, passedKey);
        QFETCH(bool, dropped);
        Fixture f;
        f.guardReturn();
        f.manager.start();
        QVERIFY(!f.keyboard.pressKey(36));
        QVERIFY(f.manager.hasHeldSendKey());
        // The event handed over is the one the tap let through when it timed out, and its key code
        // decides whether the hold ends.
        f.keyboard.disableTap(KeyTapEventType::tapDisabledByTimeout, {KeyTapEventType::keyDown, passedKey, 0, 0, 0, 0, 0});
        QCOMPARE(f.manager.hasHeldSendKey(), !dropped);
        const auto discarded = f.recorder.named(u"held_key.discarded"_s);
        QCOMPARE(discarded.size(), dropped ? 1 : 0);
        if (dropped) {
            QCOMPARE(discarded.first().metadata.value(u"reason"_s), u"passedByTimeout"_s);
        }
        f.manager.postHeldSendKey();
        // With 36 the hold is gone and posting types nothing. With 0 it survives, so Return is
        // typed once.
        QCOMPARE(f.received(36), dropped ? 0 : 1);
    }

    // Most rows start from a state in which the key would be held and spoil one condition, so the
    // expected reason can have one cause. The last two test keys that are not the send key, which
    // pass without a log entry.
    void passedSendKeysSayWhy_data() {
        QTest::addColumn<KeyStroke>("stroke");
        QTest::addColumn<std::optional<KeyStroke>>("sendKey");
        QTest::addColumn<int>("issues");
        QTest::addColumn<bool>("canApply");
        QTest::addColumn<bool>("frontmost");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("peekVisible");
        QTest::addColumn<std::optional<SendGuardPolicy::Focus>>("focus");
        QTest::addColumn<QString>("reason"); // empty: nothing logged
        const std::optional<SendGuardPolicy::Focus> none;
        const std::optional<KeyStroke> chat = kReturn;
        const std::optional<KeyStroke> mail = KeyStroke{2, KeyModifiers::command() | KeyModifiers::shift()};
        // The three focus values are, in order: the field is focused, an input method is
        // composing, a completion list is open. This row fails the first, the next two rows set
        // the others.
        QTest::addRow("field lost focus") << kReturn << chat << 2 << true << true << true << false
                                          << std::optional(SendGuardPolicy::Focus{false, false, false}) << u"fieldNotFocused"_s;
        QTest::addRow("input method composing") << kReturn << chat << 2 << true << true << true << false
                                                 << std::optional(SendGuardPolicy::Focus{true, true, false}) << u"composing"_s;
        QTest::addRow("completion list open") << kReturn << chat << 2 << true << true << true << false
                                              << std::optional(SendGuardPolicy::Focus{true, false, true}) << u"completionOpen"_s;
        QTest::addRow("no open issues") << kReturn << chat << 0 << true << true << true << false << none << u"noOpenIssues"_s;
        QTest::addRow("cannot apply") << kReturn << chat << 2 << false << true << true << false << none << u"cannotApply"_s;
        QTest::addRow("field not in front") << kReturn << chat << 2 << true << false << true << false << none
                                            << u"fieldNotFrontmost"_s;
        QTest::addRow("switched off") << kReturn << chat << 2 << true << true << false << false << none << u"disabled"_s;
        // Here the stroke is itself the mail send key, command and shift with key code 2. While
        // the notice is visible it passes instead of being held a second time.
        QTest::addRow("notice showing, mail key") << *mail << mail << 2 << true << true << true << true << none
                                                  << u"peekVisible"_s;
        QTest::addRow("Return in mail: not its send key") << kReturn << mail << 2 << true << true << true << false << none
                                                          << QString();
        QTest::addRow("no send key") << kReturn << std::optional<KeyStroke>() << 2 << true << true << true << false << none
                                     << QString();
    }
    void passedSendKeysSayWhy() {
        QFETCH(KeyStroke, stroke);
        QFETCH(std::optional<KeyStroke>, sendKey);
        QFETCH(int, issues);
        QFETCH(bool, canApply);
        QFETCH(bool, frontmost);
        QFETCH(bool, enabled);
        QFETCH(bool, peekVisible);
        QFETCH(std::optional<SendGuardPolicy::Focus>, focus);
        QFETCH(QString, reason);
        Fixture f;
        f.routing.sendGuard = SendGuardPolicy::Input{enabled, sendKey, issues, canApply, frontmost};
        f.routing.isPeekVisible = peekVisible;
        f.focus = focus;
        f.manager.start();
        // The table stores modifiers in the manager's form, so they are turned into raw event
        // flags for the press.
        QVERIFY(f.keyboard.pressKey(stroke.keyCode, stroke.modifiers.eventFlags()));
        f.settle();
        QVERIFY(f.performed.isEmpty());
        QVERIFY(!f.manager.hasHeldSendKey());
        const auto passed = f.recorder.named(u"send.passed"_s);
        // An empty reason stands for no entry at all: a key that is not the send key must not fill
        // the log.
        QCOMPARE(passed.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty()) {
            QCOMPARE(passed.first().subsystem, u"send_guard"_s);
            QCOMPARE(passed.first().metadata.value(u"reason"_s), reason);
            QCOMPARE(passed.first().metadata.value(u"issueCount"_s), QString::number(issues));
            QCOMPARE(passed.first().metadata.value(u"canApply"_s), canApply ? u"true"_s : u"false"_s);
            QCOMPARE(passed.first().metadata.value(u"fieldFrontmost"_s), frontmost ? u"true"_s : u"false"_s);
        }
    }

    // On a tap that holds only armed strokes, the manager arms what routes now, recomputed once
    // per turn however often the context changes, and a stroke another client holds is
    // reported once.
    void armsWhatCanRouteNow() {
        Fixture f;
        f.keyboard.setSeesOnlyArmedStrokes(true);
        // This stroke is wanted later but belongs to another client, so arming it fails.
        f.keyboard.setHeldElsewhere({KeyTapStroke{35, kOptionCommand}});
        f.manager.start();
        QVERIFY(f.keyboard.armedStrokes().isEmpty());
        // Starting may arm the tap itself, so the counts below are taken relative to this one.
        const int armedAtStart = f.keyboard.armCount();

        f.guardReturn();
        f.routing.isActiveInField = true;
        f.manager.contextChanged();
        f.manager.contextChanged();
        f.manager.contextChanged();
        // Nothing is armed within the calling turn; the three calls are gathered into one
        // recomputation, which settle runs, so the count rises by exactly 1.
        QCOMPARE(f.keyboard.armCount(), armedAtStart);
        f.settle();
        QCOMPARE(f.keyboard.armCount(), armedAtStart + 1);
        // The guard brings 36 and 76, the active field 47 and 15. Key 35 would belong here too but
        // is missing because another client holds it.
        QCOMPARE(f.keyboard.armedStrokes(), (QSet<KeyTapStroke>{{36, 0}, {76, 0}, {47, kOptionCommand}, {15, kOptionCommand}}));
        QVERIFY(!f.keyboard.pressKey(36));
        QVERIFY(f.keyboard.pressKey(0)); // never seen by the tap
        QVERIFY(f.keyboard.pressKey(35, kOptionCommand)); // held by another client: unseen
        f.settle();
        QCOMPARE(descriptions(f.performed), QStringList{u"guardSend(issueCount: 2)"_s});

        f.routing.isCardVisible = true;
        f.manager.contextChanged();
        f.settle();
        // The stroke is tried again by the context change and by the rebuild, yet the failure
        // stays one entry in the log.
        f.manager.rebuildRoutes();
        const auto unarmed = f.recorder.named(u"tap.stroke_unarmed"_s);
        QCOMPARE(unarmed.size(), 1);
        QCOMPARE(unarmed.first().metadata.value(u"keyCode"_s), u"35"_s);
        QCOMPARE(unarmed.first().metadata.value(u"modifiers"_s), u"6"_s);

        // A layout switch moves the shortcuts: the tap is armed anew.
        f.layout.name = u"fr"_s;
        // The layout name has to be changed before this signal, since the manager looks the
        // shortcuts up again in response. The one at 47 on us sits at 43 with shift on fr.
        f.keyboard.changeKeyboard();
        f.settle();
        QVERIFY(f.keyboard.armedStrokes().contains(KeyTapStroke{43, kOptionCommand | KeyEventFlags::shift}));
        QVERIFY(!f.keyboard.armedStrokes().contains(KeyTapStroke{47, kOptionCommand}));
    }

    // Gone while its retry, its rebuild and a command wait: none of them reaches it afterwards.
    void destroyedWhileWaiting() {
        // The fixture's own manager is never started, so the sleepers, monitors and observers
        // counted below belong to the second manager, which the test can destroy at will.
        Fixture f(false);
        QList<KeyCommand> performed;
        auto manager = std::make_unique<HotkeyManager>(HotkeyManager::Dependencies{
            f.clock, f.keyboard, f.keyboard, f.desktop->accessibility(), f.probe, f.notifications, f.layout, *f.workspace});
        manager->context = [] {
            KeyRoutingContext context;
            context.isActiveInField = true;
            return context;
        };
        manager->perform = [&](const KeyCommand &command) { performed.append(command); };
        manager->start();
        f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
        f.settle();
        // Without a settle after it, the command stays queued and is still waiting when the
        // manager goes.
        QVERIFY(f.keyboard.pressKey(35, kOptionCommand));
        // One sleeper is the retry for the tap, the other the rebuild that the notification asked
        // for.
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(2));
        manager.reset();
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
        QCOMPARE(f.keyboard.globalMonitorCount() + f.keyboard.localMonitorCount(), 0);
        QCOMPARE(f.notifications.observerCount(), 0);
        // Everything that was waiting now gets its chance: trust would let a retry create a tap,
        // 10 s outlasts both the 3 s retry and the 0.5 s rebuild, and settle would run the queued
        // command.
        f.desktop->setTrusted(true);
        f.clock.advance(10s);
        f.notifications.post(QString(DistributedNotificationCenter::accessibilityAPI));
        f.settle();
        QVERIFY(performed.isEmpty());
        QCOMPARE(f.keyboard.tapsCreated(), 0);
    }

    void focusProbe() {
        Fixture f;
        QVERIFY(SendGuardFocusProbe::isFocused(f.probe, f.field, kChatPID));
        // The element alone is not enough: the process has to match too, and an empty element
        // counts as not focused.
        QVERIFY(!SendGuardFocusProbe::isFocused(f.probe, f.field, kOtherPID));
        QVERIFY(!SendGuardFocusProbe::isFocused(f.probe, AXElement(), kChatPID));
        // Asked with the probe's own time-out, which it gives back afterwards.
        const AXElement systemWide = f.desktop->accessibility().createSystemWide();
        const auto calls = f.desktop->calls();
        // Searches from the end, because the checks above may have left several reads and the
        // latest one is wanted.
        const auto read = std::find_if(calls.rbegin(), calls.rend(),
                                       [](const SimulatedCall &call) { return call.label == u"AXFocusedUIElement"_s; });
        QVERIFY(read != calls.rend());
        QCOMPARE(read->timeout, FocusedElementProbe::timeout);
        // The time-out belongs to the system-wide element, which other code shares, so the short
        // one used for the read must not stay behind.
        QCOMPARE(f.desktop->messagingTimeout(systemWide), AccessibilityFocusedElementProbe::restoredTimeout);
        f.desktop->setFocusedElement(f.otherField);
        QVERIFY(!SendGuardFocusProbe::isFocused(f.probe, f.field, kChatPID));
        // Composing is asked of the keyboard, apart from the focus: the same call changes its
        // answer once the simulated input method composes.
        QVERIFY(!SendGuardFocusProbe::isComposingInputSource(f.keyboard));
        f.keyboard.setComposing(true);
        QVERIFY(SendGuardFocusProbe::isComposingInputSource(f.keyboard));
    }
};

DZ_TEST_MAIN(HotkeyManagerTest)

#include "tst_hotkey_manager.moc"
