// "Fix & send" through the review card and the real keyboard layer: the held Return is typed
// again 0.25 s after the fix landed only while the field it was held for still has the focus.
// If the user clicked into another application meanwhile, nothing is typed anywhere.
#include "Core/Hotkeys/HotkeyManager.h"
#include "Core/Hotkeys/SendGuardFocusProbe.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "Platform/Simulated/SimulatedDistributedNotificationCenter.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "ReviewTestSupport.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;

namespace {

// Has to differ from fieldProcess, or moving to the terminal would not be a change of application.
constexpr std::int32_t kOtherPID = 502;

// Pins key lookups to the US layout, so the result does not depend on the keyboard of the machine
// running the test. The language argument is ignored, and a single QChar covers only characters
// that fit one UTF-16 unit.
struct UsLayout final : KeyboardLayout {
    std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &, bool shift) const override {
        return xkb::keyCodeInNamedLayout(u"us"_s, char32_t(character.unicode()), shift);
    }
};

// The keyboard layer on the simulated desktop, holding a Return typed into the chat field.
struct KeyboardSide {
    // The order of the members matters, as each is built from the ones above: clock, desktop,
    // workspace, keyboard, and the manager after all it refers to. Destruction runs backwards, so
    // the manager goes before the keyboard, probe and layout it uses.
    ManualClock &clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>(desktop);
    SimulatedKeyboardInput keyboard{desktop->sharedAccessibility(), workspace};
    SimulatedDistributedNotificationCenter notifications;
    UsLayout layout;
    AccessibilityFocusedElementProbe probe{desktop->sharedAccessibility()};
    HotkeyManager manager{{clock, keyboard, keyboard, desktop->accessibility(), probe, notifications, layout, *workspace}};
    AXElement field;
    AXElement otherField;

    explicit KeyboardSide(ManualClock &c, std::shared_ptr<DiagnosticLogStore> log) : clock(c) {
        desktop->setTrusted(true);
        const AXElement chat = desktop->addApplication({fieldProcess, u"org.example.chat"_s, {}, u"Chat"_s});
        field = desktop->addTextField(desktop->addWindow(chat, u"general"_s, QRectF(0, 0, 400, 300)), {});
        const AXElement other = desktop->addApplication({kOtherPID, u"org.example.terminal"_s, {}, u"Terminal"_s});
        otherField = desktop->addTextField(desktop->addWindow(other, u"shell"_s, QRectF(0, 0, 400, 300)), {});
        // Focus and active application are set together, and the queued events are run before the
        // manager starts, so it begins with the chat field as the settled state.
        desktop->setFocusedElement(field);
        workspace->activateApplication(fieldProcess);
        QCoreApplication::processEvents();
        manager.diagnosticLog = std::move(log);
        manager.context = [] {
            KeyRoutingContext routing;
            // Key 36 is the send key here, the key the test presses and the one returnsTyped()
            // counts; the three have to stay the same.
            routing.sendGuard = SendGuardPolicy::Input{true, KeyStroke{36, {}}, 2, true, true};
            return routing;
        };
        // Names the field and process a Return is held for, which the focus is checked against
        // before typing. The lambda keeps this, so a KeyboardSide must not be copied or moved once
        // built.
        manager.sendGuardTarget = [this] { return std::optional(HotkeyManager::SendGuardTarget{field, fieldProcess}); };
        manager.perform = [](const KeyCommand &) {};
        manager.start();
    }
    // Counts the Returns that got through to the simulated desktop. The press caught by the guard
    // is not among them, so 1 means typed again once and 0 means never.
    int returnsTyped() const {
        int count = 0;
        for (const auto &key : keyboard.receivedKeys()) {
            count += key.event.keyCode == 36 ? 1 : 0;
        }
        return count;
    }
};

// The review fixture's card, but speaking to the real keyboard layer.
struct HeldKeyFixture : ReviewFixture {
    // Shares the clock and the log with the review fixture: one advance() drives the card's timers
    // and the typing delay alike, and the manager's entries can be read through recorder.
    KeyboardSide keys{clock, recorder.log};
    HotkeyHeldSendKey held{keys.manager};
    HeldKeyFixture() {
        // Replaces the card built by the base class with one that talks to the real key holder. It
        // still gets the base fixture's workspace, not the one in keys, so an application
        // activated in keys is noticed by the keyboard layer but not by the card. What stops the
        // Return is thus the focus check, not a closing card.
        card = std::make_unique<SuggestionPanelController>(SuggestionPanelController::Dependencies{
            *store, *preferences, clock, held, *coordinator, pasteboard, workspace, input, screens,
            [this] { return badge; }, recorder.log, nullptr});
    }
};

} // namespace

class ReviewHeldKeyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixAndSend_data() {
        QTest::addColumn<bool>("focusMoves");
        QTest::addRow("the field keeps the focus: Return typed there") << false;
        QTest::addRow("another application 0.1 s after the fix: nothing typed") << true;
    }
    void fixAndSend() {
        QFETCH(bool, focusMoves);
        HeldKeyFixture f;
        f.found({f.c1, f.c2});
        // False means the guard caught the key and the field did not receive it. It is held from
        // then on, which is confirmed after the events have run.
        QVERIFY(!f.keys.keyboard.pressKey(36));
        f.settle();
        QVERIFY(f.keys.manager.hasHeldSendKey());

        f.card->showSendPeek(2, 4s);
        f.card->respondToPeek(SuggestionPanelController::PeekAnswer::fixAndSend);
        f.coordinator->finish(CorrectionApplyResult::applied(2));
        // The change of focus falls at 100 ms, between the result and the typing at 250 ms, so the
        // focus must be checked when the key is typed, not when the fix lands.
        f.advance(100ms);
        if (focusMoves) {
            f.keys.desktop->setFocusedElement(f.keys.otherField);
            f.keys.workspace->activateApplication(kOtherPID);
            f.settle();
        }
        // Takes the time to 1100 ms after the result, past both the typing at 250 ms and the close
        // at 900 ms.
        f.advance(1s);
        QCOMPARE(f.keys.returnsTyped(), focusMoves ? 0 : 1);
        QVERIFY(!f.keys.manager.hasHeldSendKey());
        // A count of 0 typed Returns could also mean that the key was simply lost. The log entry
        // proves that it was dropped on purpose, and the reason proves which check did it.
        const auto discarded = f.recorder.named(u"held_key.discarded"_s);
        QCOMPARE(discarded.size(), focusMoves ? 1 : 0);
        if (focusMoves) {
            QCOMPARE(discarded.first().metadata.value(u"reason"_s), u"fieldNotFocused"_s);
        }
        QVERIFY(!f.visible()); // closed 0.9 s after the result
    }
};

DZ_TEST_GUI_MAIN(ReviewHeldKeyTest)
#include "tst_review_held_key.moc"
