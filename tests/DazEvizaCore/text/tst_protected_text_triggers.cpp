// The token scan of the protected-text policy hands each expression only the tokens that hold
// what its match must contain; with unlimited budgets it must give exactly the answer of a run
// over the whole text, whatever the text: case folding that reaches ASCII letters from other
// characters, neighbours across the edge of a token, every kind of white space, lone surrogates.
// With the limited budget, a hostile token costs only its own protection and cannot stall.
#include "DazEvizaCore/Text/ProtectedTextPolicy.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <unicode/uchar.h>

using dz::ProtectedTextPolicy;
using dz::UTF16Range;
using Scan = ProtectedTextPolicy::Scan;
using Budget = ProtectedTextPolicy::Budget;

namespace {

QString describe(const QList<UTF16Range> &ranges) {
    QStringList parts;
    for (const UTF16Range &range : ranges)
        parts += QStringLiteral("%1+%2").arg(range.location).arg(range.length);
    return parts.join(QLatin1Char(' '));
}

QString escaped(const QString &text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// Empty when the token scan and the whole-text run agree on `text` with unlimited budgets.
QString difference(const QString &text) {
    const auto byToken = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::unlimited);
    const auto whole = ProtectedTextPolicy::computed(text, Scan::wholeText, Budget::unlimited);
    if (byToken.ranges == whole.ranges && !byToken.budgetExhausted && !whole.budgetExhausted)
        return {};
    return QStringLiteral("\"%1\": by token [%2]%3, whole text [%4]%5")
        .arg(escaped(text), describe(byToken.ranges), byToken.budgetExhausted ? QStringLiteral(" exhausted") : QString(),
             describe(whole.ranges), whole.budgetExhausted ? QStringLiteral(" exhausted") : QString());
}

bool holds(const QList<UTF16Range> &ranges, UTF16Range range) { return ranges.contains(range); }

// Every character with the White_Space property (all of them lie in the BMP), and characters
// that look like space or sit at word edges but are not white space.
QList<char16_t> whiteSpaceCharacters() {
    QList<char16_t> found;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c)))
            found += static_cast<char16_t>(c);
    }
    return found;
}

const QList<char16_t> notWhiteSpace{0x001C, 0x001F, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x00AD, 0x0301};

// Fragments that each some expression matches, or nearly does.
const QStringList fragments{
    QStringLiteral("http://x.io/a"), QStringLiteral("HTTPS://X"), QStringLiteral("example.com"), QStringLiteral("EXAMPLE.ORG"),
    QStringLiteral("a@b.co"), QStringLiteral("Dr."), QStringLiteral("etc."), QStringLiteral("e.g."), QStringLiteral("U.S."),
    QStringLiteral("A4-100"), QStringLiteral("3.14"), QStringLiteral("a_b"), QStringLiteral("aB"), QStringLiteral("@u"),
    QStringLiteral("#t"), QStringLiteral("123e4567-e89b-12d3-a456-426614174000"), QStringLiteral("x"), QStringLiteral("."),
    QStringLiteral("9"), QStringLiteral(u"\u00e9"), QStringLiteral("`c`"), QStringLiteral(u"\U0001F600"),
};

// Pieces the random texts are built from: the characters each trigger looks at, the characters
// that case-insensitive matching folds to ASCII letters, and neighbours of every sort.
const QStringList pieces{
    QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("e"), QStringLiteral("g"), QStringLiteral("i"), QStringLiteral("m"),
    QStringLiteral("p"), QStringLiteral("r"), QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("t"), QStringLiteral("c"),
    QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("U"), QStringLiteral("D"), QStringLiteral("M"), QStringLiteral("v"),
    QStringLiteral("o"), QStringLiteral("h"), QStringLiteral("x"), QStringLiteral("Z"),
    QStringLiteral("."), QStringLiteral("."), QStringLiteral("."), QStringLiteral(":"), QStringLiteral("/"), QStringLiteral("://"),
    QStringLiteral("@"), QStringLiteral("#"), QStringLiteral("_"), QStringLiteral("-"), QStringLiteral(","), QStringLiteral("`"),
    QStringLiteral("'"), QStringLiteral("<"), QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("9"),
    QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("\t"),
    QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("Dr"), QStringLiteral("Prof"), QStringLiteral("etc"),
    QStringLiteral("e.g"), QStringLiteral("U.S"), QStringLiteral("com"), QStringLiteral("COM"), QStringLiteral("Com"),
    QStringLiteral("ab"), QStringLiteral("AB"),
    QStringLiteral(u"\u017F"), QStringLiteral(u"\u212A"), QStringLiteral(u"\uFB05"), QStringLiteral(u"\uFB06"),
    QStringLiteral(u"\uFB00"), QStringLiteral(u"\u0130"), QStringLiteral(u"\u0131"), QStringLiteral(u"\u00DF"),
    QStringLiteral(u"\u1E9E"), QStringLiteral(u"\uFF21"), QStringLiteral(u"\uFF53"), QStringLiteral(u"\uFF0E"),
    QStringLiteral(u"\u00e9"), QStringLiteral(u"\u0301"), QStringLiteral(u"\u200D"), QStringLiteral(u"\u00AD"),
    QStringLiteral(u"\u0663"), QStringLiteral(u"\U0001D7CE"), QStringLiteral(u"\U0001F600"), QStringLiteral(u"\u00A9"),
    QStringLiteral(u"\u00A0"), QStringLiteral(u"\u0085"), QStringLiteral(u"\u000B"), QStringLiteral(u"\u2028"),
    QStringLiteral(u"\u3000"), QStringLiteral(u"\u200B"),
    QString(QChar(0xD83D)), QString(QChar(0xDE00)),
};

// Tokens on which an expression backtracks quadratically, `size` repeats long: a domain name of
// many one-letter labels and no ending, behind a label that gives the token its trigger; an
// e-mail address whose both halves are such chains.
enum class Hostile { domain, mail };

QString hostileToken(int size, Hostile kind = Hostile::domain) {
    switch (kind) {
    case Hostile::domain:
        return QStringLiteral("x.ab-") + QStringLiteral("a.").repeated(size) + QStringLiteral("a");
    case Hostile::mail:
        return QStringLiteral("a.").repeated(size) + QStringLiteral("@") + QStringLiteral("a.").repeated(size)
            + QStringLiteral("a");
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Hostile)

class ProtectedTextTriggersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameAnswer_data() {
        QTest::addColumn<QString>("text");
        const QList<std::pair<const char *, QString>> rows{
            // web addresses
            {"address", QStringLiteral("see https://example.com/path?q=1 now")},
            {"address upper case", QStringLiteral("HTTPS://EXAMPLE.COM/X")},
            {"address mixed case", QStringLiteral("hTtP://x")},
            {"scheme alone", QStringLiteral("http:// x")},
            {"scheme inside a word", QStringLiteral("xhttp://a.b zhttps://q")},
            {"scheme cut by a space", QStringLiteral("http:/ /x.com")},
            {"scheme after a non-ASCII letter", QStringLiteral(u"\u00e9http://a")},
            // domains
            {"domain", QStringLiteral("example.com")},
            {"domain upper case", QStringLiteral("EXAMPLE.COM, Example.COM")},
            {"domain mixed ending", QStringLiteral("Example.Com x.Co y.cO")},
            {"chain of single letters", QStringLiteral("a.b.c a.bc.d A.BC.D a.b.c.de")},
            {"domain with digits", QStringLiteral("foo.c0m 1.2.com a-b.cd -a.bc")},
            {"domain with path", QStringLiteral("sub.domain.org/path/to?x=1.")},
            {"domain ending a sentence", QStringLiteral("www.example.com. Next.Sentence")},
            {"domain before a non-ASCII letter", QStringLiteral(u"example.com\u00e9 example.co\u00e9")},
            {"domain after a non-ASCII letter", QStringLiteral(u"\u00e9example.com \u00e9.com")},
            {"domain after a combining mark", QStringLiteral(u"a \u0301example.com")},
            {"full-width full stop", QStringLiteral(u"example\uFF0Ecom")},
            {"Kelvin and long s in an ending", QStringLiteral(u"a.\u212Ab a.\u017Fs a.s\u017F")},
            // e-mail
            {"e-mail", QStringLiteral("write to a@b.cd or A.B@C.CO.UK")},
            {"e-mail with folded letters", QStringLiteral(u"\u017F@\u212A.com x@y.\u212A\u212A")},
            {"at signs", QStringLiteral("@@ a@ @b a@b")},
            // titles
            {"titles", QStringLiteral("Mr. Mrs. Ms. Dr. Prof. Sr. Jr. St. vs. etc.")},
            {"titles upper case", QStringLiteral("MR. MRS. MS. DR. PROF. SR. JR. ST. VS. ETC.")},
            {"titles odd case", QStringLiteral("mR. mrS. mS. dR. pROF. sR. jR. sT. Vs. eTc.")},
            {"title glued", QStringLiteral("Mr.Smith xDr. Dr.. .Dr.")},
            {"title with long s", QStringLiteral(u"M\u017F. Mr\u017F. \u017Fr. \u017Ft. v\u017F.")},
            {"title with ligatures", QStringLiteral(u"\uFB06. \uFB05. Pro\uFB00. Pr\uFB00. S\uFB06.")},
            {"title with dotted and dotless i", QStringLiteral(u"\u0130. \u0131. D\u0130r.")},
            {"title full-width", QStringLiteral(u"\uFF24\uFF52. \uFF24\uFF52\uFF0E")},
            {"title with a mark between", QStringLiteral(u"Dr\u0301. \u0301Dr. a\u0301Dr.")},
            {"title after a format character", QStringLiteral(u"\u200BDr. \u00ADDr. \u200DDr.")},
            // dotted abbreviations and initialisms
            {"dotted abbreviations", QStringLiteral("e.g. i.e. a.m. p.m. U.S. U.K.")},
            {"dotted abbreviations upper case", QStringLiteral("E.G. I.E. A.M. P.M. u.s. u.k.")},
            {"dotted with folded letters", QStringLiteral(u"U.\u212A. U.\u017F. u.\u212A.")},
            {"dotted without the last stop", QStringLiteral("e.g i.e, xe.g. e.ge.")},
            {"initialisms", QStringLiteral("U.S.A. A.B A.B. a.b. A.b.C. A..B. .A.B.")},
            {"initialisms full-width", QStringLiteral(u"\uFF21.\uFF22. \uFF21\uFF0E\uFF22\uFF0E")},
            {"initialism after a letter", QStringLiteral(u"xA.B. \u00e9A.B. 9A.B.")},
            // codes, numbers, identifiers
            {"codes", QStringLiteral("A4-100 H2O 4x4 -1a a-1 x--9")},
            {"codes with other digits", QStringLiteral(u"abc\u0663 abc-\u0663 x\U0001D7CE")},
            {"numbers", QStringLiteral("3.14 1,000,000 12:30 9 .5 5.")},
            {"numbers in other scripts", QStringLiteral(u"\u0663\u0664 \U0001D7CF \u0663.\u0664")},
            {"identifiers", QStringLiteral("snake_case_name _x x_ camelCase iPhone aB a1B")},
            {"identifier after a non-ASCII letter", QStringLiteral(u"\u00e9aB \u00e9a_b")},
            {"mentions", QStringLiteral(u"@user #tag a@b x#y \u00e9@user _#x")},
            {"uuid", QStringLiteral("123e4567-e89b-12d3-a456-426614174000 g23e4567-e89b-12d3-a456-426614174000")},
            // code spans and emoji
            {"code spans", QStringLiteral("`x` ```a\nb``` `a\nb` ` `")},
            {"emoji", QStringLiteral(u"hi \U0001F600 \u00A9 \U0001F1EB\U0001F1F7 \U0001F468\u200D\U0001F469\u200D\U0001F467")},
            {"emoji glued to words", QStringLiteral(u"a\U0001F600b.com Dr.\U0001F600")},
            // lone surrogates
            {"lone surrogates", QString(QChar(0xD800)) + QStringLiteral("Dr. Dr.") + QChar(0xDC00)
                 + QStringLiteral(" e.") + QChar(0xD800) + QStringLiteral(". ") + QChar(0xDC00) + QStringLiteral("@x.com")},
            {"lone high at the end", QStringLiteral("see example.com") + QChar(0xD83D)},
            // digits and white space at the edges
            {"digits by full stops", QStringLiteral("1.2.3 a.1. 1.a. v1.2.io")},
            {"white space only", QStringLiteral(" \t\n\r\u000B\u000C")},
            {"empty", QString()},
        };
        for (const auto &[name, text] : rows)
            QTest::addRow("%s", name) << text;
    }
    void sameAnswer() {
        QFETCH(QString, text);
        const QString diff = difference(text);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Two fragments apart by each separator: white space must end a token exactly where no
    // expression can cross, and anything else must not.
    void separators() {
        QList<char16_t> separators = whiteSpaceCharacters();
        QCOMPARE(separators.size(), 25);
        separators += notWhiteSpace;
        for (const char16_t separator : std::as_const(separators)) {
            for (const QString &left : fragments) {
                for (const QString &right : fragments) {
                    const QString text = left + QChar(separator) + right;
                    const QString diff = difference(text);
                    QVERIFY2(diff.isEmpty(), qPrintable(diff));
                }
            }
        }
    }

    // Random texts from the pieces above, many short ones and some longer ones.
    void randomTexts() {
        QRandomGenerator random(0x7a11);
        for (int round = 0; round < 6000; ++round) {
            const int count = 1 + static_cast<int>(random.bounded(round < 5000 ? 12 : 80));
            QString text;
            for (int i = 0; i < count; ++i)
                text += pieces.at(random.bounded(pieces.size()));
            const QString diff = difference(text);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(diff)));
        }
    }

    // A long run of "a." holds no domain ending, so the domain expression never spends its budget
    // there, and the address after it stays protected.
    void domainAfterManyFullStops() {
        const QString text = QStringLiteral("a.").repeated(500) + QStringLiteral(" see example.com today");
        const UTF16Range domain{text.indexOf(QStringLiteral("example.com")), 11};
        const auto computed = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::limited);
        QVERIFY2(holds(computed.ranges, domain), qPrintable(describe(computed.ranges)));
        QVERIFY(holds(ProtectedTextPolicy::ranges(text), domain));
        QVERIFY(ProtectedTextPolicy::tokens(text).contains(QStringLiteral("example.com")));
    }

    // A token on which the domain expression runs out of budget loses only its own protection.
    void hostileTokenThenDomain() {
        const QString text = hostileToken(1500) + QStringLiteral(" see example.com and a@b.cd today");
        const auto computed = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::limited);
        QVERIFY(computed.budgetExhausted);
        QVERIFY2(holds(computed.ranges, UTF16Range{text.indexOf(QStringLiteral("example.com")), 11}),
                 qPrintable(describe(computed.ranges)));
        QVERIFY(holds(computed.ranges, UTF16Range{text.indexOf(QStringLiteral("a@b.cd")), 6}));
    }

    // Hostile tokens among ordinary ones, at random: what the whole-text run finds within its
    // budget the token scan finds too, and a scan that does not report an exhausted budget has
    // found everything.
    void limitedScanAgainstWholeText() {
        QRandomGenerator random(0xb0d6e7);
        const QStringList ordinary = fragments + QStringList{QStringLiteral("word"), QStringLiteral("and"), QStringLiteral("the")};
        for (int round = 0; round < 60; ++round) {
            QStringList parts;
            const int count = 2 + static_cast<int>(random.bounded(30));
            for (int i = 0; i < count; ++i) {
                if (random.bounded(4) == 0) {
                    const auto kind = static_cast<Hostile>(random.bounded(2));
                    parts += hostileToken(50 + static_cast<int>(random.bounded(1500)), kind);
                } else {
                    parts += ordinary.at(random.bounded(ordinary.size()));
                }
            }
            const QString text = parts.join(QLatin1Char(' '));
            const auto byToken = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::limited);
            const auto whole = ProtectedTextPolicy::computed(text, Scan::wholeText, Budget::limited);
            for (const UTF16Range &range : whole.ranges)
                QVERIFY2(holds(byToken.ranges, range), qPrintable(QStringLiteral("round %1: %2+%3 lost")
                                                                      .arg(round).arg(range.location).arg(range.length)));
            if (!byToken.budgetExhausted) {
                const auto everything = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::unlimited);
                QVERIFY2(byToken.ranges == everything.ranges, qPrintable(QStringLiteral("round %1").arg(round)));
            }
        }
    }

    // Many hostile tokens: the scan gives up, says so, and returns; a scan that does not say so
    // must have found everything.
    void manyHostileTokens_data() {
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("labels");
        QTest::addColumn<bool>("exhausted");
        QTest::addColumn<Hostile>("kind");
        QTest::addRow("few long") << 8 << 3000 << true << Hostile::domain;
        QTest::addRow("many middling") << 200 << 600 << true << Hostile::domain;
        QTest::addRow("very many short") << 4000 << 60 << false << Hostile::domain;
        QTest::addRow("e-mail") << 50 << 1500 << true << Hostile::mail;
    }
    void manyHostileTokens() {
        QFETCH(int, tokens);
        QFETCH(int, labels);
        QFETCH(bool, exhausted);
        QFETCH(Hostile, kind);
        QStringList parts;
        for (int i = 0; i < tokens; ++i)
            parts += hostileToken(labels, kind) + QStringLiteral(" Dr.");
        const QString text = parts.join(QLatin1Char(' '));
        const auto computed = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::limited);
        QCOMPARE(computed.budgetExhausted, exhausted);
        if (!computed.budgetExhausted) {
            const auto everything = ProtectedTextPolicy::computed(text, Scan::byToken, Budget::unlimited);
            QCOMPARE(computed.ranges, everything.ranges);
        }
        // The titles between the hostile tokens are searched by another expression: all kept.
        qsizetype titles = 0;
        for (const UTF16Range &range : computed.ranges)
            titles += text.mid(range.location, range.length) == QStringLiteral("Dr.");
        QCOMPARE(titles, qsizetype(tokens));
    }
};

DZ_TEST_MAIN(ProtectedTextTriggersTest)
#include "tst_protected_text_triggers.moc"
