// What became of each suggestion shown: the ledger's bounds, how it reads a suggestion's place
// in the current text, and the outcome fields it hands to the event log.
#include "DazEvizaCore/Models/SuggestionLedger.h"

#include "support/TestMain.h"

#include <QRandomGenerator>
#include <QTest>

using namespace dz;
using namespace std::chrono_literals;

// Lets a SuggestionReading travel inside a QVariant, which is how Qt Test stores the cells of the
// expected column in reading_data. The macro specialises a Qt template, so it has to stand outside
// the namespaces and ahead of the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(dz::SuggestionReading)

namespace {

// A fixed moment, 24 * 365 * 50 = 438000 hours after the clock's epoch. The tests derive the times
// they hand to the ledger from it, so ages and last-seen times come out exactly the same on every
// run.
const WallTime start{std::chrono::hours(24 * 365 * 50)};

// Builds a suggestion by way of a short-lived ledger rather than by filling the struct, so the
// context has been through the cut that track makes. The suggestion is returned by value and
// outlives the ledger. Leaving out the action gives a suggestion that was shown but not applied.
TrackedSuggestion tracked(const QString &original, const QString &suggestion, const QString &textBefore,
                          std::optional<QString> action = std::nullopt) {
    SuggestionLedger ledger;
    ledger.track(QStringLiteral("k"), QStringLiteral("mac_check"), original, suggestion, textBefore, action, {},
                 start);
    // Dereferencing without a check holds because the same key was tracked just above in a ledger
    // that has nothing else in it.
    return *ledger.take(QStringLiteral("k"));
}

SuggestionReading other(const char *text) { return SuggestionReading::other(QString::fromUtf8(text)); }
// The text stays empty for the kinds suggestion, original and unknown. As reading() compares the
// text too, those rows also require that no words are reported.
SuggestionReading of(SuggestionReading::Kind kind) { return {kind, {}}; }

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, and once only where
// there is no such slot. QFETCH finds a column by its name, so the name in addColumn and the
// variable in the test must stay alike, as must their types.
class TestSuggestionLedger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The ledger holds 40 suggestions, so 41 different keys force exactly one out. The two rows
    // tell eviction by last sight from eviction by first insertion: the latter would drop key0 in
    // both.
    void evictsLeastRecentlySeen_data() {
        QTest::addColumn<bool>("refreshFirst");
        QTest::addColumn<QString>("evicted");
        QTest::addRow("41 keys: the first is gone") << false << QStringLiteral("key0");
        QTest::addRow("first refreshed in between: the second is gone") << true << QStringLiteral("key1");
    }
    // Time moves one second before each track call, so no two entries tie for the oldest. Without
    // the refresh key0 is last seen at start + 1s and goes when key40 arrives. With it key0 moves
    // to start + 21s, between key19 and key20, which leaves key1 at start + 2s as the oldest.
    void evictsLeastRecentlySeen() {
        QFETCH(bool, refreshFirst);
        QFETCH(QString, evicted);
        SuggestionLedger ledger;
        WallTime now = start;
        for (int i = 0; i < 41; ++i) {
            if (refreshFirst && i == 20) {
                // The empty fields do no harm: tracking a known key again changes only when it was
                // last seen, as retrackingMovesOnlyLastSeen checks.
                ledger.track(QStringLiteral("key0"), {}, {}, {}, {}, std::nullopt, {}, now += 1s);
            }
            ledger.track(QStringLiteral("key%1").arg(i), QStringLiteral("mac_check"), QStringLiteral("o"),
                         QStringLiteral("s"), {}, std::nullopt, {}, now += 1s);
        }
        QCOMPARE(ledger.open().size(), 40);
        QVERIFY(!ledger.open().contains(evicted));
        // The newest key must survive its own insertion, so the ledger may not make room by
        // turning the newcomer away.
        QVERIFY(ledger.open().contains(QStringLiteral("key40")));
    }

    void retrackingMovesOnlyLastSeen() {
        SuggestionLedger ledger;
        ledger.track(QStringLiteral("k"), QStringLiteral("mac_check"), QStringLiteral("thier"), QStringLiteral("their"),
                     QStringLiteral("We sat in "), std::nullopt, {{QStringLiteral("a"), QStringLiteral("1")}}, start);
        const TrackedSuggestion first = ledger.open().value(QStringLiteral("k"));
        // The id is 36 characters long, the length of a UUID written with hyphens and without
        // braces, and has no lower-case letters. It is made by track, as the caller passes none.
        QCOMPARE(first.id.size(), 36);
        QCOMPARE(first.id, first.id.toUpper());

        // The source, texts, context, action and details all differ from the first call, so a
        // field that was wrongly overwritten shows up in the comparison below. In particular, the
        // action given here does not turn an offered suggestion into an applied one; that takes
        // markApplied.
        ledger.track(QStringLiteral("k"), QStringLiteral("other"), QStringLiteral("x"), QStringLiteral("y"),
                     QStringLiteral("Different text "), QStringLiteral("applied"), {}, start + 5s);
        // The expected value is a copy of the first record with one field moved, so the id is
        // compared too: a second sighting must not create a new identity.
        TrackedSuggestion expected = first;
        expected.lastSeenAt = start + 5s;
        QCOMPARE(ledger.open().value(QStringLiteral("k")), expected);
        QCOMPARE(ledger.open().size(), 1);
    }

    void takeAndMarkApplied() {
        SuggestionLedger ledger;
        ledger.track(QStringLiteral("a"), {}, {}, {}, {}, std::nullopt, {}, start);
        ledger.track(QStringLiteral("b"), {}, {}, {}, {}, QStringLiteral("replaced"), {}, start);
        // The action alone decides the list: "a" was tracked without one and counts as offered,
        // "b" came with "replaced" and counts as applied.
        QCOMPARE(ledger.offeredKeys(), QStringList{QStringLiteral("a")});
        QCOMPARE(ledger.appliedKeys(), QStringList{QStringLiteral("b")});

        // An unknown key changes nothing. take returns an empty optional, and markApplied must not
        // create an entry under the new key "c"; the snapshot taken here would differ if it did.
        const auto before = ledger.open();
        QVERIFY(!ledger.take(QStringLiteral("missing")));
        ledger.markApplied(QStringLiteral("missing"), QStringLiteral("c"), QStringLiteral("replaced"));
        QCOMPARE(ledger.open(), before);

        const QString id = ledger.open().value(QStringLiteral("a")).id;
        // The entry under the first key moves to the second key and receives the action. As "b" is
        // already in use, the moved entry replaces the one there: two entries become one, carrying
        // the id of "a" and the action "accepted" instead of "replaced". The id has to survive the
        // move so that a suggestion can be followed from offer to outcome.
        ledger.markApplied(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("accepted"));
        QCOMPARE(ledger.open().size(), 1);
        QCOMPARE(ledger.open().value(QStringLiteral("b")).id, id);
        QCOMPARE(ledger.open().value(QStringLiteral("b")).action, std::optional(QStringLiteral("accepted")));

        // take hands over the suggestion and removes it from the ledger, so its end can be
        // reported from the returned value without it staying open.
        const std::optional<TrackedSuggestion> taken = ledger.take(QStringLiteral("b"));
        QVERIFY(taken);
        QCOMPARE(taken->id, id);
        QVERIFY(ledger.open().isEmpty());
    }

    // Keys are text: a precomposed and a decomposed spelling name one suggestion.
    void equivalentKeysAreOneKey() {
        SuggestionLedger ledger;
        // The two spellings differ as QStrings, with 4 code units against 5, so a plain comparison
        // or hash of the keys would store two entries. The second call has to land on the first
        // entry, and either spelling must be able to take it out.
        ledger.track(QStringLiteral("caf\u00E9"), {}, {}, {}, {}, std::nullopt, {}, start);
        ledger.track(QStringLiteral("cafe\u0301"), {}, {}, {}, {}, std::nullopt, {}, start + 1s);
        QCOMPARE(ledger.open().size(), 1);
        QVERIFY(ledger.take(QStringLiteral("cafe\u0301")));
    }

    void contextKeepsLastCharacters_data() {
        QTest::addColumn<QString>("textBefore");
        QTest::addColumn<QString>("expected");
        // For these digits one code unit is one character, so right(32) gives the correct
        // expectation. In the rows below the two counts differ.
        const QString hundred = QStringLiteral("0123456789").repeated(10);
        QTest::addRow("100 characters keep their last 32") << hundred << hundred.right(32);
        QTest::addRow("10 characters are kept whole") << hundred.left(10) << hundred.left(10);
        QTest::addRow("empty") << QString() << QString();
        // A thumb and its skin tone take 4 UTF-16 code units but count as one character. Of 40
        // thumbs 32 are kept, which is 128 units; a limit of 32 code units would keep only 8. The
        // leading "ab" falls away.
        const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
        QTest::addRow("emoji with modifiers count as one each") << (QStringLiteral("ab") + thumb.repeated(40))
                                                                << thumb.repeated(32);
        // The expected context is still decomposed and QCOMPARE compares code units, so the stored
        // context must keep the spelling of the text. Composing is for the search, not for what is
        // kept.
        const QString accented = QStringLiteral("e\u0301");
        QTest::addRow("letter with a combining mark counts as one") << (QStringLiteral("xyz") + accented.repeated(32))
                                                                    << accented.repeated(32);
        // Three emoji and two joiners make 8 code units and one character. With the 31 letters
        // before it that gives 32, so only "abc" is cut off and the family stays in one piece.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::addRow("joined family counts as one") << (QStringLiteral("abc") + QStringLiteral("z").repeated(31) + family)
                                                     << (QStringLiteral("z").repeated(31) + family);
    }
    void contextKeepsLastCharacters() {
        QFETCH(QString, textBefore);
        QFETCH(QString, expected);
        QCOMPARE(tracked(QStringLiteral("o"), QStringLiteral("s"), textBefore).contextBefore, expected);
    }

    // A row gives the suggestion as it was tracked, the text that stood before it then, and the
    // text now. The reading finds that context in the current text and judges what follows it: the
    // suggestion, the original, some other words, or unknown when there is nothing to judge.
    void reading_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<QString>("textBefore");
        QTest::addColumn<QString>("text");
        QTest::addColumn<SuggestionReading>("expected");
        using Kind = SuggestionReading::Kind;
        const QString sat = QStringLiteral("We sat in ");
        QTest::addRow("suggested text stands") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                               << QStringLiteral("We sat in their house") << of(Kind::suggestion);
        QTest::addRow("original stands") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                         << QStringLiteral("We sat in thier house") << of(Kind::original);
        // "theirs" begins with the suggestion, but the letter after it makes it another word. The
        // reading then falls back to the words found there and reports "theirs" whole.
        QTest::addRow("a letter follows: neither holds") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                                         << QStringLiteral("We sat in theirs") << other("theirs");
        QTest::addRow("a digit follows: neither holds") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                                        << QStringLiteral("We sat in their2 x") << other("their2");
        QTest::addRow("match at the very end holds") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                                     << QStringLiteral("We sat in their") << of(Kind::suggestion);
        QTest::addRow("punctuation after the match holds") << QStringLiteral("thier") << QStringLiteral("their")
                                                           << sat << QStringLiteral("We sat in their.")
                                                           << of(Kind::suggestion);
        QTest::addRow("two-word suggestion followed by a space")
            << QStringLiteral("infront") << QStringLiteral("in front") << QStringLiteral("Stand ")
            << QStringLiteral("Stand in front of us") << of(Kind::suggestion);
        // The number of words read comes from the original, not from the suggestion: "infront" is
        // one word, so only "quite" is reported although "in front" is two.
        QTest::addRow("one-word original reads one word")
            << QStringLiteral("infront") << QStringLiteral("in front") << QStringLiteral("Stand ")
            << QStringLiteral("Stand quite a bit.") << other("quite");
        QTest::addRow("two-word original reads two words")
            << QStringLiteral("in frnt") << QStringLiteral("in front") << QStringLiteral("Stand ")
            << QStringLiteral("Stand quite a bit.") << other("quite a");
        // Punctuation is trimmed from the ends of the words read: the third word is "bit." in the
        // text and "bit" in the reading.
        QTest::addRow("three words, final full stop trimmed")
            << QStringLiteral("in frnt now") << QStringLiteral("in front now") << QStringLiteral("Stand ")
            << QStringLiteral("Stand quite a bit.") << other("quite a bit");
        // The quotation marks around the two words are trimmed, and the run of space, newline, tab
        // and space between them becomes one space, so line breaks do not reach the reported text.
        QTest::addRow("words joined by single spaces")
            << QStringLiteral("in frnt") << QStringLiteral("in front") << QStringLiteral("Stand ")
            << QStringLiteral("Stand \u00ABquite \n\t a\u00BB bit") << other("quite a");
        // The context stands here twice, first before "thier" and then before "their". Only taking
        // the last one gives suggestion; the first would give original.
        QTest::addRow("context found at its last occurrence")
            << QStringLiteral("thier") << QStringLiteral("their") << sat
            << QStringLiteral("We sat in thier car. We sat in their house") << of(Kind::suggestion);
        QTest::addRow("context gone: unknown") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                               << QStringLiteral("They stood in their house") << of(Kind::unknown);
        // An empty context means the suggestion stood at the start of the text, so reading begins
        // there. This needs care in a search for the last occurrence, because an empty string is
        // also found at the very end, where nothing follows.
        QTest::addRow("empty context reads from the start") << QStringLiteral("thier") << QStringLiteral("their")
                                                            << QString() << QStringLiteral("thier house")
                                                            << of(Kind::original);
        // With no word left after trimming the answer is unknown, rather than other with an empty
        // text.
        QTest::addRow("only punctuation: unknown") << QStringLiteral("thier") << QStringLiteral("their") << sat
                                                   << QStringLiteral("We sat in \u2014! ") << of(Kind::unknown);
        QTest::addRow("nothing after the context: unknown") << QStringLiteral("thier") << QStringLiteral("their")
                                                            << sat << QStringLiteral("We sat in ") << of(Kind::unknown);
        // The limit counts characters as well: 70 emoji are cut to 64, which is 128 code units.
        // The row also shows that emoji count as part of a word and are not trimmed like
        // punctuation.
        QTest::addRow("reading cut to 64 characters")
            << QStringLiteral("x") << QStringLiteral("y") << sat
            << (QStringLiteral("We sat in ") + QStringLiteral("\U0001F600").repeated(70))
            << SuggestionReading::other(QStringLiteral("\U0001F600").repeated(64));
        // Canonically equivalent spellings match, in the context and in the suggestion.
        QTest::addRow("decomposed context still found")
            << QStringLiteral("thier") << QStringLiteral("their") << QStringLiteral("Caf\u00E9 ")
            << QStringLiteral("Cafe\u0301 their") << of(Kind::suggestion);
        QTest::addRow("decomposed suggestion holds") << QStringLiteral("cafe") << QStringLiteral("caf\u00E9")
                                                     << QStringLiteral("A ") << QStringLiteral("A cafe\u0301 here")
                                                     << of(Kind::suggestion);
        // "cafe" matches the first four letters, but the accent that follows belongs to the "e",
        // so accepting the match would split a character. The word is reported instead, in the
        // decomposed spelling of the text.
        QTest::addRow("a match never ends inside a character")
            << QStringLiteral("x") << QStringLiteral("cafe") << QStringLiteral("A ")
            << QStringLiteral("A cafe\u0301 here") << other("cafe\u0301");
        // A context of one NUL is not an empty context. Treated as empty, it would read from the
        // start and report "plain" instead of unknown.
        QTest::addRow("NUL context absent from the text: unknown")
            << QStringLiteral("x") << QStringLiteral("y") << QString(QChar(0)) << QStringLiteral("plain text")
            << of(Kind::unknown);
        QTest::addRow("NUL context found") << QStringLiteral("x") << QStringLiteral("y") << QString(QChar(0))
                                           << (QStringLiteral("a") + QChar(0) + QStringLiteral("y b"))
                                           << of(Kind::suggestion);
        // The same rule holds for the context: "cafe" would end between the "e" and its accent, so
        // it does not count as found, even though "their" follows.
        QTest::addRow("a context never ends inside a character")
            << QStringLiteral("thier") << QStringLiteral("their") << QStringLiteral("cafe")
            << QStringLiteral("cafe\u0301 their") << of(Kind::unknown);
    }
    void reading() {
        QFETCH(QString, original);
        QFETCH(QString, suggestion);
        QFETCH(QString, textBefore);
        QFETCH(QString, text);
        QFETCH(SuggestionReading, expected);
        const TrackedSuggestion subject = tracked(original, suggestion, textBefore);
        // Both searches must meet the same expectation: reading, which works on the text as it
        // stands, and readingByComposing, which composes the text first. Casting the kind to int
        // gives QCOMPARE a value it can print on failure.
        for (const SuggestionReading &found : {subject.reading(text), subject.readingByComposing(text)}) {
            QCOMPARE(int(found.kind), int(expected.kind));
            QCOMPARE(found.text, expected.text);
        }
    }

    // The search of a text as it stands gives the answer of the search that composes the whole
    // text first, on texts in NFC and not, the benchmarks' hostile inputs and random mixes.
    void endingMatchesComposingSearch_data() {
        QTest::addColumn<QString>("textBefore");
        QTest::addColumn<QString>("text");
        // The tail holds both spellings, "their" first and "thier" later, so a search that loses
        // its place in the text can come out with a different answer.
        const QString tail = QStringLiteral("their house, then thier car.");
        QTest::addRow("NFC text") << QStringLiteral("We sat in ") << (QStringLiteral("We sat in ") + tail);
        QTest::addRow("decomposed text, composed context")
            << QStringLiteral("Caf\u00E9 ") << (QStringLiteral("Cafe\u0301 ") + tail);
        QTest::addRow("composed text, decomposed context")
            << QStringLiteral("Cafe\u0301 ") << (QStringLiteral("Caf\u00E9 ") + tail);
        // Canonical order puts U+0316 before U+0301, so the two spellings are equivalent although
        // their marks stand in opposite order. Matching code units one by one, or composing
        // without reordering, would miss the context.
        QTest::addRow("marks out of canonical order")
            << QStringLiteral("a\u0301\u0316 ") << (QStringLiteral("a\u0316\u0301 ") + tail);
        // The jamo U+1100 and U+1161 compose to the single syllable U+AC00, so two code units in
        // the text stand for one in the context.
        QTest::addRow("Hangul jamo against syllable")
            << QStringLiteral("\uAC00 ") << (QStringLiteral("\u1100\u1161 ") + tail);
        QTest::addRow("context cut inside an emoji sequence")
            << QStringLiteral("\U0001F468\u200D\U0001F469 ") << (QStringLiteral("\U0001F469 ") + tail);
        QTest::addRow("CRLF context") << QStringLiteral("end\r\n") << (QStringLiteral("end\r\n") + tail);
        // CR and LF together form one character, so this context ends inside it. The row does not
        // fix the answer; it asks only that both searches give the same one.
        QTest::addRow("context ending in CR before LF")
            << QStringLiteral("end\r") << (QStringLiteral("end\r\n") + tail);
        // An unpaired surrogate is not valid UTF-16, yet a QString can hold it. Both searches have
        // to get past it and agree.
        QTest::addRow("lone surrogates") << (QString(QChar(0xD800)) + QStringLiteral(" "))
                                         << (QString(QChar(0xD800)) + QStringLiteral(" ") + tail);
        // From here on the texts repeat a short pattern about 6000 code units long, so the context
        // or its beginning turns up again and again. Such input is hard on a search that starts
        // over at every candidate.
        QTest::addRow("hostile dots") << QStringLiteral("a.a.") << QStringLiteral("a.").repeated(3000);
        QTest::addRow("hostile letter run") << QStringLiteral("aaaa") << QStringLiteral("a").repeated(6000);
        QTest::addRow("hostile letter-digit run") << QStringLiteral("a1a1") << QStringLiteral("a1").repeated(3000);
        QTest::addRow("hostile digit dots") << QStringLiteral("1.1.") << QStringLiteral("1.").repeated(3000);
        QTest::addRow("hostile unmatched fences")
            << QStringLiteral("``` `") << QStringLiteral("``` `x\n").repeated(900);
        QTest::addRow("hostile combining run")
            << QStringLiteral("e\u0301e\u0301") << QStringLiteral("e\u0301").repeated(3000);

        // The pieces are picked to interact once joined: loose marks attach to the letter before
        // them, jamo form syllables, CR and LF merge. U+212B and A with U+030A both compose to
        // U+00C5, while U+0915 with U+093C stays two code points even in NFC.
        const QStringList fragments{
            QStringLiteral("their"), QStringLiteral("thier"), QStringLiteral(" "), QStringLiteral("We sat in "),
            QStringLiteral("caf\u00E9"), QStringLiteral("cafe\u0301"), QStringLiteral("\u0301"),
            QStringLiteral("\u0316"), QStringLiteral("\uAC00"), QStringLiteral("\u1100"), QStringLiteral("\u1161"),
            QStringLiteral("\U0001F600"), QStringLiteral("\u200D"), QStringLiteral("\U0001F1EB"),
            QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("."), QStringLiteral("\u212B"),
            QStringLiteral("A\u030A"), QStringLiteral("\u00C5"), QString(QChar(0xDC00)), QStringLiteral("\u0915\u093C")};
        // The seed is fixed, so a failing row such as "random 37" comes back with the same strings
        // on the next run. Changing the fragments, their order or the number of draws changes the
        // rows that follow.
        QRandomGenerator random(20261216);
        const auto mix = [&](int pieces) {
            QString text;
            for (int p = 0; p < pieces; ++p)
                text += fragments.at(int(random.bounded(qsizetype(fragments.size()))));
            return text;
        };
        for (int i = 0; i < 600; ++i) {
            const QString text = mix(1 + int(random.bounded(30)));
            // Contexts drawn from the text itself (so most are found) or mixed anew.
            QString before;
            if (random.bounded(3) != 0 && !text.isEmpty()) {
                // The end ranges from 0 to the full length, so both an empty context and the whole
                // text can occur. It counts code units and may therefore fall inside a surrogate
                // pair or between a letter and its mark, which are cases worth comparing.
                const qsizetype end = random.bounded(text.size() + 1);
                before = text.left(end);
            } else {
                before = mix(1 + int(random.bounded(4)));
            }
            QTest::addRow("random %d", i) << before << text;
        }
    }
    void endingMatchesComposingSearch() {
        QFETCH(QString, textBefore);
        QFETCH(QString, text);
        // The same reading gets a different outcome name depending on whether the suggestion was
        // applied, so both states are compared for a text.
        for (const bool applied : {false, true}) {
            const TrackedSuggestion subject =
                tracked(QStringLiteral("thier"), QStringLiteral("their"), textBefore,
                        applied ? std::optional(QStringLiteral("replaced")) : std::nullopt);
            QCOMPARE(subject.ending(text), subject.endingByComposing(text));
        }
    }

    // A context set by hand (not by track) is composed when it is read.
    void contextChangedAfterTrackingIsComposedAgain() {
        // The context is replaced after track has seen "old ". The first check needs the new
        // context to be composed at reading time; the second makes sure that nothing derived from
        // the old one is still used, since "old their" would otherwise read as the suggestion.
        TrackedSuggestion subject = tracked(QStringLiteral("thier"), QStringLiteral("their"), QStringLiteral("old "));
        subject.contextBefore = QStringLiteral("Caf\u00E9 ");
        QCOMPARE(int(subject.reading(QStringLiteral("Cafe\u0301 their")).kind), int(SuggestionReading::Kind::suggestion));
        QCOMPARE(int(subject.reading(QStringLiteral("old their")).kind), int(SuggestionReading::Kind::unknown));
    }

    // Reading and action together choose the outcome. The suggested text standing means
    // fixed_by_hand if it was only shown and kept if it was applied; the original gives
    // left_as_typed or reverted; other words give rewritten or changed. The final text is what was
    // read.
    void ending_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<std::optional<QString>>("final");
        // The return type is spelled out so that the lambda returns a finished QString. If string
        // concatenation is built with QStringBuilder, a deduced type would be an expression that
        // refers to temporaries already gone.
        const auto text = [](const char *word) -> QString { return QStringLiteral("We sat in ") + QString::fromUtf8(word); };
        QTest::addRow("shown, made by hand") << text("their house") << false << QStringLiteral("fixed_by_hand")
                                             << std::optional(QStringLiteral("their"));
        QTest::addRow("applied, kept") << text("their house") << true << QStringLiteral("kept")
                                       << std::optional(QStringLiteral("their"));
        QTest::addRow("shown, left as typed") << text("thier house") << false << QStringLiteral("left_as_typed")
                                              << std::optional(QStringLiteral("thier"));
        QTest::addRow("applied, reverted") << text("thier house") << true << QStringLiteral("reverted")
                                           << std::optional(QStringLiteral("thier"));
        QTest::addRow("shown, rewritten") << text("the house") << false << QStringLiteral("rewritten")
                                          << std::optional(QStringLiteral("the"));
        QTest::addRow("applied, changed") << text("the house") << true << QStringLiteral("changed")
                                          << std::optional(QStringLiteral("the"));
        // Without the context there is no telling what became of the suggestion, so even an
        // applied one ends as unknown, and the final text is absent rather than empty.
        QTest::addRow("context gone") << QStringLiteral("Gone.") << true << QStringLiteral("unknown")
                                      << std::optional<QString>();
    }
    void ending() {
        QFETCH(QString, text);
        QFETCH(bool, applied);
        QFETCH(QString, outcome);
        QFETCH(std::optional<QString>, final);
        const TrackedSuggestion suggestion =
            tracked(QStringLiteral("thier"), QStringLiteral("their"), QStringLiteral("We sat in "),
                    applied ? std::optional(QStringLiteral("replaced")) : std::nullopt);
        QCOMPARE(suggestion.ending(text), (SuggestionEnding{outcome, final}));
    }

    void outcomeFields() {
        SuggestionLedger ledger;
        // The details contain an "outcome" of their own to force a clash. The ledger's field must
        // win, while "category", which clashes with nothing, is passed through.
        const QMap<QString, QString> details{{QStringLiteral("outcome"), QStringLiteral("from details")},
                                             {QStringLiteral("category"), QStringLiteral("spelling")}};
        ledger.track(QStringLiteral("k"), QStringLiteral("mac_check"), QStringLiteral("thier"), QStringLiteral("their"),
                     QStringLiteral("We sat in "), std::nullopt, details, start);
        ledger.noteWordFinished(); // counts only applied suggestions
        const TrackedSuggestion suggestion = ledger.open().value(QStringLiteral("k"));

        // The age is 1500.9 ms and is reported as 1500, as whole milliseconds with the rest
        // dropped.
        const SuggestionOutcomeFields fields =
            suggestion.outcomeFields(QStringLiteral("unknown"), QStringLiteral("no_longer_suggested"), std::nullopt,
                                     start + 1500ms + 900us);
        // A suggestion without an action is logged as "none", so the key is present either way.
        // The numbers are stored as text because the map holds strings.
        const QMap<QString, QString> expectedMetadata{
            {QStringLiteral("category"), QStringLiteral("spelling")},
            {QStringLiteral("suggestionID"), suggestion.id},
            {QStringLiteral("source"), QStringLiteral("mac_check")},
            {QStringLiteral("outcome"), QStringLiteral("unknown")},
            {QStringLiteral("reason"), QStringLiteral("no_longer_suggested")},
            {QStringLiteral("action"), QStringLiteral("none")},
            {QStringLiteral("wordsSince"), QStringLiteral("0")},
            {QStringLiteral("ageMs"), QStringLiteral("1500")}};
        QCOMPARE(fields.metadata, expectedMetadata);
        // The words of the text go into content, apart from the codes and counts in metadata.
        // There is no "final" key here, since the final text was passed as nullopt.
        const QMap<QString, QString> expectedContent{{QStringLiteral("original"), QStringLiteral("thier")},
                                                     {QStringLiteral("suggestion"), QStringLiteral("their")},
                                                     {QStringLiteral("contextBefore"), QStringLiteral("We sat in ")}};
        QCOMPARE(fields.content, expectedContent);
    }

    void outcomeFieldsOfAnAppliedSuggestion() {
        SuggestionLedger ledger;
        ledger.track(QStringLiteral("k"), QStringLiteral("mac_check"), QStringLiteral("thier"), QStringLiteral("their"),
                     QString(), QStringLiteral("replaced"), {}, start);
        ledger.noteWordFinished();
        ledger.noteWordFinished();
        const TrackedSuggestion suggestion = *ledger.take(QStringLiteral("k"));
        // The clock went back: the age is negative, truncated toward zero.
        const SuggestionOutcomeFields fields = suggestion.outcomeFields(
            QStringLiteral("kept"), QStringLiteral("writer"), QStringLiteral("their"), start - 1500us);
        // Unlike in the test above, the suggestion is applied before the words are finished, so
        // both calls to noteWordFinished count and wordsSince is 2.
        QCOMPARE(fields.metadata.value(QStringLiteral("action")), QStringLiteral("replaced"));
        QCOMPARE(fields.metadata.value(QStringLiteral("wordsSince")), QStringLiteral("2"));
        // The difference is -1.5 ms. Truncating gives -1, where rounding down would give -2.
        QCOMPARE(fields.metadata.value(QStringLiteral("ageMs")), QStringLiteral("-1"));
        QCOMPARE(fields.content.value(QStringLiteral("final")), QStringLiteral("their"));
        // The four entries are original, suggestion, contextBefore and final, so an empty context
        // still keeps its key.
        QCOMPARE(fields.content.size(), 4);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file. It has to
// come after the class, as the generated code needs the full definition.
DZ_TEST_MAIN(TestSuggestionLedger)
#include "tst_suggestion_ledger.moc"
