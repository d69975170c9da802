// The value rules under the field writer: edits applied all or nothing in a stable order, undo
// inverses that must work both ways, and the loose comparison hosts' read-backs get.
#include "DazEvizaCore/Editing/CorrectionUndoEdit.h"
#include "DazEvizaCore/Editing/FieldEdit.h"
#include "DazEvizaCore/Editing/FieldTextEquivalence.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::CorrectionUndoEdit;
using dz::FieldEdit;
using dz::UTF16Range;
namespace FieldTextEquivalence = dz::FieldTextEquivalence;

using Edits = std::vector<FieldEdit>;
Q_DECLARE_METATYPE(Edits)
Q_DECLARE_METATYPE(std::optional<Edits>)

namespace {

FieldEdit edit(qint64 location, qint64 length, const QString &original, const QString &replacement)
{
    return FieldEdit{UTF16Range{location, length}, original, replacement};
}

FieldEdit insertion(qint64 location, const QString &text)
{
    return edit(location, 0, QString(), text);
}

QString describe(const Edits &edits)
{
    QStringList parts;
    for (const FieldEdit &e : edits)
        parts << QStringLiteral("%1:%2 '%3'->'%4'").arg(e.range.location).arg(e.range.length).arg(e.original, e.replacement);
    return parts.join(u", ");
}

const QString emojiWithModifier = QStringLiteral(u"hi \U0001F44D\U0001F3FD!"); // thumbs up, medium skin tone
const QString flag = QStringLiteral(u"go \U0001F1EB\U0001F1F7!");             // regional indicators F R

} // namespace

class FieldEditsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applying_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<QString>("expected"); // null: refused

        const QString digits = QStringLiteral("0123456789");
        QTest::addRow("empty list") << QStringLiteral("abc") << Edits{} << QStringLiteral("abc");
        QTest::addRow("touching edits") << digits
            << Edits{edit(2, 2, u"23"_s, u"x"_s), edit(4, 2, u"45"_s, u"y"_s)} << u"01xy6789"_s;
        QTest::addRow("overlapping by one unit") << digits
            << Edits{edit(2, 3, u"234"_s, u"x"_s), edit(4, 2, u"45"_s, u"y"_s)} << QString();
        QTest::addRow("given in descending order") << digits
            << Edits{edit(8, 1, u"8"_s, u"E"_s), edit(1, 1, u"1"_s, u"O"_s)} << u"0O234567E9"_s;
        QTest::addRow("insertion listed before a replacement at its location") << digits
            << Edits{insertion(4, u"+"_s), edit(4, 2, u"45"_s, u"y"_s)} << u"0123+y6789"_s;
        QTest::addRow("insertion listed after a replacement at its location") << digits
            << Edits{edit(4, 2, u"45"_s, u"y"_s), insertion(4, u"+"_s)} << QString();
        QTest::addRow("two insertions keep their listed order") << digits
            << Edits{insertion(3, u"a"_s), insertion(3, u"b"_s)} << u"012ab3456789"_s;
        QTest::addRow("insertion at the very end") << u"abc"_s << Edits{insertion(3, u"!"_s)} << u"abc!"_s;
        QTest::addRow("insertion one past the end") << u"abc"_s << Edits{insertion(4, u"!"_s)} << QString();
        QTest::addRow("negative location") << u"abc"_s << Edits{edit(-1, 1, u"x"_s, u"y"_s)} << QString();
        QTest::addRow("original shorter than its range") << u"teh cat"_s
            << Edits{edit(0, 4, u"teh"_s, u"the"_s)} << QString();
        QTest::addRow("original not at its range") << u"teh cat"_s
            << Edits{edit(0, 3, u"the"_s, u"teh"_s)} << QString();
        QTest::addRow("one misfit refuses every edit") << u"teh cat sat"_s
            << Edits{edit(0, 3, u"teh"_s, u"the"_s), edit(8, 3, u"sit"_s, u"sat"_s)} << QString();
        QTest::addRow("deletion") << u"a  b"_s << Edits{edit(1, 1, u" "_s, QString())} << u"a b"_s;

        const QString surrogate = QStringLiteral(u"ab\U0001F600cd");
        QTest::addRow("range cuts a surrogate pair") << surrogate
            << Edits{edit(2, 1, surrogate.mid(2, 1), u"x"_s)} << QString();
        QTest::addRow("insertion inside a surrogate pair") << surrogate
            << Edits{insertion(3, u"x"_s)} << QString();
        QTest::addRow("whole surrogate pair") << surrogate
            << Edits{edit(2, 2, surrogate.mid(2, 2), u"x"_s)} << u"abxcd"_s;
        QTest::addRow("emoji cut from its modifier") << emojiWithModifier
            << Edits{edit(3, 2, emojiWithModifier.mid(3, 2), u"ok"_s)} << QString();
        QTest::addRow("emoji with its modifier") << emojiWithModifier
            << Edits{edit(3, 4, emojiWithModifier.mid(3, 4), u"ok"_s)} << u"hi ok!"_s;
        QTest::addRow("half a flag") << flag << Edits{edit(5, 2, flag.mid(5, 2), u"x"_s)} << QString();
        QTest::addRow("whole flag") << flag << Edits{edit(3, 4, flag.mid(3, 4), u"France"_s)} << u"go France!"_s;
        QTest::addRow("letter cut from its combining accent") << QStringLiteral(u"cafe\u0301!")
            << Edits{edit(3, 1, u"e"_s, u"x"_s)} << QString();
        QTest::addRow("precomposed original against e and U+0301") << QStringLiteral(u"cafe\u0301!")
            << Edits{edit(3, 2, QStringLiteral(u"\u00e9"), u"x"_s)} << QString();
        QTest::addRow("e and U+0301 as a whole") << QStringLiteral(u"cafe\u0301!")
            << Edits{edit(3, 2, QStringLiteral(u"e\u0301"), QStringLiteral(u"\u00e9"))} << QStringLiteral(u"caf\u00e9!");
        QTest::addRow("range cuts a CRLF") << u"a\r\nb"_s << Edits{edit(1, 1, u"\r"_s, u" "_s)} << QString();
        QTest::addRow("whole CRLF") << u"a\r\nb"_s << Edits{edit(1, 2, u"\r\n"_s, u" "_s)} << u"a b"_s;
        // The later replacement starts with a combining mark that joins the letter the earlier
        // range ends on: checked against the text as it then stands, the earlier range is cut.
        QTest::addRow("replacement joining the previous range") << u"ab c"_s
            << Edits{edit(0, 1, u"a"_s, u"x"_s), edit(1, 1, u"b"_s, QStringLiteral(u"\u0301"))} << QString();
    }
    void applying()
    {
        QFETCH(QString, text);
        QFETCH(Edits, edits);
        QFETCH(QString, expected);
        const std::optional<QString> result = FieldEdit::applying(edits, text);
        if (expected.isNull()) {
            QVERIFY2(!result, qPrintable(u"applied: "_s + result.value_or(QString())));
        } else {
            QVERIFY(result);
            QCOMPARE(*result, expected);
        }
    }

    void inverses_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<QString>("after");
        QTest::addColumn<std::optional<Edits>>("expected");

        QTest::addRow("empty list") << u"abc"_s << Edits{} << u"abc"_s << std::optional<Edits>();
        QTest::addRow("one fix") << u"Buy teh milk"_s << Edits{edit(4, 3, u"teh"_s, u"the"_s)} << u"Buy the milk"_s
            << std::optional<Edits>(Edits{edit(4, 3, u"the"_s, u"teh"_s)});
        const std::optional<Edits> shifted(Edits{edit(0, 2, u"AA"_s, u"a"_s), edit(6, 1, u"C"_s, u"c"_s)});
        QTest::addRow("shifted by an earlier growth") << u"a bb c"_s
            << Edits{edit(0, 1, u"a"_s, u"AA"_s), edit(5, 1, u"c"_s, u"C"_s)} << u"AA bb C"_s << shifted;
        QTest::addRow("given in descending order") << u"a bb c"_s
            << Edits{edit(5, 1, u"c"_s, u"C"_s), edit(0, 1, u"a"_s, u"AA"_s)} << u"AA bb C"_s << shifted;
        QTest::addRow("deletion gives an insertion") << u"a very big cat"_s
            << Edits{edit(2, 5, u"very "_s, QString()), edit(10, 1, u" "_s, u"-"_s)} << u"a big-cat"_s
            << std::optional<Edits>(Edits{insertion(2, u"very "_s), edit(5, 1, u"-"_s, u" "_s)});
        QTest::addRow("insertion gives a removal") << u"a cat"_s << Edits{insertion(2, u"big "_s)} << u"a big cat"_s
            << std::optional<Edits>(Edits{edit(2, 4, u"big "_s, QString())});
        QTest::addRow("after differs by a no-break space") << u"a,b"_s << Edits{edit(1, 1, u","_s, u" "_s)}
            << QStringLiteral(u"a\u00a0b") << std::optional<Edits>();
        QTest::addRow("edits that do not fit before") << u"abc"_s << Edits{edit(0, 1, u"x"_s, u"y"_s)} << u"ybc"_s
            << std::optional<Edits>();
        // The edits give `after`, but the inverse removal would cut the accent the replacement
        // joined to the letter before it, so it cannot turn `after` back.
        QTest::addRow("inverse cannot be written back") << u"ab"_s
            << Edits{edit(1, 1, u"b"_s, QStringLiteral(u"\u0301"))} << QStringLiteral(u"a\u0301")
            << std::optional<Edits>();
    }
    void inverses()
    {
        QFETCH(QString, before);
        QFETCH(Edits, edits);
        QFETCH(QString, after);
        QFETCH(std::optional<Edits>, expected);
        const std::optional<Edits> result = CorrectionUndoEdit::inversesOf(edits, before, after);
        QCOMPARE(result.has_value(), expected.has_value());
        if (!result)
            return;
        QCOMPARE(describe(*result), describe(*expected));
        QVERIFY(*result == *expected);
        QCOMPARE(FieldEdit::applying(*result, after), std::optional<QString>(before));
    }

    void normalized_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no-break space") << QStringLiteral(u"a\u00a0b") << u"a b"_s;
        QTest::addRow("CRLF at the end") << u"abc\r\n"_s << u"abc"_s;
        QTest::addRow("mixed breaks at the end") << QStringLiteral(u"abc\n\n\u2029") << u"abc"_s;
        QTest::addRow("every break scalar at the end") << QStringLiteral(u"abc\u000b\u000c\u0085\u2028") << u"abc"_s;
        QTest::addRow("leading break stays") << u"\nabc"_s << u"\nabc"_s;
        QTest::addRow("inner break stays") << u"a\nb"_s << u"a\nb"_s;
        QTest::addRow("space before the break stays") << u"abc \n"_s << u"abc "_s;
        QTest::addRow("only line breaks") << u"\r\n\n"_s << u""_s;
        QTest::addRow("case, accents and U+200B untouched") << QStringLiteral(u"Cafe\u0301\u200b") << QStringLiteral(u"Cafe\u0301\u200b");
    }
    void normalized()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(FieldTextEquivalence::normalized(text), expected);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("expected");
        QTest::addRow("trailing line feed") << u"ok\n"_s << u"ok"_s << true;
        QTest::addRow("no-break space") << QStringLiteral(u"a\u00a0b") << u"a b"_s << true;
        QTest::addRow("trailing space") << u"ok "_s << u"ok"_s << false;
        QTest::addRow("normalisation form") << QStringLiteral(u"caf\u00e9") << QStringLiteral(u"cafe\u0301") << false;
        QTest::addRow("letter case") << u"Ok"_s << u"ok"_s << false;
        QTest::addRow("equal") << u"same"_s << u"same"_s << true;
    }
    void matches()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, expected);
        QCOMPARE(FieldTextEquivalence::matches(a, b), expected);
        QCOMPARE(FieldTextEquivalence::matches(b, a), expected);
    }
};

DZ_TEST_MAIN(FieldEditsTest)
#include "tst_field_edits.moc"
