// UTF-16 helpers: hashing, code-unit equality, range validation on composed-character
// boundaries, budget cuts, the character walk, the bridge to ICU strings and compiled
// expressions.
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <unicode/locid.h>
#include <unicode/regex.h>

using dz::UTF16Range;

namespace {
// Written with escapes so the test source stays plain ASCII and the cases say what they hold.
const QString grin = QStringLiteral(u"\U0001F600");               // one surrogate pair
// Four UTF-16 units that form one character, so only 0 and 4 are boundaries. Unit 2 falls between
// two whole code points and is still no place to cut.
const QString flagFR = QStringLiteral(u"\U0001F1EB\U0001F1F7");   // two regional indicators
// Eight units: three surrogate pairs of two units each and two joiners of one unit each. All of it
// counts as one character for ICU.
const QString family = QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"); // ZWJ sequence
// Two units, unlike the single unit U+00E9. The tests need this decomposed form to tell code-unit
// rules from rules about looks.
const QString eAcute = QStringLiteral(u"e\u0301");                // e + combining acute
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per row and reads the columns with QFETCH.
class StringHelpersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The digests are written out as constants, so these rows do not depend on Qt's hash or
    // encoder being right, unlike the comparisons further down.
    void sha256_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // A null QString must hash like a text of zero bytes.
        QTest::addRow("empty text") << QString()
            << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::addRow("ascii") << QStringLiteral("abc")
            << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // The UTF-8 bytes are hashed, not the UTF-16 units: "\u00e9" is C3 A9.
        QTest::addRow("non-ascii hashed as UTF-8") << QStringLiteral(u"\u00e9")
            << QStringLiteral("4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
    }
    // Calls the hash without naming an encoder, so the rows check the default choice. Later tests
    // name the encoders one by one.
    void sha256() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(dz::sha256(text), digest);
    }

    // Checks well-formed long texts against QString::toUtf8 first, then texts with unpaired
    // surrogates against bytes put together by hand, because toUtf8 cannot serve as the reference
    // there.
    void sha256HashesTheUTF8FormOfLongAndMixedTexts() {
        // Long texts cross the encoder's internal chunks at every kind of character.
        const QString mixed = QStringLiteral(u"ab\u00e9\u20ac") + grin + eAcute + QStringLiteral("0123456");
        // The repeated piece is 15 units long and 21 bytes in UTF-8. As 15 is odd, its characters
        // drift through every place of a 16- or 32-unit block. In the last text the emoji's four
        // bytes start at byte 16383 and so straddle 16384; the 16379 letters and "ab" then bring
        // the accent to byte 32768 exactly.
        for (const QString &text : QStringList{QString(40000, u'x'), mixed.repeated(2000),
                                    QString(16383, u'y') + grin + QString(16379, u'z') + mixed}) {
            QCOMPARE(dz::sha256(text),
                     QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex()));
        }
        // An unpaired surrogate is hashed as U+FFFD (EF BF BD), as text decoded from UTF-16
        // elsewhere reads it (QString::toUtf8 would write "?"), also where long texts are cut
        // into chunks inside the hash.
        const auto digestOf = [](const QByteArray &bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        const QByteArray replacement("\xEF\xBF\xBD");
        const QByteArray grinUTF8("\xF0\x9F\x98\x80");
        // Of the four surrogates after the letters only the middle two join: high, high, low, low
        // reads as U+FFFD, the emoji, U+FFFD. The first stands at unit 4095 and the pair begins at
        // 4096.
        const QString edge = QString(4095, u'q') + QChar(0xD83D) + QChar(0xD83D) + QChar(0xDE00) + QChar(0xDE00);
        // Only the last of the 5000 high surrogates has a low one after it, so 4999 replacements
        // come before the emoji. An encoder that paired too early or dropped a unit would change
        // that count.
        const QString highRun = QString(5000, QChar(0xD83D)) + QChar(0xDE00) + QStringLiteral("z");
        // The highs fill units 4095 to 12294, so a cut at 4096, 8192 or 12288 units lands between
        // two of them. The last one pairs with the low surrogate, which leaves 8199 replacements.
        // In the output, the replacement starting at byte 16383 straddles byte 16384.
        const QString pairAfterHighRun = QString(4095, u'q') + QString(8200, QChar(0xD83D)) + QChar(0xDE00);
        for (const dz::UTF8Encoder encoder :
             {dz::UTF8Encoder::fastest, dz::UTF8Encoder::avx512, dz::UTF8Encoder::avx2, dz::UTF8Encoder::qt}) {
            QCOMPARE(dz::sha256(edge, encoder), digestOf(QByteArray(4095, 'q') + replacement + grinUTF8 + replacement));
            QCOMPARE(dz::sha256(highRun, encoder), digestOf(replacement.repeated(4999) + grinUTF8 + "z"));
            QCOMPARE(dz::sha256(pairAfterHighRun, encoder),
                     digestOf(QByteArray(4095, 'q') + replacement.repeated(8199) + grinUTF8));
            // A proper pair at units 4095 and 4096: a cut after 4096 units would separate its
            // halves, and they must still come out as one four-byte character.
            QCOMPARE(dz::sha256(QString(QString(4095, u'q') + grin), encoder), digestOf(QByteArray(4095, 'q') + grinUTF8));
        }
        // The "b" keeps the high and the low surrogate apart, so each is replaced on its own
        // instead of the two joining into a pair.
        const QString lone = QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b") + QChar(0xDE00);
        // The literal is split before "b" because a hex escape takes every hex digit that follows:
        // written in one piece, \xBD and b would be read as a single escape.
        QCOMPARE(dz::sha256(lone),
                 QString::fromLatin1(QCryptographicHash::hash(QByteArrayLiteral("a\xEF\xBF\xBD" "b\xEF\xBF\xBD"),
                                                              QCryptographicHash::Sha256).toHex()));
    }

    // The hash's own encoder (sixteen units at a time, pairs split across vector lanes) against
    // Qt's encoder over the whole text, which writes U+FFFD for an unpaired surrogate: texts
    // drawn from ASCII, two- and three-byte characters, pairs and lone surrogates, so every
    // kind lands at every place of a block, across block ends and across the hash's buffer.
    void sha256MatchesQtsEncodingOfRandomTexts() {
        // A new encoder for each text, with no state kept between calls, so a high surrogate at
        // the very end is written as U+FFFD at once and not held back for more input.
        const auto qtDigest = [](const QString &text) {
            QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
            const QByteArray bytes = encoder.encode(text);
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        // The order matters: rounds limited to five kinds use only the first five entries, so the
        // three-byte characters and lone surrogates must stay behind them. A lone high drawn just
        // before a lone low forms a real pair, which does no harm, as the reference reads the same
        // text.
        const QList<QString> pieces{QStringLiteral("a"), QStringLiteral(" teh "), QStringLiteral(u"\u00e9"),
                                    QStringLiteral(u"\u07ff"), grin, QStringLiteral(u"\u20ac"),
                                    QString(QChar(0xD83D)), QString(QChar(0xDE00)), QStringLiteral("0123456789abcdef"),
                                    QString(QChar(0x7F)) + QChar(0x80), QString(QChar(0xFFFF))};
        // A fixed seed gives the same texts on every run, so a failure can be repeated.
        QRandomGenerator random(20261216);
        for (int round = 0; round < 600; ++round) {
            QString text;
            // The first 500 rounds join 0 to 39 pieces, which covers empty texts and short tails.
            // The last 100 join 6000 to 6199 pieces, which at about three to four bytes a piece on
            // average goes past 16 KiB of output.
            const int count = round < 500 ? int(random.bounded(40)) : 6000 + int(random.bounded(200));
            // Some texts keep to ASCII, accents and pairs, the mix the vector path takes whole.
            const int kinds = round % 3 == 0 ? 5 : int(pieces.size());
            for (int i = 0; i < count; ++i) {
                // The bound is one more than the number of pieces, and that extra value selects
                // the branch for a random character. With five kinds, 0 to 4 pick a piece and 5
                // picks the branch.
                const int kind = int(random.bounded(kinds + 1));
                if (kind < kinds) {
                    text += pieces.at(kind);
                } else { // any character beyond the first plane
                    // The upper bound is exclusive, so the values run from 0x10000 to 0x10FFFF,
                    // the last code point. Each of them takes a surrogate pair in UTF-16.
                    const char32_t scalar = 0x10000 + random.bounded(0x100000);
                    text += QString::fromUcs4(&scalar, 1);
                }
            }
            const QString expected = qtDigest(text);
            QCOMPARE(dz::sha256(text), expected);
            for (const dz::UTF8Encoder encoder : {dz::UTF8Encoder::avx512, dz::UTF8Encoder::avx2, dz::UTF8Encoder::qt})
                QCOMPARE(dz::sha256(text, encoder), expected);
        }
    }

    // Where the processor has the vector encoders, the digest above takes the widest one; every
    // encoder's block edges (16 and 32 units) are crossed by a pair, a lone surrogate and an
    // accent at each offset.
    void sha256EncodersAgreeAtBlockEdges() {
        // Only a note in the log: the test goes on, because an encoder that is not available must
        // still return the right digest.
        if (!dz::isUTF8EncoderAvailable(dz::UTF8Encoder::avx512))
            qInfo("no AVX-512 encoder on this processor: its rows fall back to Qt's encoder");
        // The last mark puts an accent before the pair, so the pair starts one unit later than the
        // offset under test.
        const QList<QString> marks{grin, QString(QChar(0xD83D)), QString(QChar(0xDE00)), QStringLiteral(u"\u00e9"),
                                   QStringLiteral(u"\u20ac"), QStringLiteral(u"\u00e9") + grin};
        for (const QString &mark : marks) {
            for (int at = 0; at < 70; ++at) {
                // ASCII before the mark and two-byte characters after it, so the kind of text
                // changes at the mark itself. At 15 the emoji takes units 15 and 16, at 31 units
                // 31 and 32, across the ends of a 16- and a 32-unit block. The 90 other units keep
                // text after the mark at every offset.
                const QString text = QString(at, u'x') + mark + QString(90 - at, u'\u00e9');
                const QByteArray bytes = QStringEncoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless).encode(text);
                const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
                for (const dz::UTF8Encoder encoder :
                     {dz::UTF8Encoder::fastest, dz::UTF8Encoder::avx512, dz::UTF8Encoder::avx2, dz::UTF8Encoder::qt}) {
                    QVERIFY2(dz::sha256(text, encoder) == expected,
                             qPrintable(QStringLiteral("encoder %1, mark at %2").arg(int(encoder)).arg(at)));
                }
            }
        }
    }

    // Equality is by code unit: neither canonical equivalence nor letter case is smoothed over.
    void utf16EqualityIgnoresNoNormalisation() {
        QVERIFY(dz::isUTF16Equal(QStringView(u"teh"), QStringView(u"teh")));
        // Both sides show the same letter, but one is a single unit and the other is two, so they
        // must differ.
        QVERIFY(!dz::isUTF16Equal(QStringView(u"\u00e9"), QStringView(eAcute)));
        QVERIFY(!dz::isUTF16Equal(QStringView(u"Teh"), QStringView(u"teh")));
        using Opt = std::optional<QString>;
        QVERIFY(dz::isUTF16Equal(Opt(), Opt()));
        // An absent value differs from a present one, even when the present string is null.
        // Between two present strings, null and empty are equal, as the last check of this test
        // shows.
        QVERIFY(!dz::isUTF16Equal(Opt(), Opt(QString())));
        QVERIFY(!dz::isUTF16Equal(Opt(QStringLiteral("a")), Opt()));
        QVERIFY(dz::isUTF16Equal(Opt(QString()), Opt(QStringLiteral(""))));
    }

    // The expected column has two kinds of empty: a null QString means the range is refused, and
    // an empty but non-null one means it is accepted and selects nothing. Replacing
    // QStringLiteral("") with QString() would turn a row's meaning around.
    void ranges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("expected"); // null: refused

        const QString ascii = QStringLiteral("hello world");
        QTest::addRow("inner word") << ascii << qint64(6) << qint64(5) << QStringLiteral("world");
        // The text has 11 units, so location 11 is the last valid one and 12 is refused even with
        // length 0.
        QTest::addRow("empty range at the end") << ascii << qint64(11) << qint64(0) << QStringLiteral("");
        QTest::addRow("empty range at the start") << ascii << qint64(0) << qint64(0) << QStringLiteral("");
        QTest::addRow("whole text") << ascii << qint64(0) << qint64(11) << ascii;
        QTest::addRow("location one past the end") << ascii << qint64(12) << qint64(0) << QString();
        QTest::addRow("length past the end") << ascii << qint64(6) << qint64(6) << QString();
        QTest::addRow("negative location") << ascii << qint64(-1) << qint64(2) << QString();
        QTest::addRow("negative length") << ascii << qint64(3) << qint64(-1) << QString();
        // The sum of 1 and the largest qint64 does not fit the type, so a check that adds location
        // and length before comparing would overflow.
        QTest::addRow("overflowing length") << ascii << qint64(1)
                                            << std::numeric_limits<qint64>::max() << QString();

        // The units are a at 0, the pair at 1 and 2, and b at 3. A range is accepted only if both
        // of its ends are character boundaries, here 0, 1, 3 and 4.
        const QString withEmoji = QStringLiteral("a") + grin + QStringLiteral("b");
        QTest::addRow("whole surrogate pair") << withEmoji << qint64(1) << qint64(2) << grin;
        QTest::addRow("ends inside a surrogate pair") << withEmoji << qint64(0) << qint64(2) << QString();
        QTest::addRow("starts inside a surrogate pair") << withEmoji << qint64(2) << qint64(2) << QString();
        // Length 0 is no excuse: inserting text at 2 would split the pair.
        QTest::addRow("empty range inside a surrogate pair") << withEmoji << qint64(2) << qint64(0) << QString();

        // The e is at 3 and its mark at 4. Both are whole code points, so these rows need the
        // grapheme rule and not only a check for surrogates.
        const QString withAccent = QStringLiteral("caf") + eAcute + QStringLiteral("!");
        QTest::addRow("letter with its mark") << withAccent << qint64(3) << qint64(2) << eAcute;
        QTest::addRow("cuts the mark off its letter") << withAccent << qint64(0) << qint64(4) << QString();
        QTest::addRow("empty range before a combining mark") << withAccent << qint64(4) << qint64(0) << QString();

        const QString withFlag = QStringLiteral("x") + flagFR + QStringLiteral("y");
        QTest::addRow("whole flag") << withFlag << qint64(1) << qint64(4) << flagFR;
        // Ends at 3, after the first regional indicator: no pair is cut, but the flag is.
        QTest::addRow("half a flag") << withFlag << qint64(1) << qint64(2) << QString();

        const QString withFamily = family + QStringLiteral(" ok");
        QTest::addRow("whole ZWJ sequence") << withFamily << qint64(0) << qint64(family.size()) << family;
        // Ends right after the first joiner, which belongs to the same character as what follows
        // it.
        QTest::addRow("inside a ZWJ sequence") << withFamily << qint64(0) << qint64(3) << QString();

        // CR is at 3 and LF at 4, and the two count as one character, so 4 is no boundary for
        // either end of a range.
        const QString crlf = QStringLiteral("one\r\ntwo");
        QTest::addRow("CRLF kept whole") << crlf << qint64(3) << qint64(2) << QStringLiteral("\r\n");
        QTest::addRow("empty range between CR and LF") << crlf << qint64(4) << qint64(0) << QString();
        QTest::addRow("range ending between CR and LF") << crlf << qint64(0) << qint64(4) << QString();
    }
    // Runs one range through the three functions, which must agree: where validation refuses,
    // substring and replacingUTF16 must return no value.
    void ranges() {
        QFETCH(QString, text);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(QString, expected);
        const UTF16Range range{location, length};
        const auto cut = dz::substring(text, range);
        const auto replaced = dz::replacingUTF16(text, range, u"<>");
        QCOMPARE(dz::isValidUTF16Range(text, range), !expected.isNull());
        // Tests for null, not for empty, since an accepted empty range also expects an empty
        // string. The early return keeps the refused rows away from the dereferences below.
        if (expected.isNull()) {
            QVERIFY(!cut);
            QVERIFY(!replaced);
            return;
        }
        QVERIFY(cut);
        QVERIFY(dz::isUTF16Equal(QStringView(*cut), QStringView(expected)));
        QVERIFY(replaced);
        // Builds the expected text with plain Qt cuts. The sum cannot overflow here, because only
        // accepted ranges get this far.
        QCOMPARE(*replaced, text.left(location) + QStringLiteral("<>") + text.mid(location + length));
    }

    // The end of the text is a valid place to insert. In a null string position 0 is both start
    // and end, so the empty range there is accepted too.
    void emptyRangeAtTheEndAppends() {
        QCOMPARE(dz::replacingUTF16(QStringLiteral("abc"), {3, 0}, u"d"), QStringLiteral("abcd"));
        QCOMPARE(dz::replacingUTF16(QString(), {0, 0}, u"x"), QStringLiteral("x"));
    }

    void graphemeBoundaries() {
        // Seven units, so there are eight positions to ask about, 0 to 7, and the list below holds
        // one answer for each. The end counts as a boundary.
        const QString text = QStringLiteral("a") + grin + eAcute + QStringLiteral("\r\n");
        // a | grin(2) | e + mark(2) | CRLF(2)
        const QList<bool> expected{true, true, false, true, false, true, false, true};
        for (qsizetype i = 0; i <= text.size(); ++i)
            QCOMPARE(dz::isGraphemeBoundary(text, i), expected.at(i));
        // Positions outside the text are answered with false, so callers may ask without checking
        // the range first.
        QVERIFY(!dz::isGraphemeBoundary(text, -1));
        QVERIFY(!dz::isGraphemeBoundary(text, text.size() + 1));
    }

    // Both cuts keep whole characters and never exceed the budget: the prefix end moves back to a
    // boundary, and the suffix start moves forward to one. A suffix start equal to the text's
    // length means nothing is kept.
    void budgets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("budget");
        QTest::addColumn<qsizetype>("prefix");
        QTest::addColumn<qsizetype>("suffixStart");
        const QString ascii = QStringLiteral("abcdef");
        QTest::addRow("zero budget") << ascii << qsizetype(0) << qsizetype(0) << qsizetype(6);
        QTest::addRow("negative budget") << ascii << qsizetype(-3) << qsizetype(0) << qsizetype(6);
        QTest::addRow("budget equals the length") << ascii << qsizetype(6) << qsizetype(6) << qsizetype(0);
        QTest::addRow("budget beyond the length") << ascii << qsizetype(99) << qsizetype(6) << qsizetype(0);
        QTest::addRow("plain cut") << ascii << qsizetype(4) << qsizetype(4) << qsizetype(2);
        // Boundaries at 0, 2, 3, 4, 5 and 7. With budget 1 neither emoji fits, so both cuts keep
        // nothing; with 2 each keeps exactly one emoji.
        const QString emojiBothEnds = grin + QStringLiteral("mid") + grin; // length 7
        QTest::addRow("budget 1 on surrogate pairs at both ends") << emojiBothEnds << qsizetype(1)
            << qsizetype(0) << qsizetype(7);
        QTest::addRow("budget just covers the pair") << emojiBothEnds << qsizetype(2)
            << qsizetype(2) << qsizetype(5);
        const QString pairAfterLetters = QStringLiteral("ab") + grin; // boundaries 0, 1, 2, 4
        // The prefix would end at 3, inside the pair, and falls back to 2. The suffix would start
        // at 4 - 3 = 1, which is a boundary already, so it stays.
        QTest::addRow("budget inside a pair that starts a character") << pairAfterLetters
            << qsizetype(3) << qsizetype(2) << qsizetype(1);
        const QString flags = flagFR + flagFR; // 8 units, boundaries at 0, 4, 8
        // The prefix goes back from 6 to 4, and the suffix start goes from 8 - 6 = 2 forward to 4:
        // one flag each, with two units of the budget unused.
        QTest::addRow("flag straddling the budget is left out") << flags << qsizetype(6)
            << qsizetype(4) << qsizetype(4);
    }
    void budgets() {
        QFETCH(QString, text);
        QFETCH(qsizetype, budget);
        QFETCH(qsizetype, prefix);
        QFETCH(qsizetype, suffixStart);
        QCOMPARE(dz::composedPrefixLength(text, budget), prefix);
        QCOMPARE(dz::composedSuffixLocation(text, budget), suffixStart);
    }

    // The count asked for is in characters, while both expected results are in UTF-16 units: first
    // for ICU's clusters, then for the fallback, which goes by code point but keeps CR LF
    // together.
    void prefixLength_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("characters");
        QTest::addColumn<qsizetype>("graphemeLength");
        QTest::addColumn<qsizetype>("codePointLength");
        QTest::addRow("ASCII") << QStringLiteral("abcdef") << qsizetype(3) << qsizetype(3) << qsizetype(3);
        QTest::addRow("none asked") << QStringLiteral("abc") << qsizetype(0) << qsizetype(0) << qsizetype(0);
        QTest::addRow("negative count") << QStringLiteral("abc") << qsizetype(-2) << qsizetype(0) << qsizetype(0);
        // Asking for nine characters of a two-character text gives its whole length, four units.
        QTest::addRow("more than the text holds") << (eAcute + grin) << qsizetype(9) << qsizetype(4) << qsizetype(4);
        QTest::addRow("empty text") << QString() << qsizetype(2) << qsizetype(0) << qsizetype(0);
        QTest::addRow("combining mark is part of its letter")
            << (eAcute + QStringLiteral("x")) << qsizetype(1) << qsizetype(2) << qsizetype(1);
        QTest::addRow("surrogate pair is one character, also without ICU")
            << (grin + grin) << qsizetype(1) << qsizetype(2) << qsizetype(2);
        // The fallback does not know joiners, so its first character is the first person alone,
        // two units against the eight of the whole family.
        QTest::addRow("ZWJ family is one character")
            << (family + QStringLiteral("a")) << qsizetype(1) << family.size() << qsizetype(2);
        QTest::addRow("flag is one character") << (flagFR + flagFR) << qsizetype(1) << qsizetype(4) << qsizetype(2);
        QTest::addRow("CRLF is one character, also without ICU")
            << QStringLiteral("\r\nx") << qsizetype(1) << qsizetype(2) << qsizetype(2);
        QTest::addRow("lone high surrogate stands alone")
            << (QString(QChar(0xD83D)) + QStringLiteral("a")) << qsizetype(1) << qsizetype(1) << qsizetype(1);
    }
    // Asserts which walk is in use before comparing. Without that, a silent change to the fallback
    // would show up only as odd lengths in some rows.
    void prefixLength() {
        QFETCH(QString, text);
        QFETCH(qsizetype, characters);
        QFETCH(qsizetype, graphemeLength);
        QFETCH(qsizetype, codePointLength);
        dz::GraphemeClusters clusters(text);
        QVERIFY(clusters.usesICU());
        QCOMPARE(clusters.prefixLength(characters), graphemeLength);
        dz::GraphemeClusters fallback(text, dz::GraphemeClusters::Walk::codePoints);
        QVERIFY(!fallback.usesICU());
        QCOMPARE(fallback.prefixLength(characters), codePointLength);
    }

    // The fallback walk answers every question in bounds and never inside a pair or a CRLF.
    void codePointWalkKeepsPairsWhole() {
        // Units: a 0, CR LF 1 and 2, emoji 3 and 4, e 5, its mark 6, a lone low surrogate 7,
        // family 8 to 15. The fallback has starts at 0, 1, 3, 5, 6, 7, 8, 10, 11, 13 and 14.
        const QString text = QStringLiteral("a\r\n") + grin + eAcute + QString(QChar(0xDC00)) + family;
        dz::GraphemeClusters walk(text, dz::GraphemeClusters::Walk::codePoints);
        QList<qsizetype> forward;
        // Ends only if following() moves ahead each time and reaches the text's length after the
        // last character.
        for (qsizetype at = 0; at < text.size(); at = walk.following(at))
            forward.append(at);
        QList<qsizetype> backward;
        // Walks down from the end and prepends each start, so the list comes out in ascending
        // order, with 0 and without the end, just like the forward one.
        for (qsizetype at = text.size(); at > 0;) {
            at = walk.preceding(at);
            backward.prepend(at);
        }
        QCOMPARE(forward, backward);
        for (qsizetype at : forward) {
            QVERIFY(walk.isBoundary(at));
            QVERIFY(!(at > 0 && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate()));
            QVERIFY(!(at > 0 && text[at - 1] == u'\r' && text[at] == u'\n'));
        }
        QCOMPARE(walk.count(), forward.size());
        // A position inside a character gives the range of the whole character.
        QCOMPARE(walk.clusterAt(4), (UTF16Range{3, 2})); // the low half of the grin
        QVERIFY(!walk.isBoundary(-1) && !walk.isBoundary(text.size() + 1));
    }

    void icuBridgeKeepsEveryUnit_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("null") << QString();
        QTest::addRow("empty") << QStringLiteral("");
        QTest::addRow("mixed") << (QStringLiteral("Stra\u00dfe ") + family + eAcute);
        QTest::addRow("lone surrogates") << (QString(QChar(0xDC00)) + QStringLiteral("x") + QString(QChar(0xD800)));
    }
    void icuBridgeKeepsEveryUnit() {
        QFETCH(QString, text);
        const icu::UnicodeString alias = dz::icuAlias(text);
        // ICU uses the bogus state for an invalid string, so a null QString has to become a valid
        // empty one.
        QVERIFY(!alias.isBogus());
        QCOMPARE(alias.length(), text.size());
        QCOMPARE(dz::fromICU(alias), text);
        // Changing the alias copies it first: the QString's units stay as they were.
        const QString before = text;
        icu::UnicodeString changed = dz::icuAlias(text);
        // The root locale keeps language rules such as the Turkish i out of the mapping, so the
        // result can be compared with QString::toUpper, which does not depend on the locale
        // either.
        changed.toUpper(icu::Locale::getRoot());
        QCOMPARE(text, before);
        // Upper case can be longer than the source: the sharp s becomes SS, so the changed string
        // must be able to grow beyond the units it was made from.
        QCOMPARE(dz::fromICU(changed), before.toUpper());
        icu::UnicodeString bogus;
        bogus.setToBogus();
        // A bogus string comes back as an empty one. QCOMPARE treats null and empty QStrings as
        // equal, so this does not settle which of the two it is.
        QCOMPARE(dz::fromICU(bogus), QString());
    }

    void sharedExpressionReportsEveryMatchInUTF16() {
        static const dz::SharedExpression words(u"\\p{L}+");
        // The emoji takes units 0 and 1, the letters c, a, f, e units 3 to 6, the mark 7 and x 9.
        // Counted in code points, both matches would start one lower.
        const QString text = grin + QStringLiteral(" caf") + eAcute + QStringLiteral(" x");
        const auto found = words.matches(text);
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found.at(0), (UTF16Range{3, 4})); // "caf" only: the mark is not a letter
        QCOMPARE(found.at(1), (UTF16Range{9, 1}));
        QVERIFY(words.matches(QString()).empty());

        // With this flag ^ also matches after a line break inside the text, and ICU counts U+2028
        // as one, which gives three matches below.
        static const dz::SharedExpression lineStarts(u"^\\d", UREGEX_MULTILINE);
        QCOMPARE(lineStarts.matches(u"1 a\n2 b\u20283 c").size(), size_t(3));
        static const dz::SharedExpression stringStart(u"^\\d");
        QCOMPARE(stringStart.matches(u"1 a\n2 b").size(), size_t(1));
        // The digit stands at unit 1, but ^ means the start of the text, not the place where the
        // search begins, so there is no match.
        QCOMPARE(stringStart.firstMatch(u"a1", 1), std::nullopt);
    }
};

// The class above uses Q_OBJECT inside a .cpp, so moc's output for it must be included here, after
// the full definition.
DZ_TEST_MAIN(StringHelpersTest)
#include "tst_string_helpers.moc"
