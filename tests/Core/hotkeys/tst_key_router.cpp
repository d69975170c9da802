// The keyboard layer's pure rules: the routing table row by row, the shortcut keys on real
// layouts, the strokes a tap that holds only chosen keys must hold, the completion test before
// the send key and the notice's headline.
#include "Core/Hotkeys/KeyRouter.h"
#include "Core/Hotkeys/SendGuardPolicy.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "support/TestMain.h"

#include <QRandomGenerator>
#include <QTranslator>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Drives pure functions with values built on the spot, so a case needs no real keyboard or window.
// Small builders produce a routing context, table rows pair it with a stroke and the expected
// command, and the routing slot compares what the router returns. Further slots resolve shortcut
// keys through a layout, compare the armed strokes with the router over seeded random contexts,
// and check the text rules that decide on a token before the caret. The contexts are plain values
// made afresh per row or round, so the slots can run in any order.
Q_DECLARE_METATYPE(KeyStroke)
Q_DECLARE_METATYPE(KeyRoutingContext)
Q_DECLARE_METATYPE(std::optional<KeyCommand>)

namespace {

constexpr KeyModifiers none{};
// Strokes are compared with their exact modifier set, so these sets are combined with | where a
// row needs one more key, as in optCmd | shift.
constexpr KeyModifiers cmd = KeyModifiers::command();
constexpr KeyModifiers shift = KeyModifiers::shift();
constexpr KeyModifiers optCmd = KeyModifiers::option() | KeyModifiers::command();
constexpr KeyModifiers ctrlOpt = KeyModifiers::control() | KeyModifiers::option();

// A layout compiled from its XKB names, as users have them.
class NamedLayout final : public KeyboardLayout {
public:
    explicit NamedLayout(QString name) : m_name(std::move(name)) {}
    // The name given at construction picks the layout, so the optional string argument is ignored.
    // One UTF-16 unit is widened to a code point, which is enough for the characters looked up
    // here. An empty result means that the layout has no key for the character at that shift
    // level.
    std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &, bool shift) const override {
        return xkb::keyCodeInNamedLayout(m_name, char32_t(character.unicode()), shift);
    }

private:
    QString m_name;
};

// The base of the other contexts that can hold keys back: only canSwallow is set, the rest stays
// at its default. A row that uses it directly shows what happens with no field, card, notice or
// guard.
KeyRoutingContext tap() {
    KeyRoutingContext context;
    context.canSwallow = true;
    return context;
}
// Passing false gives the monitor route, where a key can be seen but not held back.
KeyRoutingContext activeField(bool canSwallow = true) {
    KeyRoutingContext context;
    context.canSwallow = canSwallow;
    context.isActiveInField = true;
    return context;
}
// isActiveInField is left unset on purpose of the rows: they show that the pause shortcut works
// without a field while the review shortcut does not.
KeyRoutingContext paused() {
    KeyRoutingContext context = tap();
    context.isPaused = true;
    return context;
}
// The card flag is set as well, so Escape could mean two things here; the rows expect the notice
// to win with keepEditing over closeCard.
KeyRoutingContext peek() {
    KeyRoutingContext context = tap();
    context.isCardVisible = true;
    context.isPeekVisible = true;
    return context;
}
// Both flags are needed for the card keys. With isCardVisible alone, ⌃⌥→ routes nothing, as a row
// below checks.
KeyRoutingContext reviewing() {
    KeyRoutingContext context = tap();
    context.isCardVisible = true;
    context.isCardReviewing = true;
    return context;
}
// The defaults describe a guard that holds the send key: switched on, 2 open issues, corrections
// that can be applied, the field in front. A row changes one argument to show that this condition
// alone lets the key through. An empty sendKey stands for an application without a send key.
KeyRoutingContext guarded(std::optional<KeyStroke> sendKey, int issues = 2, bool canApply = true, bool frontmost = true) {
    KeyRoutingContext context = tap();
    context.sendGuard = SendGuardPolicy::Input{true, sendKey, issues, canApply, frontmost};
    return context;
}

const KeyStroke returnKey{36, none};
// A send key that is neither Return nor keypad Enter, so it shows which rules depend on those two
// keys and which on the configured stroke.
const KeyStroke mailSend{2, cmd | shift};

} // namespace

class KeyRouterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routes_data() {
        QTest::addColumn<KeyStroke>("stroke");
        QTest::addColumn<KeyRoutingContext>("context");
        QTest::addColumn<std::optional<KeyCommand>>("command");
        // The column holds std::optional<KeyCommand>, and a streamed value must have exactly that
        // type; a bare std::nullopt would not match it. The commands below are wrapped in
        // std::optional for the same reason.
        const std::optional<KeyCommand> nothing;
        QTest::addRow("⌥⌘. in a checked field: review") << KeyStroke{47, optCmd} << activeField() << std::optional(KeyCommand::review());
        QTest::addRow("⌥⌘R in a checked field: rewrite") << KeyStroke{15, optCmd} << activeField() << std::optional(KeyCommand::rewrite());
        QTest::addRow("⌥⌘. while paused: nothing") << KeyStroke{47, optCmd} << paused() << nothing;
        QTest::addRow("⌥⌘P while paused, no field: pause toggles") << KeyStroke{35, optCmd} << paused()
                                                                   << std::optional(KeyCommand::togglePause());
        QTest::addRow("⌥⌘P with no field and no pause: nothing") << KeyStroke{35, optCmd} << tap() << nothing;
        // One extra modifier is enough to miss: the stroke is compared as a whole, not checked for
        // containing ⌥⌘.
        QTest::addRow("⌥⌘⇧. is not the shortcut") << KeyStroke{47, optCmd | shift} << activeField() << nothing;
        QTest::addRow("monitor route: the shortcut still routes") << KeyStroke{47, optCmd} << activeField(false)
                                                                   << std::optional(KeyCommand::review());
        // Starts from the context in which Escape closes the card and ⌃⌥→ goes on, and changes
        // nothing but canSwallow. The empty results below therefore come from the route, not from
        // the state of the card.
        KeyRoutingContext cardOnMonitor = reviewing();
        cardOnMonitor.canSwallow = false;
        QTest::addRow("monitor route: Escape with a visible card: nothing") << KeyStroke{53, none} << cardOnMonitor << nothing;
        QTest::addRow("monitor route: ⌃⌥→ while reviewing: nothing") << KeyStroke{124, ctrlOpt} << cardOnMonitor << nothing;
        KeyRoutingContext guardOnMonitor = guarded(returnKey);
        guardOnMonitor.canSwallow = false;
        QTest::addRow("monitor route: the send key: nothing") << returnKey << guardOnMonitor << nothing;

        // Wraps a notice action as the expected command, since the rows differ in the action and
        // not in the kind of command.
        const auto answer = [](SendPeekAction action) { return std::optional(KeyCommand::peek(action)); };
        QTest::addRow("notice: Return sends anyway") << returnKey << peek() << answer(SendPeekAction::sendAnyway);
        QTest::addRow("notice: keypad Enter sends anyway") << KeyStroke{76, none} << peek() << answer(SendPeekAction::sendAnyway);
        QTest::addRow("notice: ⌘Return fixes and sends") << KeyStroke{36, cmd} << peek() << answer(SendPeekAction::fixAndSend);
        QTest::addRow("notice: ⌘ keypad Enter fixes and sends") << KeyStroke{76, cmd} << peek() << answer(SendPeekAction::fixAndSend);
        QTest::addRow("notice: ⇧Return: nothing") << KeyStroke{36, shift} << peek() << nothing;
        QTest::addRow("notice: Escape keeps editing, not closeCard") << KeyStroke{53, none} << peek()
                                                                      << answer(SendPeekAction::keepEditing);
        QTest::addRow("notice: ⌃⌥Return: nothing") << KeyStroke{36, ctrlOpt} << peek() << nothing;
        // Return is claimed twice here, by the notice and by the guard. The notice must be asked
        // first: the guard would give guardSend(2) again and the user could not answer with
        // Return.
        KeyRoutingContext peekOverGuard = guarded(returnKey);
        peekOverGuard.isPeekVisible = true;
        QTest::addRow("notice over the send guard: Return answers it") << returnKey << peekOverGuard
                                                                        << answer(SendPeekAction::sendAnyway);
        // The notice has no answer for ⇧⌘D, and the stroke must not fall through to the guard
        // behind it, which would otherwise return guardSend(2).
        KeyRoutingContext peekOverMail = guarded(mailSend);
        peekOverMail.isPeekVisible = true;
        QTest::addRow("notice: the mail send key is not guarded again") << mailSend << peekOverMail << nothing;

        QTest::addRow("card: Escape closes it") << KeyStroke{53, none} << reviewing() << std::optional(KeyCommand::closeCard());
        QTest::addRow("card: ⇧Escape: nothing") << KeyStroke{53, shift} << reviewing() << nothing;
        QTest::addRow("card: ⌃⌥Return fixes") << KeyStroke{36, ctrlOpt} << reviewing() << std::optional(KeyCommand::fix());
        QTest::addRow("card: ⌃⌥ keypad Enter fixes") << KeyStroke{76, ctrlOpt} << reviewing() << std::optional(KeyCommand::fix());
        QTest::addRow("card: ⌃⌥⇧Return: nothing") << KeyStroke{36, ctrlOpt | shift} << reviewing() << nothing;
        QTest::addRow("card: ⌃⌥Delete skips") << KeyStroke{51, ctrlOpt} << reviewing() << std::optional(KeyCommand::skip());
        QTest::addRow("card: ⌃⌥← goes back") << KeyStroke{123, ctrlOpt} << reviewing() << std::optional(KeyCommand::previous());
        QTest::addRow("card: ⌃⌥→ goes on") << KeyStroke{124, ctrlOpt} << reviewing() << std::optional(KeyCommand::next());
        // Differs from reviewing() in one flag, so the row isolates isCardReviewing as a condition
        // for the card keys.
        KeyRoutingContext visibleNotReviewing = tap();
        visibleNotReviewing.isCardVisible = true;
        QTest::addRow("card shown, not reviewing: ⌃⌥→: nothing") << KeyStroke{124, ctrlOpt} << visibleNotReviewing << nothing;

        QTest::addRow("mail: ⇧⌘D with 2 issues is held") << mailSend << guarded(mailSend)
                                                          << std::optional(KeyCommand::guardSend(2));
        QTest::addRow("mail: Return is not its send key") << returnKey << guarded(mailSend) << nothing;
        // Return (36) and keypad Enter (76) count as the same send key. The count of 3 also shows
        // that the command carries the number from the context and not the default of 2.
        QTest::addRow("chat: keypad Enter is held like Return") << KeyStroke{76, none} << guarded(returnKey, 3)
                                                                 << std::optional(KeyCommand::guardSend(3));
        QTest::addRow("chat: ⇧Return is not held") << KeyStroke{36, shift} << guarded(returnKey) << nothing;
        QTest::addRow("Linux mail: Ctrl+Return (⌘Return) is held") << KeyStroke{36, cmd} << guarded(KeyStroke{36, cmd})
                                                                  << std::optional(KeyCommand::guardSend(2));
        // From here on a row takes away one condition of the guard and expects the send key to
        // pass.
        QTest::addRow("no open issues: nothing") << returnKey << guarded(returnKey, 0) << nothing;
        QTest::addRow("fixes cannot be applied: nothing") << returnKey << guarded(returnKey, 2, false) << nothing;
        QTest::addRow("field not in front: nothing") << returnKey << guarded(returnKey, 2, true, false) << nothing;
        // guarded() builds a guard that is switched on and has no argument for this, so the flag
        // is changed afterwards. The access through -> relies on guarded() having filled the
        // optional.
        KeyRoutingContext switchedOff = guarded(returnKey);
        switchedOff.sendGuard->isEnabled = false;
        QTest::addRow("send guard switched off: nothing") << returnKey << switchedOff << nothing;
        QTest::addRow("no send key: nothing") << returnKey << guarded(std::nullopt) << nothing;
    }
    void routes() {
        QFETCH(KeyStroke, stroke);
        QFETCH(KeyRoutingContext, context);
        QFETCH(std::optional<KeyCommand>, command);
        const auto routed = KeyRouter::command(stroke, context);
        // Presence is compared first. QCOMPARE leaves the function on a mismatch, so routed is
        // known to hold a value when it is dereferenced below.
        QCOMPARE(routed.has_value(), command.has_value());
        if (command) {
            // Descriptions include the payload, so guardSend with 2 and with 3 differ here, and a
            // failure prints readable text.
            QCOMPARE(routed->description(), command->description());
        }
    }

    // The routing rows compare commands by their description, so the text itself is pinned here: a
    // payload appears in parentheses, and a command without one is just its name.
    void commandsAreDescribedWithTheirPayload() {
        QCOMPARE(KeyCommand::peek(SendPeekAction::fixAndSend).description(), u"peek(fixAndSend)"_s);
        QCOMPARE(KeyCommand::guardSend(3).description(), u"guardSend(issueCount: 3)"_s);
        QCOMPARE(KeyCommand::closeCard().description(), u"closeCard"_s);
    }

    void shortcutsFollowTheLayout_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<KeyStroke>("review");
        QTest::addColumn<KeyStroke>("rewrite");
        QTest::addColumn<KeyStroke>("pause");
        // The baseline: 47, 15 and 35 are also the strokes that the routing rows above use without
        // setting any shortcuts.
        QTest::addRow("us: the ANSI keys") << u"us"_s << KeyStroke{47, optCmd} << KeyStroke{15, optCmd} << KeyStroke{35, optCmd};
        QTest::addRow("de: the same positions") << u"de"_s << KeyStroke{47, optCmd} << KeyStroke{15, optCmd}
                                                << KeyStroke{35, optCmd};
        // On AZERTY "." is the shifted level of the key right of "m" (ANSI ",").
        QTest::addRow("fr: \".\" needs Shift") << u"fr"_s << KeyStroke{43, optCmd | shift} << KeyStroke{15, optCmd}
                                                << KeyStroke{35, optCmd};
        // On the Russian layout "." sits on the ANSI "/" key; no key types "r" or "p": the ANSI keys.
        QTest::addRow("ru: \".\" moved, the letters fall back") << u"ru"_s << KeyStroke{44, optCmd} << KeyStroke{15, optCmd}
                                                              << KeyStroke{35, optCmd};
    }
    void shortcutsFollowTheLayout() {
        QFETCH(QString, layout);
        QFETCH(KeyStroke, review);
        QFETCH(KeyStroke, rewrite);
        QFETCH(KeyStroke, pause);
        // The characters are looked up in the named layout and come back as physical key codes
        // plus modifiers. A character found on the shifted level adds Shift to its shortcut, which
        // is how "fr" arrives at key 43 with ⌥⌘⇧.
        const ShortcutKeys keys = ShortcutKeys::currentLayout(NamedLayout(layout));
        QCOMPARE(keys.review, review);
        QCOMPARE(keys.rewrite, rewrite);
        QCOMPARE(keys.togglePause, pause);
    }

    void aShiftedShortcutNeedsItsShift() {
        KeyRoutingContext context = activeField();
        // The router takes the shortcuts from the context, so a layout change reaches it by
        // replacing this field.
        context.shortcuts = ShortcutKeys::currentLayout(NamedLayout(u"fr"_s));
        QVERIFY(KeyRouter::command({43, optCmd | shift}, context) == KeyCommand::review());
        QVERIFY(!KeyRouter::command({43, optCmd}, context));
    }

    // Covers two ways of having no usable layout: one that reports itself unreadable and one that
    // is unavailable. Both must give the same strokes as a default-constructed ShortcutKeys, so
    // that the shortcuts keep working.
    void anUnreadableLayoutKeepsTheDefaults() {
        SimulatedKeyboardLayout layout;
        layout.setUnreadable(true);
        QVERIFY(ShortcutKeys::currentLayout(layout) == ShortcutKeys{});
        QVERIFY(ShortcutKeys::currentLayout(UnavailableKeyboardLayout()) == ShortcutKeys{});
    }

    // Every stroke the router answers on a route that can hold keys is armed, and only those:
    // a tap that holds the armed strokes sees everything that can route.
    void armedStrokesAreExactlyTheRoutedOnes() {
        // Three sets that differ in keys and in Shift: the defaults, the French ones, and a
        // hand-made set with Shift on key 17. Arming that had the default keys built in would fail
        // on the last two.
        const ShortcutKeys layouts[] = {ShortcutKeys{}, ShortcutKeys::currentLayout(NamedLayout(u"fr"_s)),
                                        ShortcutKeys{{12, optCmd}, {17, optCmd | shift}, {35, optCmd}}};
        // ⌃⌥Delete is also the card's skip stroke, so a random context can have two rules asking
        // for the same stroke.
        const KeyStroke sendKeys[] = {returnKey, KeyStroke{76, none}, KeyStroke{36, cmd}, mailSend, KeyStroke{51, ctrlOpt}};
        // Fixed seeds make a failure repeatable. Three seeds with 150 rounds give 450 contexts,
        // and 128 keys with 16 modifier values give 2048 strokes for a context.
        for (const quint32 seed : {1u, 7u, 2024u}) {
            QRandomGenerator random(seed);
            for (int round = 0; round < 150; ++round) {
                // Draws one bit per call. The order of the draws belongs to the reproduction:
                // moving a line changes the contexts that a seed produces.
                const auto flag = [&] { return random.bounded(2) == 1; };
                KeyRoutingContext context;
                context.isCardReviewing = flag();
                context.isPeekVisible = flag();
                context.isActiveInField = flag();
                context.isPaused = flag();
                context.isCardVisible = flag();
                context.shortcuts = layouts[random.bounded(3)];
                if (flag()) {
                    std::optional<KeyStroke> sendKey;
                    if (flag()) {
                        sendKey = sendKeys[random.bounded(5)];
                    }
                    // Initialisers in braces are evaluated from left to right, so the three kinds
                    // of draws keep their order. The issue count is 0, 1 or 2, which includes the
                    // case where the guard has nothing to hold the key for.
                    context.sendGuard = SendGuardPolicy::Input{flag(), sendKey, int(random.bounded(3)), flag(), flag()};
                }
                // Asked before canSwallow is set, so the armed strokes must not depend on the
                // caller having set it. The router is then asked as the tap would ask it, with a
                // route that can hold keys.
                const QList<KeyStroke> armed = KeyRouter::armedStrokes(context);
                context.canSwallow = true;
                for (std::uint16_t key = 0; key < 128; ++key) {
                    for (std::uint8_t modifiers = 0; modifiers < 16; ++modifiers) {
                        const KeyStroke stroke{key, {modifiers}};
                        // Comparing two booleans catches both directions: a stroke that routes but
                        // is not armed would be missed by the tap, and one that is armed but does
                        // not route would be held for nothing.
                        if (KeyRouter::command(stroke, context).has_value() != armed.contains(stroke)) {
                            // The message names the seed, round and stroke, which is what is
                            // needed to rebuild the failing context.
                            QFAIL(qPrintable(u"seed %1 round %2: key %3 modifiers %4"_s.arg(seed).arg(round).arg(key).arg(modifiers)));
                        }
                    }
                }
            }
        }
    }

    void armingHoldsNothingOfOrdinaryTyping() {
        QVERIFY(KeyRouter::armedStrokes(KeyRoutingContext{}).isEmpty());
        const QList<KeyStroke> armed = KeyRouter::armedStrokes(guarded(returnKey));
        // The order is part of the comparison: the send key first, then its keypad twin. The outer
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(armed, (QList<KeyStroke>{returnKey, KeyStroke{76, none}}));
    }

    // The caret counts UTF-16 units from the start of the text: "Thanks for that @ann" has 20, so
    // caret 20 stands right behind the name. The text before the caret decides; what follows it is
    // ignored.
    void completesToken_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<bool>("completes");
        QTest::addRow("a mention being typed") << u"Thanks for that @ann"_s << qsizetype(20) << true;
        QTest::addRow("a space after the mention") << u"Thanks for that @ann "_s << qsizetype(21) << false;
        // The word starts with "a", so the @ inside it does not open a mention. A trigger has to
        // be the first character of its word.
        QTest::addRow("an address") << u"write to ann@example.com"_s << qsizetype(24) << false;
        QTest::addRow("an emoji code after a line break") << u"great\n:thumbs"_s << qsizetype(13) << true;
        QTest::addRow("a channel") << u"see #gene"_s << qsizetype(9) << true;
        QTest::addRow("a slash command as the whole text") << u"/remind"_s << qsizetype(7) << true;
        // A slash counts when nothing but blanks comes before it. Here two spaces and a line break
        // precede it; in the next row "look in" does, so "/usr/share" is taken as a path.
        QTest::addRow("a slash command after leading blanks") << u"  \n/giphy"_s << qsizetype(9) << true;
        QTest::addRow("a path in a sentence") << u"look in /usr/share"_s << qsizetype(18) << false;
        QTest::addRow("caret 0") << u"@ann"_s << qsizetype(0) << false;
        QTest::addRow("caret beyond the text is clamped") << u"hi @ann"_s << qsizetype(99) << true;
        QTest::addRow("caret inside the word cuts it there") << u"hi @ann and more"_s << qsizetype(5) << true;
        // The emoji takes units 2 and 3, so caret 3 falls between its two halves and the text
        // before it ends in half a character.
        QTest::addRow("caret splitting a surrogate pair") << u"@a😀b"_s << qsizetype(3) << false;
        QTest::addRow("a trigger with a combining mark is another character") << u"see #\u0301x"_s << qsizetype(7) << false;
        QTest::addRow("after a no-break space") << u"hi\u00A0@ann"_s << qsizetype(7) << true;
        QTest::addRow("empty text") << QString() << qsizetype(3) << false;
    }
    void completesToken() {
        QFETCH(QString, text);
        QFETCH(qsizetype, caret);
        QFETCH(bool, completes);
        QCOMPARE(SendGuardPolicy::completesToken(text, caret), completes);
    }

    void peekMessage_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::addRow("one") << 1 << u"1 typo before you send"_s;
        QTest::addRow("three") << 3 << u"3 typos before you send"_s;
        QTest::addRow("zero takes the plural") << 0 << u"0 typos before you send"_s;
    }
    void peekMessage() {
        QFETCH(int, count);
        QFETCH(QString, message);
        QCOMPARE(SendGuardPolicy::peekMessage(count), message);
    }

    // The catalogue is asked for the template; the count goes in afterwards.
    void peekMessageLooksUpTheTemplate() {
        // Wraps the texts of one context in «» and leaves other contexts to Qt's usual fallback by
        // returning a null string. The marks in the result show that the message went through the
        // catalogue.
        class Marking final : public QTranslator {
        public:
            QString translate(const char *context, const char *source, const char *, int) const override {
                return QString::fromUtf8(context) == u"SendGuardPolicy" ? u"«%1»"_s.arg(QString::fromUtf8(source)) : QString();
            }
            // A QTranslator with no loaded file counts as empty; this one makes its texts in
            // translate(), so it says otherwise.
            bool isEmpty() const override { return false; }
        } marking;
        QCoreApplication::installTranslator(&marking);
        // Both messages are fetched before the comparisons, because a failing QCOMPARE returns at
        // once and would skip the removal below.
        const QString many = SendGuardPolicy::peekMessage(4);
        const QString one = SendGuardPolicy::peekMessage(1);
        QCoreApplication::removeTranslator(&marking);
        QCOMPARE(many, u"«4 typos before you send»"_s);
        QCOMPARE(one, u"«1 typo before you send»"_s);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a source
// file and not in a header.
DZ_TEST_MAIN(KeyRouterTest)

#include "tst_key_router.moc"
