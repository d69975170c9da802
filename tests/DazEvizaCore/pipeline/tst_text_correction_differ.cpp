// Corrections derived from a text and its corrected form: stretches on character boundaries,
// joining and widening, categories, rule ids and the fixed fields.
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "support/TestMain.h"

#include <QRandomGenerator>
#include <QTranslator>

#include <limits>

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// Checks what TextCorrectionDiffer::corrections reports for a text and its corrected form, first
// against a table of exact answers and then by a round trip. Expected holds one wanted correction,
// with location and length counted in UTF-16 units of the original. The round trip passes the
// found list through applied() and compares the outcome with the corrected text, so it also serves
// random and very long inputs, whose exact corrections are not written down. Random inputs come
// from fixed seeds, so a failure repeats on the next run.
struct Expected {
    qint64 location = 0;
    qint64 length = 0;
    QString original;
    QString replacement;
    CorrectionCategory category = CorrectionCategory::spelling;
};

// Applies the corrections from the last to the first, as the protection and the writer do.
std::optional<QString> applied(QString text, const QList<Correction> &corrections) {
    // Going backwards keeps the remaining ranges valid, because a replacement of another length
    // shifts only the text behind it. Applied forwards, a change at 5 that adds one unit would
    // leave a later range at 10 pointing one unit too early.
    for (auto it = corrections.crbegin(); it != corrections.crend(); ++it) {
        auto next = replacingUTF16(text, {it->rangeUTF16.location, it->rangeUTF16.length}, it->replacement);
        if (!next) {
            return std::nullopt;
        }
        text = *next;
    }
    return text;
}

// Answers one context and source text from code and returns a null string for others, on which Qt
// goes on to the next translator or to the source text itself.
class GermanTables : public QTranslator {
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override {
        if (QByteArrayView(context) == "DazEvizaCore" && QByteArrayView(sourceText) == "Apply the AI correction.") {
            return u"KI-Korrektur übernehmen."_s;
        }
        return {};
    }
    // A translator that has loaded no file counts as empty, and installTranslator() returns false
    // for an empty one. This one has to say that it has content.
    [[nodiscard]] bool isEmpty() const override { return false; }
};

} // namespace

Q_DECLARE_METATYPE(QList<Expected>)

class TextCorrectionDifferTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void corrections_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<QList<Expected>>("expected");
        using C = CorrectionCategory;
        // An insertion covers no original text, so it takes in a neighbour to get a length above
        // zero: the comma goes in at 5, where the space stands, and the space is repeated in the
        // replacement.
        QTest::addRow("comma widened onto the following space")
            << u"Hello world"_s << u"Hello, world"_s << QList<Expected>{{5, 1, u" "_s, u", "_s, C::punctuation}};
        QTest::addRow("full stop at the end widened onto the letter before")
            << u"Hello world"_s << u"Hello world."_s << QList<Expected>{{10, 1, u"d"_s, u"d."_s, C::punctuation}};
        QTest::addRow("a letter with a space is grammar")
            << u"a apple"_s << u"an apple"_s << QList<Expected>{{1, 1, u" "_s, u"n "_s, C::grammar}};
        // The letter l stands on both sides, so the space is the only difference and the category
        // is punctuation. In the row above, the n is new and stands with a space, which gives
        // grammar.
        QTest::addRow("only a space added is punctuation")
            << u"alot"_s << u"a lot"_s << QList<Expected>{{1, 1, u"l"_s, u" l"_s, C::punctuation}};
        QTest::addRow("exchanged letters join into one spelling change")
            << u"teh"_s << u"the"_s << QList<Expected>{{1, 2, u"eh"_s, u"he"_s, C::spelling}};
        QTest::addRow("beyond the distance threshold: grammar")
            << u"go"_s << u"went"_s << QList<Expected>{{0, 2, u"go"_s, u"went"_s, C::grammar}};
        // Between the changes at 0 and 3 lie b and a space. The space keeps them apart, although
        // the gap is only two characters; two letters in the same place would not.
        QTest::addRow("changes across one space stay apart")
            << u"ab cd"_s << u"xb yd"_s
            << QList<Expected>{{0, 1, u"a"_s, u"x"_s, C::spelling}, {3, 1, u"c"_s, u"y"_s, C::spelling}};
        QTest::addRow("changes across one letter join")
            << u"abcd"_s << u"xbyd"_s << QList<Expected>{{0, 3, u"abc"_s, u"xby"_s, C::grammar}};
        QTest::addRow("changes across two letters join")
            << u"abcde"_s << u"xbcye"_s << QList<Expected>{{0, 4, u"abcd"_s, u"xbcy"_s, C::grammar}};
        // The gap of b, c and d is one letter longer than the widest that joins.
        QTest::addRow("changes across three letters stay apart")
            << u"abcdef"_s << u"xbcdyf"_s
            << QList<Expected>{{0, 1, u"a"_s, u"x"_s, C::spelling}, {4, 1, u"e"_s, u"y"_s, C::spelling}};
        QTest::addRow("a removed letter is not widened")
            << u"cats"_s << u"cat"_s << QList<Expected>{{3, 1, u"s"_s, QString(), C::spelling}};
        // The comma would widen onto the space after it and the b, being last, onto the space
        // before it. Both claim the character at 1, so they are reported as one correction and no
        // ranges overlap.
        QTest::addRow("insertions on both sides of one space become one")
            << u"a "_s << u"a, b"_s << QList<Expected>{{1, 1, u" "_s, u", b"_s, C::grammar}};
        QTest::addRow("emoji before the change counts two units")
            << u"\U0001F600 teh"_s << u"\U0001F600 the"_s << QList<Expected>{{4, 2, u"eh"_s, u"he"_s, C::spelling}};
        // Locations count in the original, where the e and its accent take two units: eh starts at
        // 7, though he starts at 6 in the corrected text.
        QTest::addRow("canonically equal accents are no change")
            << u"cafe\u0301 teh"_s << u"caf\u00e9 the"_s << QList<Expected>{{7, 2, u"eh"_s, u"he"_s, C::spelling}};
        QTest::addRow("an accent is one character with its letter")
            << u"cafe"_s << u"cafe\u0301"_s << QList<Expected>{{3, 1, u"e"_s, u"e\u0301"_s, C::spelling}};
        // Both flags contain U+1F1EB, but a match on it would cut each flag in half, so all four
        // units are replaced together.
        QTest::addRow("a flag is one character")
            << u"\U0001F1EB\U0001F1F7 ok"_s << u"\U0001F1EC\U0001F1EB ok"_s
            << QList<Expected>{{0, 4, u"\U0001F1EB\U0001F1F7"_s, u"\U0001F1EC\U0001F1EB"_s, C::punctuation}};
        QTest::addRow("CRLF is one character")
            << u"a\r\nb"_s << u"a\nb"_s << QList<Expected>{{1, 2, u"\r\n"_s, u"\n"_s, C::punctuation}};
        QTest::addRow("CRLF at the end")
            << u"ab\r\n"_s << u"abc\r\n"_s << QList<Expected>{{2, 2, u"\r\n"_s, u"c\r\n"_s, C::grammar}};
        QTest::addRow("empty original") << QString() << u"abc"_s << QList<Expected>{};
        QTest::addRow("identical texts") << u"same"_s << u"same"_s << QList<Expected>{};
        QTest::addRow("canonically equal texts") << u"e\u0301"_s << u"\u00e9"_s << QList<Expected>{};
    }
    void corrections() {
        QFETCH(QString, original);
        QFETCH(QString, corrected);
        QFETCH(QList<Expected>, expected);
        const QList<Correction> found = TextCorrectionDiffer::corrections(original, corrected, 0);
        // A failed QCOMPARE leaves the test function, so the loop below runs only when both lists
        // have the same length.
        QCOMPARE(found.size(), expected.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            const Correction &c = found[i];
            const Expected &e = expected[i];
            QCOMPARE(c.rangeUTF16.location, e.location);
            QCOMPARE(c.rangeUTF16.length, e.length);
            QCOMPARE(c.original, e.original);
            QCOMPARE(c.replacement, e.replacement);
            QCOMPARE(rawValue(c.category), rawValue(e.category));
            QCOMPARE(c.severity, CorrectionSeverity::high);
            QCOMPARE(c.source, CorrectionSource::ai);
            QCOMPARE(c.confidence, 1.0);
            QCOMPARE(c.id, rangeIdentity(c));
            QVERIFY(c.ruleID.startsWith(u"PL_AI_DIFF_"_s));
        }
        if (!original.isEmpty()) { // an empty original has nothing to correct
            const auto result = applied(original, found);
            QVERIFY(result);
            // Plain equality would be too strict: in the row with the accented word the result
            // keeps the original's two-unit accent, while the corrected text has the one-unit
            // form.
            QVERIFY(textEquals(*result, corrected));
        }
    }

    void fixedFields() {
        const QList<Correction> found = TextCorrectionDiffer::corrections(u"teh"_s, u"the"_s, 100);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].rangeUTF16.location, 101); // the base offset moves locations only
        QCOMPARE(found[0].rangeUTF16.length, 2);
        // The id is pinned as a literal, so a change to the hashed text, the hash or its
        // formatting fails here.
        QCOMPARE(found[0].ruleID, u"PL_AI_DIFF_8C7CB04C7CE4CF35"_s);
        QCOMPARE(found[0].title, u"Spelling"_s);
        QCOMPARE(found[0].explanation, u"Apply the AI correction."_s);
        // Upper case is folded before hashing, with the locale-independent mapping.
        QCOMPARE(TextCorrectionDiffer::corrections(u"TEH"_s, u"THE"_s, 0).value(0).ruleID, found[0].ruleID);
    }

    void explanationComesFromTheTranslationTables() {
        GermanTables tables;
        QCoreApplication::installTranslator(&tables);
        const QList<Correction> found = TextCorrectionDiffer::corrections(u"teh"_s, u"the"_s, 0);
        QCoreApplication::removeTranslator(&tables);
        // value(0) yields a default correction for an empty list, so a missing result fails the
        // comparison instead of indexing out of range.
        QCOMPARE(found.value(0).explanation, u"KI-Korrektur übernehmen."_s);
    }

    void randomEditsAreReproduced() {
        // Seeded: the corrections of a randomly edited text, applied to it, give the edited text
        // (canonically), and they are ascending, non-overlapping and hold their originals.
        QRandomGenerator random(20261216);
        const QList<QString> alphabet{u"a"_s, u"b"_s, u" "_s, u"."_s, u"e\u0301"_s, u"\u00e9"_s,
                                      u"\U0001F600"_s, u"\r\n"_s, u"\U0001F1EB\U0001F1F7"_s};
        for (int round = 0; round < 400; ++round) {
            QList<QString> characters;
            // The upper bound is exclusive, so a text has 1 to 29 characters and is never empty.
            const int length = random.bounded(1, 30);
            for (int i = 0; i < length; ++i) {
                characters.append(alphabet[random.bounded(alphabet.size())]);
            }
            QList<QString> edited = characters;
            const int edits = random.bounded(1, 6);
            for (int e = 0; e < edits; ++e) {
                // The position may be one past the end, which suits an insertion; a removal or
                // replacement there is skipped.
                const int at = random.bounded(edited.size() + 1);
                switch (random.bounded(3)) {
                case 0:
                    edited.insert(at, alphabet[random.bounded(alphabet.size())]);
                    break;
                case 1:
                    if (at < edited.size()) {
                        edited.removeAt(at);
                    }
                    break;
                default:
                    if (at < edited.size()) {
                        edited[at] = alphabet[random.bounded(alphabet.size())];
                    }
                }
            }
            const QString original = characters.join(QString());
            const QString corrected = edited.join(QString());
            const QList<Correction> found = TextCorrectionDiffer::corrections(original, corrected, 0);
            qint64 end = 0;
            for (const Correction &c : found) {
                QVERIFY2(c.rangeUTF16.location >= end, qPrintable(original + u" -> "_s + corrected));
                // An insertion must have taken in a neighbour, or its range would be empty.
                QVERIFY(c.rangeUTF16.length > 0);
                QCOMPARE(substring(original, {c.rangeUTF16.location, c.rangeUTF16.length}), std::optional(c.original));
                end = c.rangeUTF16.location + c.rangeUTF16.length;
            }
            const auto result = applied(original, found);
            QVERIFY(result);
            QVERIFY2(textEquals(*result, corrected), qPrintable(original + u" -> "_s + corrected));
        }
    }

    void theSearchBudget_data() {
        QTest::addColumn<int>("rewritten");
        QTest::addColumn<bool>("fits");
        // About 1.5 and 2.3 million steps of search.
        QTest::addRow("a 2,000-unit rewrite fits: the full answer") << 2000 << true;
        QTest::addRow("a 2,500-unit rewrite does not: a coarser answer") << 2500 << false;
    }
    void theSearchBudget() {
        // Within the budget the answer is exactly the unbounded search's; past it the rest of the
        // changed middle becomes one stretch, still correct.
        QFETCH(int, rewritten);
        QFETCH(bool, fits);
        const QList<QString> words{u"the "_s, u"quick "_s, u"brown "_s, u"fox "_s, u"jumps "_s, u"over "_s, u"lazy "_s, u"dog. "_s};
        QRandomGenerator random(11);
        QString original;
        while (original.size() < 20000) {
            original += words[random.bounded(words.size())];
        }
        QString rewrite;
        while (rewrite.size() < rewritten) {
            rewrite += words[random.bounded(words.size())];
        }
        // Replaces the units from 8000 to 8000 + rewritten. The rewrite stops at the first whole
        // word that reaches the target, so it can be up to five units longer, and the text behind
        // it then shifts.
        const QString corrected = original.left(8000) + rewrite + original.mid(8000 + rewritten);
        const QList<Correction> found = TextCorrectionDiffer::corrections(original, corrected, 0);
        const QList<Correction> unbounded =
            TextCorrectionDiffer::corrections(original, corrected, 0, std::numeric_limits<std::int64_t>::max());
        if (fits) {
            QCOMPARE(found, unbounded);
        } else {
            // Strictly fewer corrections show that this row really ran out of budget.
            QVERIFY(found.size() < unbounded.size());
        }
        // The texts are plain ASCII, which has one canonical form, so exact equality can be asked
        // for.
        QCOMPARE(*applied(original, found), corrected);
    }

    void largeRewriteStaysCorrect() {
        // A rewrite of a long stretch in a long text: the search may give up on fine detail,
        // never on correctness.
        QString original;
        QRandomGenerator random(7);
        const QList<QString> words{u"the "_s, u"quick "_s, u"brown "_s, u"fox "_s, u"jumps "_s, u"over "_s, u"lazy "_s, u"dog. "_s};
        while (original.size() < 20000) {
            original += words[random.bounded(words.size())];
        }
        QString rewrite;
        while (rewrite.size() < 4000) {
            rewrite += words[random.bounded(words.size())];
        }
        // At least 4,000 units are rewritten, more than in the 2,500-unit row that already exceeds
        // the budget. How many corrections come back is left open, as long as they reproduce the
        // text.
        const QString corrected = original.left(8000) + rewrite + original.mid(12000);
        const QList<Correction> found = TextCorrectionDiffer::corrections(original, corrected, 0);
        QVERIFY(!found.isEmpty());
        QCOMPARE(*applied(original, found), corrected);
    }
};

DZ_TEST_MAIN(TextCorrectionDifferTest)
#include "tst_text_correction_differ.moc"
