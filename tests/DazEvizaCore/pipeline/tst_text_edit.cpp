// The one replaced stretch between two texts: greedy common beginning, then common end, both
// widened so no composed character is cut.
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::StringLiterals;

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

        QTest::addRow("equal texts: empty at the end") << u"abc"_s << u"abc"_s << UTF16Range{3, 0} << UTF16Range{3, 0};
        QTest::addRow("both empty") << QString() << QString() << UTF16Range{0, 0} << UTF16Range{0, 0};
        QTest::addRow("from empty") << QString() << u"abc"_s << UTF16Range{0, 0} << UTF16Range{0, 3};
        QTest::addRow("to empty") << u"abc"_s << QString() << UTF16Range{0, 3} << UTF16Range{0, 0};
        QTest::addRow("insert in the middle") << u"abc"_s << u"abXc"_s << UTF16Range{2, 0} << UTF16Range{2, 1};
        QTest::addRow("repeated letter goes to the end") << u"aa"_s << u"aaa"_s << UTF16Range{2, 0} << UTF16Range{2, 1};
        QTest::addRow("word removed") << u"hello world"_s << u"hello"_s << UTF16Range{5, 6} << UTF16Range{5, 0};
        QTest::addRow("accent removed: the whole character") << e << u"e"_s << UTF16Range{0, 2} << UTF16Range{0, 1};
        QTest::addRow("accent added after a word") << u"cafe"_s << (u"caf"_s + e) << UTF16Range{3, 1} << UTF16Range{3, 2};
        QTest::addRow("emoji sharing a surrogate") << (u"a"_s + grin + u"b"_s) << (u"a"_s + joy + u"b"_s)
                                                 << UTF16Range{1, 2} << UTF16Range{1, 2};
        QTest::addRow("flags sharing an indicator") << (u"x"_s + franceFlag) << (u"x"_s + frenchGuiana)
                                                  << UTF16Range{1, 4} << UTF16Range{1, 4};
        QTest::addRow("CRLF split by the suffix") << u"a\r\n"_s << u"a\n"_s << UTF16Range{1, 2} << UTF16Range{1, 1};
        QTest::addRow("CRLF split by the prefix") << u"\r\nb"_s << u"\rb"_s << UTF16Range{0, 2} << UTF16Range{0, 1};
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
};

DZ_TEST_MAIN(TextEditTest)
#include "tst_text_edit.moc"
