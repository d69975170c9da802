// The stretches a correction must never touch, and the bounded cache of answers.
#include "DazEvizaCore/Text/ProtectedTextPolicy.h"
#include "DazEvizaCore/Text/RangeCache.h"

#include "support/TestMain.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace dz;

Q_DECLARE_METATYPE(dz::UTF16Range)

namespace {

// Repeats the unit until it covers the wanted length, then cuts to exactly that many code units,
// possibly in the middle of a copy. A unit of 7 and a length of 1500 give 215 copies, 1505 units,
// cut to 1500. The unit must not be empty, as its size is the divisor.
QString repeatedTo(const QString &unit, qsizetype units) {
    QString text = unit.repeated(units / unit.size() + 1);
    text.truncate(units);
    return text;
}

// Texts for comparing the token scan with the whole-text reference: the hostile inputs of the
// benchmarks, every white-space character as a separator, neighbours that word boundaries and
// look-behinds must see, and random mixes of fragments.
QList<QPair<QString, QString>> equivalenceCorpus() {
    QList<QPair<QString, QString>> corpus;
    const QString prose = QStringLiteral(
        "The quick brown fox met Dr. Smith at 10:30 to discuss version 2.5 of the api_client, see "
        "https://example.com/docs for details. It was, e.g., a long day; the team shipped model X-200 "
        "and wrote to info@example.org about #release and @sam. ID 123e4567-e89b-12d3-a456-426614174000 "
        "and `inline code` and ```fenced\nblock``` with U.S.A. and getValue() \U0001F468\u200D\U0001F469.\n");
    corpus.append({QStringLiteral("prose"), prose.repeated(4)});
    corpus.append({QStringLiteral("hostile dots"), repeatedTo(QStringLiteral("a."), 1500)});
    corpus.append({QStringLiteral("hostile letter run"), repeatedTo(QStringLiteral("a"), 1500)});
    corpus.append({QStringLiteral("hostile letter-digit run"), repeatedTo(QStringLiteral("a1"), 1500)});
    corpus.append({QStringLiteral("hostile digit dots"), repeatedTo(QStringLiteral("1."), 1500)});
    // Dropping the first four units, "``` ", makes the text start at the inline backtick, so the
    // fences are out of step from the beginning.
    corpus.append({QStringLiteral("hostile unmatched fences"), repeatedTo(QStringLiteral("``` `x\n"), 1500).mid(4)});
    // One opening fence with no backtick after it, so a search for the closing fence runs to the
    // end of the text. The prose is copied first because remove() changes the string it is called
    // on.
    corpus.append({QStringLiteral("hostile open fence"), QStringLiteral("```") + QString(prose).remove(u'`')});
    // Puts the costly token far into a long text and ordinary tokens on both sides of it, so that
    // matches before and after it are compared too.
    corpus.append({QStringLiteral("medium hostile token inside long prose"),
                   prose.repeated(400) + repeatedTo(QStringLiteral("a."), 2000) + QStringLiteral(" ") + prose});
    corpus.append({QStringLiteral("hostile dots between prose"),
                   prose + repeatedTo(QStringLiteral("a."), 1200) + QStringLiteral(" ") + prose});
    // Non-ASCII letters and digits touch the tokens here, where a word boundary depends on whether
    // they count as word characters. U+017F and U+212A fold to "s" and "k" when case is ignored,
    // so they can match an ASCII letter range in a case-insensitive expression.
    corpus.append({QStringLiteral("neighbours"),
                   QStringLiteral("(example.com) x@y.co \u00e9example.com a#tag _id_x fooBar\u00e9 "
                                  "\u00e9fooBar 3.14\u0663 abc\u0663 \uFF11\uFF12 e.g.x Mr.Smith A.B.C.d "
                                  "U.\u017F. U.\u212A. \u212Aelvin.\u212Aa")});
    // Not well-formed UTF-16: a high surrogate without its partner stands right before the domain
    // and a low one right after it.
    corpus.append({QStringLiteral("lone surrogates"),
                   QString(QChar(0xD800)) + QStringLiteral("a.b.com") + QString(QChar(0xDC00)) + QStringLiteral(" 42")});

    // Every White_Space character, so a split at one the expressions could match would show.
    const QList<char16_t> whiteSpace{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                                     0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const QStringList fragments{
        QStringLiteral("example.com"), QStringLiteral("https://a.io/x?y=1"), QStringLiteral("jo@mail.org"),
        QStringLiteral("Mr."), QStringLiteral("i.e."), QStringLiteral("U.K."), QStringLiteral("A4-100"),
        QStringLiteral("1,000.50"), QStringLiteral("7"), QStringLiteral("snake_case"), QStringLiteral("camelCase"),
        QStringLiteral("@who"), QStringLiteral("#what"), QStringLiteral("0123abcd-0123-4567-89ab-0123456789ab"),
        QStringLiteral("`x y`"), QStringLiteral("```a b```"), QStringLiteral("\U0001F600"), QStringLiteral("caf\u00e9"),
        QStringLiteral("word"), QStringLiteral("."), QStringLiteral("-"), QStringLiteral(":"), QStringLiteral("a.a.a.a"),
        QStringLiteral("\u0663\u0664"), QStringLiteral("x\u0301"), QStringLiteral("'"), QStringLiteral("<b>"),
        // Last labels of every case: a domain name's ends in two letters of one case.
        QStringLiteral("WWW.EXAMPLE.COM"), QStringLiteral("Example.Org"), QStringLiteral("a.bC"), QStringLiteral("x.Yz"),
        QStringLiteral("ab1.ab1"), QStringLiteral("a.b\u00e9"),
        // Every title's last letter in both cases, and letters that fold to one ("\u017F" to "s").
        QStringLiteral("St."), QStringLiteral("ETC."), QStringLiteral("Prof."), QStringLiteral("vs."), QStringLiteral("jR."),
        QStringLiteral("Mr\u017F."), QStringLiteral("\uFB05."), QStringLiteral("e.G.")};
    // The fixed seed gives the same texts in every run, so a failing row such as "random 17" can
    // be run again by name. Changing the fragments, the white-space list or the order of the draws
    // changes the texts behind those names.
    QRandomGenerator random(20261216);
    for (int i = 0; i < 400; ++i) {
        QString text;
        // bounded(12) yields 0 to 11, so a text has 1 to 12 pieces and is never empty.
        const int pieces = 1 + int(random.bounded(12));
        for (int p = 0; p < pieces; ++p) {
            text += fragments.at(int(random.bounded(qsizetype(fragments.size()))));
            // One joint in four gets some white-space character and one in four a plain space. The
            // other half get nothing, which fuses fragments into one token such as
            // "camelCase@who".
            const quint32 glue = random.bounded(4);
            if (glue == 0)
                text += QChar(whiteSpace.at(int(random.bounded(qsizetype(whiteSpace.size())))));
            else if (glue == 1)
                text += QLatin1Char(' ');
        }
        corpus.append({QStringLiteral("random %1").arg(i), text});
    }
    // The random mixes may miss a separator, so each one also gets a row of its own with different
    // kinds of token on both sides of it.
    for (char16_t space : whiteSpace) {
        corpus.append({QStringLiteral("separator U+%1").arg(int(space), 4, 16, QLatin1Char('0')),
                       QStringLiteral("see") + QChar(space) + QStringLiteral("example.com") + QChar(space)
                           + QStringLiteral("fooBar") + QChar(space) + QStringLiteral("#x") + QChar(space)
                           + QStringLiteral("e.g.")});
    }
    return corpus;
}

} // namespace

// The tests down to manyHostileTokensShareABound() go through ProtectedTextPolicy; the last three
// drive RangeCache directly, with limits small enough to fill by hand.
class TestProtectedText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every match of every kind, kind by kind, neither sorted nor merged.
    void tokens_data() {
        // The lists are compared in order and with duplicates. A stretch matched by two kinds
        // therefore appears twice, and the order of the expected tokens follows the order of the
        // kinds, not their place in the text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("empty text") << QString() << QStringList();
        QTest::addRow("plain prose") << QStringLiteral("Nothing here is special at all.") << QStringList();
        QTest::addRow("decimal found once, as a number") << QStringLiteral("Pi is 3.14 or so.")
                                                         << QStringList{QStringLiteral("3.14")};
        QTest::addRow("letters and digits: a code, not a number") << QStringLiteral("Play the mp3 now.")
                                                                   << QStringList{QStringLiteral("mp3")};
        QTest::addRow("time") << QStringLiteral("Meet at 10:30 today.") << QStringList{QStringLiteral("10:30")};
        // Matches of different kinds may overlap: the whole code is found, then "100" again as a
        // number. The "4" is not, since it is glued to a letter.
        QTest::addRow("hyphenated code and its number part")
            << QStringLiteral("Buy A4-100 paper.") << QStringList{QStringLiteral("A4-100"), QStringLiteral("100")};
        // The full stop that ends the sentence stays outside the address, while the "1" at the end
        // of the query is also found as a number.
        QTest::addRow("web address, its domain and its number")
            << QStringLiteral("See https://example.com/a?b=1. Thanks")
            << QStringList{QStringLiteral("https://example.com/a?b=1"), QStringLiteral("example.com/a?b=1"),
                           QStringLiteral("1")};
        // "jo.doe" has the shape of a domain name, so it is listed along with the real domain,
        // ahead of the complete address.
        QTest::addRow("e-mail address and its domain")
            << QStringLiteral("Write to jo.doe@mail.example.org today.")
            << QStringList{QStringLiteral("jo.doe"), QStringLiteral("mail.example.org"),
                           QStringLiteral("jo.doe@mail.example.org")};
        // "U.S." is matched by two kinds and so listed twice; "N.A.S.A." is matched by one of them
        // only.
        QTest::addRow("abbreviations and initialisms")
            << QStringLiteral("Dr. Who, e.g. the U.S. and N.A.S.A. people")
            << QStringList{QStringLiteral("Dr."), QStringLiteral("e.g."), QStringLiteral("U.S."),
                           QStringLiteral("U.S."), QStringLiteral("N.A.S.A.")};
        QTest::addRow("identifiers, mentions and hashtags")
            << QStringLiteral("Call max_value or getValue, ping @sam_1 #launch")
            << QStringList{QStringLiteral("max_value"), QStringLiteral("sam_1"), QStringLiteral("getValue"),
                           QStringLiteral("@sam_1"), QStringLiteral("#launch")};
        QTest::addRow("mention glued to a word is not one") << QStringLiteral("a@b") << QStringList();
        // The same stretch is found by two kinds. Between them comes "4567", the only group made
        // of digits alone; the others mix in letters and are not numbers.
        QTest::addRow("UUID-like identifier")
            << QStringLiteral("id 0123abcd-4567-89ab-cdef-0123456789ab end")
            << QStringList{QStringLiteral("0123abcd-4567-89ab-cdef-0123456789ab"), QStringLiteral("4567"),
                           QStringLiteral("0123abcd-4567-89ab-cdef-0123456789ab")};
        // Inline code is matched without regard to the fenced block. The last backtick of the
        // closing fence pairs with the one before "y", and the one after "y" pairs with the one
        // before "not". The final pair would have to cross a line break, so it gives no match.
        QTest::addRow("fenced block spans lines, inline code stays on one line")
            << QStringLiteral("```\nlet x\n``` and `y` but `not\nthis`")
            << QStringList{QStringLiteral("```\nlet x\n```"), QStringLiteral("` and `"), QStringLiteral("` but `")};
    }
    void tokens() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(ProtectedTextPolicy::tokens(text), expected);
    }

    void emoji_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        // Four emoji of two units each and three joiners: eleven code units that must come back as
        // one token.
        QTest::addRow("family joined by ZWJ is one range") << (QStringLiteral("We ") + family + QStringLiteral("!"))
                                                           << QStringList{family};
        QTest::addRow("skin tone modifier kept with its emoji")
            << QStringLiteral("ok \U0001F44D\U0001F3FD") << QStringList{QStringLiteral("\U0001F44D\U0001F3FD")};
        QTest::addRow("variation selector kept") << QStringLiteral("I \u2764\uFE0F it")
                                                 << QStringList{QStringLiteral("\u2764\uFE0F")};
        QTest::addRow("flag is one range") << QStringLiteral("\U0001F1E9\U0001F1EA")
                                           << QStringList{QStringLiteral("\U0001F1E9\U0001F1EA")};
        // Neighbouring emoji are not merged, even with nothing between them.
        QTest::addRow("two emoji side by side are two ranges")
            << QStringLiteral("\U0001F600\U0001F600")
            << QStringList{QStringLiteral("\U0001F600"), QStringLiteral("\U0001F600")};
        QTest::addRow("emoji at the very end") << QStringLiteral("end \U0001F680")
                                               << QStringList{QStringLiteral("\U0001F680")};
        QTest::addRow("no emoji") << QStringLiteral("plain") << QStringList();
    }
    void emoji() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(ProtectedTextPolicy::emojiTokens(text), expected);
        // The emoji ranges close the full list.
        const QStringList all = ProtectedTextPolicy::tokens(text);
        // Compares as many tokens from the end as there are emoji. With none expected, mid()
        // starts at the end and gives an empty list, so the check holds for plain text too.
        QCOMPARE(all.mid(all.size() - expected.size()), expected);
    }

    void rangesMatchTokensAndRepeatFromCache() {
        const QString text = QStringLiteral("Version 2.5 of api_client at example.org \U0001F600");
        const QList<UTF16Range> first = ProtectedTextPolicy::ranges(text);
        // The repeated call may be answered from the cache, and the caller must not be able to
        // tell from the result.
        const QList<UTF16Range> second = ProtectedTextPolicy::ranges(text);
        QCOMPARE(second, first);
        const QStringList tokens = ProtectedTextPolicy::tokens(text);
        QCOMPARE(tokens.size(), first.size());
        for (qsizetype i = 0; i < first.size(); ++i) {
            // tokens() and ranges() run in parallel: token i is the text that range i covers, so
            // neither may sort or drop entries on its own.
            QCOMPARE(tokens.at(i), text.mid(first.at(i).location, first.at(i).length));
        }
    }

    // Callers on several threads share the expressions and the cache; each gets the answer a
    // lone caller would get, while the cache keeps evicting under them.
    void concurrentCallers() {
        QStringList texts;
        QList<QList<UTF16Range>> expected;
        // Every text differs in its number, so each has its own cache key. The minutes run from 10
        // to 49 and keep two digits. The expected ranges are computed here on one thread, before
        // the others start.
        for (int i = 0; i < 40; ++i) {
            texts.append(QStringLiteral("Item %1: see example.org/%1, call get_%1 at 10:%2 \U0001F44D\U0001F3FD")
                             .arg(i)
                             .arg(10 + i));
            expected.append(ProtectedTextPolicy::ranges(texts.last()));
        }
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 100; ++round) {
                    // 7 and 40 share no factor, so a thread passes through all 40 texts before it
                    // repeats one. The threads start at texts 0, 13, 26 and 39, which keeps them
                    // on different texts in the same round and mixes their reads and inserts.
                    const int i = (round * 7 + t * 13) % 40;
                    if (ProtectedTextPolicy::ranges(texts.at(i)) != expected.at(i)) {
                        // Threads only count, and the one QCOMPARE after the joins reports from
                        // the test's own thread. The lists are read with at(), which never
                        // detaches the shared data.
                        ++mismatches;
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            // All threads must end before the locals they captured by reference go away and before
            // the counter is read. Destroying a std::thread that is still joinable would end the
            // program.
            thread.join();
        }
        QCOMPARE(mismatches.load(), 0);
    }

    // Text on which some expressions backtrack quadratically: the call returns, and matches
    // found before the costly part are kept.
    void hostileTextKeepsEarlierMatches() {
        // The address comes first and 100,000 units of "a." follow, so both expected tokens lie
        // ahead of the costly stretch.
        const QString text = QStringLiteral("mail jo@example.com ") + QStringLiteral("a.").repeated(50000);
        const QStringList tokens = ProtectedTextPolicy::tokens(text);
        QVERIFY(tokens.contains(QStringLiteral("jo@example.com")));
        QVERIFY(tokens.contains(QStringLiteral("example.com")));
    }

    // The token scan finds exactly what a run of every expression over the whole text finds:
    // without budgets always, and with budgets whenever the whole-text run kept within its own.
    void tokenScanMatchesWholeTextRun_data() {
        QTest::addColumn<QString>("text");
        // The name is passed as an argument for "%s", so nothing in it can be read as a format.
        for (const auto &[name, text] : equivalenceCorpus())
            QTest::addRow("%s", qPrintable(name)) << text;
    }
    void tokenScanMatchesWholeTextRun() {
        QFETCH(QString, text);
        using P = ProtectedTextPolicy;
        const P::Computed byToken = P::computed(text, P::Scan::byToken, P::Budget::unlimited);
        const P::Computed whole = P::computed(text, P::Scan::wholeText, P::Budget::unlimited);
        QVERIFY(!byToken.budgetExhausted && !whole.budgetExhausted);
        // Equal lists mean the same ranges in the same order, so the token scan also has to put
        // its matches together kind by kind, as the whole-text run does.
        QCOMPARE(byToken.ranges, whole.ranges);

        // What the whole-text run finds within its budget, the token scan finds within its own.
        const P::Computed limitedByToken = P::computed(text, P::Scan::byToken);
        const P::Computed limitedWhole = P::computed(text, P::Scan::wholeText);
        // A run that used up its budget holds only part of the matches, so it says nothing about
        // what the token scan should find.
        if (!limitedWhole.budgetExhausted) {
            QVERIFY(!limitedByToken.budgetExhausted);
            QCOMPARE(limitedByToken.ranges, limitedWhole.ranges);
        }
        // A token scan that stayed within its budgets has lost nothing and must equal the
        // unlimited one, even where the whole-text run gave up.
        if (!limitedByToken.budgetExhausted)
            QCOMPARE(limitedByToken.ranges, byToken.ranges);
    }

    // One hostile token spends only its own budget: the address after it stays protected, where
    // a single budget for the whole text ran out before reaching it.
    void hostileTokenLeavesLaterTokensProtected() {
        const QString text = QStringLiteral("a.").repeated(500) + QStringLiteral(" see example.com today");
        const qsizetype at = text.indexOf(QStringLiteral("example.com"));
        // The hostile token is 1000 units long and " see " adds five, so the domain starts at
        // 1005. Its length is the 11 units of "example.com".
        const UTF16Range domain{at, 11};
        using P = ProtectedTextPolicy;
        const P::Computed whole = P::computed(text, P::Scan::wholeText);
        // These two checks prove that the text really is costly enough. If the whole-text run
        // reached the domain, finding it through the token scan would show nothing.
        QVERIFY(whole.budgetExhausted);
        QVERIFY(!whole.ranges.contains(domain));
        QVERIFY(ProtectedTextPolicy::ranges(text).contains(domain));
        QVERIFY(ProtectedTextPolicy::tokens(text).contains(QStringLiteral("example.com")));
    }

    // Many hostile tokens share a bound per expression (twice the whole-text budget): the scan
    // stops before the end rather than spending a full budget on every token. Each label could
    // end a domain name ("ab") but for the digit after it, so the domain expression retries
    // every label from every label.
    void manyHostileTokensShareABound() {
        // A token has 500 units and a space. Two hundred of them make 100,200 units before the
        // harmless ending.
        const QString word = QStringLiteral("ab1.").repeated(125) + QLatin1Char(' ');
        const QString text = word.repeated(200)
            + QStringLiteral("see example.com");
        using P = ProtectedTextPolicy;
        const P::Computed byToken = P::computed(text, P::Scan::byToken);
        QVERIFY(byToken.budgetExhausted);
        // The domain is the last 11 units of the text. Its absence shows that the scan stopped
        // early instead of starting afresh with a full budget for every token.
        QVERIFY(!byToken.ranges.contains(UTF16Range{text.size() - 11, 11}));
    }

    void cacheBounds_data() {
        QTest::addColumn<QList<qsizetype>>("costs");
        QTest::addColumn<QList<int>>("kept"); // indexes of the inserted texts still cached
        QTest::addRow("count limit evicts the oldest") << QList<qsizetype>{1, 1, 1, 1} << QList<int>{1, 2, 3};
        // The third insert would bring the total to 120, above the limit of 100, so text 0 goes
        // and 80 remain.
        QTest::addRow("cost limit evicts the oldest") << QList<qsizetype>{40, 40, 40} << QList<int>{1, 2};
        // An entry that could never fit is turned away without evicting anything, so text 0 is
        // still there.
        QTest::addRow("entry costlier than the limit is not kept") << QList<qsizetype>{10, 101} << QList<int>{0};
        // A cost equal to the limit is allowed, but 10 + 100 is over it, so the new entry stays
        // alone.
        QTest::addRow("entry of exactly the limit evicts all others") << QList<qsizetype>{10, 100} << QList<int>{1};
        QTest::addRow("zero cost entries") << QList<qsizetype>{0, 0, 0} << QList<int>{0, 1, 2};
    }
    void cacheBounds() {
        QFETCH(QList<qsizetype>, costs);
        QFETCH(QList<int>, kept);
        // At most three entries and a total cost of 100; the rows above are worked out for these
        // two limits.
        RangeCache cache(3, 100);
        for (int i = 0; i < costs.size(); ++i) {
            // The index is stored as the location of the range, so a value returned for the wrong
            // key would show up.
            cache.insert(QString::number(i), {{i, 1}}, costs.at(i));
        }
        qsizetype keptCost = 0;
        for (int i = 0; i < costs.size(); ++i) {
            // Reading changes which entry counts as recently used, but no insert follows, so these
            // reads cannot evict anything.
            const std::optional<QList<UTF16Range>> value = cache.value(QString::number(i));
            QCOMPARE(value.has_value(), kept.contains(i));
            if (value) {
                QCOMPARE(*value, (QList<UTF16Range>{{i, 1}}));
                keptCost += costs.at(i);
            }
        }
        QCOMPARE(cache.count(), kept.size());
        // The total must cover the surviving entries only: an eviction takes off its entry's cost,
        // and a refused entry adds none.
        QCOMPARE(cache.totalCost(), keptCost);
    }

    void cacheReadRefreshesAndReplaceKeepsOneEntry() {
        RangeCache cache(2, 100);
        cache.insert(QStringLiteral("a"), {}, 10);
        cache.insert(QStringLiteral("b"), {}, 10);
        QVERIFY(cache.value(QStringLiteral("a"))); // "b" is now the least recently used
        // The cache holds two entries, so this evicts one. Without the read before it, that would
        // be "a", the older insert.
        cache.insert(QStringLiteral("c"), {}, 10);
        QVERIFY(cache.value(QStringLiteral("a")));
        QVERIFY(!cache.value(QStringLiteral("b")));

        // Replacing an entry swaps its cost as well as its value: 30 for the new "a" and 10 for
        // "c" make 40. If the old 10 were still counted, the total would be 50.
        cache.insert(QStringLiteral("a"), {{1, 2}}, 30);
        QCOMPARE(cache.count(), 2);
        QCOMPARE(cache.totalCost(), 40);
        QCOMPARE(*cache.value(QStringLiteral("a")), (QList<UTF16Range>{{1, 2}}));
    }

    // Keys compare by code units: a precomposed letter and its decomposed spelling are two texts.
    void cacheKeysAreCodeUnits() {
        RangeCache cache(4, 100);
        cache.insert(QStringLiteral("\u00E9"), {{0, 1}}, 2);
        // Ranges count code units, so the two spellings cannot share an answer: {0, 1} covers the
        // whole one-unit letter but only the "e" of the two-unit spelling.
        QVERIFY(!cache.value(QStringLiteral("e\u0301")));
    }
};

DZ_TEST_MAIN(TestProtectedText)
#include "tst_protected_text.moc"
