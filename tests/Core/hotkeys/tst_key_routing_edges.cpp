// The routing table where rows meet (shortcuts over the notice, the notice over the send guard,
// Return against keypad Enter on both sides), and the completion rule on text that is not plain
// ASCII: composed characters, keycaps, line separators, a caret past the end.
#include "Core/Hotkeys/KeyRouter.h"
#include "Core/Hotkeys/SendGuardPolicy.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {
namespace {

// Feeds the router contexts in which several rules could claim one stroke, and feeds the token
// rule text whose characters span several UTF-16 units. A table row holds plain numbers and a few
// words; contextOf turns the words into flags, and routes() rebuilds the strokes, compares the
// command's description and then checks the armed strokes for the same context. The guard test
// starts from the same builder and changes one field.
constexpr KeyModifiers kNone{};
constexpr KeyModifiers kCommand = KeyModifiers::command();
constexpr KeyModifiers kControlOption = KeyModifiers::control() | KeyModifiers::option();
constexpr KeyModifiers kOptionCommand = KeyModifiers::option() | KeyModifiers::command();

// A context from a few words: "swallow", "active", "paused", "card", "reviewing", "peek", and
// "guard" (2 open issues that can be applied, the field in front).
KeyRoutingContext contextOf(const QString &words, std::optional<KeyStroke> sendKey = KeyStroke{36, kNone}) {
    // The order of the words and extra spaces do not matter. A word that is not looked up below
    // has no effect and raises no error, so a misspelt one leaves its flag false.
    const QStringList flags = words.split(u' ', Qt::SkipEmptyParts);
    KeyRoutingContext context;
    // Leaving out "swallow" gives the monitor route.
    context.canSwallow = flags.contains(u"swallow"_s);
    context.isActiveInField = flags.contains(u"active"_s);
    context.isPaused = flags.contains(u"paused"_s);
    context.isCardVisible = flags.contains(u"card"_s);
    context.isCardReviewing = flags.contains(u"reviewing"_s);
    context.isPeekVisible = flags.contains(u"peek"_s);
    // Without the word "guard" the optional stays empty and sendKey is not used.
    if (flags.contains(u"guard"_s)) {
        context.sendGuard = SendGuardPolicy::Input{true, sendKey, 2, true, true};
    }
    return context;
}

} // namespace

class KeyRoutingEdgesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routes_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("context");
        QTest::addColumn<int>("sendKeyCode"); // -1: the application has no send key
        QTest::addColumn<int>("sendKeyModifiers");
        QTest::addColumn<QString>("expected"); // empty: no command

        // The columns are declared as int and a streamed value must have the column's type, so the
        // raw modifier values are widened here and narrowed again in routes().
        const int none = kNone.rawValue;
        const int cmd = kCommand.rawValue;
        const int ctrlOpt = kControlOption.rawValue;
        const int optCmd = kOptionCommand.rawValue;
        const int optCmdShift = (kOptionCommand | KeyModifiers::shift()).rawValue;
        // Field, card, notice and guard are present together, and the shortcut still comes first.
        QTest::addRow("review shortcut wins over the visible notice")
            << 47 << optCmd << u"swallow active card peek guard"_s << 36 << none << u"review"_s;
        QTest::addRow("pause shortcut while paused, from a monitor")
            << 35 << optCmd << u"paused card"_s << 36 << none << u"togglePause"_s;
        QTest::addRow("pause shortcut with an extra shift is not the shortcut")
            << 35 << optCmdShift << u"swallow paused"_s << 36 << none << QString();
        // The stroke equals the send key, so the order of the rules alone decides between
        // peek(sendAnyway) and guardSend(issueCount: 2).
        QTest::addRow("notice answers Return before the send guard")
            << 36 << none << u"swallow active card peek guard"_s << 36 << none << u"peek(sendAnyway)"_s;
        QTest::addRow("notice: command keypad Enter fixes and sends")
            << 76 << cmd << u"swallow card peek"_s << 36 << none << u"peek(fixAndSend)"_s;
        // The same stroke moves to the next correction when no notice is shown; a visible notice
        // takes the card keys away without answering them itself.
        QTest::addRow("notice hides the card keys")
            << 124 << ctrlOpt << u"swallow card reviewing peek"_s << 36 << none << QString();
        QTest::addRow("Escape with the card hidden but reviewing")
            << 53 << none << u"swallow reviewing"_s << 36 << none << QString();
        // With "reviewing" the stroke would be the card's fix command. Without it the guard
        // compares ⌃⌥Return with a send key of plain Return, and the modifiers differ.
        QTest::addRow("card key without reviewing falls to the guard, which wants no modifiers")
            << 36 << ctrlOpt << u"swallow card guard"_s << 36 << none << QString();
        // The pairing of 36 and 76 works in both directions: here the configured key is 76 and the
        // pressed one is 36.
        QTest::addRow("keypad Enter as the send key guards Return too")
            << 36 << none << u"swallow active guard"_s << 76 << none << u"guardSend(issueCount: 2)"_s;
        QTest::addRow("mail-style command Return: plain Return passes")
            << 36 << none << u"swallow active guard"_s << 36 << cmd << QString();
        // The key codes may differ within the pair, but the modifiers must still be equal: ⌘ with
        // 76 matches ⌘ with 36, while the plain Return of the row above does not.
        QTest::addRow("mail-style command Return: command keypad Enter is held")
            << 76 << cmd << u"swallow active guard"_s << 36 << cmd << u"guardSend(issueCount: 2)"_s;
        // The modifiers are equal on both sides, so the key code decides. Keypad Enter stands in
        // for Return alone, not for whatever key sends.
        QTest::addRow("send key D is not matched by keypad Enter")
            << 76 << int((kCommand | KeyModifiers::shift()).rawValue) << u"swallow guard"_s << 2
            << int((kCommand | KeyModifiers::shift()).rawValue) << QString();
        QTest::addRow("no send key: Return routes nothing") << 36 << none << u"swallow guard"_s << -1 << none << QString();
        QTest::addRow("guarded Return from a monitor routes nothing")
            << 36 << none << u"active guard"_s << 36 << none << QString();
    }
    void routes() {
        QFETCH(int, keyCode);
        QFETCH(int, modifiers);
        QFETCH(QString, context);
        QFETCH(int, sendKeyCode);
        QFETCH(int, sendKeyModifiers);
        QFETCH(QString, expected);
        std::optional<KeyStroke> sendKey;
        // The sign is tested before the cast, since -1 would become the key code 65535 instead of
        // "no send key".
        if (sendKeyCode >= 0) {
            sendKey = KeyStroke{std::uint16_t(sendKeyCode), KeyModifiers{std::uint8_t(sendKeyModifiers)}};
        }
        const KeyRoutingContext routing = contextOf(context, sendKey);
        const KeyStroke stroke{std::uint16_t(keyCode), KeyModifiers{std::uint8_t(modifiers)}};
        const auto command = KeyRouter::command(stroke, routing);
        // An empty string stands for no command, so one comparison covers both presence and
        // payload.
        QCOMPARE(command ? command->description() : QString(), expected);
        // What the tap arms is exactly what routes with a route that can swallow.
        KeyRoutingContext swallowing = routing;
        // A row may describe the monitor route, where the guarded Return gives no command although
        // the stroke is armed. Setting canSwallow makes the two sides comparable: both then say
        // that Return is held.
        swallowing.canSwallow = true;
        QCOMPARE(KeyRouter::armedStrokes(routing).contains(stroke), KeyRouter::command(stroke, swallowing).has_value());
    }

    // Holding the send key back needs open issues: a negative count from a confused store
    // is not an issue count.
    void guardNeedsAPositiveCount_data() {
        QTest::addColumn<int>("openIssues");
        QTest::addColumn<bool>("guarded");
        QTest::addRow("none") << 0 << false;
        QTest::addRow("negative") << -3 << false;
        QTest::addRow("one") << 1 << true;
    }
    void guardNeedsAPositiveCount() {
        QFETCH(int, openIssues);
        QFETCH(bool, guarded);
        KeyRoutingContext routing = contextOf(u"swallow guard"_s);
        // Replaces the 2 that contextOf put in. The optional is filled because the words include
        // "guard". The row with -3 shows that the test must be "greater than zero" and not "other
        // than zero".
        routing.sendGuard->openIssueCount = openIssues;
        QCOMPARE(KeyRouter::command({36, kNone}, routing).has_value(), guarded);
    }

    void completesToken_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<bool>("expected");
        // The text has 6 units, so caret 100 is read as 6.
        QTest::addRow("caret past the end reads the whole text") << u"hi @bo"_s << 100 << true;
        // The emoji takes units 1 and 2, so caret 2 cuts it in half. In the next row caret 3
        // stands behind it, and the same text counts as a token.
        QTest::addRow("caret inside a surrogate pair") << u"@\U0001F600"_s << 2 << false;
        QTest::addRow("caret after a whole emoji") << u"@\U0001F600"_s << 3 << true;
        QTest::addRow("caret inside a combining sequence") << u"@e\u0301"_s << 2 << false;
        // U+20E3 joins the # before it into one character, so the word does not start with a bare
        // trigger.
        QTest::addRow("keycap # is not a channel") << u"#\u20E3"_s << 2 << false;
        // The word starts with the emoji, which takes 2 of the 6 units, so the @ is not its first
        // character.
        QTest::addRow("emoji glued before @") << u"\U0001F4E7@bob"_s << 6 << false;
        QTest::addRow("line separator ends the word") << u"hello\u2028@bo"_s << 9 << true;
        QTest::addRow("no-break space ends the word") << u"hi\u00A0:smi"_s << 7 << true;
        QTest::addRow("CRLF then slash command") << u"\r\n/giphy"_s << 8 << true;
        // A line break starts a new word, which is enough for a mention but not for a slash
        // command: "see" before it is not blank. In the row above, only CR and LF come first.
        QTest::addRow("slash command after a first line") << u"see\n/giphy"_s << 10 << false;
        QTest::addRow("slash word before the caret, text after") << u"/shrug me"_s << 6 << true;
        QTest::addRow("slash after emoji-only message") << u"\U0001F44D /x"_s << 5 << false;
        QTest::addRow("empty text, caret 1") << QString() << 1 << false;
        // The caret follows the space, so the word before it is empty and the finished mention no
        // longer counts.
        QTest::addRow("caret right after a blank") << u"@bob "_s << 5 << false;
    }
    void completesToken() {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(bool, expected);
        QCOMPARE(SendGuardPolicy::completesToken(text, caret), expected);
    }

    void peekMessage_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::addRow("one") << 1 << u"1 typo before you send"_s;
        QTest::addRow("zero is plural") << 0 << u"0 typos before you send"_s;
        // The number is written without a group separator.
        QTest::addRow("large") << 1204 << u"1204 typos before you send"_s;
    }
    void peekMessage() {
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(SendGuardPolicy::peekMessage(count), expected);
    }
};

} // namespace dz

// The macro stands outside the namespace, so the class is named with its dz:: prefix.
DZ_TEST_MAIN(dz::KeyRoutingEdgesTest)
#include "tst_key_routing_edges.moc"
