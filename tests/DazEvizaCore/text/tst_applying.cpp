// Applying corrections to a text: all or nothing, in the order of their locations, with every
// range on composed-character boundaries and every original found exactly.
#include "DazEvizaCore/Models/CorrectionTextApplying.h"
#include "support/TestMain.h"

using dz::CorrectionTextApplying;
using dz::TextEdit;
using dz::UTF16Range;

namespace {
// Feeds lists of edits to CorrectionTextApplying::replacingAll and checks either the finished text
// or the refusal of the whole list. Each data row holds a text, its edits and an expected string,
// with ranges counted in UTF-16 units of the unedited text. The slot turns the edits into TextEdit
// values in the row's own order, so sorting and checking are left to the function under test.
struct Edit {
    qint64 location;
    qint64 length;
    QString original;
    QString replacement;
};
} // namespace

// The data column and QFETCH carry the list through Qt's meta-type system. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Edit>)

class ApplyingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacingAll_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Edit>>("edits");
        // An edit list that leaves an empty text would need QStringLiteral("") here, which is not
        // null; QString() always means refusal.
        QTest::addColumn<QString>("expected"); // null: refused

        // The words start at 0, 4, 8, 12, 15 and 19, and the text is 22 units long.
        const QString text = QStringLiteral("teh cat sat on teh mat");
        QTest::addRow("no corrections") << text << QList<Edit>{} << text;
        QTest::addRow("in order") << text
            << QList<Edit>{{0, 3, QStringLiteral("teh"), QStringLiteral("the")},
                           {15, 3, QStringLiteral("teh"), QStringLiteral("the")}}
            << QStringLiteral("the cat sat on the mat");
        QTest::addRow("out of order") << text
            << QList<Edit>{{15, 3, QStringLiteral("teh"), QStringLiteral("the")},
                           {0, 3, QStringLiteral("teh"), QStringLiteral("the")}}
            << QStringLiteral("the cat sat on the mat");
        // Locations refer to the text before any edit: "sat" is still at 8 although "kitten" is
        // three units longer than "cat". The spaces on both sides of the removed word stay, hence
        // the two in a row.
        QTest::addRow("longer and shorter replacements shift nothing") << text
            << QList<Edit>{{4, 3, QStringLiteral("cat"), QStringLiteral("kitten")},
                           {8, 3, QStringLiteral("sat"), QStringLiteral("")},
                           {19, 3, QStringLiteral("mat"), QStringLiteral("rug")}}
            << QStringLiteral("teh kitten  on teh rug");
        // Each digit is its own offset, so a range can be read off the original.
        const QString digits = QStringLiteral("0123456789");
        // The ranges are 2 to 5 and 4 to 6, ends excluded; both claim unit 4.
        QTest::addRow("overlapping ranges") << digits
            << QList<Edit>{{2, 3, QStringLiteral("234"), QStringLiteral("x")},
                           {4, 2, QStringLiteral("45"), QStringLiteral("y")}}
            << QString();
        // The first range ends at 5, where the second starts, so no unit is shared.
        QTest::addRow("touching ranges") << digits
            << QList<Edit>{{2, 3, QStringLiteral("234"), QStringLiteral("x")},
                           {5, 2, QStringLiteral("56"), QStringLiteral("y")}}
            << QStringLiteral("01xy789");
        QTest::addRow("original differs in case") << text
            << QList<Edit>{{0, 3, QStringLiteral("Teh"), QStringLiteral("The")}} << QString();
        // The text holds one composed unit, the original a letter and a combining accent. They are
        // canonically equal, but the comparison is by units.
        QTest::addRow("original differs only by normalisation") << QStringLiteral(u"caf\u00e9")
            << QList<Edit>{{3, 1, QStringLiteral(u"e\u0301"), QStringLiteral("e")}} << QString();
        // The first edit is good on its own; the second expects "the" at 15, where the text has
        // "teh".
        QTest::addRow("one bad correction refuses all") << text
            << QList<Edit>{{0, 3, QStringLiteral("teh"), QStringLiteral("the")},
                           {15, 3, QStringLiteral("the"), QStringLiteral("teh")}}
            << QString();
        // 20 + 3 is 23, one past the end. The original equals the last two units, so a range cut
        // to the text would have matched.
        QTest::addRow("range past the end") << text
            << QList<Edit>{{20, 3, QStringLiteral("at"), QStringLiteral("x")}} << QString();
        QTest::addRow("negative location") << text
            << QList<Edit>{{-1, 1, QString(), QString()}} << QString();
        QTest::addRow("negative length") << text
            << QList<Edit>{{1, -1, QString(), QString()}} << QString();
        const QString emoji = QStringLiteral(u"ok \U0001F600!");
        // The emoji takes units 3 and 4. The original is the lone unit 3 and matches, so only the
        // boundary check can refuse this row.
        QTest::addRow("range ends inside an emoji although units match") << emoji
            << QList<Edit>{{3, 1, emoji.mid(3, 1), QStringLiteral("x")}} << QString();
        QTest::addRow("whole emoji") << emoji
            << QList<Edit>{{3, 2, emoji.mid(3, 2), QStringLiteral(":)")}} << QStringLiteral("ok :)!");
        // CR and LF form one composed character, so a range may not end between them.
        QTest::addRow("range cuts a CRLF") << QStringLiteral("a\r\nb")
            << QList<Edit>{{1, 1, QStringLiteral("\r"), QStringLiteral(" ")}} << QString();
        // Edits with the same location are applied in the order given: "1", then "2", then the
        // replacement of "b".
        QTest::addRow("insertions at one location keep their order") << QStringLiteral("ab")
            << QList<Edit>{{1, 0, QString(), QStringLiteral("1")},
                           {1, 0, QString(), QStringLiteral("2")},
                           {1, 1, QStringLiteral("b"), QStringLiteral("B")}}
            << QStringLiteral("a12B");
        // The same location in the opposite order: the replacement already reaches to 2, so an
        // insertion at 1 after it would go back into a used range.
        QTest::addRow("insertion after a correction at its location") << QStringLiteral("ab")
            << QList<Edit>{{1, 1, QStringLiteral("b"), QStringLiteral("B")},
                           {1, 0, QString(), QStringLiteral("1")}}
            << QString();
        // A location equal to the length of the text is valid for an empty range.
        QTest::addRow("insertion at the end") << QStringLiteral("ab")
            << QList<Edit>{{2, 0, QString(), QStringLiteral("c")}} << QStringLiteral("abc");
        QTest::addRow("insertion inside a surrogate pair") << emoji
            << QList<Edit>{{4, 0, QString(), QStringLiteral("x")}} << QString();
        // An empty range covers no text, so its original must be empty too, even though "b" is
        // what follows the location.
        QTest::addRow("insertion with a non-empty original") << QStringLiteral("ab")
            << QList<Edit>{{1, 0, QStringLiteral("b"), QStringLiteral("x")}} << QString();
    }
    void replacingAll() {
        QFETCH(QString, text);
        QFETCH(QList<Edit>, edits);
        QFETCH(QString, expected);
        std::vector<TextEdit> views;
        for (const Edit &edit : edits)
            views.push_back({UTF16Range{edit.location, edit.length}, edit.original, edit.replacement});
        const auto result = CorrectionTextApplying::replacingAll(text, views);
        // The test is for null, not for empty: an empty expected text would still have to be
        // compared with a result.
        if (expected.isNull()) {
            QVERIFY(!result);
        } else {
            QVERIFY(result);
            QCOMPARE(*result, expected);
        }
    }
};

DZ_TEST_MAIN(ApplyingTest)
#include "tst_applying.moc"
