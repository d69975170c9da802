// Personal dictionary protection and the list structure rules: what is sent, what is protected
// locally, and which edits may touch a line's list marker.
#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/LineStructure.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"
#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <algorithm>
#include <iterator>
#include <limits>

using dz::ListSafeEditPolicy;
using dz::LineStructure;
using dz::PersonalDictionaryProtection;
using dz::UTF16Range;

// Qt Test keeps row values in QVariant, so the column type must be known to the meta-type system
// for addColumn and QFETCH to work. The macro specializes a template in Qt's own scope and
// therefore has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(UTF16Range)

namespace {
// The number in each word is its position in the list, from 0 to count - 1, so a test can tell
// from the word alone which entries were kept or left out.
QStringList numbered(const QString &stem, int count) {
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.append(stem + QString::number(i));
    return words;
}

// Units outside printable ASCII as \uXXXX, for messages.
QString escaped(const QString &text) {
    QString out;
    // Goes unit by unit and not by code point, so a lone surrogate half still shows up in a
    // message as its own escape.
    for (const QChar unit : text) {
        if (unit.unicode() >= 0x20 && unit.unicode() < 0x7F)
            out.append(unit);
        else
            out.append(QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QLatin1Char('0')));
    }
    return out;
}

// A long line as it is, and with breaks of every kind (and lone surrogate halves) before,
// after and inside it.
QList<QString> longLines(const QString &line) {
    // For 3000 units the cut is at 1500. The variant with "\r\n- " at the cut turns the second
    // half into a bulleted line, and the last variant puts a low half first and a high half last,
    // so neither half can form a pair with its neighbour.
    const qsizetype middle = line.size() / 2;
    return {line,
            line + QStringLiteral("\r\n"),
            QStringLiteral("\r\n") + line + QStringLiteral("\r"),
            QStringLiteral("\r") + line + QStringLiteral("\n\n"),
            QStringLiteral(u"\u2028") + line + QStringLiteral(u"\u2029"),
            line.left(middle) + QStringLiteral("\r\n- ") + line.mid(middle) + QStringLiteral(u"\u0085"),
            QString(QChar(0xDC00)) + line.left(middle) + QStringLiteral(u"\u2028") + line.mid(middle) + QChar(0xD800)};
}
} // namespace

// Qt Test runs the private slots as test functions. A slot named like another one plus "_data"
// only fills that one's table, and the test then runs once per row, so both names of a pair must
// change together.
class ProtectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void transmittedEntriesKeepTheLastFittingWords() {
        const QStringList sixHundred = numbered(QStringLiteral("w"), 600);
        const QStringList sent = PersonalDictionaryProtection::transmittedEntries(sixHundred);
        // The limit is 500 entries and the end of the list wins: of 600 words, w0 to w99 are left
        // out and w100 to w599 are sent in their old order.
        QCOMPARE(sent, sixHundred.mid(100));

        const PersonalDictionaryProtection protection(sixHundred);
        QCOMPARE(protection.omittedWords().size(), 100);
        // w99 and w100 sit on either side of the cut, so a limit that is off by one fails here
        // even if the set still had a plausible size.
        QVERIFY(protection.omittedWords().contains(QStringLiteral("w0")));
        QVERIFY(protection.omittedWords().contains(QStringLiteral("w99")));
        QVERIFY(!protection.omittedWords().contains(QStringLiteral("w100")));

        // Empty words are dropped before the last 500 are taken; long ones never count.
        const QString w64(64, u'a');
        const QString w65(65, u'b');
        // One entry for each rule: a null string, a word one unit over the length limit, a word
        // exactly at it, a space that is not empty, and a duplicate. The result shows that 64
        // units still fit and that duplicates are neither merged nor reordered.
        QStringList mixed{QString(), w65, w64, QStringLiteral(" "), QStringLiteral("x"), QStringLiteral("x")};
        QCOMPARE(PersonalDictionaryProtection::transmittedEntries(mixed),
                 (QStringList{w64, QStringLiteral(" "), QStringLiteral("x"), QStringLiteral("x")}));
        const PersonalDictionaryProtection mixedProtection(mixed);
        // The 65-unit word is protected locally; the all-space word folds to nothing.
        QCOMPARE(mixedProtection.omittedWords(), QSet<QString>{w65});
    }

    void wordsThatFoldAlikeKeepNoLocalProtection() {
        // 500 fillers plus the two spellings make 502 entries, so the last 500 leave out the
        // capital spelling and filler0, while the decomposed spelling at the end is sent.
        QStringList entries = numbered(QStringLiteral("filler"), 500);
        entries.prepend(QStringLiteral("M\u00dcLLER"));          // left out (first of 501)
        entries.append(QStringLiteral("mu\u0308ller"));          // sent, folds alike
        const PersonalDictionaryProtection protection(entries);
        // Both spellings fold to "muller". Once one spelling of a fold is sent, the fold is not
        // protected locally, even though another spelling of it was left out.
        QVERIFY(!protection.omittedWords().contains(QStringLiteral("muller")));
        QVERIFY(!protection.suppresses(u"muller", u"Miller"));
    }

    // The rows use the two protected words set up in suppression(), "muller" and "c++" once
    // folded. A change is suppressed when a protected word stands whole in the folded original and
    // no longer stands whole in the folded replacement.
    void suppression_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("suppressed");
        QTest::addRow("folded word changed") << QStringLiteral("muller") << QStringLiteral("Miller") << true;
        // Here the umlaut is a separate combining mark (U+0308) after the u. Folding drops it, so
        // this spelling meets the same key as the precomposed one in the protected list.
        QTest::addRow("decomposed spelling changed") << QStringLiteral("Mu\u0308ller") << QStringLiteral("Miller") << true;
        QTest::addRow("word not whole in the original") << QStringLiteral("Mullerite") << QStringLiteral("Mullerites") << false;
        // Only the case of the first letter changes. Both sides fold to "muller said", so the
        // protected word survives and the correction may go through.
        QTest::addRow("replacement keeps the word") << QStringLiteral("m\u00fcller said") << QStringLiteral("M\u00fcller said") << false;
        // A digit counts as part of a word just as a letter does, so "muller2" does not hold
        // "muller" as a whole word.
        QTest::addRow("digit glued to the word") << QStringLiteral("muller2") << QStringLiteral("miller2") << false;
        QTest::addRow("punctuation around the word") << QStringLiteral("(muller)") << QStringLiteral("(miller)") << true;
        QTest::addRow("word only inside a longer word in the replacement") << QStringLiteral("muller")
            << QStringLiteral("mullers") << true;
        // The first hit, at unit 0, runs on into "mullerite" and does not count; the one at unit
        // 14 does. A search that gave up after the first hit would answer false.
        QTest::addRow("later occurrence is whole") << QStringLiteral("mullerite and muller") << QStringLiteral("miller") << true;
        QTest::addRow("no protected word") << QStringLiteral("teh") << QStringLiteral("the") << false;
        QTest::addRow("regex characters are literal") << QStringLiteral("c++ code") << QStringLiteral("c code") << true;
        QTest::addRow("regex characters do not match other text") << QStringLiteral("cxx code") << QStringLiteral("c code") << false;
    }
    void suppression() {
        QFETCH(QString, original);
        QFETCH(QString, replacement);
        QFETCH(bool, suppressed);
        // Folding trims the ends, so "  C++ " becomes "c++". The null and the all-space entries
        // fold to nothing and are dropped, since an empty key could be found in any text. That
        // leaves two words of the four.
        const auto protection = PersonalDictionaryProtection::protecting(
            {QStringLiteral("M\u00fcller"), QStringLiteral("  C++ "), QString(), QStringLiteral("   ")});
        QCOMPARE(protection.omittedWords().size(), 2);
        QCOMPARE(protection.suppresses(original, replacement), suppressed);
        // A default-constructed protection holds no words, so it must answer false for the rows
        // where the filled one answers true as well.
        QVERIFY(!PersonalDictionaryProtection().suppresses(original, replacement));
    }

    // A protection of many words answers as its words one by one: short originals are checked
    // through their substrings, long ones by scanning the words, and both agree.
    void lookupOfSubstringsAnswersAsScanningEveryWord() {
        // The pieces are picked to collide and to touch: spellings that fold alike, letters beside
        // separators, a surrogate pair, a digit outside ASCII (U+0663), a letter with a ring and
        // an apostrophe inside a word.
        const QStringList pieces{QStringLiteral("M\u00fcller"), QStringLiteral("mu\u0308ller"), QStringLiteral("teh"),
                                 QStringLiteral("Teh"), QStringLiteral(" "), QStringLiteral("-"), QStringLiteral("x"),
                                 QStringLiteral("\U0001F600"), QStringLiteral("\u0663"), QStringLiteral("ab"),
                                 QStringLiteral("\u00C5"), QStringLiteral("o'neil"), QStringLiteral("1")};
        // The fixed seed gives the same words and texts on each run, so a failure can be repeated.
        // Changing the seed or the order of the random calls changes the whole corpus and with it
        // the count checked at the end.
        QRandomGenerator random(20261216);
        // Pieces are joined with nothing between them, so word boundaries arise only where a
        // space, a hyphen or another non-word piece happens to fall. That makes glued and whole
        // occurrences both common.
        const auto mix = [&](int count) {
            QString text;
            for (int i = 0; i < count; ++i)
                text += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
            return text;
        };
        QStringList words;
        for (int i = 0; i < 400; ++i)
            words.append(mix(1 + int(random.bounded(3))));
        const PersonalDictionaryProtection all = PersonalDictionaryProtection::protecting(words);
        // One protection per word serves as the reference: each holds a single word, so its answer
        // does not depend on how a large set is searched.
        std::vector<PersonalDictionaryProtection> each;
        for (const QString &word : words)
            each.push_back(PersonalDictionaryProtection::protecting({word}));
        int suppressed = 0;
        for (int i = 0; i < 1500; ++i) {
            // Odd rounds build originals of 1 to 4 pieces and even rounds of 1 to 40, so that both
            // the substring lookup and the scan over the words are reached.
            const QString original = mix(1 + int(random.bounded(i % 2 ? 4 : 40)));
            // About half the replacements are unrelated text, which tends to lose a protected
            // word. The others are the original in capitals, where folding should find the words
            // again.
            const QString replacement = random.bounded(2) ? mix(1 + int(random.bounded(6))) : original.toUpper();
            // A set suppresses a change as soon as one of its words does, so the expected answer
            // is the logical OR over the single-word protections.
            const bool expected = std::any_of(each.begin(), each.end(), [&](const PersonalDictionaryProtection &one) {
                return one.suppresses(original, replacement);
            });
            QCOMPARE(all.suppresses(original, replacement), expected);
            suppressed += expected;
        }
        QVERIFY(suppressed > 100); // the corpus reaches both answers
        QVERIFY(suppressed < 1400);
    }

    void foldingUsesNoLocaleTailoring() {
        // Shows the parts of the fold at once: the spaces and the newline at the ends go, the
        // capitals become small, and the accent is removed from the first letter.
        QCOMPARE(PersonalDictionaryProtection::fold(u"  \u00C9COLE\n"), QStringLiteral("ecole"));
        // Dotless-i tailoring of Turkish would give "\u0131"; the fixed locale gives "i".
        QCOMPARE(PersonalDictionaryProtection::fold(u"I"), QStringLiteral("i"));
        QCOMPARE(PersonalDictionaryProtection::fold(u"\U0001F600"), QStringLiteral(u"\U0001F600"));
    }

    void lineRanges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("location");
        QTest::addColumn<UTF16Range>("line");
        // The offsets used by the rows: "ab" at 0, CR at 2, LF at 3, "cd" at 4, LF at 6, "e" at 7,
        // U+2028 at 8 and "f" at 9, ten units in all. A line's range includes its own break.
        const QString text = QStringLiteral("ab\r\ncd\ne\u2028f");
        QTest::addRow("first line with its CRLF") << text << qsizetype(1) << UTF16Range{0, 4};
        // CR and LF are one break, so a location on the LF still belongs to the first line. Taken
        // as two breaks they would give an extra line holding only the LF.
        QTest::addRow("between CR and LF") << text << qsizetype(3) << UTF16Range{0, 4};
        QTest::addRow("start of second line") << text << qsizetype(4) << UTF16Range{4, 3};
        QTest::addRow("after a line separator") << text << qsizetype(9) << UTF16Range{9, 1};
        // The location equal to the text's size is valid and belongs to the last line, as no break
        // ends that line.
        QTest::addRow("end of text") << text << qsizetype(10) << UTF16Range{9, 1};
        // After a final break the end of the text is a line of its own with length 0, unlike in
        // the row above.
        QTest::addRow("end after a final newline") << QStringLiteral("a\n") << qsizetype(2) << UTF16Range{2, 0};
        QTest::addRow("lone CR ends a line") << QStringLiteral("a\rb") << qsizetype(2) << UTF16Range{2, 1};
    }
    void lineRanges() {
        QFETCH(QString, text);
        QFETCH(qsizetype, location);
        QFETCH(UTF16Range, line);
        QCOMPARE(dz::lineRange(text, location), line);
    }

    void lineStructure_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<UTF16Range>("range");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("preserved");
        // Offsets for the rows below: the marker "- " takes units 0 and 1, "teh" starts at 2 and
        // "item" at 6; the text ends at 10.
        const QString item = QStringLiteral("- teh item");
        QTest::addRow("word after a bullet") << item << UTF16Range{2, 3} << QStringLiteral("teh") << QStringLiteral("the") << true;
        QTest::addRow("bullet swallowed") << item << UTF16Range{0, 5} << QStringLiteral("- teh") << QStringLiteral("teh") << false;
        QTest::addRow("line feed in replacement") << item << UTF16Range{2, 3} << QStringLiteral("teh") << QStringLiteral("the\nx") << false;
        QTest::addRow("line separator in replacement") << item << UTF16Range{2, 3} << QStringLiteral("teh") << QStringLiteral(u"the\u2028x") << false;
        // A line break on either side refuses the edit by itself, here in the original only and on
        // a line that has no marker.
        QTest::addRow("vertical tab in original") << QStringLiteral("a\vb") << UTF16Range{0, 3} << QStringLiteral("a\vb") << QStringLiteral("ab") << false;
        // "1) first" is still a list item, but its marker differs. The marker must stay the same,
        // not merely be present.
        QTest::addRow("number style changed") << QStringLiteral("1. first") << UTF16Range{0, 2} << QStringLiteral("1.") << QStringLiteral("1)") << false;
        QTest::addRow("plain line stays plain") << QStringLiteral("A word") << UTF16Range{2, 4} << QStringLiteral("word") << QStringLiteral("wort") << true;
        // The line would read "A. word", where the single letter and the dot count as a marker. An
        // edit that creates one is refused just like an edit that removes one.
        QTest::addRow("plain line gains a marker") << QStringLiteral("A word") << UTF16Range{0, 1} << QStringLiteral("A") << QStringLiteral("A.") << false;
        QTest::addRow("marker on the second CRLF line") << QStringLiteral("x\r\n1. a") << UTF16Range{3, 2} << QStringLiteral("1.") << QStringLiteral("1)") << false;
        QTest::addRow("marker on the line after a CR") << QStringLiteral("x\r* a") << UTF16Range{4, 1} << QStringLiteral("a") << QStringLiteral("b") << true;
        QTest::addRow("marker of another line is ignored") << QStringLiteral("- a\nb c") << UTF16Range{4, 1} << QStringLiteral("b") << QStringLiteral("B") << true;
        QTest::addRow("check box kept") << QStringLiteral("[x] dnoe") << UTF16Range{4, 4} << QStringLiteral("dnoe") << QStringLiteral("done") << true;
        QTest::addRow("check box ticked") << QStringLiteral("[ ] done") << UTF16Range{0, 3} << QStringLiteral("[ ]") << QStringLiteral("[x]") << false;
        QTest::addRow("two digits and a tab is no marker here") << QStringLiteral("12\tab") << UTF16Range{3, 2} << QStringLiteral("ab") << QStringLiteral("cd") << true;
        // 20 spaces and a tab put the bullet at unit 21 and "teh" at 23. The long indent and the
        // 3000 units after it check that a marker is found however far in it stands and however
        // long its line is.
        const QString indented = QString(20, u' ') + QStringLiteral("\t- teh ") + QString(3000, u'x');
        QTest::addRow("word after a deeply indented bullet") << indented << UTF16Range{23, 3} << QStringLiteral("teh") << QStringLiteral("the") << true;
        QTest::addRow("deeply indented bullet removed") << indented << UTF16Range{21, 2} << QStringLiteral("- ") << QString() << false;
        QTest::addRow("bullet added after an indent") << QStringLiteral("   teh") << UTF16Range{3, 3} << QStringLiteral("teh") << QStringLiteral("* teh") << false;
        // The bullet is untouched, but the indent before it goes from two spaces to a tab. The
        // indent counts as part of the line's structure.
        QTest::addRow("indent alone changed before a bullet") << QStringLiteral("  - a") << UTF16Range{0, 2} << QStringLiteral("  ") << QStringLiteral("\t") << false;
        QTest::addRow("negative location") << item << UTF16Range{-1, 1} << QStringLiteral("x") << QStringLiteral("y") << false;
        QTest::addRow("location past the end") << item << UTF16Range{11, 0} << QStringLiteral("x") << QStringLiteral("y") << false;
        // From unit 6 only 4 units are left, so the length of 99 is cut to 4 and the line becomes
        // "- teh items". A bad location refuses the edit, a length that is too long does not.
        QTest::addRow("length past the end is cut at the text") << item << UTF16Range{6, 99} << QStringLiteral("item") << QStringLiteral("items") << true;
    }
    void lineStructure() {
        QFETCH(QString, text);
        QFETCH(UTF16Range, range);
        QFETCH(QString, original);
        QFETCH(QString, replacement);
        QFETCH(bool, preserved);
        QCOMPARE(LineStructure::preserves(original, replacement, range, text), preserved);
    }

    // The line index against the walk over the text, over every short text of an alphabet of
    // line breaks of every kind, lone surrogate halves and list-marker units, at every place
    // (and just outside the text), then over long lines with breaks at their ends.
    void lineIndexAnswersAsTheWalk() {
        // The last two units are the halves of one emoji. Side by side in that order they form a
        // pair; in other places they stand alone.
        static constexpr char16_t alphabet[] = {u'a',      u' ',      u'-',      u'1',      u'.',
                                                u'\t',     u'\n',     u'\r',     u'\v',     u'\u0085',
                                                u'\u2028', u'\u2029', char16_t(0xD83D), char16_t(0xDE00)};
        constexpr int symbols = int(std::size(alphabet));
        const auto agrees = [](const QString &text, const dz::LineIndex &lines, qsizetype location) {
            const UTF16Range walked = dz::lineRange(text, location);
            const UTF16Range indexed = lines.lineRange(location);
            if (walked == indexed)
                return true;
            // The check macro can only report that a condition was false, so the text, the place
            // and both answers are written out here first.
            qWarning("text %s at %lld: walk {%lld, %lld}, index {%lld, %lld}", qPrintable(escaped(text)),
                     qlonglong(location), qlonglong(walked.location), qlonglong(walked.length),
                     qlonglong(indexed.location), qlonglong(indexed.length));
            return false;
        };
        const auto everyPlaceAgrees = [&](const QString &text) {
            const dz::LineIndex lines(text);
            if (lines.textSize() != text.size())
                return false;
            // Starts two units before the text and ends two after it, so places outside are
            // compared too: the index has to treat them exactly as the walk does.
            for (qsizetype location = -2; location <= text.size() + 2; ++location) {
                if (!agrees(text, lines, location))
                    return false;
            }
            // At the extreme values, code that adds to or subtracts from the location before
            // limiting it would overflow.
            return agrees(text, lines, std::numeric_limits<qsizetype>::min())
                && agrees(text, lines, std::numeric_limits<qsizetype>::max());
        };
        // With 14 symbols there are 14^5 = 537824 texts of five units and 579195 in all. One more
        // unit or symbol multiplies the run time many times over.
        for (int length = 0; length <= 5; ++length) {
            int combinations = 1;
            for (int i = 0; i < length; ++i)
                combinations *= symbols;
            for (int n = 0; n < combinations; ++n) {
                QString text(length, Qt::Uninitialized);
                // Reads n as a number in base 14 with the lowest digit first, so each n gives a
                // different text. For length 2, n = 91 is 7 + 6 * 14: symbol 7 (CR), then symbol 6
                // (LF).
                for (int i = 0, rest = n; i < length; ++i, rest /= symbols)
                    text[i] = QChar(alphabet[rest % symbols]);
                QVERIFY(everyPlaceAgrees(text));
            }
        }
        const QString paragraph = QString(3000, u'x');
        for (const QString &text : longLines(paragraph))
            QVERIFY(everyPlaceAgrees(text));
    }

    // The list-structure rule and the list-safe edit rule with lines from the index against the
    // same rules walking each line: every range (empty, cut at the text's end, negative, past the end) of every text of up to
    // three units of the same alphabet, with replacements that add, keep and remove markers, then
    // ranges at the ends and in the middle of long lines.
    void lineStructureWithIndexAnswersAsTheWalk() {
        static constexpr char16_t alphabet[] = {u'a',      u' ',      u'-',      u'1',      u'.',
                                                u')',      u'\t',     u'\n',     u'\r',     u'\u0085',
                                                u'\u2028', u'\u2029', char16_t(0xD83D), char16_t(0xDE00)};
        constexpr int symbols = int(std::size(alphabet));
        // Some of these are markers only together with what follows in the text: "1)" needs a
        // space after it, and " " can supply the space missing after "1.". The last one carries a
        // line break and the empty one deletes.
        const QString replacements[] = {QString(), QStringLiteral("x"), QStringLiteral("- x"),
                                        QStringLiteral("1)"), QStringLiteral(" "), QStringLiteral("a\nb")};
        const auto agrees = [&](const QString &text, const dz::LineIndex &lines, UTF16Range range) {
            // The original is cut from the text itself, so the range has to be limited first. At
            // location -1 it starts at 0, and a huge length is lowered to the text's size before
            // it is narrowed to qsizetype.
            const qsizetype from = qsizetype(std::clamp<std::int64_t>(range.location, 0, text.size()));
            const QString original = text.mid(from, qsizetype(std::clamp<std::int64_t>(range.length, 0, text.size())));
            // Both isSafeEdit calls get the same marker list, so a difference between them can
            // come only from how the line was found.
            const std::vector<UTF16Range> markers = ListSafeEditPolicy::listMarkerRanges(text);
            for (const QString &replacement : replacements) {
                const bool walked = LineStructure::preserves(original, replacement, range, text);
                const bool indexed = LineStructure::preserves(original, replacement, range, text, lines);
                const bool safeWalked = ListSafeEditPolicy::isSafeEdit(original, replacement, range, text, markers);
                const bool safeIndexed = ListSafeEditPolicy::isSafeEdit(original, replacement, range, text, markers, lines);
                if (walked != indexed || safeWalked != safeIndexed) {
                    // The two numbers printed are those of LineStructure::preserves. When they are
                    // equal, it was isSafeEdit that gave different answers.
                    qWarning("text %s, range {%lld, %lld}, %s -> %s: walk %d, index %d",
                             qPrintable(escaped(text)), qlonglong(range.location), qlonglong(range.length),
                             qPrintable(escaped(original)), qPrintable(escaped(replacement)), walked, indexed);
                    return false;
                }
            }
            return true;
        };
        const auto everyRangeAgrees = [&](const QString &text, qsizetype stride) {
            const dz::LineIndex lines(text);
            // With 3007 units and a stride of 97 the places run -1 to 4 one by one, then 101, 198
            // and so on. The minimum makes the last jump land on 3003, from where single steps
            // lead to 3008. Short texts never jump.
            const std::int64_t count = text.size();
            // Every place near the ends, every stride-th one between them.
            for (std::int64_t location = -1; location <= count + 1;
                 location = location < 4 || location >= count - 4 ? location + 1
                                                                  : std::min<std::int64_t>(location + stride, count - 4)) {
                // The lengths cover a negative one, empty, a few units, exactly to the text's end,
                // one past it, and the largest value, where adding the location would overflow.
                for (const std::int64_t length : {std::int64_t(-1), std::int64_t(0), std::int64_t(1), std::int64_t(2),
                                                  std::int64_t(3), count - location, count - location + 1,
                                                  std::numeric_limits<std::int64_t>::max()}) {
                    if (!agrees(text, lines, {location, length}))
                        return false;
                }
            }
            return true;
        };
        for (int length = 0; length <= 3; ++length) {
            int combinations = 1;
            for (int i = 0; i < length; ++i)
                combinations *= symbols;
            for (int n = 0; n < combinations; ++n) {
                QString text(length, Qt::Uninitialized);
                for (int i = 0, rest = n; i < length; ++i, rest /= symbols)
                    text[i] = QChar(alphabet[rest % symbols]);
                QVERIFY(everyRangeAgrees(text, 1));
            }
        }
        // Starts with a number marker, so the rules have a marker to compare on the long line as
        // well and not just plain text.
        const QString paragraph = QStringLiteral("1. teh ") + QString(3000, u'x');
        for (const QString &text : longLines(paragraph))
            QVERIFY(everyRangeAgrees(text, 97));
    }

    void listMarkerRanges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("locationsAndLengths");
        // The numbers are pairs of location and length. Each pair covers the bullet and its space:
        // the third line starts at 9 because CR at 7 and LF at 8 both belong to the break before
        // it.
        QTest::addRow("bullets across LF, CRLF, CR and U+2028")
            << QStringLiteral(u"\u2022 a\n- b\r\n* c\r+ d\u2028\u2013 e")
            << QList<qint64>{0, 2, 4, 2, 9, 2, 13, 2, 17, 2};
        // The last pair, 21 and 6, covers two spaces of indent, "[x]" and the space after it. "12"
        // with a tab is a marker of three units, the tab included.
        QTest::addRow("numbers, letters, roman numerals, tab numbers")
            << QStringLiteral("1. a\nb) b\niv. c\n12\td\n  [x] e")
            << QList<qint64>{0, 3, 5, 3, 10, 4, 16, 3, 21, 6};
        QTest::addRow("no marker without the space after it") << QStringLiteral("1.a\n-b") << QList<qint64>{};
        QTest::addRow("marker only at a line start") << QStringLiteral("a - b") << QList<qint64>{};
    }
    void listMarkerRanges() {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, locationsAndLengths);
        // The ranges are flattened into plain numbers, so one comparison checks their count, order
        // and values together.
        QList<qint64> found;
        for (const UTF16Range &range : ListSafeEditPolicy::listMarkerRanges(text))
            found << range.location << range.length;
        QCOMPARE(found, locationsAndLengths);
    }

    void listSafety_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<UTF16Range>("range");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("safe");
        const QString item = QStringLiteral("- teh item");
        QTest::addRow("word after the bullet") << item << UTF16Range{2, 3} << QStringLiteral("teh") << QStringLiteral("the") << true;
        // An insertion has no units that could overlap the marker {0, 2}, so a place strictly
        // inside it has to be refused separately. The next row shows that the marker's end, unit
        // 2, is already free.
        QTest::addRow("empty range inside the bullet") << item << UTF16Range{1, 0} << QString() << QStringLiteral("x") << false;
        QTest::addRow("empty range right after the bullet") << item << UTF16Range{2, 0} << QString() << QStringLiteral("x ") << true;
        QTest::addRow("empty range after the bullet adding a marker") << item << UTF16Range{2, 0} << QString() << QStringLiteral("1. ") << false;
        // The range covers units 1 to 3, and unit 1 is the marker's space. The edit is refused
        // although the replacement begins with the same space.
        QTest::addRow("range overlapping the bullet") << item << UTF16Range{1, 3} << QStringLiteral(" te") << QStringLiteral(" the") << false;
        QTest::addRow("first word becomes a marker") << QStringLiteral("one two") << UTF16Range{0, 3} << QStringLiteral("one") << QStringLiteral("1. one") << false;
        QTest::addRow("marker text in the middle of a line") << QStringLiteral("one two") << UTF16Range{4, 3} << QStringLiteral("two") << QStringLiteral("1. two") << true;
        // The original passed in is not what stands in the text at that range. The rule reads the
        // argument: it begins with a marker already, so the replacement adds none.
        QTest::addRow("original already begins with a marker") << QStringLiteral("one two") << UTF16Range{0, 3} << QStringLiteral("1. one") << QStringLiteral("2. one") << true;
        // "a)b" is no marker while the space is missing. Putting the space in makes the line a
        // list item.
        QTest::addRow("glued marker gets its space") << QStringLiteral("a)b") << UTF16Range{0, 3} << QStringLiteral("a)b") << QStringLiteral("a) b") << false;
        QTest::addRow("first word of a CRLF line becomes a marker") << QStringLiteral("x\r\none") << UTF16Range{3, 3} << QStringLiteral("one") << QStringLiteral("- one") << false;
        // The marker covers units 0 to 2 here, tab included, so a change to the digit at unit 1
        // falls inside it.
        QTest::addRow("two digits and a tab is a marker here") << QStringLiteral("12\tab") << UTF16Range{1, 1} << QStringLiteral("2") << QStringLiteral("3") << false;
        QTest::addRow("line separator in replacement") << item << UTF16Range{2, 3} << QStringLiteral("teh") << QStringLiteral(u"the\u2028") << false;
        QTest::addRow("next line in original") << item << UTF16Range{2, 3} << QStringLiteral(u"t\u0085h") << QStringLiteral("the") << false;
        // 8 + 5 goes past the end at 10, and the answer is true without a look at the marker in
        // the replacement. LineStructure::preserves answers false for a negative location, so the
        // two rules differ on ranges outside the text.
        QTest::addRow("range outside the text is not checked") << item << UTF16Range{8, 5} << QStringLiteral("em") << QStringLiteral("1. ") << true;
        QTest::addRow("negative location is not checked") << item << UTF16Range{-2, 1} << QStringLiteral("x") << QStringLiteral("1. ") << true;
    }
    void listSafety() {
        QFETCH(QString, text);
        QFETCH(UTF16Range, range);
        QFETCH(QString, original);
        QFETCH(QString, replacement);
        QFETCH(bool, safe);
        // The marker ranges are offsets into the text before the edit, so they must come from the
        // same text that is passed along with them.
        const auto markers = ListSafeEditPolicy::listMarkerRanges(text);
        QCOMPARE(ListSafeEditPolicy::isSafeEdit(original, replacement, range, text, markers), safe);
    }

    void lineBreakScalars() {
        for (char32_t scalar : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x85u, 0x2028u, 0x2029u})
            QVERIFY(ListSafeEditPolicy::isLineBreak(scalar));
        // Near misses: 0x0E follows CR, 0x2027 comes just before the line separator, and 0x1000A
        // has the same low 16 bits as a line feed, so cutting the scalar to 16 bits would accept
        // it.
        for (char32_t scalar : {0x09u, 0x20u, 0x0Eu, 0x2027u, 0x1000Au})
            QVERIFY(!ListSafeEditPolicy::isLineBreak(scalar));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it is included below,
// after the class is complete.
DZ_TEST_MAIN(ProtectionTest)
#include "tst_protection.moc"
