// AT-SPI offsets turned into UTF-16 offsets at every position of texts with surrogate pairs,
// lone halves and pairs side by side, in both ways an application may count: the answer is
// always on a whole character (never between the two halves of a pair), within the text,
// moves only the way asked and only by the one unit of a cut pair, and is nothing outside.
#include "Platform/Linux/AtspiTables.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::atspi::Rounding;
using dz::atspi::TextUnit;

namespace {

// Where each code point starts, and the end: what a code-point offset means.
QList<qsizetype> codePointStarts(QStringView text) {
    QList<qsizetype> starts;
    qsizetype i = 0;
    while (i < text.size()) {
        starts.append(i);
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
    }
    starts.append(text.size());
    return starts;
}

bool betweenHalves(QStringView text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

} // namespace

class AtspiOffsetBoundariesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyOffsetLandsOnAWholeCharacter_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << QString();
        QTest::addRow("one pair") << u"😀"_s;
        QTest::addRow("a pair between letters") << u"a😀b"_s;
        QTest::addRow("two pairs side by side") << u"😀😀"_s;
        QTest::addRow("an emoji with its skin tone") << u"👍🏽!"_s;
        QTest::addRow("a lone high half at the end") << u"ab"_s + QChar(0xD83D);
        QTest::addRow("a lone low half at the start") << QString(QChar(0xDE00)) + u"ab"_s;
        QTest::addRow("halves in the wrong order") << QString(QChar(0xDE00)) + QChar(0xD83D);
        QTest::addRow("a high half before a pair") << QString(QChar(0xD83D)) + u"😀"_s;
        QTest::addRow("mathematical letters") << u"𝕏y𝕐"_s;
    }
    void everyOffsetLandsOnAWholeCharacter() {
        QFETCH(QString, text);
        // A UTF-16 application: any unit offset.
        for (qint64 offset = -2; offset <= text.size() + 2; ++offset) {
            const auto down = dz::atspi::utf16FromUnit(text, offset, TextUnit::utf16, Rounding::down);
            const auto up = dz::atspi::utf16FromUnit(text, offset, TextUnit::utf16, Rounding::up);
            const QByteArray where = "UTF-16 offset " + QByteArray::number(offset);
            if (offset < 0 || offset > text.size()) {
                QVERIFY2(!down && !up, where.constData());
                continue;
            }
            QVERIFY2(down && up, where.constData());
            QVERIFY2(!betweenHalves(text, *down) && !betweenHalves(text, *up), where.constData());
            QVERIFY2(*down >= 0 && *up <= text.size(), where.constData());
            if (betweenHalves(text, qsizetype(offset))) {
                QCOMPARE(*down, qsizetype(offset - 1));
                QCOMPARE(*up, qsizetype(offset + 1));
            } else {
                QCOMPARE(*down, qsizetype(offset));
                QCOMPARE(*up, qsizetype(offset));
            }
            // Back to the application's count: the position it names, unchanged.
            QCOMPARE(dz::atspi::unitFromUTF16(text, *down, TextUnit::utf16), std::optional<qint64>(*down));
        }
        // An application that counts code points: each offset is one code point's start.
        const QList<qsizetype> starts = codePointStarts(text);
        for (qint64 offset = -2; offset <= starts.size() + 1; ++offset) {
            const QByteArray where = "code point offset " + QByteArray::number(offset);
            for (const Rounding rounding : {Rounding::down, Rounding::up}) {
                const auto utf16 = dz::atspi::utf16FromUnit(text, offset, TextUnit::codePoints, rounding);
                if (offset < 0 || offset >= starts.size()) {
                    QVERIFY2(!utf16, where.constData());
                    continue;
                }
                QVERIFY2(utf16, where.constData());
                QCOMPARE(*utf16, starts[offset]);
                QCOMPARE(dz::atspi::unitFromUTF16(text, *utf16, TextUnit::codePoints), std::optional<qint64>(offset));
            }
        }
        // The way back refuses a position between halves and nothing else inside the text.
        for (qsizetype at = 0; at <= text.size(); ++at) {
            QCOMPARE(dz::atspi::unitFromUTF16(text, at, TextUnit::utf16).has_value(), !betweenHalves(text, at));
        }
    }
};

DZ_TEST_MAIN(AtspiOffsetBoundariesTest)
#include "tst_atspi_offset_boundaries.moc"
