// The one replaced stretch between two texts: greedy common beginning, then common end, both
// widened so no composed character is cut.
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <optional>

using namespace dz;
using namespace Qt::StringLiterals;

// Checks TextEditDescriptor::between, which finds the single stretch that differs between two
// texts and gives it as a range in each. A table fixes the answers for chosen pairs, and a seeded
// random run compares many more with iteratorOnly(), a second implementation that asks the break
// iterator about its boundaries. That one settles the common beginning before the common end,
// which may use only what the beginning left over.
Q_DECLARE_METATYPE(dz::UTF16Range)

class TextEditTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void between_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<UTF16Range>("oldRange");
        QTest::addColumn<UTF16Range>("newRange");
        const QString e = QStringLiteral("e\u0301");
        const QString grin = QStringLiteral("\U0001F600");
        const QString joy = QStringLiteral("\U0001F602"); // shares its high surrogate
        const QString franceFlag = QStringLiteral("\U0001F1EB\U0001F1F7");
        const QString frenchGuiana = QStringLiteral("\U0001F1EC\U0001F1EB"); // shares one regional indicator

        // The common beginning takes all three letters, so both ranges are empty and stand at 3,
        // not at 0.
        QTest::addRow("equal texts: empty at the end") << u"abc"_s << u"abc"_s << UTF16Range{3, 0} << UTF16Range{3, 0};
        QTest::addRow("both empty") << QString() << QString() << UTF16Range{0, 0} << UTF16Range{0, 0};
        QTest::addRow("from empty") << QString() << u"abc"_s << UTF16Range{0, 0} << UTF16Range{0, 3};
        QTest::addRow("to empty") << u"abc"_s << QString() << UTF16Range{0, 3} << UTF16Range{0, 0};
        QTest::addRow("insert in the middle") << u"abc"_s << u"abXc"_s << UTF16Range{2, 0} << UTF16Range{2, 1};
        // The beginning matches both old letters, which puts the added one at 2, although an
        // insertion at 0 or 1 would give the same text.
        QTest::addRow("repeated letter goes to the end") << u"aa"_s << u"aaa"_s << UTF16Range{2, 0} << UTF16Range{2, 1};
        QTest::addRow("word removed") << u"hello world"_s << u"hello"_s << UTF16Range{5, 6} << UTF16Range{5, 0};
        // The texts share the unit e, but in the old one it belongs to a two-unit character, so
        // the beginning falls back from 1 to 0.
        QTest::addRow("accent removed: the whole character") << e << u"e"_s << UTF16Range{0, 2} << UTF16Range{0, 1};
        QTest::addRow("accent added after a word") << u"cafe"_s << (u"caf"_s + e) << UTF16Range{3, 1} << UTF16Range{3, 2};
        QTest::addRow("emoji sharing a surrogate") << (u"a"_s + grin + u"b"_s) << (u"a"_s + joy + u"b"_s)
                                                 << UTF16Range{1, 2} << UTF16Range{1, 2};
        QTest::addRow("flags sharing an indicator") << (u"x"_s + franceFlag) << (u"x"_s + frenchGuiana)
                                                  << UTF16Range{1, 4} << UTF16Range{1, 4};
        // The line feeds match as a common end, yet the old one is the second half of CR LF, so
        // the end gives it up.
        QTest::addRow("CRLF split by the suffix") << u"a\r\n"_s << u"a\n"_s << UTF16Range{1, 2} << UTF16Range{1, 1};
        QTest::addRow("CRLF split by the prefix") << u"\r\nb"_s << u"\rb"_s << UTF16Range{0, 2} << UTF16Range{0, 1};
        // The beginning uses up the whole new text, so the equal ab at the end of the old one
        // cannot be matched a second time.
        QTest::addRow("suffix never overlaps the prefix") << u"abab"_s << u"ab"_s << UTF16Range{2, 2} << UTF16Range{2, 0};
    }
    void between() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(UTF16Range, oldRange);
        QFETCH(UTF16Range, newRange);
        const TextEdit edit = TextEditDescriptor::between(oldText, newText);
        QCOMPARE(edit.oldRangeUTF16, oldRange);
        QCOMPARE(edit.newRangeUTF16, newRange);
        QCOMPARE(edit.removedText, oldText.mid(oldRange.location, oldRange.length));
        QCOMPARE(edit.insertedText, newText.mid(newRange.location, newRange.length));
        // Applying the edit gives the new text, and both ends are character boundaries.
        QCOMPARE(*replacingUTF16(oldText, edit.oldRangeUTF16, edit.insertedText), newText);
        QVERIFY(isValidUTF16Range(newText, edit.newRangeUTF16));
    }

    // Between ASCII units the boundary is answered without the break iterator; the answers
    // must be the iterator's everywhere: pairs of texts that share a start and an end, cut at
    // CR LF, combining marks, joined emoji, flags, Hangul and lone surrogates.
    void betweenAgreesWithTheIteratorEverywhere() {
        const QStringList pieces{u"a"_s, u"b"_s, u" "_s, u"\r"_s, u"\n"_s, u"\r\n"_s, u"\u0301"_s, u"e\u0301"_s,
                                 u"\U0001F600"_s, u"\u200D"_s, u"\U0001F1EB"_s, u"\U0001F1F7"_s, u"\u1100"_s,
                                 u"\u1161"_s, QString(QChar(0xD83D)), QString(QChar(0xDE00)), u"\uFE0F"_s, u"."_s};
        QRandomGenerator random(20261217);
        const auto piecesOf = [&](int count) {
            QString text;
            for (int i = 0; i < count; ++i)
                text += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
            return text;
        };
        for (int round = 0; round < 4000; ++round) {
            // Zero to three shared pieces on each side, with up to two separately drawn ones
            // between. A piece such as an accent or half a surrogate pair can join its neighbour
            // across the seam, so the shared units need not end on a character boundary.
            const QString head = piecesOf(int(random.bounded(4)));
            const QString tail = piecesOf(int(random.bounded(4)));
            const QString oldText = head + piecesOf(int(random.bounded(3))) + tail;
            const QString newText = head + piecesOf(int(random.bounded(3))) + tail;
            const TextEdit edit = TextEditDescriptor::between(oldText, newText);
            const auto [oldRange, newRange] = iteratorOnly(oldText, newText);
            QVERIFY2(edit.oldRangeUTF16 == oldRange && edit.newRangeUTF16 == newRange,
                     qPrintable(u"round %1"_s.arg(round)));
        }
    }

private:
    // The common ends widened by the break iterator at every step.
    static std::pair<UTF16Range, UTF16Range> iteratorOnly(const QString &oldText, const QString &newText) {
        const qsizetype oldLength = oldText.size();
        const qsizetype newLength = newText.size();
        qsizetype p = 0;
        while (p < std::min(oldLength, newLength) && oldText[p] == newText[p])
            ++p;
        GraphemeClusters oldClusters(oldText);
        GraphemeClusters newClusters(newText);
        // p - 1 is the last shared unit. When its character reaches past p in either text, p goes
        // back to the earlier of the two character starts, and the check repeats because that
        // place may cut a character in the other text. Each pass lowers p, so the loop ends.
        while (p > 0) {
            const UTF16Range a = oldClusters.clusterAt(p - 1);
            const UTF16Range b = newClusters.clusterAt(p - 1);
            if (p >= a.end() && p >= b.end())
                break;
            p = std::min(a.location, b.location);
        }
        qsizetype s = 0;
        // Subtracting p from both lengths keeps the common end from reaching into the common
        // beginning.
        while (s < oldLength - p && s < newLength - p && oldText[oldLength - s - 1] == newText[newLength - s - 1])
            ++s;
        // The mirror of the loop above: the common end must begin on a character start in both
        // texts. For "a\r\n" against "a\n", s is 1, but the old character starts at 1 instead of 2
        // and ends at 3, so s becomes 3 - 3 = 0.
        while (s > 0) {
            const UTF16Range c = oldClusters.clusterAt(oldLength - s);
            const UTF16Range d = newClusters.clusterAt(newLength - s);
            if (c.location == oldLength - s && d.location == newLength - s)
                break;
            s = std::min(oldLength - c.end(), newLength - d.end());
        }
        s = std::max<qsizetype>(s, 0);
        return {UTF16Range{p, oldLength - p - s}, UTF16Range{p, newLength - p - s}};
    }
};

DZ_TEST_MAIN(TextEditTest)
#include "tst_text_edit.moc"
