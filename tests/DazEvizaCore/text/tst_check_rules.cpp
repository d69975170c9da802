// Check requests (building, transmitted form, language fields, correction identity) and the
// validation of every answer against its request.
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"
#include "DazEvizaCore/Models/CorrectionTextApplying.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "support/TestMain.h"

#include <QCryptographicHash>

#include <cmath>
#include <limits>

using namespace dz;

namespace {

// Builds check and rewrite requests from fixed texts, forges answers to them and compares what
// validation lets through. An answer starts out matching its request in id and snapshot hash, so a
// data row can spoil one property and show its effect. Two outcomes are kept apart: an answer may
// be refused whole, or be accepted with single corrections dropped and the corrected text rebuilt
// from those kept. Further slots check the rules beneath this: the transmitted form, language
// tags, range identity and overlap.
const QUuid requestUuid = QUuid::fromString(QStringLiteral("{6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f}"));

// Fills in what the rows do not vary. Mind the order: ignored rules come before the dictionary
// here, while makeCorrectionRequest takes the dictionary first. No snapshot hash is passed, so the
// request gets the SHA-256 of its text.
CorrectionRequest request(const QString &text, qint64 base = 0, QList<QString> ignored = {},
                          QList<QString> dictionary = {}) {
    return makeCorrectionRequest(requestUuid, text, std::nullopt, std::nullopt,
                                 QStringLiteral("en-US"), dictionary, ignored, base, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
}

// Gives a correction that passes the checks on source and confidence. Whether the original really
// stands at the range is up to the caller, since many rows need a mismatch.
Correction correction(const QString &id, qint64 location, qint64 length, const QString &original,
                      const QString &replacement, const QString &rule = QStringLiteral("R")) {
    Correction c;
    c.id = id;
    c.rangeUTF16 = {location, length};
    c.original = original;
    c.replacement = replacement;
    c.category = CorrectionCategory::spelling;
    c.severity = CorrectionSeverity::high;
    c.title = QStringLiteral("Spelling");
    c.explanation = QStringLiteral("Fix.");
    c.confidence = 0.9;
    c.ruleID = rule;
    c.source = CorrectionSource::ai;
    return c;
}

// Copies the id and hash of the request, without which the answer would be refused whole. The
// corrected text is deliberately wrong: a test that finds the right text in a validated result
// knows it was rebuilt from the kept corrections.
CorrectionResponse answer(const CorrectionRequest &to, QList<Correction> corrections) {
    CorrectionResponse response;
    response.requestId = to.requestId;
    response.model = QStringLiteral("m");
    response.snapshotHash = to.snapshotHash;
    response.corrections = std::move(corrections);
    response.correctedText = QStringLiteral("ignored: rebuilt locally");
    response.usage = TokenUsage{10, 5, 15};
    response.latencyMs = 120;
    return response;
}

// Keeps the order of the list, so comparing ids also checks the order of the corrections.
QStringList idsOf(const QList<Correction> &corrections) {
    QStringList ids;
    for (const Correction &c : corrections)
        ids << c.id;
    return ids;
}

// The first "Teh" is at 0, "cat" at 4, "sat" at 8, the second "teh" at 15 and "mat." at 19; the
// length is 23.
const QString sentence = QStringLiteral("Teh cat sat on teh mat.");

} // namespace

Q_DECLARE_METATYPE(CorrectionRequest)
Q_DECLARE_METATYPE(CorrectionResponse)
Q_DECLARE_METATYPE(QList<Correction>)
Q_DECLARE_METATYPE(WritingResponse)

class CheckRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestNormalisation() {
        // A null context and an empty one both become absent.
        const auto plain = makeCorrectionRequest(requestUuid, sentence, QString(), QStringLiteral(""),
                                                 QStringLiteral("en-US"), {}, {}, 0, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(plain.contextBefore, std::nullopt);
        QCOMPARE(plain.contextAfter, std::nullopt);
        QCOMPARE(plain.snapshotHash, sha256(sentence));
        // An absent context has no key at all in the JSON, not a key with a null value.
        const QJsonObject encoded = QJsonDocument::fromJson(*plain.encode()).object();
        QVERIFY(!encoded.contains(QStringLiteral("contextBefore")));
        QVERIFY(!encoded.contains(QStringLiteral("contextAfter")));

        // Here every optional argument is given. A single space counts as context, and a given
        // hash is stored as it is, without being compared with the text.
        const auto given = makeCorrectionRequest(requestUuid, sentence, QStringLiteral(" "),
                                                 QStringLiteral("after"), QStringLiteral("de-DE"),
                                                 {QStringLiteral("w")}, {QStringLiteral("r")}, 7,
                                                 QStringLiteral("not-the-hash"), QStringLiteral("fr"),
                                                 CorrectionDepth::thorough, WriterGender::female);
        QCOMPARE(given.contextBefore, QStringLiteral(" ")); // nothing is trimmed
        QCOMPARE(given.contextAfter, QStringLiteral("after"));
        QCOMPARE(given.snapshotHash, QStringLiteral("not-the-hash"));
        QCOMPARE(given.segmentBaseUTF16Offset, 7);
        QCOMPARE(given.dictionary, QList<QString>{QStringLiteral("w")});
        QCOMPARE(given.ignoredRuleIDs, QList<QString>{QStringLiteral("r")});
        QCOMPARE(given.explanationLanguage, QStringLiteral("fr"));
        QCOMPARE(given.depth, CorrectionDepth::thorough);
        QCOMPARE(given.writerGender, WriterGender::female);
    }

    // Transmission caps both lists at 500 entries and drops from the front, so the newest entries
    // survive. Rules that are empty or longer than 120 characters are removed before the cap is
    // applied.
    void transmittedLimitsRulesAndDictionary() {
        QList<QString> rules{QString()};
        for (int i = 0; i < 500; ++i)
            rules << QStringLiteral("rule-%1").arg(i);
        // Of these 504 entries the two empty ones and the one of 121 characters go. That leaves
        // rule-0 to rule-499 and the one of 120, which is 501, so rule-0 is dropped as well.
        rules << QString(120, u'k') << QString(121, u'x') << QString();
        QList<QString> dictionary;
        // One word over the cap: word0 is left out and word1 to word500 travel.
        for (int i = 0; i < 501; ++i)
            dictionary << QStringLiteral("word%1").arg(i);
        const auto full = request(sentence, 0, rules, dictionary);
        const auto sent = transmitted(full);

        QCOMPARE(sent.ignoredRuleIDs.size(), 500);
        QCOMPARE(sent.ignoredRuleIDs.first(), QStringLiteral("rule-1")); // earliest dropped
        QCOMPARE(sent.ignoredRuleIDs.last(), QString(120, u'k'));
        QCOMPARE(sent.dictionary, dictionary.mid(1));
        // Everything else travels unchanged, and the full request is left as it was.
        QCOMPARE(sent.text, full.text);
        QCOMPARE(sent.snapshotHash, full.snapshotHash);
        QCOMPARE(full.ignoredRuleIDs, rules);
    }

    void readerLanguage_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected"); // null: absent
        QTest::addRow("first language") << QStringList{QStringLiteral("de-CH"), QStringLiteral("en")} << QStringLiteral("de-CH");
        QTest::addRow("two characters") << QStringList{QStringLiteral("fr")} << QStringLiteral("fr");
        // Only the first language counts: although "en" would be acceptable, it is not used in
        // place of the unusable "x".
        QTest::addRow("single character") << QStringList{QStringLiteral("x"), QStringLiteral("en")} << QString();
        // Lengths from 2 to 35 are accepted, with both ends included.
        QTest::addRow("35 characters") << QStringList{QString(35, u'a')} << QString(35, u'a');
        QTest::addRow("36 characters") << QStringList{QString(36, u'a')} << QString();
        QTest::addRow("no languages") << QStringList{} << QString();
    }
    void readerLanguage() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        // The qualifier is needed: inside the class the plain name finds this slot and hides the
        // function under test.
        const auto language = dz::readerLanguage(preferred);
        QCOMPARE(language.has_value(), !expected.isNull());
        if (language)
            QCOMPARE(*language, expected);
    }

    void localeIdentifiers() {
        // Everything from the "@" on is cut off, and underscores become hyphens.
        QCOMPARE(localeIdentifier(u"en_US@rg=gbzzzz"), QStringLiteral("en-US"));
        QCOMPARE(localeIdentifier(u"zh_Hant_TW"), QStringLiteral("zh-Hant-TW"));
        // With nothing before the "@" the result is empty. QCOMPARE treats a null and an empty
        // string as equal, so the row does not tell which it is.
        QCOMPARE(localeIdentifier(u"@calendar=japanese"), QString());
        QCOMPARE(localeIdentifier(QLocale(QLocale::German, QLocale::Switzerland)), QStringLiteral("de-CH"));
    }

    void rangeIdentityAndRebasing() {
        Correction c = correction(QStringLiteral("service-id"), 5, 3, QStringLiteral("teh"),
                                  QStringLiteral("the"));
        // The identity is the first 24 hex digits of a SHA-256 over source, rule, location,
        // length, original and replacement, joined by colons. Changing the order, the separator or
        // the cut changes every id. The service's own id takes no part.
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayLiteral("ai:R:5:3:teh:the"), QCryptographicHash::Sha256)
                .toHex()
                .left(24));
        QCOMPARE(rangeIdentity(c), expected);
        QCOMPARE(identifiedByRange(c).id, expected);
        QCOMPARE(identifiedByRange(c).rangeUTF16, c.rangeUTF16);

        // 5 + 10 gives 15. The location is part of the identity, so a moved correction needs a new
        // id.
        const Correction moved = rebased(c, 10);
        QCOMPARE(moved.rangeUTF16.location, 15);
        QCOMPARE(moved.id, rangeIdentity(moved));
        const Correction back = rebased(moved, -10);
        QCOMPARE(back.rangeUTF16, c.rangeUTF16);
        QCOMPARE(back.id, expected); // the service's id is not restored

        // The source is hashed too, so a local and a service correction for the same range and
        // words get different ids.
        c.source = CorrectionSource::local;
        QVERIFY(rangeIdentity(c) != expected);
    }

    // Ranges include their start and exclude their end. An empty range overlaps another only when
    // it lies strictly between the other's ends.
    void overlapping_data() {
        QTest::addColumn<qint64>("aLocation");
        QTest::addColumn<qint64>("aLength");
        QTest::addColumn<qint64>("bLocation");
        QTest::addColumn<qint64>("bLength");
        QTest::addColumn<bool>("overlap");
        // 2 to 5 and 4 to 6 share unit 4.
        QTest::addRow("share one unit") << qint64(2) << qint64(3) << qint64(4) << qint64(2) << true;
        QTest::addRow("touching") << qint64(2) << qint64(3) << qint64(5) << qint64(2) << false;
        // Location 3 lies between 2 and 5, so an insertion there would split the other range. At 2
        // or at 5 it would only touch it, as the next two rows show.
        QTest::addRow("empty strictly inside") << qint64(2) << qint64(3) << qint64(3) << qint64(0) << true;
        QTest::addRow("empty at the start") << qint64(2) << qint64(3) << qint64(2) << qint64(0) << false;
        QTest::addRow("empty at the end") << qint64(2) << qint64(3) << qint64(5) << qint64(0) << false;
        QTest::addRow("two empty ranges") << qint64(4) << qint64(0) << qint64(4) << qint64(0) << false;
        // The first range starts at the largest qint64, exactly where the second ends, so they
        // only touch. Adding 5 to that start would overflow, so the check has to manage without
        // that sum.
        QTest::addRow("huge ranges do not overflow") << std::numeric_limits<qint64>::max() << qint64(5)
                                                     << qint64(0) << std::numeric_limits<qint64>::max() << false;
    }
    void overlapping() {
        QFETCH(qint64, aLocation);
        QFETCH(qint64, aLength);
        QFETCH(qint64, bLocation);
        QFETCH(qint64, bLength);
        QFETCH(bool, overlap);
        const CorrectionRange a{aLocation, aLength};
        const CorrectionRange b{bLocation, bLength};
        QCOMPARE(overlaps(a, b), overlap);
        // Overlap must not depend on which range comes first.
        QCOMPARE(overlaps(b, a), overlap);
    }

    void reboundTakesTheRequestsIdentity() {
        const auto first = request(sentence);
        auto other = request(QStringLiteral("other"));
        // The helper gives every request the same id, so a fresh one is needed to show that the id
        // is taken over.
        other.requestId = QUuid::createUuid();
        // No corrections are included, because ranges into the first text would mean nothing in
        // the other one.
        const auto response = answer(first, {});
        const auto moved = rebound(response, other);
        QCOMPARE(moved.requestId, other.requestId);
        QCOMPARE(moved.snapshotHash, other.snapshotHash);
        QCOMPARE(moved.correctedText, response.correctedText);
        // The answer as first built would fail here on both id and hash; after the rebinding it
        // matches the other request.
        QVERIFY(validated(moved, other));
    }

    // Rows for the checks that decide about the answer as a whole. Each one copies the good answer
    // and changes only what its name says, so a refusal has a single cause.
    void wholeAnswerRejected_data() {
        QTest::addColumn<CorrectionRequest>("req");
        QTest::addColumn<CorrectionResponse>("response");
        QTest::addColumn<bool>("accepted");
        const auto req = request(sentence);
        const auto ok = answer(req, {correction(QStringLiteral("a"), 0, 3, QStringLiteral("Teh"), QStringLiteral("The"))});
        QTest::addRow("matching answer") << req << ok << true;
        auto wrongId = ok;
        wrongId.requestId = QUuid::createUuid();
        QTest::addRow("another request id") << req << wrongId << false;
        // The hash is compared exactly as a string, so the same digest in capitals does not match.
        auto upperHash = ok;
        upperHash.snapshotHash = ok.snapshotHash.toUpper();
        QTest::addRow("snapshot hash in another letter case") << req << upperHash << false;
        auto otherHash = ok;
        otherHash.snapshotHash = sha256(u"other text");
        QTest::addRow("snapshot hash of another text") << req << otherHash << false;
        auto negativeLatency = ok;
        negativeLatency.latencyMs = -1;
        QTest::addRow("negative latency") << req << negativeLatency << false;
        // The lower bound for latency is zero itself, and default token usage is accepted.
        auto zeroLatency = ok;
        zeroLatency.latencyMs = 0;
        zeroLatency.usage = TokenUsage{};
        QTest::addRow("zero latency and no token counts") << req << zeroLatency << true;
        auto negativeInput = ok;
        negativeInput.usage.inputTokens = -1;
        QTest::addRow("negative input tokens") << req << negativeInput << false;
        auto negativeOutput = ok;
        negativeOutput.usage.outputTokens = -1;
        QTest::addRow("negative output tokens") << req << negativeOutput << false;
        auto negativeTotal = ok;
        negativeTotal.usage.totalTokens = -1;
        QTest::addRow("negative total tokens") << req << negativeTotal << false;
        // Each count is only checked for being negative: 1 + 1 against a total of 99 is accepted.
        auto mismatchedTotals = ok;
        mismatchedTotals.usage = TokenUsage{1, 1, 99};
        QTest::addRow("token counts need not add up") << req << mismatchedTotals << true;

        // 101 corrections are refused although 100 of them are fine; 100 are examined.
        const auto longRequest = request(QString(QStringLiteral("ab ")).repeated(101));
        // The text repeats three units, so correction i sits at 3 * i; the last, at 300, still
        // ends inside the 303 units. Each would pass alone, so only their number can refuse the
        // answer.
        QList<Correction> many;
        for (int i = 0; i < 101; ++i)
            many << correction(QString::number(i), 3 * i, 2, QStringLiteral("ab"), QStringLiteral("AB"));
        QTest::addRow("101 corrections") << longRequest << answer(longRequest, many) << false;
        many.removeLast();
        QTest::addRow("100 corrections") << longRequest << answer(longRequest, many) << true;
    }
    void wholeAnswerRejected() {
        QFETCH(CorrectionRequest, req);
        QFETCH(CorrectionResponse, response);
        QFETCH(bool, accepted);
        const auto result = validated(response, req);
        QCOMPARE(result.has_value(), accepted);
        // An accepted answer could still have lost corrections. In these rows none may be dropped,
        // which for the longest one means that all 100 were kept.
        if (result)
            QCOMPARE(result->corrections.size(), response.corrections.size());
    }

    // Rows for the checks on single corrections. The answer as a whole is always acceptable here;
    // a bad correction is dropped without harm to the others, and the corrected text shows only
    // the kept ones.
    void corrections_data() {
        QTest::addColumn<CorrectionRequest>("req");
        QTest::addColumn<QList<Correction>>("corrections");
        QTest::addColumn<QStringList>("keptIds");
        QTest::addColumn<QString>("correctedText");

        const auto plain = request(sentence);
        auto teh = [](const QString &id) {
            return correction(id, 0, 3, QStringLiteral("Teh"), QStringLiteral("The"));
        };
        auto teh2 = [](const QString &id) {
            return correction(id, 15, 3, QStringLiteral("teh"), QStringLiteral("the"));
        };
        // The later correction is sent first. The kept list stays in the order of the answer,
        // while the text is put together by location.
        QTest::addRow("two good corrections") << plain << QList<Correction>{teh2(QStringLiteral("b")), teh(QStringLiteral("a"))}
            << QStringList{QStringLiteral("b"), QStringLiteral("a")} << QStringLiteral("The cat sat on the mat.");
        QTest::addRow("no corrections") << plain << QList<Correction>{} << QStringList{} << sentence;

        auto local = teh(QStringLiteral("a"));
        local.source = CorrectionSource::local;
        QTest::addRow("local source") << plain << QList<Correction>{local} << QStringList{} << sentence;
        QTest::addRow("empty id") << plain << QList<Correction>{teh(QString())} << QStringList{} << sentence;
        // An insertion with an empty original is refused here, although replacingAll itself can
        // apply one.
        QTest::addRow("empty original") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 0, 0, QString(), QStringLiteral("x"))}
            << QStringList{} << sentence;
        QTest::addRow("replacement equals original") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 0, 3, QStringLiteral("Teh"), QStringLiteral("Teh"))}
            << QStringList{} << sentence;
        // The bounds 0 and 1 are both allowed and the nearest values outside are not. NaN fails
        // both comparisons, so it counts as outside as well.
        for (double confidence : {0.0, 1.0, 1.0000001, -0.0000001, std::nan("")}) {
            auto c = teh(QStringLiteral("a"));
            c.confidence = confidence;
            const bool kept = confidence >= 0.0 && confidence <= 1.0;
            QTest::addRow("confidence %g", confidence) << plain << QList<Correction>{c}
                << (kept ? QStringList{QStringLiteral("a")} : QStringList{})
                << (kept ? QStringLiteral("The cat sat on teh mat.") : sentence);
        }
        // The text at 1 to 4 is "eh ", not "Teh". The original is not searched for elsewhere,
        // though it stands one unit earlier.
        QTest::addRow("original not at its range") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 1, 3, QStringLiteral("Teh"), QStringLiteral("The"))}
            << QStringList{} << sentence;
        // 20 + 5 is 25, beyond the 23 units of the sentence.
        QTest::addRow("range past the segment") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 20, 5, QStringLiteral("mat."), QStringLiteral("rug."))}
            << QStringList{} << sentence;
        // The original is not empty and a space does stand at 3, but the range covers nothing, so
        // the two cannot agree.
        QTest::addRow("pure insertion") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 3, 0, QStringLiteral(" "), QStringLiteral("  "))}
            << QStringList{} << sentence;
        // Counted backwards from 3 the range would cover "Teh" at 0 to 3, so a check that swapped
        // the ends would accept it.
        QTest::addRow("negative length") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 3, -3, QStringLiteral("Teh"), QStringLiteral("The"))}
            << QStringList{} << sentence;

        // The second correction is good in itself, with a range of its own; the repeated id alone
        // rules it out.
        QTest::addRow("same id twice: first wins") << plain
            << QList<Correction>{teh(QStringLiteral("a")), correction(QStringLiteral("a"), 15, 3, QStringLiteral("teh"), QStringLiteral("the"))}
            << QStringList{QStringLiteral("a")} << QStringLiteral("The cat sat on teh mat.");
        // Ids are compared by canonical equivalence, so the composed and the decomposed letter are
        // the same id. Originals are compared more strictly, by units.
        QTest::addRow("ids equal as text: first wins") << plain
            << QList<Correction>{teh(QStringLiteral(u"\u00e9")), teh2(QStringLiteral(u"e\u0301"))}
            << QStringList{QStringLiteral(u"\u00e9")} << QStringLiteral("The cat sat on teh mat.");
        // "cat" covers 4 to 7 and "t sat" 6 to 11, so both claim unit 6. The earlier one in the
        // answer wins.
        QTest::addRow("ranges share one unit: first wins") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 4, 3, QStringLiteral("cat"), QStringLiteral("cot")),
                                 correction(QStringLiteral("b"), 6, 5, QStringLiteral("t sat"), QStringLiteral("t set"))}
            << QStringList{QStringLiteral("a")} << QStringLiteral("Teh cot sat on teh mat.");
        // One range ends at 7 and the next begins there, so both can be applied.
        QTest::addRow("adjacent ranges both kept") << plain
            << QList<Correction>{correction(QStringLiteral("a"), 4, 3, QStringLiteral("cat"), QStringLiteral("dog")),
                                 correction(QStringLiteral("b"), 7, 4, QStringLiteral(" sat"), QStringLiteral(" sits"))}
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringLiteral("Teh dog sits on teh mat.");

        const auto ignoring = request(sentence, 0, {QStringLiteral("IGNORED")});
        // The ignored correction is left out of the result, but only after it has claimed 0 to 3.
        // The second covers 0 to 7 and is refused for the overlap. Filtering ignored rules before
        // the overlap check would let it through.
        QTest::addRow("ignored rule still keeps out what overlaps it") << ignoring
            << QList<Correction>{correction(QStringLiteral("a"), 0, 3, QStringLiteral("Teh"), QStringLiteral("The"), QStringLiteral("IGNORED")),
                                 correction(QStringLiteral("b"), 0, 7, QStringLiteral("Teh cat"), QStringLiteral("The cat"))}
            << QStringList{} << sentence;

        // Segment "teh mat." starts at 15 in the field; ranges stay absolute in the result.
        const auto segment = request(QStringLiteral("teh mat."), 15);
        // 14 less the base of 15 is -1, which lies before the segment's text.
        QTest::addRow("location before the segment base") << segment
            << QList<Correction>{correction(QStringLiteral("a"), 14, 3, QStringLiteral("teh"), QStringLiteral("the"))}
            << QStringList{} << QStringLiteral("teh mat.");
        // 15 less 15 is 0, where the segment has "teh". The kept correction still says 15, because
        // only the check and the rebuilt text use the relative location.
        QTest::addRow("location at the segment base") << segment
            << QList<Correction>{correction(QStringLiteral("a"), 15, 3, QStringLiteral("teh"), QStringLiteral("the"))}
            << QStringList{QStringLiteral("a")} << QStringLiteral("the mat.");

        const auto accented = request(QStringLiteral(u"caf\u00e9 ok"));
        // The text has the composed letter at 3. The decomposed original reads the same but
        // differs in units, and that is enough to refuse it.
        QTest::addRow("original differs only by normalisation") << accented
            << QList<Correction>{correction(QStringLiteral("a"), 3, 1, QStringLiteral(u"e\u0301"), QStringLiteral("e"))}
            << QStringList{} << QStringLiteral(u"caf\u00e9 ok");
        // The emoji takes units 3 and 4, the flag 6 to 9, the letter with its accent 11 and 12,
        // "a" 14, and CR and LF 15 and 16. In the cutting rows the original matches its units, so
        // the refusal comes from the boundaries.
        const auto emoji = request(QStringLiteral(u"hi \U0001F600 \U0001F1EB\U0001F1F7 e\u0301 a\r\nb"));
        QTest::addRow("range cuts an emoji") << emoji
            << QList<Correction>{correction(QStringLiteral("a"), 3, 1, QStringLiteral(u"\xD83D"), QStringLiteral("x"))}
            << QStringList{} << emoji.text;
        // A flag is a pair of regional indicators of two units each. Ending at 8 splits no
        // surrogate pair but does split the visible character, so a check for surrogates alone
        // would miss it.
        QTest::addRow("range cuts a flag") << emoji
            << QList<Correction>{correction(QStringLiteral("a"), 6, 2, QStringLiteral(u"\U0001F1EB"), QStringLiteral("x"))}
            << QStringList{} << emoji.text;
        QTest::addRow("range cuts e and its accent") << emoji
            << QList<Correction>{correction(QStringLiteral("a"), 11, 1, QStringLiteral("e"), QStringLiteral("f"))}
            << QStringList{} << emoji.text;
        // The range ends at 16, between CR and LF. The replacement keeps the CR, so the text would
        // stay well formed, yet the correction is refused.
        QTest::addRow("range cuts a CRLF") << emoji
            << QList<Correction>{correction(QStringLiteral("a"), 14, 2, QStringLiteral("a\r"), QStringLiteral("A\r"))}
            << QStringList{} << emoji.text;
        QTest::addRow("whole emoji replaced") << emoji
            << QList<Correction>{correction(QStringLiteral("a"), 3, 2, QStringLiteral(u"\U0001F600"), QStringLiteral(":)"))}
            << QStringList{QStringLiteral("a")} << QStringLiteral(u"hi :) \U0001F1EB\U0001F1F7 e\u0301 a\r\nb");

        // 501 words with the name in front: transmission drops the first, so this is the one word
        // the service never sees.
        QList<QString> dictionary;
        for (int i = 0; i < 500; ++i)
            dictionary << QStringLiteral("filler%1").arg(i);
        dictionary.prepend(QStringLiteral(u"M\u00fcller"));
        const auto protectedWord = request(QStringLiteral("Ask muller and Mullerite."), 0, {}, dictionary);
        // For the word that was not sent, validation itself guards the text. "muller" counts as
        // the dictionary word despite its case and missing umlaut. "Mullerite" only begins with it
        // and may be corrected.
        QTest::addRow("omitted dictionary word is protected") << protectedWord
            << QList<Correction>{correction(QStringLiteral("a"), 4, 6, QStringLiteral("muller"), QStringLiteral("Miller")),
                                 correction(QStringLiteral("b"), 15, 9, QStringLiteral("Mullerite"), QStringLiteral("Mullerites"))}
            << QStringList{QStringLiteral("b")} << QStringLiteral("Ask muller and Mullerites.");
        // With a single word nothing is omitted. The service was told of the word, so its
        // correction stands although the same word is protected in the row above.
        const auto sentWord = request(QStringLiteral("Ask muller."), 0, {}, {QStringLiteral(u"M\u00fcller")});
        QTest::addRow("transmitted dictionary word is left to the service") << sentWord
            << QList<Correction>{correction(QStringLiteral("a"), 4, 6, QStringLiteral("muller"), QStringLiteral("Miller"))}
            << QStringList{QStringLiteral("a")} << QStringLiteral("Ask Miller.");

        // Three lines, ended by CRLF and by U+2028. The bullet is at 10, "teh" at 12, "item" at 16
        // and "plain" at 21.
        const auto list = request(QStringLiteral("1. first\r\n- teh item\u2028plain"));
        // Changing only the style of a marker already counts as changing the list.
        QTest::addRow("numbered marker restyled") << list
            << QList<Correction>{correction(QStringLiteral("a"), 0, 2, QStringLiteral("1."), QStringLiteral("1)"))}
            << QStringList{} << list.text;
        // The counterpart to the refusals around it: text after the marker may change as long as
        // the marker itself stays.
        QTest::addRow("word after a bullet on a CRLF line") << list
            << QList<Correction>{correction(QStringLiteral("a"), 12, 3, QStringLiteral("teh"), QStringLiteral("the"))}
            << QStringList{QStringLiteral("a")} << QStringLiteral("1. first\r\n- the item\u2028plain");
        QTest::addRow("bullet removed") << list
            << QList<Correction>{correction(QStringLiteral("a"), 10, 5, QStringLiteral("- teh"), QStringLiteral("teh"))}
            << QStringList{} << list.text;
        // U+2028 must count as a line end. Otherwise "plain" would be in the middle of the
        // bullet's line and the new marker would go unnoticed.
        QTest::addRow("line after U+2028 gains a marker") << list
            << QList<Correction>{correction(QStringLiteral("a"), 21, 5, QStringLiteral("plain"), QStringLiteral("* plain"))}
            << QStringList{} << list.text;
        // A new line break would turn one list line into two, so it is refused even though no
        // marker is touched.
        QTest::addRow("replacement holds a line break") << list
            << QList<Correction>{correction(QStringLiteral("a"), 16, 4, QStringLiteral("item"), QStringLiteral("it\nem"))}
            << QStringList{} << list.text;
    }
    void corrections() {
        QFETCH(CorrectionRequest, req);
        QFETCH(QList<Correction>, corrections);
        QFETCH(QStringList, keptIds);
        QFETCH(QString, correctedText);
        const auto response = answer(req, corrections);
        const auto result = validated(response, req);
        // Even when every correction is dropped, the answer itself must come through.
        QVERIFY(result);
        QCOMPARE(idsOf(result->corrections), keptIds);
        // A protection built once by the caller gives the same answer as one built per call.
        const PersonalDictionaryProtection protection(req.dictionary);
        // The protection is built from the full dictionary, not the transmitted one; it has to
        // know the omitted words.
        QVERIFY(validated(response, req, protection) == result);
        QCOMPARE(result->correctedText, correctedText);
        // Kept corrections are returned exactly as sent; the bookkeeping is unchanged.
        for (const Correction &kept : result->corrections)
            QVERIFY(corrections.contains(kept));
        QCOMPARE(result->usage, response.usage);
        QCOMPARE(result->model, response.model);
        QCOMPARE(result->latencyMs, response.latencyMs);
    }

    void validatedRangesNeverReachTheListPolicyOutsideTheText() {
        // The list policy counts a range outside the text as safe; validation must have
        // refused such a range before, whatever the list around it.
        const auto req = request(QStringLiteral("- a"));
        // "- a" has 3 units and the range runs from 2 to 7. The original does stand at 2, so the
        // length is what gives the correction away.
        const auto result = validated(answer(req, {correction(QStringLiteral("x"), 2, 5, QStringLiteral("a"),
                                                              QStringLiteral("1. a"))}), req);
        QVERIFY(result);
        QVERIFY(result->corrections.isEmpty());
    }

    void rewriteRequestHashesItsText() {
        // No hash is passed: a rewrite request always gets the one of its text, unlike a check
        // request, which accepts a given one.
        const auto rewrite = makeWritingRequest(requestUuid, sentence, QStringLiteral("en-US"),
                                                WritingAction::translate, WritingLanguage::german,
                                                std::nullopt, WriterGender::male);
        QCOMPARE(rewrite.snapshotHash, sha256(sentence));
        QCOMPARE(rewrite.text, sentence);
        QCOMPARE(rewrite.action, WritingAction::translate);
        QCOMPARE(rewrite.targetLanguage, WritingLanguage::german);
        QCOMPARE(rewrite.writerGender, WriterGender::male);
    }

    // The good answer is tied to the request by the shared id and by the hash of the same
    // sentence. The rows that follow each spoil one property of a copy.
    void rewriteValidation_data() {
        QTest::addColumn<WritingResponse>("response");
        QTest::addColumn<bool>("accepted");
        WritingResponse ok;
        ok.requestId = requestUuid;
        ok.model = QStringLiteral("m");
        ok.snapshotHash = sha256(sentence);
        // The white space at both ends is there on purpose: the slot compares the whole answer, so
        // any trimming would fail this row.
        ok.text = QStringLiteral("  The cat sat on the mat.\n");
        ok.latencyMs = 0;
        QTest::addRow("answer kept with its surrounding white space") << ok << true;
        auto wrongId = ok;
        wrongId.requestId = QUuid::createUuid();
        QTest::addRow("another request id") << wrongId << false;
        auto upperHash = ok;
        upperHash.snapshotHash = ok.snapshotHash.toUpper();
        QTest::addRow("hash in another letter case") << upperHash << false;
        auto blank = ok;
        // U+2028 counts as white space too, so this answer has no content and is refused.
        blank.text = QStringLiteral(" \n\t\u2028 ");
        QTest::addRow("only white space and newlines") << blank << false;
        // 8000 units is the longest text accepted; the next row has a single unit more.
        auto longest = ok;
        longest.text = QString(8000, u'a');
        QTest::addRow("8000 units") << longest << true;
        auto tooLong = ok;
        tooLong.text = QString(8001, u'a');
        QTest::addRow("8001 units") << tooLong << false;
        auto negativeLatency = ok;
        negativeLatency.latencyMs = -5;
        QTest::addRow("negative latency") << negativeLatency << false;
        auto negativeTokens = ok;
        negativeTokens.usage.totalTokens = -1;
        QTest::addRow("negative token count") << negativeTokens << false;
    }
    void rewriteValidation() {
        QFETCH(WritingResponse, response);
        QFETCH(bool, accepted);
        // Every row is checked against an improve request without a target language. Only its id
        // and the hash of its text have to match the answer.
        const auto rewrite = makeWritingRequest(requestUuid, sentence, QStringLiteral("en-US"),
                                                WritingAction::improve, std::nullopt, std::nullopt,
                                                std::nullopt);
        const auto result = validated(response, rewrite);
        QCOMPARE(result.has_value(), accepted);
        if (result)
            QCOMPARE(*result, response);
    }

    void applyingCorrectionRecords() {
        // The records are listed from back to front, to show that the overload for corrections
        // orders them by location just as the one for plain edits does.
        const QList<Correction> corrections{
            correction(QStringLiteral("b"), 15, 3, QStringLiteral("teh"), QStringLiteral("the")),
            correction(QStringLiteral("a"), 0, 3, QStringLiteral("Teh"), QStringLiteral("The"))};
        QCOMPARE(CorrectionTextApplying::replacingAll(sentence, corrections),
                 QStringLiteral("The cat sat on the mat."));
        // Without corrections the text comes back unchanged, which is a success and not a refusal.
        QCOMPARE(CorrectionTextApplying::replacingAll(sentence, QList<Correction>{}), sentence);
    }
};

DZ_TEST_MAIN(CheckRulesTest)
#include "tst_check_rules.moc"
