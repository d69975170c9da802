// Socket commands and events, rewrite messages, log-upload messages with the uploader's
// matching rules, the transcription grant and release, and the ad attribution record.
#include "DazEvizaCore/Generated/AppleAdsAttribution.h"
#include "DazEvizaCore/Generated/CorrectionSocketCommand.h"
#include "DazEvizaCore/Generated/CorrectionSocketEvent.h"
#include "DazEvizaCore/Generated/LogUploadRequest.h"
#include "DazEvizaCore/Generated/TranscriptionTokenResponse.h"
#include "DazEvizaCore/Generated/WritingResponse.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The same id as upperId below and as the lower-case one in the JSON samples; change them
// together. Input may use lower case, while encoding writes upper case, so expected output is
// built from upperId.
const QUuid uuid = QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"_s);
const QByteArray upperId = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";

// Turns either result into one string, so a table needs a single expected column for both success
// and failure.
template <typename T>
QString outcome(const tl::expected<T, dz::DecodeError> &decoded) {
    return decoded ? u"ok"_s : decoded.error().message();
}

// Decodes with the named type and reports "ok" or the error message.
QString decodeAs(const QString &type, const QByteArray &json) {
    // The names are the values of the type column in decodingRules_data. A new message type in
    // that table needs a branch here as well.
    if (type == u"command") return outcome(dz::CorrectionSocketCommand::decode(json));
    if (type == u"event") return outcome(dz::CorrectionSocketEvent::decode(json));
    if (type == u"writingRequest") return outcome(dz::WritingRequest::decode(json));
    if (type == u"writingResponse") return outcome(dz::WritingResponse::decode(json));
    if (type == u"logUploadResponse") return outcome(dz::LogUploadResponse::decode(json));
    if (type == u"grant") return outcome(dz::TranscriptionTokenResponse::decode(json));
    if (type == u"release") return outcome(dz::TranscriptionReleaseRequest::decode(json));
    if (type == u"attribution") return outcome(dz::AppleAdsAttribution::decode(json));
    // A misspelled name stops the whole run, so it cannot be mistaken for a decoding result. No
    // return follows because qFatal does not come back.
    qFatal("unknown type in the table");
}

// The last byte must stay the closing brace, since withKeys inserts its extra keys just before it.
const QByteArray writingRequestJson =
    R"({"requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","text":"hi","locale":"en-US","action":"improve",)"
    R"("snapshotHash":"h"})";
const QByteArray usageJson = R"({"inputTokens":1,"outputTokens":2,"totalTokens":3})";

// A failure comes back as text in place of the JSON. The caller's byte comparison then fails and
// prints the cause, so no separate error channel is needed.
template <typename T>
QByteArray reencoded(const QByteArray &json) {
    const auto value = T::decode(json);
    if (!value) {
        return "decode failed: " + value.error().message().toUtf8();
    }
    const auto bytes = value->encode();
    return bytes ? *bytes : "encode failed: " + bytes.error().message().toUtf8();
}

// Decodes a fixture as the message its folder names and encodes it again.
QByteArray reencodedAs(const QString &type, const QByteArray &json) {
    // Here the name is the fixture folder's and not a short table name. A folder without a branch
    // gives a text that matches no expected JSON, so its rows fail while the others still run.
    if (type == u"CorrectionRequest") return reencoded<dz::CorrectionRequest>(json);
    if (type == u"CorrectionResponse") return reencoded<dz::CorrectionResponse>(json);
    if (type == u"CorrectionSocketCommand") return reencoded<dz::CorrectionSocketCommand>(json);
    if (type == u"CorrectionSocketEvent") return reencoded<dz::CorrectionSocketEvent>(json);
    if (type == u"WritingRequest") return reencoded<dz::WritingRequest>(json);
    if (type == u"WritingResponse") return reencoded<dz::WritingResponse>(json);
    if (type == u"LogUploadRequest") return reencoded<dz::LogUploadRequest>(json);
    if (type == u"LogUploadResponse") return reencoded<dz::LogUploadResponse>(json);
    if (type == u"TranscriptionTokenResponse") return reencoded<dz::TranscriptionTokenResponse>(json);
    if (type == u"TranscriptionReleaseRequest") return reencoded<dz::TranscriptionReleaseRequest>(json);
    if (type == u"AppleAdsAttribution") return reencoded<dz::AppleAdsAttribution>(json);
    return "no decoder for the folder " + type.toUtf8();
}

// Opened without text translation, so the comparison is by exact bytes: a trailing newline or a
// different line ending in an expected file counts as a difference.
QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read a fixture");
    }
    return file.readAll();
}

// Works on its own copy and inserts before the last byte: {"a":1} with "b":2 becomes
// {"a":1,"b":2}. The object must have at least one key and nothing after its closing brace, or the
// result is not valid JSON.
QByteArray withKeys(QByteArray json, const QByteArray &extra) {
    json.insert(json.size() - 1, "," + extra);
    return json;
}

} // namespace

// The release table below has a column of this type, and addColumn and QFETCH need it registered
// as a meta type.
Q_DECLARE_METATYPE(std::optional<dz::Duration>)

class ServiceMessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each fixtures/<Message>/<case>.json decodes and re-encodes to exactly <case>.expected.json.
    void fixturesRoundTrip_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString root = QDir(QStringLiteral(DZ_TEST_SOURCE_DIR)).filePath(QStringLiteral("fixtures"));
        QVERIFY(!root.isEmpty());
        // The search goes by the expected files. An input without an .expected.json beside it is
        // not picked up and therefore not tested.
        QDirIterator files(root, {u"*.expected.json"_s}, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            const QFileInfo expected(files.next());
            // The folder directly around the file names the message type, so a fixture placed one
            // level deeper would be looked up under the wrong name.
            const QString type = expected.dir().dirName();
            // case.expected.json leads to case.json in the same folder. If that input does not
            // exist, readFile stops the run.
            const QString input = expected.absoluteFilePath().replace(u".expected.json"_s, u".json"_s);
            QTest::addRow("%s/%s", qPrintable(type), qPrintable(expected.fileName())) << type << input
                                                                                      << expected.absoluteFilePath();
            ++count;
        }
        // A moved or empty fixture folder fails here and does not pass as a table with nothing to
        // check.
        QVERIFY(count > 0);
    }
    void fixturesRoundTrip() {
        QFETCH(QString, type);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The first pass may change the input, for example its key order or the letter case of
        // ids. The result is then encoded again and must come out the same.
        const QByteArray once = reencodedAs(type, readFile(input));
        QCOMPARE(once, readFile(expected));
        // The written form is a fixed point.
        QCOMPARE(reencodedAs(type, once), once);
    }

    void decodingRules_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // The id with its JSON quotes, ready to be placed after a key in the rows below.
        const QByteArray id = "\"" + upperId + "\"";
        // Socket commands.
        QTest::addRow("command: cancel") << u"command"_s << R"({"type":"cancel","requestId":)" + id + "}" << u"ok"_s;
        // Enumeration text is matched with letter case, so "Check" is as unknown as any other
        // word.
        QTest::addRow("command: type in other letter case")
            << u"command"_s << R"({"type":"Check","requestId":)" + id + "}" << u"type: unknown value"_s;
        QTest::addRow("command: requestId not a UUID")
            << u"command"_s << R"({"type":"check","requestId":"abc"})"_ba << u"requestId: invalid UUID"_s;
        QTest::addRow("command: type missing") << u"command"_s << R"({"requestId":)" + id + "}" << u"type: missing"_s;
        QTest::addRow("command: requestId null")
            << u"command"_s << R"({"type":"check","requestId":null})"_ba << u"requestId: missing"_s;
        // A payload is checked by the rules of its own record, and its key is put in front of the
        // error path: suggest.locale.
        QTest::addRow("command: payload fails by its own rules")
            << u"command"_s << R"({"type":"suggest","requestId":)" + id + R"(,"suggest":{"before":"a"}})"
            << u"suggest.locale: missing"_s;
        // The nested request is complete apart from the gender, so the error can come from nowhere
        // else. An optional field may be absent, but a value that is present must be a known one.
        QTest::addRow("command: check payload with a bad gender")
            << u"command"_s
            << R"({"type":"check","requestId":)" + id + R"(,"request":{"requestId":)" + id +
                   R"(,"text":"t","locale":"en","ignoredRuleIDs":[],"dictionary":[],"segmentBaseUTF16Offset":0,)"
                   R"("snapshotHash":"h","writerGender":"x"}})"
            << u"request.writerGender: unknown value"_s;
        // Socket events.
        QTest::addRow("event: unknown type with valid fields")
            << u"event"_s << R"({"type":"progress","requestId":)" + id + R"(,"words":["a"]})" << u"type: unknown value"_s;
        // An event may lack a requestId, whereas a command may not. The next row shows that one
        // that is present must still be a valid UUID.
        QTest::addRow("event: no requestId") << u"event"_s << R"({"type":"ready"})"_ba << u"ok"_s;
        QTest::addRow("event: requestId present but not a UUID")
            << u"event"_s << R"({"type":"ready","requestId":"1"})"_ba << u"requestId: invalid UUID"_s;
        QTest::addRow("event: timing without totalMs")
            << u"event"_s << R"({"type":"completed","requestId":)" + id + R"(,"timing":{"queueMs":1}})"
            << u"timing.totalMs: missing"_s;
        QTest::addRow("event: error without message")
            << u"event"_s << R"({"type":"failed","error":{"code":"rate_limited"}})"_ba << u"error.message: missing"_s;
        // The decoder does not tie the type to the other fields: a failed event without an error
        // is accepted, so code that reads one must check the error before using it.
        QTest::addRow("event: failed without error") << u"event"_s << R"({"type":"failed","requestId":)" + id + "}"
                                                     << u"ok"_s;
        // A null inside a list is neither skipped nor turned into an empty string. It is a missing
        // element, reported with its index counted from 0.
        QTest::addRow("event: word of another type")
            << u"event"_s << R"({"type":"suggested","words":["a",null]})"_ba << u"words[1]: missing"_s;
        QTest::addRow("event: streamed correction lacking a key")
            << u"event"_s << R"({"type":"correction","correction":{"id":"x"}})"_ba << u"correction.rangeUTF16: missing"_s;
        // Rewrite messages.
        QTest::addRow("rewrite: the minimal request") << u"writingRequest"_s << writingRequestJson << u"ok"_s;
        // The raw values of the languages begin with a capital, as in "Japanese", while those of
        // the actions are in lower case, as the next row shows. Both are matched exactly.
        QTest::addRow("rewrite: target language in lower case")
            << u"writingRequest"_s << withKeys(writingRequestJson, R"("targetLanguage":"japanese")")
            << u"targetLanguage: unknown value"_s;
        // The replacement is made on a copy, since the shared sample is constant and other rows
        // still need it.
        QTest::addRow("rewrite: action with a capital initial")
            << u"writingRequest"_s << QByteArray(writingRequestJson).replace("improve", "Improve")
            << u"action: unknown value"_s;
        QTest::addRow("rewrite: adjustment without length")
            << u"writingRequest"_s << withKeys(writingRequestJson, R"("adjustment":{"formality":1})")
            << u"adjustment.length: missing"_s;
        QTest::addRow("rewrite: response without usage")
            << u"writingResponse"_s << R"({"requestId":)" + id + R"(,"model":"m","snapshotHash":"h","text":"t","latencyMs":1})"
            << u"usage: missing"_s;
        // The unknown key cost, with an object as its value, is ignored, so additions to the reply
        // do not break decoding.
        QTest::addRow("rewrite: response with extra keys")
            << u"writingResponse"_s
            << R"({"requestId":)" + id + R"(,"model":"m","snapshotHash":"h","text":"t","usage":)" + usageJson +
                   R"(,"latencyMs":1,"cost":{"usd":0.1}})"
            << u"ok"_s;
        // Log upload.
        QTest::addRow("upload: empty list") << u"logUploadResponse"_s << R"({"uploads":[]})"_ba << u"ok"_s;
        QTest::addRow("upload: entry without expiresAt")
            << u"logUploadResponse"_s << R"({"uploads":[{"name":"a","url":"https://h/a","headers":[]}]})"_ba
            << u"uploads[0].expiresAt: missing"_s;
        // The header list is required, so null counts as missing. An upload without headers has to
        // send an empty list.
        QTest::addRow("upload: headers null")
            << u"logUploadResponse"_s
            << R"({"uploads":[{"name":"a","url":"https://h/a","headers":null,"expiresAt":"t"}]})"_ba
            << u"uploads[0].headers: missing"_s;
        // The path carries an index for both list levels, the upload and then the header inside
        // it.
        QTest::addRow("upload: header without value")
            << u"logUploadResponse"_s
            << R"({"uploads":[{"name":"a","url":"https://h/a","headers":[{"name":"x"}],"expiresAt":"t"}]})"_ba
            << u"uploads[0].headers[0].value: missing"_s;
        // Transcription.
        QTest::addRow("grant: minimal") << u"grant"_s << R"({"token":"t","model":"m","maxSeconds":300})"_ba << u"ok"_s;
        QTest::addRow("grant: without maxSeconds") << u"grant"_s << R"({"token":"t","model":"m"})"_ba
                                                   << u"maxSeconds: missing"_s;
        QTest::addRow("grant: reservationId not a UUID")
            << u"grant"_s << R"({"token":"t","model":"m","maxSeconds":1,"reservationId":"r-1"})"_ba
            << u"reservationId: invalid UUID"_s;
        // The reservation id is valid, so the error is about the fraction: 1.5 is refused and
        // neither rounded nor cut to 1.
        QTest::addRow("release: usedSeconds with a fraction")
            << u"release"_s << R"({"reservationId":)" + id + R"(,"usedSeconds":1.5})" << u"usedSeconds: not an integer"_s;
        // Ad attribution.
        QTest::addRow("attribution: without conversionType")
            << u"attribution"_s << R"({"campaignId":"1","adGroupId":"2","countryOrRegion":"US"})"_ba
            << u"conversionType: missing"_s;
        // No conversion between numbers and strings takes place: the campaign id is text, and a
        // bare 1 is refused.
        QTest::addRow("attribution: numeric campaignId")
            << u"attribution"_s << R"({"campaignId":1,"adGroupId":"2","countryOrRegion":"US","conversionType":"c"})"_ba
            << u"campaignId: expected string, found integer"_s;
    }
    void decodingRules() {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(decodeAs(type, json), expected);
    }

    // The expected bytes fix the key order and the absence of unset optional keys. The messages
    // are encoded while the table is built, and the test method just compares the two columns.
    void encodingWritesExactlyTheKeysPresent_data() {
        QTest::addColumn<QByteArray>("actual");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray id = "\"" + upperId + "\"";
        QTest::addRow("cancel command")
            << dz::CorrectionSocketCommand{.type = dz::CorrectionSocketCommandType::cancel, .requestId = uuid}.encode().value()
            << R"({"type":"cancel","requestId":)" + id + "}";
        QTest::addRow("minimal suggestion request")
            << dz::SuggestionRequest{.before = u"Hel"_s, .locale = u"en"_s}.encode().value()
            << R"({"before":"Hel","locale":"en"})"_ba;
        // The action is not set here, yet "improve" is written: a member with a default is not an
        // optional one and appears in the output.
        QTest::addRow("minimal rewrite request")
            << dz::WritingRequest{.requestId = uuid, .text = u"t"_s, .locale = u"en"_s, .snapshotHash = u"h"_s}
                   .encode()
                   .value()
            << R"({"requestId":)" + id + R"(,"text":"t","locale":"en","action":"improve","snapshotHash":"h"})";
        // The target language is written between the action and the snapshot hash, in the place
        // the record gives it, and no longer left out now that it has a value.
        QTest::addRow("translation into Japanese")
            << dz::WritingRequest{.requestId = uuid,
                                  .text = u"t"_s,
                                  .locale = u"en"_s,
                                  .action = dz::WritingAction::translate,
                                  .targetLanguage = dz::WritingLanguage::japanese,
                                  .snapshotHash = u"h"_s}
                   .encode()
                   .value()
            << R"({"requestId":)" + id +
                   R"(,"text":"t","locale":"en","action":"translate","targetLanguage":"Japanese","snapshotHash":"h"})";
        QTest::addRow("log upload request for two files")
            << dz::LogUploadRequest{{{u"events-1.jsonl"_s, 10}, {u"events-2.jsonl"_s, 52428800}}}.encode().value()
            << R"({"files":[{"name":"events-1.jsonl","byteCount":10},{"name":"events-2.jsonl","byteCount":52428800}]})"_ba;
        // Zero is a value and not an absence, so usedSeconds is still written.
        QTest::addRow("release") << dz::TranscriptionReleaseRequest{uuid, 0}.encode().value()
                                 << R"({"reservationId":)" + id + R"(,"usedSeconds":0})";
        QTest::addRow("attribution with the required fields")
            << dz::AppleAdsAttribution{.campaignId = u"1"_s,
                                       .adGroupId = u"2"_s,
                                       .countryOrRegion = u"US"_s,
                                       .conversionType = u"Download"_s}
                   .encode()
                   .value()
            << R"({"campaignId":"1","adGroupId":"2","countryOrRegion":"US","conversionType":"Download"})"_ba;
        QTest::addRow("event error with retry")
            << dz::CorrectionSocketError{u"rate_limited"_s, u"slow down"_s, 30}.encode().value()
            << R"({"code":"rate_limited","message":"slow down","retryAfterSeconds":30})"_ba;
    }
    void encodingWritesExactlyTheKeysPresent() {
        QFETCH(QByteArray, actual);
        QFETCH(QByteArray, expected);
        QCOMPARE(actual, expected);
    }

    void commandsKeepWhateverPayloadsArrive() {
        const QByteArray id = "\"" + upperId + "\"";
        const auto cancel = dz::CorrectionSocketCommand::decode(QByteArray(R"({"type":"cancel","requestId":)" + id + "}"));
        QVERIFY(cancel);
        QVERIFY(!cancel->request && !cancel->suggest && !cancel->write);
        // The unknown key sequence is ignored and null payloads read as absent, so this equals the
        // plain cancel command and is encoded without those keys.
        const auto withExtra = dz::CorrectionSocketCommand::decode(
            QByteArray(R"({"type":"cancel","sequence":3,"requestId":)" + id + R"(,"request":null,"write":null})"));
        QCOMPARE(withExtra.value(), *cancel);
        QCOMPARE(withExtra->encode().value(), R"({"type":"cancel","requestId":)" + id + "}");

        // A check command that also carries a write payload. Neither direction compares the type
        // with the payloads, so both survive the round trip, and the code that handles a command
        // has to pick the payload that fits its type.
        dz::CorrectionSocketCommand mismatched{.type = dz::CorrectionSocketCommandType::check, .requestId = uuid};
        mismatched.request = dz::CorrectionRequest{.requestId = uuid, .text = u"t"_s, .locale = u"en"_s, .snapshotHash = u"h"_s};
        mismatched.write = dz::WritingRequest{.requestId = uuid, .text = u"t"_s, .locale = u"en"_s, .snapshotHash = u"h"_s};
        const auto bytes = mismatched.encode().value();
        QVERIFY(bytes.contains("\"request\":{") && bytes.contains("\"write\":{"));
        QCOMPARE(dz::CorrectionSocketCommand::decode(bytes).value(), mismatched);
    }

    void eventsKeepEveryFieldWhateverTheirType() {
        // An empty usage object is accepted, so its token counts are optional, although the key
        // usage itself is required.
        const QByteArray response =
            R"({"requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","model":"m","snapshotHash":"h","corrections":[],)"
            R"("correctedText":"t","usage":{},"latencyMs":5})";
        const QByteArray written =
            R"({"requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","model":"m","snapshotHash":"h","text":"t",)"
            R"("usage":{},"latencyMs":5})";
        // One event carries both a correction result and a rewrite result. Neither displaces the
        // other when the event is decoded or encoded.
        const auto event = dz::CorrectionSocketEvent::decode(QByteArray(R"({"type":"completed","response":)" + response +
                                                                        R"(,"written":)" + written + "}"));
        QVERIFY(event);
        QVERIFY(event->response && event->written);
        const auto reencoded = event->encode().value();
        QVERIFY(reencoded.contains("\"response\":{") && reencoded.contains("\"written\":{"));
        QCOMPARE(dz::CorrectionSocketEvent::decode(reencoded).value(), *event);

        // No words key and an empty list are different states: the first leaves the optional
        // empty, the second fills it with a list of no elements. Code that reads the event can
        // tell them apart.
        QVERIFY(!dz::CorrectionSocketEvent::decode(R"({"type":"suggested"})"_ba)->words.has_value());
        QCOMPARE(dz::CorrectionSocketEvent::decode(R"({"type":"suggested","words":[]})"_ba)->words, QList<QString>());
        // A null retry time reads as no retry time. It does not become 0, which would be a value.
        const auto error = dz::CorrectionSocketEvent::decode(
            R"({"type":"failed","error":{"code":"c","message":"m","retryAfterSeconds":null}})"_ba);
        QVERIFY(error);
        QVERIFY(!error->error->retryAfterSeconds.has_value());
    }

    void rewriteValuesAreCarriedUnchanged() {
        // The sample already has the action improve, so the key now appears twice. The later
        // "adjust" wins, as the check below shows.
        auto request = dz::WritingRequest::decode(withKeys(
            writingRequestJson, R"("action":"adjust","adjustment":{"formality":3,"length":-1},"writerGender":null)"));
        QVERIFY(request);
        QCOMPARE(request->action, dz::WritingAction::adjust);
        // Whole numbers are read into real-valued members, and 3 and -1 arrive as sent, without
        // being clamped or scaled.
        QCOMPARE(request->adjustment, (dz::WritingAdjustment{3.0, -1.0}));
        QVERIFY(!request->writerGender.has_value());
        request->adjustment = dz::WritingAdjustment{0.5, -1};
        // The fraction stays 0.5 and the whole value is written as -1 without a decimal point. The
        // null writerGender was read as absent and does not come back.
        QCOMPARE(request->encode().value(),
                 R"({"requestId":")" + upperId +
                     R"(","text":"hi","locale":"en-US","action":"adjust","adjustment":{"formality":0.5,"length":-1},)"
                     R"("snapshotHash":"h"})");
        QCOMPARE(dz::WritingRequest::decode(request->encode().value()).value(), *request);

        const dz::WritingAdjustment zero{0.0, 0.0};
        const dz::WritingAdjustment negativeZero{-0.0, -0.0};
        QCOMPARE(zero, negativeZero);
        // 0.0 and -0.0 are equal values, so their hashes must agree too; otherwise equal
        // adjustments could land in different places in a hash container.
        QCOMPARE(qHash(zero), qHash(negativeZero));

        const auto response = dz::WritingResponse::decode(QByteArray(
            R"({"requestId":")" + upperId + R"(","model":"m","snapshotHash":"h","text":"t","usage":{},"latencyMs":1})"));
        QVERIFY(response);
        QCOMPARE(response->usage, dz::TokenUsage{});

        // Count, first and last case are fixed here, and the full list is compared below. Adding
        // or moving an action therefore needs changes in both places.
        QCOMPARE(dz::allCases<dz::WritingAction>().size(), 11u);
        QCOMPARE(dz::allCases<dz::WritingAction>().front(), dz::WritingAction::improve);
        QCOMPARE(dz::allCases<dz::WritingAction>().back(), dz::WritingAction::adjust);
        QStringList languages;
        for (const auto language : dz::allCases<dz::WritingLanguage>()) {
            languages.append(QString(dz::rawValue(language)));
            // Turns the text just produced back into the enumeration value, so writing and reading
            // are checked as inverses for each language in the list.
            QCOMPARE(dz::fromRawValue<dz::WritingLanguage>(languages.last()), language);
        }
        // The comparison covers spelling and order at once: swapping two languages fails even if
        // their texts stay the same.
        QCOMPARE(languages, QStringList({u"English"_s, u"French"_s, u"Spanish"_s, u"Portuguese"_s, u"German"_s,
                                         u"Italian"_s, u"Arabic"_s, u"Japanese"_s, u"Korean"_s, u"Chinese"_s}));
        QStringList actions;
        for (const auto action : dz::allCases<dz::WritingAction>()) {
            actions.append(QString(dz::rawValue(action)));
        }
        QCOMPARE(actions, QStringList({u"improve"_s, u"rephrase"_s, u"translate"_s, u"shorten"_s, u"friendly"_s,
                                       u"formal"_s, u"compassionate"_s, u"confident"_s, u"engaging"_s, u"fluent"_s,
                                       u"adjust"_s}));
    }

    void uploaderTakesTheFirstTargetAndChecksEachURL() {
        // The three entries after the repeated a.jsonl have unusable addresses, yet the reply
        // decodes. The address is kept as text and judged later by httpsURL, so one bad entry does
        // not cost the others.
        const auto response = dz::LogUploadResponse::decode(
            R"({"uploads":[)"
            R"({"name":"a.jsonl","url":"https://store.example/a?sig=1","expiresAt":"soon","headers":[)"
            R"({"name":"x-amz-acl","value":"private"},{"name":"Content-Length","value":"9"},)"
            R"({"name":"CONTENT-LENGTH","value":"9"},{"name":"content-type","value":"application/gzip"}]},)"
            R"({"name":"a.jsonl","url":"https://other.example/a","expiresAt":"soon","headers":[]},)"
            R"({"name":"b.jsonl","url":"http://store.example/b","expiresAt":"soon","headers":[]},)"
            R"({"name":"c.jsonl","url":"not a url at all","expiresAt":"soon","headers":[]},)"
            R"({"name":"d.jsonl","url":"https:///nohost","expiresAt":"soon","headers":[]}]})"_ba);
        QVERIFY(response);
        const auto a = response->upload(u"a.jsonl"_s);
        QVERIFY(a);
        // Two entries are named a.jsonl, and the lookup returns the first. The query part of the
        // address has to survive, since it belongs to the upload target.
        QCOMPARE(a->httpsURL(), QUrl(u"https://store.example/a?sig=1"_s));
        // Both Content-Length headers are dropped, whatever their letter case. The remaining two
        // keep their order and their spelling.
        QCOMPARE(a->headersToSend(),
                 (QList<dz::LogUploadHeader>{{u"x-amz-acl"_s, u"private"_s}, {u"content-type"_s, u"application/gzip"_s}}));
        QCOMPARE(a->headers.size(), 4); // the record itself keeps every header, in order
        // The three refusals have different causes: plain http, text that is no https address at
        // all, and https with an empty host.
        QVERIFY(!response->upload(u"b.jsonl"_s)->httpsURL());
        QVERIFY(!response->upload(u"c.jsonl"_s)->httpsURL());
        QVERIFY(!response->upload(u"d.jsonl"_s)->httpsURL());
        QVERIFY(!response->upload(u"A.jsonl"_s)); // names match exactly
        QVERIFY(!response->upload(u"e.jsonl"_s));
    }

    void releaseReportsWholeSecondsPlusOne_data() {
        QTest::addColumn<std::optional<dz::Duration>>("listened");
        QTest::addColumn<qint64>("usedSeconds");
        // Never having listened gives 0, while a listening time of 0 s in the next row gives 1. An
        // empty optional must therefore not be replaced by a zero duration.
        QTest::addRow("never listened") << std::optional<dz::Duration>() << qint64(0);
        QTest::addRow("0 s") << std::optional<dz::Duration>(0s) << qint64(1);
        QTest::addRow("0.2 s") << std::optional<dz::Duration>(200ms) << qint64(1);
        QTest::addRow("0.4 s") << std::optional<dz::Duration>(400ms) << qint64(1);
        // The fraction is cut off and one is added, so this is not rounding up: exactly 2 s gives
        // 2 + 1 = 3, the same as 2.7 s.
        QTest::addRow("exactly 2 s") << std::optional<dz::Duration>(2s) << qint64(3);
        QTest::addRow("2.7 s") << std::optional<dz::Duration>(2700ms) << qint64(3);
        QTest::addRow("298.9 s") << std::optional<dz::Duration>(298900ms) << qint64(299);
        // 299 + 1 reaches 300 exactly. From there on the result is capped.
        QTest::addRow("299 s") << std::optional<dz::Duration>(299s) << qint64(300);
        QTest::addRow("299.5 s") << std::optional<dz::Duration>(299500ms) << qint64(300);
        // 600 + 1 would be 601, but the result stops at 300.
        QTest::addRow("10 minutes") << std::optional<dz::Duration>(10min) << qint64(300);
    }
    void releaseReportsWholeSecondsPlusOne() {
        QFETCH(std::optional<dz::Duration>, listened);
        QFETCH(qint64, usedSeconds);
        QCOMPARE(dz::TranscriptionReleaseRequest::usedSecondsFor(listened), usedSeconds);
    }

    void optionalFieldsOfGrantAndAttributionReadAsAbsent() {
        const auto grant = dz::TranscriptionTokenResponse::decode(
            R"({"token":"t","model":"m","maxSeconds":120,"expiresAt":null,"reservationId":null})"_ba);
        QVERIFY(grant);
        QVERIFY(!grant->expiresAt && !grant->reservationId);
        // The null fields are not written back, so the output has just the three required keys.
        QCOMPARE(grant->encode().value(), R"({"token":"t","model":"m","maxSeconds":120})"_ba);
        const auto full = dz::TranscriptionTokenResponse::decode(
            R"({"token":"t","model":"m","maxSeconds":120,"expiresAt":1700000000,)"
            R"("reservationId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"_ba);
        QCOMPARE(full->reservationId, uuid);
        // expiresAt is written before maxSeconds although the input had it after: the order comes
        // from the record. The id was sent in lower case and returns in upper case.
        QCOMPARE(full->encode().value(),
                 R"({"token":"t","model":"m","expiresAt":1700000000,"maxSeconds":120,"reservationId":")" + upperId +
                     "\"}");

        const auto attribution = dz::AppleAdsAttribution::decode(
            R"({"orgId":null,"campaignId":"1","adGroupId":"2","countryOrRegion":"US","conversionType":"c",)"
            R"("clickDate":"2024-01-01T00:00Z"})"_ba);
        QVERIFY(attribution);
        QVERIFY(!attribution->orgId);
        // The date is kept as the text that arrived and is not parsed, so a form without seconds
        // passes through unchanged.
        QCOMPARE(attribution->clickDate, u"2024-01-01T00:00Z"_s);
    }
};

// As this .cpp defines the Q_OBJECT class itself, the moc output is included after it; without
// that the meta-object that finds the test slots would not be defined.
DZ_TEST_MAIN(ServiceMessagesTest)
#include "tst_service_messages.moc"
