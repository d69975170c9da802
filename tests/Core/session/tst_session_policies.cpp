// The rule sets the main loop consults: suppressed field texts, dismissals that follow the
// text, corrections carried across an edit, the kinds of edit, and the wait before a check.
#include "Core/Session/SessionPolicies.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Action = FieldSnapshotAnalysisSuppression::Action;

// QTest stores the cells of a data table by metatype, so the types used as columns below are
// declared for it. The macro specialises a Qt template and has to stand outside the namespaces.
Q_DECLARE_METATYPE(dz::FieldHandle)
Q_DECLARE_METATYPE(dz::FieldSnapshotAnalysisSuppression::Action)
Q_DECLARE_METATYPE(dz::Correction)
Q_DECLARE_METATYPE(dz::CorrectionRange)
Q_DECLARE_METATYPE(std::vector<dz::FieldEdit>)
Q_DECLARE_METATYPE(dz::AnalysisTrigger)

namespace {

// Process 4242 and the role are the same in each handle, so two handles differ just in element,
// window and identifier. handle(7) and handle(7, 3) name the same field.
FieldHandle handle(std::int64_t element, std::optional<std::int64_t> window = 3,
                   std::optional<QString> identifier = std::nullopt) {
    return {4242, window, element, u"AXTextArea"_s, QString(), std::move(identifier)};
}

// A negative length means "as long as the original". Passing one explicitly lets a row pair a text
// with a range of another size, such as four units for "teh".
Correction correction(qint64 location, const QString &original, const QString &replacement = u"the"_s,
                      qint64 length = -1) {
    Correction c;
    // A fixed id that is not derived from the range. placement() relies on this to tell an
    // untouched correction from one that was given a new identity.
    c.id = u"given-id"_s;
    c.rangeUTF16 = {location, length < 0 ? qint64(original.size()) : length};
    c.original = original;
    c.replacement = replacement;
    c.ruleID = u"spelling.teh"_s;
    return c;
}

// The location a policy left the one correction at, -1 when it dropped it; and whether its id
// is still the given one (a moved correction takes the identity of its new range).
struct Placement {
    qint64 location = -1;
    bool keepsGivenId = false;
};
// Reduces a policy's result to the two facts the tables state. An empty list becomes {-1, false},
// which the rows write as location -1.
Placement placement(const QList<Correction> &result) {
    if (result.isEmpty()) {
        return {};
    }
    // QVERIFY leaves a function with a bare return, so it cannot be used in one that returns a
    // value. qFatal ends the whole run instead, which suits a result the tables cannot express.
    if (result.size() != 1) {
        qFatal("expected at most one correction");
    }
    const Correction &c = result.front();
    // Two ids are accepted: the given one, or the identity computed from the correction as it now
    // stands. An id kept from some intermediate range matches neither and stops the run.
    if (c.id != u"given-id" && c.id != rangeIdentity(c)) {
        qFatal("a moved correction must carry its range identity");
    }
    return {c.rangeUTF16.location, c.id == u"given-id"};
}

} // namespace

// QTest runs each private slot as a test. Where a slot has a partner with the suffix _data, that
// one fills the table first and the test then runs once per row, with QFETCH reading cells by
// column name. A renamed column therefore has to change in both.
class SessionPoliciesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void suppression_data() {
        QTest::addColumn<FieldHandle>("field");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<Action>("expected");
        // The hash of the text under suppression. The runner builds the suppression from the same
        // words, so rows that use `left` differ from it in the field alone.
        const QString left = sha256(u"dictated text");
        QTest::addRow("same field, same text: suppress") << handle(7) << left << Action::suppress;
        // Other text in the suppressed field ends the suppression, hence clear. The next rows
        // carry the matching hash and still expect ignore, because a different field says nothing
        // about this suppression.
        QTest::addRow("same field, other text: clear") << handle(7) << sha256(u"dictated text!") << Action::clear;
        QTest::addRow("same element in another window: ignore") << handle(7, 4) << left << Action::ignore;
        QTest::addRow("element without a window: ignore") << handle(7, std::nullopt) << left << Action::ignore;
        QTest::addRow("another element: ignore") << handle(8) << left << Action::ignore;
        // Element 9 stands in for element 7. The shared identifier "body" is enough to recognise
        // the field, so the matching text stays suppressed.
        QTest::addRow("new element, same identifier: suppress")
            << handle(9, 3, u"body"_s) << left << Action::suppress;
    }
    void suppression() {
        QFETCH(FieldHandle, field);
        QFETCH(QString, hash);
        QFETCH(Action, expected);
        // The suppressed field gets an identifier just for the row whose field has one. The other
        // rows compare handles without identifiers, so their outcome rests on element and window.
        const FieldHandle suppressed = field.identifier ? handle(7, 3, u"body"_s) : handle(7);
        const FieldSnapshotAnalysisSuppression suppression{suppressed, sha256(u"dictated text")};
        QCOMPARE(suppression.action(field, hash), expected);
    }

    void dismissedMatch_data() {
        QTest::addColumn<Correction>("candidate");
        QTest::addColumn<bool>("dismissed");
        // Differs from the dismissed "teh" in id, rule and category while range, original and
        // replacement agree. The row built from it shows that a dismissal still holds when another
        // rule proposes the same change.
        Correction otherFields = correction(10, u"teh"_s);
        otherFields.id = u"other"_s;
        otherFields.ruleID = u"grammar.x"_s;
        otherFields.category = CorrectionCategory::grammar;
        QTest::addRow("same range and texts, other id and rule") << otherFields << true;
        QTest::addRow("another replacement") << correction(10, u"teh"_s, u"tea"_s) << false;
        QTest::addRow("another location") << correction(11, u"teh"_s) << false;
        // Starts at 10 with the same texts but covers four units instead of three, so equal texts
        // do not make up for a different range.
        QTest::addRow("another length") << correction(10, u"teh"_s, u"the"_s, 4) << false;
        // The candidate has a decomposed original and a composed replacement; the list's third
        // entry has them the other way round. Both ranges are [10, 15), so the match depends on
        // comparing the texts by canonical equivalence and not unit by unit.
        QTest::addRow("decomposed spelling of the same texts")
            << correction(10, u"cafe\u0301"_s, u"caf\u00e9s"_s, 5) << true;
    }
    void dismissedMatch() {
        QFETCH(Correction, candidate);
        QFETCH(bool, dismissed);
        // The entries that can match stand second and third, so looking at the first alone would
        // fail. The length 5 of the last is explicit because its composed original has four units
        // and would otherwise give [10, 14).
        const QList<Correction> list{correction(2, u"wrld"_s, u"world"_s), correction(10, u"teh"_s),
                                     correction(10, u"caf\u00e9"_s, u"cafe\u0301s"_s, 5)};
        QCOMPARE(DismissedCorrectionPolicy::isDismissed(candidate, list), dismissed);
        // With no dismissals nothing is dismissed, checked for each candidate in the table.
        QVERIFY(!DismissedCorrectionPolicy::isDismissed(candidate, {}));
    }

    // A dismissal at [10, 13) and the edits a write reports, in the text before them.
    void dismissedThroughEdits_data() {
        // Each edit reads as {range, old text, new text}. An edit before the dismissal shifts it
        // by new length minus old length, one after it leaves the location alone, and one that
        // overlaps it drops it.
        QTest::addColumn<std::vector<FieldEdit>>("edits");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<bool>("keepsGivenId");
        QTest::addRow("no edits: unchanged") << std::vector<FieldEdit>{} << qint64(10) << true;
        // The edit covers [5, 10) and so ends where the dismissal begins. Touching is not
        // overlapping: five units become two, and 10 - 3 = 7.
        QTest::addRow("edit ending at its start shifts it")
            << std::vector<FieldEdit>{{{5, 5}, u"abcde"_s, u"ab"_s}} << qint64(7) << false;
        // The location stays at 10, yet the given id is gone. Once there are edits to follow, a
        // surviving dismissal carries its range identity even if it did not move.
        QTest::addRow("edit starting at its end leaves it")
            << std::vector<FieldEdit>{{{13, 2}, u"xx"_s, u"yyyy"_s}} << qint64(10) << false;
        // An insertion at the start counts as text before the dismissal and pushes it to 12. An
        // insertion at its end, position 13, counts as text after it. The two borders are treated
        // differently on purpose of keeping the range on its own text.
        QTest::addRow("insertion at its start moves it")
            << std::vector<FieldEdit>{{{10, 0}, QString(), u"xx"_s}} << qint64(12) << false;
        QTest::addRow("insertion at its end leaves it")
            << std::vector<FieldEdit>{{{13, 0}, QString(), u"xx"_s}} << qint64(10) << false;
        QTest::addRow("insertion inside drops it")
            << std::vector<FieldEdit>{{{11, 0}, QString(), u"xx"_s}} << qint64(-1) << false;
        // The edit covers [12, 14) and shares unit 12, the "h", with the dismissal. One shared
        // unit is enough to drop it.
        QTest::addRow("edit across its end drops it")
            << std::vector<FieldEdit>{{{12, 2}, u"hx"_s, u"h"_s}} << qint64(-1) << false;
        // The first edit adds two units and the second removes one: 10 + 2 - 1 = 11.
        QTest::addRow("two edits before add up")
            << std::vector<FieldEdit>{{{0, 1}, u"a"_s, u"abc"_s}, {{2, 1}, u"c"_s, QString()}} << qint64(11) << false;
        // The later position is listed first, so the result must not depend on edits arriving in
        // ascending order. The edit at 20 adds nothing, the insertion at 0 adds one.
        QTest::addRow("an edit after and one before")
            << std::vector<FieldEdit>{{{20, 1}, u"q"_s, u"xyz"_s}, {{0, 0}, QString(), u"a"_s}} << qint64(11) << false;
        // Pins the coordinates down. In the text before the edits, [9, 11) overlaps the dismissal
        // at 10. Had the first insertion been applied before reading the second range, the
        // dismissal would stand at 11 and the two would merely touch.
        QTest::addRow("an overlapping edit after one before still drops it")
            << std::vector<FieldEdit>{{{0, 0}, QString(), u"a"_s}, {{9, 2}, u" t"_s, u"T"_s}} << qint64(-1) << false;
    }
    void dismissedThroughEdits() {
        QFETCH(std::vector<FieldEdit>, edits);
        QFETCH(qint64, location);
        QFETCH(bool, keepsGivenId);
        const auto result = placement(DismissedCorrectionPolicy::rebase({correction(10, u"teh"_s)}, edits));
        QCOMPARE(result.location, location);
        // A dropped dismissal has no id to judge, so the flag in rows with location -1 is a
        // filler.
        if (location >= 0) {
            QCOMPARE(result.keepsGivenId, keepsGivenId);
        }
    }

    // A window of the field that starts at field offset `base`.
    void dismissedInPlace_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<Correction>("dismissal");
        QTest::addColumn<bool>("kept");
        // The window has 13 units, with "teh" at 6 and "cat" at 10. A dismissal's place in it is
        // its location minus the base, so 106 with base 100 gives 6.
        const QString window = u"I saw teh cat"_s;
        QTest::addRow("original still stands") << window << qint64(100) << correction(106, u"teh"_s) << true;
        QTest::addRow("at the window's start") << window << qint64(100) << correction(100, u"I"_s) << true;
        // 106 - 107 = -1 lies before the window, so the text there cannot be confirmed and the
        // dismissal goes.
        QTest::addRow("base beyond its location") << window << qint64(107) << correction(106, u"teh"_s) << false;
        // 112 - 100 = 12 is still inside, but three units from there end at 15, beyond the 13 that
        // exist.
        QTest::addRow("past the window's end") << window << qint64(100) << correction(112, u"cat"_s) << false;
        QTest::addRow("another text there") << u"I saw tea cat"_s << qint64(100) << correction(106, u"teh"_s) << false;
        // The range covers the decomposed word exactly, yet the composed original does not count
        // as standing there. This check is stricter than isDismissed, which accepts canonically
        // equal texts.
        QTest::addRow("decomposed text in the field")
            << u"un cafe\u0301"_s << qint64(0) << correction(3, u"caf\u00e9"_s, u"x"_s, 5) << false;
        // The four units [3, 7) do read "cafe", but unit 7 is the combining accent that belongs to
        // the "e". A range that ends inside a character is dropped although its units match.
        QTest::addRow("range that splits a composed character")
            << u"un cafe\u0301"_s << qint64(0) << correction(3, u"cafe"_s, u"x"_s) << false;
        // The lowest qint64 must be turned down as out of range and must not wrap round to a
        // usable index on the way.
        QTest::addRow("far negative location") << window << qint64(0)
                                               << correction(std::numeric_limits<qint64>::min(), u"I"_s) << false;
    }
    void dismissedInPlace() {
        QFETCH(QString, window);
        QFETCH(qint64, base);
        QFETCH(Correction, dismissal);
        QFETCH(bool, kept);
        const auto result = DismissedCorrectionPolicy::inPlace({dismissal}, window, base);
        // Compares whole corrections, so a kept dismissal has to come back unchanged, still in
        // field positions and not in window positions.
        QCOMPARE(result, kept ? QList<Correction>{dismissal} : QList<Correction>{});
    }

    void retainedAcrossAnEdit_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<Correction>("found");
        QTest::addColumn<CorrectionRange>("excluding");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<bool>("keepsGivenId");
        const QString text = u"I saw teh cat"_s;
        // The "no exclusion" value. An empty range excludes a correction just when it lies
        // strictly inside it, and nothing can start before 0, so {0, 0} never excludes.
        const CorrectionRange none{0, 0};
        QTest::addRow("same text, still there") << text << text << correction(6, u"teh"_s) << none << qint64(6) << true;
        // "cat!" from 11 would end at 15 in a text of 13 units. Equal texts are no shortcut: the
        // correction is still checked against the text.
        QTest::addRow("same text, runs past the end")
            << text << text << correction(11, u"cat!"_s) << none << qint64(-1) << false;
        QTest::addRow("same text, original not there") << text << text << correction(6, u"tea"_s) << none << qint64(-1)
                                                       << false;
        // An empty original is found at any position, so standing there proves nothing and the
        // correction is dropped.
        QTest::addRow("same text, empty range") << text << text << correction(6, QString(), u"x"_s) << none
                                                << qint64(-1) << false;
        // "yo " can be read as inserted at 6, the correction's own start. As with dismissals, that
        // counts as before it: 6 + 3 = 9.
        QTest::addRow("three units typed before it move it")
            << text << u"I saw yo teh cat"_s
            << correction(6, u"teh"_s) << none << qint64(9) << false;
        QTest::addRow("a letter typed inside drops it")
            << text << u"I saw tseh cat"_s << correction(6, u"teh"_s) << none << qint64(-1) << false;
        // The insertion at 9 touches the end of [6, 9) and changes nothing. Unlike a rebased
        // dismissal, a correction that stays where it was keeps its given id here.
        QTest::addRow("text typed right after leaves it")
            << text << u"I saw tehxx cat"_s << correction(6, u"teh"_s) << none << qint64(6) << true;
        // "saw " is gone, four units before the correction: 6 - 4 = 2.
        QTest::addRow("deletion before moves it back")
            << text << u"I teh cat"_s << correction(6, u"teh"_s) << none << qint64(2) << false;
        // Position 7 splits [6, 9), so even an empty excluded range removes the correction. The
        // next row puts it at 6, on the border, where it does not.
        QTest::addRow("empty excluded range strictly inside")
            << text << text << correction(6, u"teh"_s) << CorrectionRange{7, 0} << qint64(-1) << false;
        QTest::addRow("empty excluded range at its start")
            << text << text << correction(6, u"teh"_s) << CorrectionRange{6, 0} << qint64(6) << true;
        // One letter typed ahead moves the correction to [7, 10), which covers the excluded unit
        // [8, 9).
        QTest::addRow("moved into an excluded range")
            << text << u"Ia saw teh cat"_s << correction(6, u"teh"_s) << CorrectionRange{8, 1} << qint64(-1) << false;
        // The emoji is one character but two UTF-16 units, so the shift is 2 and the location 8.
        // Counting characters would give 7.
        QTest::addRow("surrogate pair typed before it")
            << text << u"I \U0001F600saw teh cat"_s << correction(6, u"teh"_s) << none << qint64(8) << false;
    }
    void retainedAcrossAnEdit() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(Correction, found);
        QFETCH(CorrectionRange, excluding);
        QFETCH(qint64, location);
        QFETCH(bool, keepsGivenId);
        const auto result = placement(StableCorrectionRetentionPolicy::retain({found}, oldText, newText, excluding));
        QCOMPARE(result.location, location);
        if (location >= 0) {
            QCOMPARE(result.keepsGivenId, keepsGivenId);
        }
    }

    // Several corrections keep their input order.
    void retentionKeepsOrder() {
        const QString text = u"teh cat adn dgo"_s;
        // Deliberately not sorted by location, so a policy that sorted its result would fail. "a "
        // is inserted at 12, which moves "dgo" to 14 and leaves the other two in place.
        const QList<Correction> found{correction(12, u"dgo"_s), correction(0, u"teh"_s), correction(8, u"adn"_s)};
        const auto kept = StableCorrectionRetentionPolicy::retain(found, text, u"teh cat adn a dgo"_s, {0, 0});
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept[0].rangeUTF16.location, 14);
        QCOMPARE(kept[1].rangeUTF16.location, 0);
        QCOMPARE(kept[2].rangeUTF16.location, 8);
    }

    // A boundary is one white-space character inserted directly after sentence punctuation, where
    // a semicolon counts as well. The position in the text does not matter: "A.B" to "A. B"
    // qualifies.
    void terminalBoundary_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("expected");
        QTest::addRow("space after a full stop") << u"Hello."_s << u"Hello. "_s << true;
        QTest::addRow("line feed after a full stop") << u"Hello."_s << u"Hello.\n"_s << true;
        QTest::addRow("space after a question mark") << u"Why?"_s << u"Why? "_s << true;
        QTest::addRow("space after an exclamation mark") << u"Go!"_s << u"Go! "_s << true;
        QTest::addRow("space after a semicolon") << u"one;"_s << u"one; "_s << true;
        QTest::addRow("no-break space after a full stop") << u"Hello."_s << u"Hello.\u00a0"_s << true;
        QTest::addRow("space after a full stop inside the text") << u"A.B"_s << u"A. B"_s << true;
        // The character before the new space is a space and not the full stop, so a sentence
        // already completed does not count again.
        QTest::addRow("second space") << u"Hello. "_s << u"Hello.  "_s << false;
        QTest::addRow("space after a comma") << u"Hello,"_s << u"Hello, "_s << false;
        // Two units are inserted, and more than one is not a boundary, even though both are
        // line-break characters.
        QTest::addRow("carriage return and line feed") << u"Hello."_s << u"Hello.\r\n"_s << false;
        QTest::addRow("space with a letter") << u"Hello."_s << u"Hello. x"_s << false;
        QTest::addRow("space into an empty text") << QString() << u" "_s << false;
        // U+200B is a format character in Unicode and not a space, whatever its name suggests.
        QTest::addRow("zero-width space is not white space") << u"Hello."_s << u"Hello.\u200b"_s << false;
        QTest::addRow("letter after a full stop") << u"Hello."_s << u"Hello.x"_s << false;
        // The space takes the place of a letter. The result looks like a finished sentence, but it
        // was reached by replacement and not by insertion.
        QTest::addRow("letter after a full stop replaced by a space") << u"Hello.x"_s << u"Hello. "_s << false;
        QTest::addRow("full stop replaced by a space") << u"Hello."_s << u"Hello "_s << false;
    }
    void terminalBoundary() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, expected);
        QCOMPARE(TextEditTriggerPolicy::committedTerminalBoundary(from, to), expected);
    }

    // The rows that expect true have texts that differ but agree once white space is removed, so
    // adding, deleting and exchanging white space all count, inside a word too.
    void whitespaceOnly_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("expected");
        QTest::addRow("space doubled between words") << u"a b"_s << u"a  b"_s << true;
        QTest::addRow("space inserted inside a word") << u"word"_s << u"wo rd"_s << true;
        QTest::addRow("space removed") << u"a b"_s << u"ab"_s << true;
        QTest::addRow("line break added") << u"a\nb"_s << u"a\n\nb"_s << true;
        QTest::addRow("space turned into a no-break space") << u"a b"_s << u"a\u00a0b"_s << true;
        QTest::addRow("equal texts") << u"same"_s << u"same"_s << false;
        // The units differ but the text is the same to a reader. It is treated like equal texts,
        // as no change at all.
        QTest::addRow("canonically equal texts") << u"caf\u00e9"_s << u"cafe\u0301"_s << false;
        QTest::addRow("one letter for another") << u"cat"_s << u"cot"_s << false;
        QTest::addRow("space and a letter") << u"a b"_s << u"a x b"_s << false;
    }
    void whitespaceOnly() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, expected);
        QCOMPARE(TextEditTriggerPolicy::changedOnlyWhitespace(from, to), expected);
    }

    void schedulingDecision_data() {
        // A separate flag, because an empty `previous` cell could not tell an unknown earlier text
        // from one that was empty.
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("current");
        QTest::addColumn<qint64>("intervalMs"); // -1: no activity known
        QTest::addColumn<AnalysisTrigger>("trigger");
        QTest::addColumn<qint64>("delayMs");
        const QString text = u"Hello world"_s;
        QTest::addRow("nothing known") << false << QString() << text << qint64(-1) << AnalysisTrigger::content
                                       << qint64(600);
        // The change of text is judged before the typing speed. 50 ms alone would mean fast typing
        // and 600 ms, but the finished sentence wins and shortens the wait to 150 ms.
        QTest::addRow("sentence completed while typing fast")
            << true << u"Hello."_s << u"Hello. "_s << qint64(50) << AnalysisTrigger::completedChunk << qint64(150);
        // White space also takes precedence over the 50 ms interval, with a wait of 500 ms.
        QTest::addRow("only white space changed")
            << true << text << u"Hello  world"_s << qint64(50) << AnalysisTrigger::whitespace << qint64(500);
        QTest::addRow("fast typing") << false << QString() << text << qint64(190) << AnalysisTrigger::fastTyping
                                     << qint64(600);
        // Both limits belong to ordinary typing: fast means below 200 ms and slow means above 1200
        // ms. The rows at 190 and 1210 sit just outside them.
        QTest::addRow("0.2 s is ordinary typing") << false << QString() << text << qint64(200)
                                                  << AnalysisTrigger::content << qint64(600);
        QTest::addRow("1.2 s is ordinary typing") << false << QString() << text << qint64(1200)
                                                  << AnalysisTrigger::content << qint64(600);
        QTest::addRow("slow typing") << false << QString() << text << qint64(1210) << AnalysisTrigger::slowTyping
                                     << qint64(500);
        // The earlier text is known, but "!" without a space after it completes nothing, and it is
        // not white space either. With no interval left to judge by, the trigger is content.
        QTest::addRow("content edit without an interval")
            << true << u"Hello"_s << u"Hello!"_s << qint64(-1) << AnalysisTrigger::content << qint64(600);
        QTest::addRow("content edit typed slowly")
            << true << u"Hello"_s << u"Hello!"_s << qint64(1500) << AnalysisTrigger::slowTyping << qint64(500);
        // Equal texts are neither a boundary nor a white-space change, so the 100 ms interval
        // decides.
        QTest::addRow("equal texts fall to the interval")
            << true << text << text << qint64(100) << AnalysisTrigger::fastTyping << qint64(600);
    }
    void schedulingDecision() {
        QFETCH(bool, hasPrevious);
        QFETCH(QString, previous);
        QFETCH(QString, current);
        QFETCH(qint64, intervalMs);
        QFETCH(AnalysisTrigger, trigger);
        QFETCH(qint64, delayMs);
        const auto decision = AnalysisSchedulingPolicy::decision(
            hasPrevious ? std::optional<QString>(previous) : std::nullopt, current,
            intervalMs < 0 ? std::nullopt : std::optional<Duration>(std::chrono::milliseconds(intervalMs)));
        // Comparing the names instead of the enum values makes a failing row print a readable
        // trigger.
        QCOMPARE(diagnosticName(decision.trigger), diagnosticName(trigger));
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(decision.delay).count(), delayMs);
    }

    void triggerNames() {
        // Spelled out so that a changed name fails here. configuration and retry do not appear in
        // the scheduling table, which leaves this as the check that covers them.
        const QStringList names{diagnosticName(AnalysisTrigger::completedChunk), diagnosticName(AnalysisTrigger::whitespace),
                                diagnosticName(AnalysisTrigger::fastTyping),     diagnosticName(AnalysisTrigger::slowTyping),
                                diagnosticName(AnalysisTrigger::content),        diagnosticName(AnalysisTrigger::configuration),
                                diagnosticName(AnalysisTrigger::retry)};
        QCOMPARE(names, (QStringList{u"completed_chunk"_s, u"whitespace"_s, u"fast_typing"_s, u"slow_typing"_s,
                                     u"content"_s, u"configuration"_s, u"retry"_s}));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it;
// without that the meta-object code is missing at link time.
DZ_TEST_MAIN(SessionPoliciesTest)
#include "tst_session_policies.moc"
