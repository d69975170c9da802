// Check messages and their enumerations: lenient and strict wire values, the key rules of
// requests and responses (required, optional, null, unknown keys), equality and hashing, and
// the service error codes with their messages.
#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/CorrectionResponse.h"
#include "DazEvizaCore/Generated/ServiceErrorCode.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The wire value an enumeration decodes to, or "failed: <message>".
template <typename E>
QString decodedRaw(const QByteArray &json) {
    // Success and failure both become text, so one table column can expect either.
    const auto value = dz::json::decodeBytes<E>(json);
    return value ? QString(dz::rawValue(*value)) : u"failed: "_s + value.error().message();
}

// Table cells can only name a type as text, while the template needs it at compile time; this
// chain links the two. A new enumeration needs a line here before rows can use it.
QString decodedRaw(const QString &type, const QByteArray &json) {
    if (type == u"category") return decodedRaw<dz::CorrectionCategory>(json);
    if (type == u"severity") return decodedRaw<dz::CorrectionSeverity>(json);
    if (type == u"source") return decodedRaw<dz::CorrectionSource>(json);
    if (type == u"depth") return decodedRaw<dz::CorrectionDepth>(json);
    if (type == u"gender") return decodedRaw<dz::WriterGender>(json);
    if (type == u"service") return decodedRaw<dz::ServiceErrorCode>(json);
    if (type == u"client") return decodedRaw<dz::ClientErrorCode>(json);
    // Aborts the run, so a misspelt type name in a row cannot be taken for a decoding failure.
    qFatal("unknown enumeration in the table");
}

// Lists the wire values in the order allCases gives. A case that does not read back gets a suffix,
// so the comparison with the plain list fails and the output names the culprit.
template <typename E>
QStringList rawValues() {
    QStringList values;
    for (const auto value : dz::allCases<E>()) {
        values.append(QString(dz::rawValue(value)));
        // Every case reads back from its own wire value.
        if (dz::fromRawValue<E>(values.last()) != value) {
            values.last() += u" (does not read back)"_s;
        }
    }
    return values;
}

// The decoding tests edit this text by exact match, so its spacing, key order and values are
// relied on by the rows below. The two corrections differ on purpose: ruleID R1, severity low or
// location 4 address the second, while spelling and high address the first.
const QByteArray responseJson =
    R"({"requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","model":"m-1","snapshotHash":"abc",)"
    R"("corrections":[)"
    R"({"id":"c0","rangeUTF16":{"location":0,"length":3},"original":"teh","replacement":"the",)"
    R"("category":"spelling","severity":"high","title":"Spelling","explanation":"","confidence":0.75,)"
    R"("ruleID":"R0","source":"ai"},)"
    R"({"id":"c1","rangeUTF16":{"location":4,"length":4},"original":"cat ","replacement":"cat",)"
    R"("category":"word_choice","severity":"low","title":"T","explanation":"E","confidence":0.5,)"
    R"("ruleID":"R1","source":"ai"}],)"
    R"("correctedText":"the cat","usage":{"inputTokens":10,"outputTokens":2,"totalTokens":12},"latencyMs":42})";

// Works on its own copy and changes the first match only. A fragment that is not found aborts the
// run; otherwise a row whose text no longer fits would quietly test the unchanged fixture.
QByteArray replacedOnce(QByteArray json, const QByteArray &from, const QByteArray &to) {
    const auto at = json.indexOf(from);
    if (at < 0) {
        qFatal("fixture text not found");
    }
    return json.replace(at, from.size(), to);
}

// Sets only the fields without a usable default. The lists stay empty, the offset stays 0 and the
// optionals stay absent, which the encoding and equality tests build on.
dz::CorrectionRequest minimalRequest() {
    return dz::CorrectionRequest{.requestId = QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"_s),
                                 .text = u"teh cat"_s,
                                 .locale = u"en-US"_s,
                                 .snapshotHash = u"abc"_s};
}

} // namespace

// The tests pin the JSON contract from both directions. Tables feed edited JSON into the decoders
// and compare either the value or the exact error text, whose path names the failing key and the
// list index counted from 0. Other slots encode messages and compare the bytes, so key order and
// letter case count as well. The last slot checks that equality and hashing agree, which
// containers keyed by these types depend on.
class CheckMessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void enumerationsMatchWireValuesExactly_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::addRow("word_choice") << u"category"_s << "\"word_choice\""_ba << u"word_choice"_s;
        // Category is lenient: a text that is not exactly a wire value reads as clarity, be it the
        // C++ case name, a capital letter or a trailing space.
        QTest::addRow("case name instead of wire value") << u"category"_s << "\"wordChoice\""_ba << u"clarity"_s;
        QTest::addRow("capitalised category") << u"category"_s << "\"Spelling\""_ba << u"clarity"_s;
        QTest::addRow("category with a space") << u"category"_s << "\"spelling \""_ba << u"clarity"_s;
        // The fallback covers unknown texts only; a value of another JSON type is still an error.
        QTest::addRow("category as a number") << u"category"_s << "3"_ba
                                              << u"failed: expected string, found integer"_s;
        // Null is treated like an absent key, so the message is the same as for one.
        QTest::addRow("category null") << u"category"_s << "null"_ba << u"failed: missing"_s;
        // Each lenient type has its own fallback: medium for severity, ai for source, live for
        // depth.
        QTest::addRow("severity outside the table") << u"severity"_s << "\"critical\""_ba << u"medium"_s;
        QTest::addRow("severity high") << u"severity"_s << "\"high\""_ba << u"high"_s;
        QTest::addRow("source in capitals AI") << u"source"_s << "\"AI\""_ba << u"ai"_s;
        // This row proves that letter case counts: a match ignoring case would give local, while
        // the fallback gives ai.
        QTest::addRow("source in capitals LOCAL") << u"source"_s << "\"LOCAL\""_ba << u"ai"_s;
        QTest::addRow("source local") << u"source"_s << "\"local\""_ba << u"local"_s;
        QTest::addRow("source as a boolean") << u"source"_s << "true"_ba << u"failed: expected string, found boolean"_s;
        QTest::addRow("depth outside the table") << u"depth"_s << "\"deep\""_ba << u"live"_s;
        QTest::addRow("depth thorough") << u"depth"_s << "\"thorough\""_ba << u"thorough"_s;
        QTest::addRow("gender male") << u"gender"_s << "\"male\""_ba << u"male"_s;
        // Gender and both error code types are strict: there is no fallback, and a text outside
        // the table fails.
        QTest::addRow("gender capitalised is strict") << u"gender"_s << "\"Female\""_ba << u"failed: unknown value"_s;
        QTest::addRow("gender outside the table") << u"gender"_s << "\"other\""_ba << u"failed: unknown value"_s;
        QTest::addRow("gateway_rate_limited") << u"service"_s << "\"gateway_rate_limited\""_ba
                                              << u"gateway_rate_limited"_s;
        QTest::addRow("service code in other letter case") << u"service"_s << "\"Gateway_Timeout\""_ba
                                                           << u"failed: unknown value"_s;
        QTest::addRow("socket-only code queue_full") << u"service"_s << "\"queue_full\""_ba
                                                     << u"failed: unknown value"_s;
        QTest::addRow("update_required") << u"client"_s << "\"update_required\""_ba << u"update_required"_s;
        QTest::addRow("client code unknown") << u"client"_s << "\"too_old\""_ba << u"failed: unknown value"_s;
    }
    void enumerationsMatchWireValuesExactly() {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(decodedRaw(type, json), expected);
    }

    void enumerationsListTheirCasesInOrder() {
        // The order of the cases is compared too, so moving or inserting one fails here.
        QCOMPARE(rawValues<dz::CorrectionCategory>(),
                 QStringList({u"spelling"_s, u"grammar"_s, u"punctuation"_s, u"clarity"_s, u"conciseness"_s,
                              u"word_choice"_s}));
        QCOMPARE(rawValues<dz::CorrectionSeverity>(), QStringList({u"low"_s, u"medium"_s, u"high"_s}));
        QCOMPARE(rawValues<dz::CorrectionSource>(), QStringList({u"local"_s, u"ai"_s}));
        QCOMPARE(rawValues<dz::CorrectionDepth>(), QStringList({u"live"_s, u"thorough"_s}));
        QCOMPARE(rawValues<dz::WriterGender>(), QStringList({u"female"_s, u"male"_s}));
        QCOMPARE(rawValues<dz::ServiceErrorCode>(),
                 QStringList({u"model_not_found"_s, u"model_unavailable"_s, u"model_incompatible"_s,
                              u"structured_output_failed"_s, u"gateway_rate_limited"_s, u"gateway_timeout"_s,
                              u"gateway_error"_s, u"service_unreachable"_s}));
        QCOMPARE(rawValues<dz::ClientErrorCode>(), QStringList({u"update_required"_s}));
        // Enumerations key Qt's and the standard containers alike.
        const QSet<dz::CorrectionCategory> categories{dz::CorrectionCategory::spelling, dz::CorrectionCategory::spelling,
                                                      dz::CorrectionCategory::wordChoice};
        // Spelling is given twice, so three entries leave two.
        QCOMPARE(categories.size(), 2);
        // fromRawValue itself has no fallback: only the JSON reading of a lenient one does.
        QVERIFY(!dz::fromRawValue<dz::CorrectionCategory>(u"wordChoice"_s).has_value());
        // Writing goes through the wire value too and gives a quoted JSON string.
        QCOMPARE(dz::json::write(dz::json::Coding<dz::CorrectionCategory>::encode(dz::CorrectionCategory::wordChoice))
                     .value(),
                 "\"word_choice\""_ba);
    }

    void errorCodesShareTheirMessages() {
        using Code = dz::ServiceErrorCode;
        // Three texts are shared by two codes each, so they are named once. The apostrophe is
        // U+2019; a straight one would not compare equal.
        const QString unavailable = u"DazEviza\u2019s AI service is temporarily unavailable. Please try again later."_s;
        const QString format = u"This model did not return correction data in the required format."_s;
        const QString connection = u"AI corrections are unavailable. Check your connection and try again."_s;
        QCOMPARE(dz::message(Code::modelNotFound), unavailable);
        QCOMPARE(dz::message(Code::modelUnavailable), unavailable);
        QCOMPARE(dz::message(Code::modelIncompatible), format);
        QCOMPARE(dz::message(Code::structuredOutputFailed), format);
        QCOMPARE(dz::message(Code::gatewayRateLimited), u"The selected AI service is rate limited. Try again shortly."_s);
        QCOMPARE(dz::message(Code::gatewayTimeout), u"AI corrections took too long. Try again."_s);
        QCOMPARE(dz::message(Code::gatewayError), connection);
        QCOMPARE(dz::message(Code::serviceUnreachable), connection);
        QCOMPARE(dz::message(dz::ClientErrorCode::updateRequired), u"Update DazEviza to keep using it."_s);
        // 50 MiB, or 52428800 bytes; the qint64 on the first factor keeps the product in 64 bits.
        QCOMPARE(dz::ContractLimits::maxLogUploadBytes, qint64(50) * 1024 * 1024);
    }

    // Each row swaps one fragment of the fixture for another, which keeps the rest valid and ties
    // the outcome to that single change.
    void responseDecoding_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("error"); // empty: decodes
        QTest::addRow("the fixture itself") << ""_ba << ""_ba << QString();
        // The leading comma is removed together with the key, or the text would no longer be valid
        // JSON.
        QTest::addRow("usage missing") << R"(,"usage":{"inputTokens":10,"outputTokens":2,"totalTokens":12})"_ba
                                       << ""_ba << u"usage: missing"_s;
        QTest::addRow("usage null") << R"({"inputTokens":10,"outputTokens":2,"totalTokens":12})"_ba << "null"_ba
                                    << u"usage: missing"_s;
        // The usage object is required, but the counts in it are optional.
        QTest::addRow("usage empty") << R"({"inputTokens":10,"outputTokens":2,"totalTokens":12})"_ba << "{}"_ba
                                     << QString();
        // R1 occurs only in the second correction, hence index 1 in the path.
        QTest::addRow("one correction without ruleID") << R"(,"ruleID":"R1")"_ba << ""_ba
                                                       << u"corrections[1].ruleID: missing"_s;
        QTest::addRow("range without length") << R"(,"length":4)"_ba << ""_ba
                                              << u"corrections[1].rangeUTF16.length: missing"_s;
        // A fraction is rejected and not rounded: 4.5 becomes neither 4 nor 5.
        QTest::addRow("range location with a fraction") << R"("location":4,)"_ba << R"("location":4.5,)"_ba
                                                        << u"corrections[1].rangeUTF16.location: not an integer"_s;
        QTest::addRow("category as a number") << R"("category":"spelling")"_ba << R"("category":0)"_ba
                                              << u"corrections[0].category: expected string, found integer"_s;
        QTest::addRow("unknown severity falls back") << R"("severity":"high")"_ba << R"("severity":"critical")"_ba
                                                     << QString();
        QTest::addRow("requestId not a UUID") << R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")"_ba << R"("42")"_ba
                                              << u"requestId: invalid UUID"_s;
        // The original array moves to an unknown key, c, so the text stays well-formed while
        // corrections itself holds a string.
        QTest::addRow("corrections not a list") << R"("corrections":[)"_ba << R"("corrections":"none","c":[)"_ba
                                                << u"corrections: expected array, found string"_s;
        // 1e30 is a whole number but lies far above the 64-bit maximum of about 9.2e18.
        QTest::addRow("latency beyond 64 bits") << R"("latencyMs":42)"_ba << R"("latencyMs":1e30)"_ba
                                                << u"latencyMs: integer out of range"_s;
        // Unknown keys are ignored whatever they hold. This row also gives usage twice, first with
        // nothing but an unknown key in it.
        QTest::addRow("extra keys at every level")
            << R"("model":"m-1",)"_ba << R"("model":"m-1","x":[1,{"y":null}],"usage":{"z":1},)"_ba << QString();
    }
    void responseDecoding() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, error);
        // An empty fragment means the fixture as it stands; replacing it would match at position 0
        // and serve no purpose.
        const QByteArray json = from.isEmpty() ? responseJson : replacedOnce(responseJson, from, to);
        const auto response = dz::CorrectionResponse::decode(json);
        if (error.isEmpty()) {
            // The condition inside the message keeps error() from being asked of a response that
            // holds a value.
            QVERIFY2(response, qPrintable(response ? QString() : response.error().message()));
        } else {
            QVERIFY(!response);
            QCOMPARE(response.error().message(), error);
        }
    }

    void decodedResponseHoldsTheValuesSent() {
        // A whole number is accepted where a real one is expected: 1 arrives as 1.0. The next edit
        // makes the second severity unknown, so it should arrive as medium.
        auto json = replacedOnce(responseJson, R"("confidence":0.5)"_ba, R"("confidence":1)"_ba);
        json = replacedOnce(json, R"("severity":"low")"_ba, R"("severity":"critical")"_ba);
        json = replacedOnce(json, R"("usage":{"inputTokens":10,"outputTokens":2,"totalTokens":12})"_ba,
                            R"("usage":{})"_ba);
        const auto response = dz::CorrectionResponse::decode(json);
        QVERIFY(response);
        QCOMPARE(response->requestId, QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"_s));
        // An empty usage object equals a default TokenUsage, so absent counts stay absent.
        QCOMPARE(response->usage, dz::TokenUsage{});
        QCOMPARE(response->latencyMs, 42);
        QCOMPARE(response->corrections.size(), 2);
        // The whole second correction is compared at once, so a field that is mixed up or left out
        // in decoding shows.
        const dz::Correction expected{.id = u"c1"_s,
                                      .rangeUTF16 = {4, 4},
                                      .original = u"cat "_s,
                                      .replacement = u"cat"_s,
                                      .category = dz::CorrectionCategory::wordChoice,
                                      .severity = dz::CorrectionSeverity::medium,
                                      .title = u"T"_s,
                                      .explanation = u"E"_s,
                                      .confidence = 1.0,
                                      .ruleID = u"R1"_s,
                                      .source = dz::CorrectionSource::ai};
        QCOMPARE(response->corrections.at(1), expected);
    }

    void minimalRequestEncodesTheSevenKeys() {
        // Absent optionals leave no key behind, whereas empty lists and the offset of 0 are
        // written. The UUID, read in lower case, comes out in upper case.
        QCOMPARE(minimalRequest().encode().value(),
                 R"({"requestId":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","text":"teh cat","locale":"en-US",)"
                 R"("ignoredRuleIDs":[],"dictionary":[],"segmentBaseUTF16Offset":0,"snapshotHash":"abc"})"_ba);
        // Of the counts, only the one that was set is written.
        QCOMPARE(dz::TokenUsage{.totalTokens = 5}.encode().value(), R"({"totalTokens":5})"_ba);
    }

    // Each extra text starts with a comma because it is spliced in behind the last key of a
    // complete request.
    void requestOptionalsReadAsAbsentOrFail_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("error");
        QTest::addRow("gender null") << R"(,"writerGender":null)"_ba << QString();
        QTest::addRow("gender outside the table") << R"(,"writerGender":"nonbinary")"_ba
                                                  << u"writerGender: unknown value"_s;
        // Depth is lenient inside a request as well: an unknown text gives a present value, live,
        // and not an absent one.
        QTest::addRow("depth outside the table reads as live") << R"(,"depth":"deep")"_ba << QString();
        QTest::addRow("context null") << R"(,"contextBefore":null,"contextAfter":null)"_ba << QString();
        QTest::addRow("dictionary word not text") << R"(,"dictionary":["a",1])"_ba
                                                  << u"dictionary[1]: expected string, found integer"_s;
        // Decoding sets no lower bound for the offset, so -3 is no error.
        QTest::addRow("negative offset is carried") << R"(,"segmentBaseUTF16Offset":-3)"_ba << QString();
    }
    void requestOptionalsReadAsAbsentOrFail() {
        QFETCH(QByteArray, extra);
        QFETCH(QString, error);
        // Later keys win, so the extra text overrides what the minimal request holds.
        QByteArray json = minimalRequest().encode().value();
        // The last byte is the closing brace, so inserting at size() - 1 puts the text just inside
        // the object.
        json.insert(json.size() - 1, extra);
        const auto request = dz::CorrectionRequest::decode(json);
        if (!error.isEmpty()) {
            QVERIFY(!request);
            QCOMPARE(request.error().message(), error);
            // A failed result holds no request, so the checks below must not be reached.
            return;
        }
        QVERIFY2(request, qPrintable(request ? QString() : request.error().message()));
        // Holds for every row that decodes: a key given as null and a key left out both read as
        // absent.
        QVERIFY(!request->writerGender.has_value());
        QVERIFY(!request->contextBefore.has_value());
        // The only row with a depth is the one holding an unknown text, hence the fixed
        // expectation.
        if (extra.contains("depth")) {
            QCOMPARE(request->depth, dz::CorrectionDepth::live);
        } else {
            QVERIFY(!request->depth.has_value());
        }
    }

    void fullRequestRoundTripsAndLowerCaseUUIDIsWrittenUpperCase() {
        // Every key of the request is present here, in the order the encoder writes them. In the
        // raw literal \/ is JSON's escaped slash, so the text decodes to a/b and has to be written
        // with the escape again.
        const QByteArray json =
            R"({"requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","text":"a\/b","contextBefore":"x",)"
            R"("contextAfter":"y","locale":"de-DE","ignoredRuleIDs":["R1","R2"],"dictionary":["Zeziz"],)"
            R"("segmentBaseUTF16Offset":7,"snapshotHash":"h","explanationLanguage":"de","depth":"thorough",)"
            R"("writerGender":"female"})";
        const auto request = dz::CorrectionRequest::decode(json);
        QVERIFY(request);
        // Byte for byte the same as the input, apart from the letter case of the UUID.
        QCOMPARE(request->encode().value(),
                 QByteArray(json).replace("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
        QCOMPARE(dz::CorrectionRequest::decode(request->encode().value()).value(), *request);
    }

    void equalityCoversEveryFieldInOrder() {
        const auto request = minimalRequest();
        auto other = request;
        // Only the last digit differs, 9 instead of 8.
        other.requestId = QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c9"_s);
        QVERIFY(request != other);
        QVERIFY(qHash(request) != qHash(other));

        auto ab = request;
        ab.dictionary = {u"a"_s, u"b"_s};
        auto ba = request;
        ba.dictionary = {u"b"_s, u"a"_s};
        // Same words in another order: the lists differ, and so should the hashes.
        QVERIFY(ab != ba);
        QVERIFY(qHash(ab) != qHash(ba));

        // Canonically equivalent text is equal text, also inside lists.
        auto composed = request;
        // An accented e as one code point here, as e plus a combining accent below. QString itself
        // compares code units and would call them different, so the request's equality has to
        // treat them as equivalent.
        composed.dictionary = {u"Caf\u00e9"_s};
        auto decomposed = request;
        decomposed.dictionary = {u"Cafe\u0301"_s};
        QCOMPARE(composed, decomposed);
        // Equal values must hash alike, or a set could hold both spellings. This is checked with a
        // non-zero seed and through std::hash too.
        QCOMPARE(qHash(composed, 11), qHash(decomposed, 11));
        QCOMPARE(std::hash<dz::CorrectionRequest>{}(composed), std::hash<dz::CorrectionRequest>{}(decomposed));

        // An absent optional differs from a present empty one.
        auto empty = request;
        // A null QString still fills the optional, so the field is present but empty.
        empty.contextBefore = QString();
        QVERIFY(empty != request);

        dz::Correction a{.id = u"c"_s, .confidence = 0.9};
        dz::Correction b = a;
        // A difference of 0.00000001 is enough to make two corrections unequal.
        b.confidence = 0.90000001;
        QVERIFY(a != b);
        a.confidence = 0.0;
        // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken from the raw bits
        // would break the rule that equal values hash alike.
        b.confidence = -0.0;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // The nested range takes part in equality too, so a changed length is enough.
        b.rangeUTF16.length = 1;
        QVERIFY(a != b);
    }
};

DZ_TEST_MAIN(CheckMessagesTest)
#include "tst_check_messages.moc"
