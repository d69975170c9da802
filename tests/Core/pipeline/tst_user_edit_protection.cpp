// The protection of text the user edited again after a fix: what a fix tracks, what the user's
// own edits turn into, and which corrections are withheld; then random fixes and edits.
#include "Core/Analysis/UserEditedTextProtection.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

using namespace dz;
using namespace Qt::StringLiterals;
using Tracked = UserEditedTextProtection::TrackedEdit;

namespace {

// Two calls with the same element number name the same field, and another number names a different
// one, because the other members are fixed. The identifier is left unset here, so a test that
// needs a match through it sets it on its own handles.
FieldHandle field(std::int64_t element = 7) {
    FieldHandle handle;
    handle.processID = 4242;
    handle.windowIdentity = 3;
    handle.elementIdentity = element;
    handle.role = u"AXTextArea"_s;
    handle.subrole = QString();
    return handle;
}

// Returns an empty list both for a field that is not tracked and for one without edits, so a test
// that needs to tell these apart asks tracked() itself.
std::vector<Tracked> edits(const UserEditedTextProtection &protection, const FieldHandle &handle = field()) {
    const auto tracked = protection.tracked(handle);
    return tracked ? tracked->edits : std::vector<Tracked>{};
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a range as test data. The macro has to stand at global
// scope, hence its place after the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(dz::UTF16Range)

class UserEditProtectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Observing text does not start tracking by itself: without a recorded fix, the change from
    // "teh" to "thee" protects nothing and leaves no entry.
    void unwatchedFieldPermitsEverything() {
        UserEditedTextProtection protection;
        protection.observe(field(), u"I saw teh cat"_s);
        protection.observe(field(), u"I saw thee cat"_s);
        QVERIFY(protection.permits({6, 4}, field()));
        QVERIFY(!protection.hasProtectedEdits(field()));
        QVERIFY(!protection.tracked(field()));
    }

    void fixTracksTheWholeWord() {
        UserEditedTextProtection protection;
        // The two texts differ only in "eh" against "he" at offsets 7 and 8, yet the tracked
        // stretch is widened to the whole word, {6, 3}.
        protection.recordAppliedEdit(field(), u"I saw teh cat"_s, u"I saw the cat"_s);
        QCOMPARE(edits(protection), (std::vector<Tracked>{{{6, 3}, false}}));
        QVERIFY(protection.permits({6, 3}, field())); // the system's own change is not protected
        QVERIFY(!protection.hasProtectedEdits(field()));
        // Equal texts record nothing.
        protection.recordAppliedEdit(field(), u"I saw the cat"_s, u"I saw the cat"_s);
        QCOMPARE(edits(protection).size(), std::size_t(1));
    }

    void userEditsAfterAFix_data() {
        QTest::addColumn<QString>("before");   // before the fix
        QTest::addColumn<QString>("fixed");    // after the fix
        QTest::addColumn<QString>("typed");    // what the user made of it
        QTest::addColumn<UTF16Range>("stretch");
        QTest::addColumn<bool>("userEdited");
        QTest::addRow("a letter typed on: the word is the user's")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I saw thee cat"_s << UTF16Range{6, 4} << true;
        QTest::addRow("a letter replaced inside the word")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I saw tha cat"_s << UTF16Range{6, 3} << true;
        // The full stop goes in at offset 9, exactly where the stretch {6, 3} ends. A letter at
        // that same offset would extend the word, as in the first row; punctuation does not.
        QTest::addRow("a full stop after the word does not touch it")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I saw the. cat"_s << UTF16Range{6, 3} << false;
        QTest::addRow("a space after the word does not touch it")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I saw the  cat"_s << UTF16Range{6, 3} << false;
        // "big " adds four units right at the start of the stretch, so it moves from 6 to 10 and
        // keeps its length and its flag.
        QTest::addRow("text typed before the word moves it")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I saw big the cat"_s << UTF16Range{10, 3} << false;
        // Removing "saw " takes away four units, so 6 becomes 2.
        QTest::addRow("text deleted before the word moves it back")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I the cat"_s << UTF16Range{2, 3} << false;
        // Offsets count UTF-16 units: the emoji takes two and the space one, so the word starts at
        // 3.
        QTest::addRow("emoji before the word")
            << u"\U0001F600 teh cat"_s << u"\U0001F600 the cat"_s << u"\U0001F600 thee cat"_s << UTF16Range{3, 4} << true;
        // The accent joins the last letter, so it counts as part of the word: four units, though a
        // reader still sees three characters.
        QTest::addRow("a combining accent typed on the word")
            << u"I saw teh cat"_s << u"I saw the cat"_s << u"I saw the\u0301 cat"_s << UTF16Range{6, 4} << true;
        QTest::addRow("CRLF before the word, a letter typed on")
            << u"ok\r\nteh"_s << u"ok\r\nthe"_s << u"ok\r\nthen"_s << UTF16Range{4, 4} << true;
        // The deletion begins where the stretch ends. Although "the" now runs straight into "ok",
        // the stretch neither grows nor becomes the user's.
        QTest::addRow("CRLF after the word removed: the word is not touched")
            << u"teh\r\nok"_s << u"the\r\nok"_s << u"theok"_s << UTF16Range{0, 3} << false;
    }
    void userEditsAfterAFix() {
        QFETCH(QString, before);
        QFETCH(QString, fixed);
        QFETCH(QString, typed);
        QFETCH(UTF16Range, stretch);
        QFETCH(bool, userEdited);
        UserEditedTextProtection protection;
        // The fix has to be recorded first; observe() then compares the typed text with the text
        // the fix left behind.
        protection.recordAppliedEdit(field(), before, fixed);
        protection.observe(field(), typed);
        QCOMPARE(edits(protection), (std::vector<Tracked>{{stretch, userEdited}}));
        QCOMPARE(protection.hasProtectedEdits(field()), userEdited);
        QCOMPARE(protection.permits(stretch, field()), !userEdited);
    }

    void permitsAtTheEdges_data() {
        QTest::addColumn<UTF16Range>("range");
        QTest::addColumn<bool>("permitted");
        // The user-edited stretch is "thee" at {6, 4} in "I saw thee cat".
        QTest::addRow("over the word") << UTF16Range{6, 4} << false;
        QTest::addRow("one letter inside") << UTF16Range{8, 1} << false;
        QTest::addRow("overlapping the end") << UTF16Range{9, 3} << false;
        // An empty range is an insertion point. At offset 10 it would add to the user's word, so
        // it is refused, while the non-empty range {10, 1} below shares only the edge and is
        // permitted.
        QTest::addRow("empty at the end") << UTF16Range{10, 0} << false;
        QTest::addRow("empty at the start") << UTF16Range{6, 0} << false;
        QTest::addRow("touching the end") << UTF16Range{10, 1} << true;
        QTest::addRow("touching the start") << UTF16Range{5, 1} << true;
        QTest::addRow("elsewhere") << UTF16Range{11, 3} << true;
        QTest::addRow("empty elsewhere") << UTF16Range{11, 0} << true;
    }
    void permitsAtTheEdges() {
        QFETCH(UTF16Range, range);
        QFETCH(bool, permitted);
        UserEditedTextProtection protection;
        protection.recordAppliedEdit(field(), u"I saw teh cat"_s, u"I saw the cat"_s);
        protection.observe(field(), u"I saw thee cat"_s);
        QCOMPARE(protection.permits(range, field()), permitted);
        // Another field is not affected.
        QVERIFY(protection.permits(range, field(99)));
    }

    void emptyUserEditedStretch() {
        // A fix that removed a word leaves an empty stretch; the user then types there.
        UserEditedTextProtection protection;
        // "very" stood at {2, 4}; with it gone, what remains of the stretch is {2, 0}.
        protection.recordAppliedEdit(field(), u"a very big cat"_s, u"a  big cat"_s);
        // The removed word leaves an empty stretch between the two spaces.
        QCOMPARE(edits(protection), (std::vector<Tracked>{{{2, 0}, false}}));
        protection.observe(field(), u"a x big cat"_s);
        // An empty stretch at a pure insertion becomes the typed word; its flag stays.
        QCOMPARE(edits(protection), (std::vector<Tracked>{{{2, 1}, false}}));
    }

    void blankTextDropsTheEntry() {
        UserEditedTextProtection protection;
        protection.recordAppliedEdit(field(), u"I saw teh cat"_s, u"I saw the cat"_s);
        protection.observe(field(), u"I saw thee cat"_s);
        // Text of nothing but white space discards the whole entry, so even the range that was
        // protected one step earlier is permitted again.
        protection.observe(field(), u" \n\t "_s);
        QVERIFY(!protection.tracked(field()));
        QVERIFY(protection.permits({6, 4}, field()));
    }

    void seventeenthFieldDropsTheFirst() {
        UserEditedTextProtection protection;
        // The bound is inclusive: seventeen fields, 100 to 116. Sixteen entries are kept, so
        // recording the last one pushes out the oldest, 100, and leaves 101.
        for (int i = 0; i <= 16; ++i) {
            protection.recordAppliedEdit(field(100 + i), u"teh"_s, u"the"_s);
        }
        QVERIFY(!protection.tracked(field(100)));
        QVERIFY(protection.tracked(field(101)));
        QVERIFY(protection.tracked(field(116)));
    }

    void matchingFieldByIdentifier() {
        // The application made a new element object for the same field: the identifier finds it.
        UserEditedTextProtection protection;
        FieldHandle first = field(1);
        first.identifier = u"message"_s;
        FieldHandle again = field(2);
        again.identifier = u"message"_s;
        protection.recordAppliedEdit(first, u"I saw teh cat"_s, u"I saw the cat"_s);
        // The edit arrives through the second handle and is then asked about through the first, so
        // both must lead to one entry despite their different element numbers.
        protection.observe(again, u"I saw thee cat"_s);
        QVERIFY(protection.hasProtectedEdits(first));
    }

    void sameStretchIsNotAddedTwice() {
        UserEditedTextProtection protection;
        protection.recordAppliedEdit(field(), u"I saw teh cat"_s, u"I saw the cat"_s);
        protection.recordAppliedEdit(field(), u"I saw the cat"_s, u"I saw thy cat"_s);
        QCOMPARE(edits(protection), (std::vector<Tracked>{{{6, 3}, false}}));
        // "cat" at {10, 3} is a different stretch from {6, 3}, so this fix adds a second one.
        protection.recordAppliedEdit(field(), u"I saw thy cat"_s, u"I saw thy dog"_s);
        QCOMPARE(edits(protection).size(), std::size_t(2));
    }

    void laterFixMovesStretchesWithoutMarkingThem() {
        UserEditedTextProtection protection;
        protection.recordAppliedEdit(field(), u"teh cat sat"_s, u"the cat sat"_s);
        // "Yes, " puts five units in front, moving the first stretch from 0 to 5. The inserted
        // text gets a stretch of its own, and as the change is a fix, neither is marked as the
        // user's.
        protection.recordAppliedEdit(field(), u"the cat sat"_s, u"Yes, the cat sat"_s);
        const auto tracked = edits(protection);
        QCOMPARE(tracked.size(), std::size_t(2));
        QCOMPARE(tracked[0], (Tracked{{5, 3}, false}));
        QVERIFY(!protection.hasProtectedEdits(field()));
    }

    void randomFixesAndEditsStayInsideTheText() {
        // The fixed seed gives the same sequence on each run, so a failure can be repeated.
        QRandomGenerator random(4711);
        // Several pieces take more than one UTF-16 unit, so that character boundaries and unit
        // offsets differ.
        const QList<QString> pieces{u"a"_s, u"b"_s, u" "_s, u"."_s, u"e\u0301"_s, u"\U0001F600"_s, u"\r\n"_s, u"7"_s};
        const auto randomText = [&](int length) -> QString {
            QString text;
            for (int i = 0; i < length; ++i) {
                text += pieces[random.bounded(pieces.size())];
            }
            return text;
        };
        const auto edited = [&](const QString &text) -> QString {
            // Replace a random stretch on character boundaries with random characters.
            QList<qsizetype> boundaries;
            // The end of the text is included, so that an edit can also append.
            for (qsizetype at = 0; at <= text.size(); ++at) {
                if (isGraphemeBoundary(text, at)) {
                    boundaries.append(at);
                }
            }
            const qsizetype from = boundaries[random.bounded(boundaries.size())];
            qsizetype to = boundaries[random.bounded(boundaries.size())];
            // An end drawn before the start collapses onto it, which turns the replacement into a
            // pure insertion.
            if (to < from) {
                to = from;
            }
            return text.left(from) + randomText(random.bounded(4)) + text.mid(to);
        };
        for (int round = 0; round < 200; ++round) {
            UserEditedTextProtection protection;
            QString text = randomText(random.bounded(1, 25));
            for (int step = 0; step < 12; ++step) {
                const QString next = edited(text);
                if (random.bounded(2) == 0) {
                    protection.recordAppliedEdit(field(), text, next);
                } else {
                    protection.observe(field(), next);
                }
                // The text must advance after both kinds of step, because the next fix passes it
                // as the text before the change.
                text = next;
                // There may be no entry, either because no fix has been recorded yet or because
                // the text became blank; the checks are then skipped for this step.
                if (const auto tracked = protection.tracked(field())) {
                    QCOMPARE(tracked->text, text);
                    for (const Tracked &edit : tracked->edits) {
                        // A stretch may end exactly at the end of the text, and an empty one may
                        // lie there.
                        QVERIFY2(edit.range.location >= 0 && edit.range.length >= 0 && edit.range.end() <= text.size(),
                                 qPrintable(text));
                    }
                }
            }
        }
    }
};

DZ_TEST_MAIN(UserEditProtectionTest)
#include "tst_user_edit_protection.moc"
