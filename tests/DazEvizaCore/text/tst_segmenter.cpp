// The part of a field's text that one check carries: whole, edited paragraphs, or a window
// around the caret trimmed to whole sentences.
#include "DazEvizaCore/Text/TextSegmenter.h"

#include "support/TestMain.h"

#include <QTest>

using namespace dz;

namespace {

// Sentences of exactly 31 units each; every boundary sits at a multiple of 31.
QString sentences(qsizetype units) {
    QString text;
    for (int i = 0; text.size() < units; ++i) {
        // The number is padded to five digits so that the length stays at 31 units: 9 before the
        // number, 5 for it and 17 after it, the final space included.
        text += QStringLiteral("Sentence %1 is in the text. ").arg(i, 5, 10, QLatin1Char('0'));
    }
    // The cut usually falls inside a sentence. At 12001 units, 387 whole sentences fill 11997 and
    // four units of the next one are left.
    text.truncate(units);
    return text;
}
// Has to match the length of the sentence built above, because the expected window ends are
// computed from it.
constexpr qsizetype sentenceLength = 31;

const QString grinning = QStringLiteral("\U0001F600");

QString paragraph(QChar letter, qsizetype units) {
    QString text;
    while (text.size() < units) {
        text += QString(6, letter) + QLatin1Char(' ');
    }
    // Makes room for the full stop, so the result has exactly the wanted number of units. That
    // number must be at least 1.
    text.truncate(units - 1);
    return text + QLatin1Char('.');
}

} // namespace

class TestSegmenter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wholeText_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("withCheckedText");
        QTest::addRow("empty text") << qsizetype(0) << false;
        QTest::addRow("exactly the maximum") << qsizetype(12000) << false;
        // Earlier text is passed in and differs completely, yet at 2000 units the whole text is
        // still the segment. The edited-paragraph mode needs a longer text.
        QTest::addRow("2000 units: never edited-paragraph mode") << qsizetype(2000) << true;
    }
    void wholeText() {
        QFETCH(qsizetype, length);
        QFETCH(bool, withCheckedText);
        const QString text = sentences(length);
        std::optional<QString> checked;
        if (withCheckedText) {
            checked = QStringLiteral("Something else entirely.");
        }
        const TextSegment segment = TextSegmenter{}.segment(text, {length / 2, 0}, checked);
        // Nothing is left out of the segment, so its offset is 0 and there is no context on either
        // side.
        QCOMPARE(segment, (TextSegment{text, 0, {}, {}}));
    }

    void windowAlignedToSentences_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<qsizetype>("expectedStart");
        QTest::addColumn<qsizetype>("expectedEnd");
        // Proposed (1, 12000): reaches the end, so only the cut first sentence is dropped.
        QTest::addRow("12001 units, caret at the end") << qsizetype(12001) << qsizetype(12001) << sentenceLength
                                                       << qsizetype(12001);
        QTest::addRow("caret past the end is limited") << qsizetype(12001) << qsizetype(99999) << sentenceLength
                                                       << qsizetype(12001);
        // Proposed (0, 12000): starts at the text's start, so only the cut last sentence is dropped.
        QTest::addRow("caret at the start") << qsizetype(20000) << qsizetype(0) << qsizetype(0)
                                            << (12000 / sentenceLength) * sentenceLength;
        QTest::addRow("negative caret is limited") << qsizetype(20000) << qsizetype(-5) << qsizetype(0)
                                                   << (12000 / sentenceLength) * sentenceLength;
        // Proposed (2000, 12000) in 20000 units: both ends cut.
        QTest::addRow("caret in the middle") << qsizetype(20000) << qsizetype(10000)
                                             << (2000 / sentenceLength + 1) * sentenceLength
                                             << (14000 / sentenceLength) * sentenceLength;
    }
    void windowAlignedToSentences() {
        QFETCH(qsizetype, length);
        QFETCH(qsizetype, caret);
        QFETCH(qsizetype, expectedStart);
        QFETCH(qsizetype, expectedEnd);
        const QString text = sentences(length);
        // The selection's length of 3 plays no part in the expected values; the window is placed
        // from its location alone.
        const TextSegment segment = TextSegmenter{}.segment(text, {caret, 3}, std::nullopt);
        QCOMPARE(segment.baseOffset, expectedStart);
        QCOMPARE(segment.text, text.mid(expectedStart, expectedEnd - expectedStart));
        // The context before has up to 500 units and ends where the segment starts: units 1515 to
        // 2014 for a start at 2015, just the first 31 for a start at 31, and nothing for a start
        // at 0.
        QCOMPARE(segment.contextBefore, text.mid(std::max<qsizetype>(0, expectedStart - 500),
                                                 std::min<qsizetype>(expectedStart, 500)));
        QCOMPARE(segment.contextAfter, text.mid(expectedEnd, std::min<qsizetype>(200, length - expectedEnd)));
    }

    // One long "sentence" of emoji: nothing to align to, so only the surrogate rule moves the
    // window's ends.
    void windowNeverSplitsSurrogatePairs_data() {
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<qsizetype>("expectedStart");
        QTest::addColumn<qsizetype>("expectedLength");
        // 9001 - 8000 gives 1001, an odd offset and so the middle of a pair. The start moves up to
        // 1002, the end at 13001 moves back to 13000, and 11998 units remain.
        QTest::addRow("caret inside a pair: both ends move inwards") << qsizetype(9001) << qsizetype(1002)
                                                                     << qsizetype(11998);
        QTest::addRow("caret on a pair boundary") << qsizetype(9002) << qsizetype(1002) << qsizetype(12000);
        QTest::addRow("window from offset 1") << qsizetype(8001) << qsizetype(2) << qsizetype(11998);
        QTest::addRow("caret at the start") << qsizetype(0) << qsizetype(0) << qsizetype(12000);
        // 8000 units before the caret would be 6000, but the window is pushed back to 14000 -
        // 12000 = 2000 so that it keeps its full length at the end of the text.
        QTest::addRow("caret at the end") << qsizetype(14000) << qsizetype(2000) << qsizetype(12000);
    }
    void windowNeverSplitsSurrogatePairs() {
        QFETCH(qsizetype, caret);
        QFETCH(qsizetype, expectedStart);
        QFETCH(qsizetype, expectedLength);
        // Each emoji takes two units, so the text has 14000 units and its pair boundaries are the
        // even offsets.
        const QString text = grinning.repeated(7000);
        const TextSegment segment = TextSegmenter{}.segment(text, {caret, 0}, std::nullopt);
        QCOMPARE(segment.baseOffset, expectedStart);
        QCOMPARE(segment.text, text.mid(expectedStart, expectedLength));
        QCOMPARE(segment.contextBefore, text.mid(std::max<qsizetype>(0, expectedStart - 500),
                                                 std::min<qsizetype>(expectedStart, 500)));
        const qsizetype end = expectedStart + expectedLength;
        QCOMPARE(segment.contextAfter, text.mid(end, std::min<qsizetype>(200, text.size() - end)));
    }

    void windowContextSettings() {
        const QString text = sentences(20000);
        TextSegmenter segmenter;
        // Zero turns off the context on both sides, the one after the segment too, although that
        // side has its own limit.
        segmenter.contextUTF16Length = 0;
        TextSegment segment = segmenter.segment(text, {10000, 0}, std::nullopt);
        QVERIFY(segment.contextBefore.isEmpty());
        QVERIFY(segment.contextAfter.isEmpty());

        // A large setting widens the context before; the context after never exceeds 200.
        segmenter.contextUTF16Length = 900;
        segment = segmenter.segment(text, {10000, 0}, std::nullopt);
        QCOMPARE(segment.contextBefore.size(), 900);
        QCOMPARE(segment.contextAfter.size(), 200);
    }

    void editedParagraphSegment() {
        const QString before = paragraph(u'a', 1000) + QLatin1Char('\n') + paragraph(u'b', 999)
            + QLatin1Char('\n') + paragraph(u'c', 999);
        QCOMPARE(before.size(), 3000);
        QString after = before;
        // Six units replace six, so all offsets stay as they were and the only changed paragraph
        // is the second one, from 1001 up to the line feed at 2000.
        after.replace(1500, 6, QStringLiteral("BBBBBB"));

        const TextSegment segment = TextSegmenter{}.segment(after, {1503, 0}, before);
        QCOMPARE(segment.baseOffset, 1001);
        QCOMPARE(segment.text, after.mid(1001, 999));
        QCOMPARE(segment.contextBefore, after.mid(501, 500));
        // The segment leaves out the paragraph's own terminator, so the context after it begins
        // with that line feed.
        QCOMPARE(segment.contextAfter, after.mid(2000, 200));
        QVERIFY(segment.contextAfter.startsWith(QLatin1Char('\n')));
    }

    // When the edited range is unusable (only blank lines changed, or longer than a segment)
    // the segment is what the text alone would give.
    void editedModeFallsBack_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString head = sentences(6000) + QLatin1Char('\n');
        // 13001 units grow to 13003, which is over the 12000 of one segment, so the fallback is a
        // window. In the next row the text has 6703 units and goes whole.
        QTest::addRow("blank lines added, long text: window")
            << (head + sentences(7000)) << (head + QStringLiteral("\n\n") + sentences(7000));
        QTest::addRow("blank lines added, short text: whole")
            << (head + sentences(700)) << (head + QStringLiteral("\n\n") + sentences(700));
        // There is no line break in this text, so it is one paragraph. Changes at 100 and 13900
        // make the edited range all 14000 units, too long for a segment.
        QString twoEdits = sentences(14000);
        twoEdits[100] = QLatin1Char('X');
        twoEdits[13900] = QLatin1Char('X');
        QTest::addRow("edited range longer than a segment: window") << sentences(14000) << twoEdits;
    }
    void editedModeFallsBack() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const TextSegmenter segmenter;
        const TextSegment segment = segmenter.segment(after, {6002, 0}, before);
        // The expected value is what the segmenter gives without any earlier text, so this test
        // holds whatever the exact window is.
        QCOMPARE(segment, segmenter.segment(after, {6002, 0}, std::nullopt));
    }

    void editedParagraphs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("since");
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<std::optional<UTF16Range>>("expected");
        // QFETCH needs the stored type to be exactly that of the column, so the range is wrapped
        // in the optional here and not left to a conversion.
        const auto range = [](std::int64_t location, std::int64_t length) {
            return std::optional<UTF16Range>(UTF16Range{location, length});
        };
        QTest::addRow("one word changed mid paragraph")
            << QStringLiteral("One.\nTwo three.\nFour.") << QStringLiteral("One.\nTwo tree.\nFour.") << qsizetype(0)
            << range(5, 10);
        // The new line feed splits the old paragraph, and both halves are touched. The range
        // covers them as one piece: 5 + 1 + 8 = 14 units, with the break between them but not the
        // one at the end.
        QTest::addRow("edit spanning two paragraphs")
            << QStringLiteral("One.\nTwo X\nX three.\nFour.") << QStringLiteral("One.\nTwo three.\nFour.")
            << qsizetype(0) << range(5, 14);
        QTest::addRow("CRLF terminator dropped")
            << QStringLiteral("One.\r\nTwo three.\r\nFour.") << QStringLiteral("One.\r\nTwo tree.\r\nFour.")
            << qsizetype(0) << range(6, 10);
        QTest::addRow("paragraph separator ends a paragraph")
            << QStringLiteral("One.\u2029Two three.\u2029Four.") << QStringLiteral("One.\u2029Two tree.\u2029Four.")
            << qsizetype(0) << range(5, 10);
        QTest::addRow("line separator does not end a paragraph")
            << QStringLiteral("One.\u2028Two three.\nFour.") << QStringLiteral("One.\u2028Two tree.\nFour.")
            << qsizetype(0) << range(0, 15);
        // The change consists of line feeds only, so the paragraphs it touches are blank and there
        // is nothing to check.
        QTest::addRow("new blank lines: nothing") << QStringLiteral("One.\n\n\n\nTwo.") << QStringLiteral("One.\n\nTwo.")
                                                  << qsizetype(0) << std::optional<UTF16Range>();
        QTest::addRow("unchanged: paragraph at the caret")
            << QStringLiteral("One.\nTwo.\nThree.") << QStringLiteral("One.\nTwo.\nThree.") << qsizetype(6)
            << range(5, 4);
        QTest::addRow("unchanged: caret past the end is limited")
            << QStringLiteral("One.\nTwo.") << QStringLiteral("One.\nTwo.") << qsizetype(99) << range(5, 4);
        QTest::addRow("unchanged: blank paragraph at the caret")
            << QStringLiteral("One.\n  \nTwo.") << QStringLiteral("One.\n  \nTwo.") << qsizetype(6)
            << std::optional<UTF16Range>();
        QTest::addRow("text appended at the end") << QStringLiteral("One.\nTwo.") << QStringLiteral("One.\nTw")
                                                  << qsizetype(0) << range(5, 4);
        // The shared start is "One." with its break and the T that "Two." and "Three." have in
        // common, so the change is an empty place at unit 6. It still yields the paragraph it lies
        // in, "Three." at 5.
        QTest::addRow("paragraph deleted: the joined paragraph")
            << QStringLiteral("One.\nThree.") << QStringLiteral("One.\nTwo.\nThree.") << qsizetype(0)
            << range(5, 6);
        // The shared start already uses up both letters of the earlier text. Counting them again
        // as a shared end would make the two added letters look like no change.
        QTest::addRow("repeated letters: suffix never overlaps the prefix")
            << QStringLiteral("aaaa") << QStringLiteral("aa") << qsizetype(0) << range(0, 4);
        // The two emoji have the same high half and differ only in the low one, so the shared
        // start ends inside the pair. Widening to the paragraph brings the range back to whole
        // characters.
        QTest::addRow("change inside a surrogate pair")
            << (QStringLiteral("One.\nA") + grinning + QStringLiteral("B"))
            << (QStringLiteral("One.\nA") + QStringLiteral("\U0001F601") + QStringLiteral("B")) << qsizetype(0)
            << range(5, 4);
    }
    void editedParagraphs() {
        QFETCH(QString, text);
        QFETCH(QString, since);
        QFETCH(qsizetype, caret);
        QFETCH(std::optional<UTF16Range>, expected);
        const std::optional<UTF16Range> found = EditedParagraphs::range(text, since, caret);
        // A failed comparison leaves the function at once, so the optional is read below only when
        // both sides hold a range.
        QCOMPARE(found.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(found->location, expected->location);
            QCOMPARE(found->length, expected->length);
        }
    }
};

DZ_TEST_MAIN(TestSegmenter)
#include "tst_segmenter.moc"
