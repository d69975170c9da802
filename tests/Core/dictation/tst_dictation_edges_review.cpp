// Hostile and odd input at the edges of a dictation run: gateway frames, token-mint answers,
// microphone blocks, the listening allowance and the released seconds.
#include "Core/Transcription/DictationController.h"
#include "DazEvizaCore/Generated/TranscriptionTokenResponse.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Transcription/PCM16Converter.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionCredentials.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionFrame.h"
#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "DictationTestSupport.h"
#include "GatewayTestSupport.h"
#include "Platform/Simulated/SimulatedMicrophone.h"
#include "support/TestMain.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace dz {
namespace {

using Kind = GatewayTranscriptionEvent::Kind;

// Each part of the dictation path is first tried alone: the frame parser, the token mint and
// release, the seconds and allowance arithmetic and the sample converter, mostly as tables of
// input and expected result. ScriptedHttp, StoredToken and SlowToken take the place of network and
// keyring and record what was asked of them. The last tests join the parts: the control driver
// with scripted statuses, then a whole run controller with a fake gateway and microphone on a
// manual clock, torn down or cancelled at chosen moments. The token below carries punctuation that
// a mint must accept and a marker that must not turn up in errors.
const QString secretToken = u"tok-SECRET.value_~42"_s;
// Both the model asked for and the one the scripted answers name; an answer that names it in
// another case is refused.
const QString model = GatewayTranscriptionCredentials::defaultModel;

// Gives the same answer to every request and keeps the requests in order, so a test can also prove
// that none was sent. The cancellation token is ignored: a request that gets this far counts as
// sent even if its owner has gone.
struct ScriptedHttp final : HttpTransport {
    HttpOutcome answer;
    QList<HttpExchange> sent;
    QCoro::Task<HttpOutcome> send(HttpExchange exchange, CancellationToken) override {
        sent.append(std::move(exchange));
        co_return answer;
    }
};

// Counts token reads, which lets a test tell a refusal before the credential was touched from one
// after it. Resetting stored plays a signed-out user; save and remove succeed without changing
// anything.
struct StoredToken final : SessionCredentials {
    std::optional<QString> stored = u"session-bearer"_s;
    int reads = 0;
    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
        ++reads;
        co_return stored;
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>(); }
    QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>(); }
};

// A token read that waits until the test lets it go (a keyring asking to be unlocked).
struct SlowToken final : SessionCredentials {
    std::vector<OneShot<bool>> reads;
    // Lets go the reads collected so far. A read that starts afterwards gets a OneShot of its own
    // and waits for another call.
    void unlock() {
        for (auto &read : reads) {
            read.complete(true);
        }
    }
    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
        // Taken as a copy, since a second read may make the vector move its elements while this
        // one is suspended. Both copies have to share one state for unlock() to reach the waiting
        // read.
        const OneShot<bool> unlocked = reads.emplace_back();
        co_await unlocked;
        co_return std::optional<QString>(u"session-bearer"_s);
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>(); }
    QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>(); }
};

HttpAnswer answer(qint64 status, QByteArray body) {
    HttpAnswer result;
    result.statusCode = status;
    result.body = std::move(body);
    return result;
}

// Writes each sample low byte first whatever the host's byte order: {1, 2, 3} becomes the six
// bytes 01 00 02 00 03 00.
QByteArray int16Block(std::initializer_list<std::int16_t> samples) {
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    qsizetype at = 0;
    for (const std::int16_t sample : samples) {
        qToLittleEndian<std::int16_t>(sample, bytes.data() + at);
        at += 2;
    }
    return bytes;
}

// The count is in samples, not frames, so 2400 stereo frames need a count of 4800.
QByteArray repeatedInt16(std::int16_t sample, qsizetype count) {
    QByteArray bytes(count * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        qToLittleEndian<std::int16_t>(sample, bytes.data() + 2 * i);
    }
    return bytes;
}

// Copies the floats as they lie in memory, NaN and infinities included, in the host's byte order.
QByteArray floatBlock(std::initializer_list<float> samples) {
    QByteArray bytes(qsizetype(samples.size() * sizeof(float)), Qt::Uninitialized);
    std::memcpy(bytes.data(), std::data(samples), std::size_t(bytes.size()));
    return bytes;
}

// A field of the editor, empty; two sessions of one field share its element.
std::shared_ptr<FieldSession> fieldSession(std::int64_t element) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 501;
    snapshot.bundleIdentifier = u"com.example.editor"_s;
    // The element goes into the handle and the snapshot alike, so two calls with the same number
    // describe one field through two separate sessions.
    snapshot.fieldHandle = FieldHandle{501, 7, element, u"AXTextArea"_s, QString(), std::nullopt};
    snapshot.elementIdentity = element;
    snapshot.role = u"AXTextArea"_s;
    snapshot.frame = QRectF(100, 100, 300, 40);
    return std::make_shared<FieldSession>(snapshot, TextSegment{}, WallTime{});
}

} // namespace
} // namespace dz

using namespace dz;

// Has no members: each slot builds its own doubles, so no row or test can leave state behind for
// the next.
class DictationReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected type sorts the refusals: "malformed_json" when the frame is not a JSON object,
    // "missing_type" when its type is not a string, the type itself when it is unknown, and the
    // type plus ".invalid_payload" when a known type carries the wrong payload. In each of these
    // cases the text is the raw frame; for a recognised one it is the decoded payload.
    void hostileFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        const int unrecognized = int(Kind::unrecognized);
        QTest::newRow("empty frame") << QByteArray() << unrecognized << u"malformed_json"_s << QString();
        // Valid JSON, but a type can be read from an object alone, so arrays and bare numbers
        // count as malformed too.
        QTest::newRow("array") << QByteArray("[{\"type\":\"finish\"}]") << unrecognized << u"malformed_json"_s
                               << u"[{\"type\":\"finish\"}]"_s;
        QTest::newRow("number") << QByteArray("42") << unrecognized << u"malformed_json"_s << u"42"_s;
        QTest::newRow("truncated object") << QByteArray("{\"type\":\"transcript-delta\",\"delta\":\"a") << unrecognized
                                          << u"malformed_json"_s << u"{\"type\":\"transcript-delta\",\"delta\":\"a"_s;
        QTest::newRow("trailing garbage") << QByteArray("{\"type\":\"finish\"}x") << unrecognized
                                          << u"malformed_json"_s << u"{\"type\":\"finish\"}x"_s;
        // Each byte that is not UTF-8 turns into one replacement character, so the raw text stays
        // printable and keeps its length.
        QTest::newRow("invalid UTF-8 outside JSON")
            << QByteArray("\xff\xfe{") << unrecognized << u"malformed_json"_s << u"\uFFFD\uFFFD{"_s;
        // The length is passed because a C string would end at the inner NUL. The literal has 18
        // characters; 19 takes in its terminator as well, and the expected text is built from the
        // same 19 bytes.
        QTest::newRow("NUL inside") << QByteArray("{\"type\":\0\"finish\"}", 19) << unrecognized
                                    << u"malformed_json"_s << QString::fromUtf8("{\"type\":\0\"finish\"}", 19);
        // An array at the top is refused at any depth. The 5000 levels show that the refusal does
        // not exhaust the stack, and all 10000 brackets must come back as the text.
        QTest::newRow("deep nesting") << (QByteArray(5000, '[') + QByteArray(5000, ']')) << unrecognized
                                      << u"malformed_json"_s << QString(5000, u'[') + QString(5000, u']');
        QTest::newRow("type number") << QByteArray("{\"type\":7}") << unrecognized << u"missing_type"_s
                                     << u"{\"type\":7}"_s;
        QTest::newRow("type null") << QByteArray("{\"type\":null,\"text\":\"x\"}") << unrecognized
                                   << u"missing_type"_s << u"{\"type\":null,\"text\":\"x\"}"_s;
        QTest::newRow("no type") << QByteArray("{}") << unrecognized << u"missing_type"_s << u"{}"_s;
        QTest::newRow("unknown type") << QByteArray("{\"type\":\"rate-limit\"}") << unrecognized << u"rate-limit"_s
                                      << u"{\"type\":\"rate-limit\"}"_s;
        // Types are compared with their case: a near miss is unknown and is not treated as a final
        // transcript.
        QTest::newRow("type in other case") << QByteArray("{\"type\":\"Transcript-Final\",\"text\":\"a\"}")
                                            << unrecognized << u"Transcript-Final"_s
                                            << u"{\"type\":\"Transcript-Final\",\"text\":\"a\"}"_s;
        QTest::newRow("delta a number") << QByteArray("{\"type\":\"transcript-delta\",\"delta\":3}") << unrecognized
                                        << u"transcript-delta.invalid_payload"_s
                                        << u"{\"type\":\"transcript-delta\",\"delta\":3}"_s;
        QTest::newRow("final an object") << QByteArray("{\"type\":\"transcript-final\",\"text\":{}}") << unrecognized
                                         << u"transcript-final.invalid_payload"_s
                                         << u"{\"type\":\"transcript-final\",\"text\":{}}"_s;
        // A missing payload is invalid, while the empty string in the next row is a proper delta
        // that adds nothing.
        QTest::newRow("partial missing") << QByteArray("{\"type\":\"transcript-partial\"}") << unrecognized
                                         << u"transcript-partial.invalid_payload"_s
                                         << u"{\"type\":\"transcript-partial\"}"_s;
        QTest::newRow("empty delta") << QByteArray("{\"type\":\"transcript-delta\",\"delta\":\"\"}") << int(Kind::delta)
                                     << QString() << QString();
        // The doubled backslashes leave JSON escapes in the frame, so the parser has to decode
        // them into the accented letter and the line break.
        QTest::newRow("delta with escapes") << QByteArray("{\"type\":\"transcript-delta\",\"delta\":\"a\\u00e9\\n\"}")
                                            << int(Kind::delta) << QString() << u"a\u00e9\n"_s;
        QTest::newRow("stream-start") << QByteArray("{\"type\":\"stream-start\"}") << int(Kind::started) << QString()
                                      << QString();
        // An error frame stays an error even without a usable message: the general failure text
        // takes its place, here for a bare string and below for a number.
        QTest::newRow("error as text") << QByteArray("{\"type\":\"error\",\"error\":\"boom\"}") << int(Kind::error)
                                       << QString() << TranscriptionTexts::transcriptionFailed();
        QTest::newRow("error message a number") << QByteArray("{\"type\":\"error\",\"error\":{\"message\":5}}")
                                                << int(Kind::error) << QString()
                                                << TranscriptionTexts::transcriptionFailed();
        QTest::newRow("error with message") << QByteArray("{\"type\":\"error\",\"error\":{\"message\":\"Quota\"}}")
                                            << int(Kind::error) << QString() << u"Quota"_s;
        QTest::newRow("final with extra keys") << QByteArray("{\"x\":[1,2],\"type\":\"transcript-final\",\"text\":\"ok\"}")
                                               << int(Kind::final) << QString() << u"ok"_s;
    }
    void hostileFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(int, kind);
        QFETCH(QString, type);
        QFETCH(QString, text);
        const GatewayTranscriptionEvent event = GatewayTranscriptionFrame::parse(frame);
        QCOMPARE(int(event.kind), kind);
        // Recognised events are not checked for a type, which is why their rows leave that column
        // empty.
        if (event.kind == Kind::unrecognized) {
            QCOMPARE(event.type, type);
        }
        QCOMPARE(event.text, text);
    }

    // The final text is optional here, so a missing, null or numeric one still gives a finished
    // event with no text. That differs from a transcript-final frame, where a payload of the wrong
    // type makes the whole frame unrecognized.
    void finishWithAndWithoutText_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("no text") << QByteArray("{\"type\":\"finish\"}") << std::optional<QString>();
        QTest::newRow("text null") << QByteArray("{\"type\":\"finish\",\"text\":null}") << std::optional<QString>();
        QTest::newRow("text a number") << QByteArray("{\"type\":\"finish\",\"text\":1}") << std::optional<QString>();
        // An empty text is kept apart from no text: the optional is set and holds an empty string.
        QTest::newRow("empty text") << QByteArray("{\"type\":\"finish\",\"text\":\"\"}") << std::optional<QString>(u""_s);
        QTest::newRow("text") << QByteArray("{\"type\":\"finish\",\"text\":\"Hello.\"}")
                              << std::optional<QString>(u"Hello."_s);
    }
    void finishWithAndWithoutText() {
        QFETCH(QByteArray, frame);
        QFETCH(std::optional<QString>, text);
        const GatewayTranscriptionEvent event = GatewayTranscriptionFrame::parse(frame);
        QCOMPARE(event.kind, Kind::finished);
        QCOMPARE(event.finishedText, text);
    }

    void hugeFrameIsParsedWhole() {
        const QString words(2 * 1024 * 1024, u'a');
        const QByteArray frame = "{\"type\":\"transcript-delta\",\"delta\":\"" + words.toUtf8() + "\"}";
        const GatewayTranscriptionEvent event = GatewayTranscriptionFrame::parse(frame);
        QCOMPARE(event.kind, Kind::delta);
        // Comparing the lengths, 2097152 characters, is enough to catch a cut and keeps the text
        // itself out of a failure message.
        QCOMPARE(event.text.size(), words.size());
    }

    // Outcomes fall into three groups by the stage that fails: a status outside 200 to 299, a body
    // that does not decode, and a decoded answer whose token or model cannot be used.
    void mintAnswers_data() {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QByteArray>("body");
        // "ok", or what fails: the run error's alternative and kind.
        QTest::addColumn<QString>("outcome");
        const QByteArray token = secretToken.toUtf8();
        const QByteArray name = model.toUtf8();
        QTest::newRow("minimal") << qint64(200) << ("{\"token\":\"" + token + "\",\"model\":\"" + name + "\"}")
                                 << u"ok"_s;
        QTest::newRow("missing token") << qint64(200) << ("{\"model\":\"" + name + "\"}") << u"decode:missing"_s;
        // Null counts as missing for a required field. For the optional fields null means their
        // default, as mintAnswerFields shows.
        QTest::newRow("token null") << qint64(200) << ("{\"token\":null,\"model\":\"" + name + "\"}")
                                    << u"decode:missing"_s;
        QTest::newRow("token a number") << qint64(200) << ("{\"token\":12,\"model\":\"" + name + "\"}")
                                        << u"decode:wrongType"_s;
        // A number inside quotes is not converted, although it reads as a valid 60.
        QTest::newRow("maxSeconds a text")
            << qint64(200) << ("{\"token\":\"" + token + "\",\"model\":\"" + name + "\",\"maxSeconds\":\"60\"}")
            << u"decode:wrongType"_s;
        QTest::newRow("maxSeconds with a fraction")
            << qint64(200) << ("{\"token\":\"" + token + "\",\"model\":\"" + name + "\",\"maxSeconds\":1.5}")
            << u"decode:notAnInteger"_s;
        // The value is near 1e20 and a signed 64-bit integer ends near 9.2e18. It must be reported
        // as out of range and not be wrapped or cut to fit.
        QTest::newRow("maxSeconds beyond 64 bits")
            << qint64(200)
            << ("{\"token\":\"" + token + "\",\"model\":\"" + name + "\",\"maxSeconds\":99999999999999999999}")
            << u"decode:outOfRange"_s;
        QTest::newRow("reservation not a UUID")
            << qint64(200) << ("{\"token\":\"" + token + "\",\"model\":\"" + name + "\",\"reservationId\":\"r-1\"}")
            << u"decode:invalidUUID"_s;
        QTest::newRow("reservation a number")
            << qint64(200) << ("{\"token\":\"" + token + "\",\"model\":\"" + name + "\",\"reservationId\":4}")
            << u"decode:wrongType"_s;
        QTest::newRow("not an object") << qint64(200) << QByteArray("[]") << u"decode:wrongType"_s;
        // 204 lies in the accepted range, so the empty body reaches the decoder and fails there as
        // a syntax error instead of being rejected for its status.
        QTest::newRow("204 without body") << qint64(204) << QByteArray() << u"decode:syntax"_s;
        // These answers decode without trouble; the token's content is what fails. Empty, comma,
        // space and non-ASCII tokens are refused, while the dash, dot, underscore and tilde in
        // secretToken pass in the first row.
        QTest::newRow("empty token") << qint64(200) << ("{\"token\":\"\",\"model\":\"" + name + "\"}")
                                     << u"invalidGatewayURL"_s;
        QTest::newRow("token with a comma") << qint64(200)
                                            << ("{\"token\":\"a,b\",\"model\":\"" + name + "\"}")
                                            << u"invalidGatewayURL"_s;
        QTest::newRow("token with a space") << qint64(200)
                                            << ("{\"token\":\"a b\",\"model\":\"" + name + "\"}")
                                            << u"invalidGatewayURL"_s;
        QTest::newRow("token non-ASCII") << qint64(200) << ("{\"token\":\"t\\u00e9\",\"model\":\"" + name + "\"}")
                                         << u"invalidGatewayURL"_s;
        QTest::newRow("model in other case")
            << qint64(200) << ("{\"token\":\"" + token + "\",\"model\":\"" + name.toUpper() + "\"}")
            << u"invalidGatewayURL"_s;
        // 199 and 300 sit just outside the accepted range on either side. The body "{}" lacks a
        // token, so a decode error here would mean that the status was looked at too late.
        QTest::newRow("199") << qint64(199) << QByteArray("{}") << u"gatewayRejected"_s;
        QTest::newRow("300") << qint64(300) << QByteArray("{}") << u"gatewayRejected"_s;
        // A server that repeats the token in its error body gives the checks at the end of
        // mintAnswers something to find if the body leaked into the error.
        QTest::newRow("500 echoing the token") << qint64(500) << ("{\"token\":\"" + token + "\"}")
                                               << u"gatewayRejected"_s;
    }
    // The transport's owner goes while the session token is read: once the read ends, neither
    // the mint nor the release sends anything or reads the transport again.
    void tokenReadOutlivesTheTransport() {
        ScriptedHttp http;
        // A complete answer that would let the mint succeed, so a Cancelled result can come from
        // nothing but the check after the token read.
        http.answer = answer(200, QByteArray(R"({"token":"tok","model":")") + model.toUtf8() + "\"}");
        SlowToken credentials;
        CancellationSource owner;
        TranscriptionTransport transport{http, credentials, QUrl(u"https://gateway.example.test"_s)};
        std::optional<TranscriptionRunError> mintError;
        std::optional<TranscriptionRunError> releaseError;
        int ended = 0;
        // Both lambdas are coroutines that reach their captures through the closure object, so
        // they are kept in named variables that last until the two calls have ended.
        auto mint = [&]() -> QCoro::Task<> {
            const auto minted = co_await GatewayTranscriptionCredentials::mint(
                QUrl(u"https://api.example.test"_s), model, transport, owner.token());
            if (!minted) {
                mintError = minted.error();
            }
            ++ended;
        };
        auto release = [&]() -> QCoro::Task<> {
            const auto released = co_await GatewayTranscriptionCredentials::release(
                QUuid::createUuid(), 4, QUrl(u"https://api.example.test"_s), transport, owner.token());
            if (!released) {
                releaseError = released.error();
            }
            ++ended;
        };
        // The tasks start at the call and run up to the token read, where both are suspended when
        // the next line cancels the owner.
        auto minting = mint();
        auto releasing = release();
        // The order is the point of the test: the owner goes while both reads are pending, and the
        // reads are let go afterwards.
        owner.cancel();
        QCOMPARE(credentials.reads.size(), std::size_t(2));
        credentials.unlock();
        // Waits through the event loop, since a resumed coroutine need not finish inside unlock()
        // itself.
        QTRY_COMPARE(ended, 2);
        QCOMPARE(http.sent.size(), 0);
        QVERIFY(mintError && std::holds_alternative<Cancelled>(*mintError));
        // Release swallows a refused address or a bad status, as later tests show, but it does
        // report that it was cancelled.
        QVERIFY(releaseError && std::holds_alternative<Cancelled>(*releaseError));
    }

    void mintAnswers() {
        QFETCH(qint64, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        ScriptedHttp http;
        http.answer = answer(status, body);
        StoredToken credentials;
        TranscriptionTransport transport{http, credentials, QUrl(u"https://gateway.example.test:8443"_s)};
        // The base address carries a path, a query and a fragment; the request checked below must
        // have dropped all three and use the fixed token path on the same host.
        const auto minted = QCoro::waitFor(
            GatewayTranscriptionCredentials::mint(QUrl(u"https://api.example.test/prefix?q=1#f"_s), model, transport));
        // Checked before the outcome, so it holds for the failing answers as well: a rejected or
        // unreadable answer is not asked for again.
        QCOMPARE(http.sent.size(), 1);
        QCOMPARE(http.sent.first().body, QByteArray("{}"));
        QCOMPARE(http.sent.first().request.url(), QUrl(u"https://api.example.test/v2/transcription/token"_s));
        // The list is compared in order, so a header added, dropped or moved fails the test.
        QCOMPARE(http.sent.first().request.rawHeaderList(),
                 (QList<QByteArray>{"Accept", "Content-Type", "Authorization"}));
        if (outcome == u"ok"_s) {
            QVERIFY(minted.has_value());
            QCOMPARE(minted->token, secretToken);
            // The "minimal" answer names no maxSeconds, so this is the default. The missing
            // reservation stays empty in the same way.
            QCOMPARE(minted->maxSeconds, qint64(300));
            QVERIFY(!minted->reservationId);
            // The socket address takes the transport's host and keeps its port 8443, with https
            // turned into wss.
            QCOMPARE(minted->webSocketURL.toString(QUrl::FullyEncoded),
                     u"wss://gateway.example.test:8443/v4/ai/transcription-model?ai-model-id="_s + model);
            return;
        }
        QVERIFY(!minted.has_value());
        const TranscriptionRunError &error = minted.error();
        if (outcome.startsWith(u"decode:"_s)) {
            const auto *decode = std::get_if<DecodeError>(&error);
            QVERIFY2(decode, qPrintable(debugDescription(error)));
            // "decode:" has seven characters, so mid(7) leaves the kind's name: "decode:missing"
            // is compared as "missing".
            QCOMPARE(QString(DecodeError::kindName(decode->kind)), outcome.mid(7));
        } else {
            const auto *own = std::get_if<LiveTranscriptionError>(&error);
            QVERIFY2(own, qPrintable(debugDescription(error)));
            QCOMPARE(own->kind, outcome == u"invalidGatewayURL"_s ? LiveTranscriptionError::Kind::invalidGatewayURL
                                                                 : LiveTranscriptionError::Kind::gatewayRejected);
        }
        // Whatever the failure, what reaches the log and the user never holds the token.
        const QString logged = debugDescription(error) + LiveTranscriptionError::message(error);
        QVERIFY2(!logged.contains(secretToken), qPrintable(logged));
        const DiagnosticFields metadata = LiveTranscriptionError::diagnosticMetadata(error);
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
            // The failure message names the field's key and leaves out the value, which at that
            // point would contain the token.
            QVERIFY2(!it.value().contains(secretToken), qPrintable(it.key()));
        }
    }

    // Separates a value that was sent from a default: null and absent both give 300, while 0 and
    // -5 come through unchanged. Limits are not applied at this stage, so later code has to cope
    // with an allowance of zero or less.
    void mintAnswerFields_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<qint64>("maxSeconds");
        QTest::addColumn<bool>("hasReservation");
        QTest::newRow("maxSeconds 0") << QByteArray(",\"maxSeconds\":0") << qint64(0) << false;
        QTest::newRow("maxSeconds 900") << QByteArray(",\"maxSeconds\":900") << qint64(900) << false;
        QTest::newRow("maxSeconds negative") << QByteArray(",\"maxSeconds\":-5") << qint64(-5) << false;
        QTest::newRow("maxSeconds null") << QByteArray(",\"maxSeconds\":null") << qint64(300) << false;
        QTest::newRow("reservation null") << QByteArray(",\"reservationId\":null") << qint64(300) << false;
        QTest::newRow("reservation") << QByteArray(",\"reservationId\":\"6f1c2a7e-9a53-4c3e-8d5e-0b4a1f2c3d4e\"")
                                     << qint64(300) << true;
        QTest::newRow("unknown keys") << QByteArray(",\"extra\":{\"a\":[1]}") << qint64(300) << false;
    }
    void mintAnswerFields() {
        QFETCH(QByteArray, extra);
        QFETCH(qint64, maxSeconds);
        QFETCH(bool, hasReservation);
        ScriptedHttp http;
        // Each extra starts with its own comma and is spliced in after the model, so the first
        // row's body ends in ,"maxSeconds":0 and the closing brace.
        http.answer = answer(200, "{\"token\":\"t\",\"model\":\"" + model.toUtf8() + '"' + extra + '}');
        StoredToken credentials;
        TranscriptionTransport transport{http, credentials, QUrl(u"https://gateway.example.test"_s)};
        const auto minted =
            QCoro::waitFor(GatewayTranscriptionCredentials::mint(QUrl(u"https://api.example.test"_s), model, transport));
        QVERIFY(minted.has_value());
        QCOMPARE(minted->maxSeconds, maxSeconds);
        QCOMPARE(minted->reservationId.has_value(), hasReservation);
    }

    // The reads column tells the order of the checks: a bad base address is refused with 0 reads,
    // before the credential is touched, while a signed-out user costs the one read that finds
    // nothing.
    void mintRefusesBeforeAnySecretOrRequest_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("reads");
        QTest::newRow("http") << u"http://api.example.test"_s << true << 0;
        QTest::newRow("no scheme") << u"api.example.test"_s << true << 0;
        QTest::newRow("not a URL") << u"https://exa mple/"_s << true << 0;
        QTest::newRow("signed out") << u"https://api.example.test"_s << false << 1;
    }
    void mintRefusesBeforeAnySecretOrRequest() {
        QFETCH(QString, base);
        QFETCH(bool, signedIn);
        QFETCH(int, reads);
        ScriptedHttp http;
        http.answer = answer(200, "{}");
        StoredToken credentials;
        if (!signedIn) {
            credentials.stored.reset();
        }
        TranscriptionTransport transport{http, credentials, QUrl(u"https://gateway.example.test"_s)};
        const auto minted = QCoro::waitFor(GatewayTranscriptionCredentials::mint(QUrl(base), model, transport));
        QVERIFY(!minted.has_value());
        // Compared before the release below, which may read the token too and would change the
        // count.
        QCOMPARE(credentials.reads, reads);
        QVERIFY(http.sent.isEmpty());
        // Under the same conditions release reports success without sending anything, where mint
        // reports an error: a caller that is cleaning up gets no failure to handle.
        const auto released = QCoro::waitFor(
            GatewayTranscriptionCredentials::release(QUuid::createUuid(), 3, QUrl(base), transport));
        QVERIFY(released.has_value());
        QVERIFY(http.sent.isEmpty());
    }

    void releaseIgnoresAnswerAndSendsItsBody() {
        ScriptedHttp http;
        http.answer = answer(500, "nope");
        StoredToken credentials;
        TranscriptionTransport transport{http, credentials, QUrl(u"https://gateway.example.test"_s)};
        const QUuid id = QUuid::fromString(u"6f1c2a7e-9a53-4c3e-8d5e-0b4a1f2c3d4e"_s);
        const auto released =
            QCoro::waitFor(GatewayTranscriptionCredentials::release(id, 13, QUrl(u"https://api.example.test/x"_s),
                                                                    transport));
        // The 500 and its body, which is not JSON, leave the result a success.
        QVERIFY(released.has_value());
        QCOMPARE(http.sent.size(), 1);
        QCOMPARE(http.sent.first().request.url(), QUrl(u"https://api.example.test/v2/transcription/release"_s));
        // The answer is not used, so unlike the mint this request names no type it would accept.
        QVERIFY(!http.sent.first().request.hasRawHeader("Accept"));
        const QJsonObject body = QJsonDocument::fromJson(http.sent.first().body).object();
        // Read back from the parsed object, so the order of the keys does not matter. The
        // identifier is compared as a UUID for the same reason: its letter case and braces are
        // free.
        QCOMPARE(body.value(u"usedSeconds"_s).toInteger(), 13);
        QCOMPARE(QUuid::fromString(body.value(u"reservationId"_s).toString()), id);
    }

    // No listening at all is 0 seconds; once listening has begun, the count is held between 1 and
    // 300. A second that was started counts whole: 0.4 s gives 1, 12.7 s gives 13 and 299.5 s
    // gives 300, while 420 s is cut to 300.
    void usedSeconds_data() {
        QTest::addColumn<std::optional<Duration>>("listened");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("never listened") << std::optional<Duration>() << qint64(0);
        QTest::newRow("0 s") << std::optional<Duration>(0s) << qint64(1);
        QTest::newRow("0.4 s") << std::optional<Duration>(400ms) << qint64(1);
        QTest::newRow("12.7 s") << std::optional<Duration>(12700ms) << qint64(13);
        QTest::newRow("299.5 s") << std::optional<Duration>(299500ms) << qint64(300);
        QTest::newRow("299.9 s") << std::optional<Duration>(299900ms) << qint64(300);
        QTest::newRow("7 min") << std::optional<Duration>(420s) << qint64(300);
        // The largest duration the type can hold: a sum made before the upper limit is applied
        // would overflow, so the limit has to come out as 300 here too.
        QTest::newRow("the longest duration") << std::optional<Duration>(Duration::max()) << qint64(300);
        QTest::newRow("negative (end before start)") << std::optional<Duration>(-5s) << qint64(1);
    }
    void usedSeconds() {
        QFETCH(std::optional<Duration>, listened);
        QFETCH(qint64, seconds);
        QCOMPARE(TranscriptionReleaseRequest::usedSecondsFor(listened), seconds);
    }

    void listeningAllowance_data() {
        QTest::addColumn<qint64>("maxSeconds");
        QTest::addColumn<Duration>("allowance");
        QTest::newRow("300") << qint64(300) << Duration(300s);
        QTest::newRow("0") << qint64(0) << Duration::zero();
        // A negative allowance is converted like any other and is not raised to zero.
        QTest::newRow("negative passes through") << qint64(-5) << Duration(-5s);
        // Seconds the clock's nanoseconds cannot hold stay the longest allowance rather than
        // wrapping into a negative one that would stop the run at its first tick.
        QTest::newRow("beyond the clock") << std::numeric_limits<qint64>::max() << Duration::max();
        // 9.3e9 seconds are 9.3e18 nanoseconds, a little over the 9.22e18 that fit in 64 bits, so
        // this row catches a limit set slightly too high.
        QTest::newRow("just beyond the clock") << qint64(9'300'000'000) << Duration::max();
        // The same holds at the other end: the value stops at the smallest duration and does not
        // wrap into a large positive one.
        QTest::newRow("far negative") << std::numeric_limits<qint64>::min() << Duration::min();
    }
    void listeningAllowance() {
        QFETCH(qint64, maxSeconds);
        QFETCH(Duration, allowance);
        GatewayTranscriptionCredentials credentials;
        credentials.maxSeconds = maxSeconds;
        QCOMPARE(credentials.listeningAllowance(), allowance);
    }

    // The capacity is frames times 16000 divided by the input rate, rounded up: 2400 frames at
    // 48000 give exactly 800, at 44100 they give 870.7 and so 871, and a single frame at 48000
    // gives a third and so 1. Rounding down would leave no room for the last sample.
    void outputCapacity_data() {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint32>("capacity");
        QTest::newRow("48 kHz") << qint64(2400) << 48000.0 << quint32(800);
        QTest::newRow("44.1 kHz") << qint64(2400) << 44100.0 << quint32(871);
        QTest::newRow("1 frame") << qint64(1) << 48000.0 << quint32(1);
        QTest::newRow("0 frames") << qint64(0) << 48000.0 << quint32(0);
        // A rate of zero would divide by zero, and the result for NaN has no integer value, so
        // both must be caught before the conversion and give 0.
        QTest::newRow("rate 0") << qint64(2400) << 0.0 << quint32(0);
        QTest::newRow("rate NaN") << qint64(2400) << std::nan("") << quint32(0);
    }
    void outputCapacity() {
        QFETCH(qint64, frames);
        QFETCH(double, rate);
        QFETCH(quint32, capacity);
        QCOMPARE(PCM16Converter::outputCapacity(frames, rate), capacity);
    }

    void fullScaleNegativeAndSilence() {
        const std::int16_t negative[4] = {-32768, -32768, -32768, -32768};
        const CapturedAudioChunk loud = CapturedAudioChunk::measured(negative, 4);
        QCOMPARE(loud.peak, 1.0F);
        // The level is measured against 32767, so a block of -32768 lands slightly above 1, at
        // about 1.00003. The peak is limited to 1 and the level is not.
        QCOMPARE(loud.level, float(32768.0 / 32767.0));
        QCOMPARE(loud.data, repeatedInt16(-32768, 4));
        const std::int16_t quiet[3] = {0, 0, 0};
        const CapturedAudioChunk silent = CapturedAudioChunk::measured(quiet, 3);
        QCOMPARE(silent.level, 0.0F);
        QCOMPARE(silent.peak, 0.0F);
        // Silence still gives a chunk with its data: three samples of two bytes.
        QCOMPARE(silent.data.size(), 6);
    }

    // make() has to refuse these, since neither a ratio of rates nor a frame size can be formed
    // from them. The last row is positive and finite, so testing for those two properties alone
    // would not be enough.
    void unconvertibleFormats_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("rate 0") << 0.0 << 1;
        QTest::newRow("rate negative") << -48000.0 << 1;
        QTest::newRow("rate NaN") << std::nan("") << 2;
        QTest::newRow("rate infinite") << std::numeric_limits<double>::infinity() << 2;
        QTest::newRow("no channel") << 48000.0 << 0;
        QTest::newRow("negative channels") << 48000.0 << -2;
        QTest::newRow("rate 1 Hz") << 1.0 << 1;
    }
    void unconvertibleFormats() {
        QFETCH(double, rate);
        QFETCH(int, channels);
        QVERIFY(!PCM16Converter::make({rate, channels, AudioInputFormat::SampleFormat::int16, true}));
    }

    // Odd blocks never read past the buffer (the asan build checks) and never end the run.
    void oddBlocks_data() {
        // In the last column false means that no round may give a chunk. True just permits one,
        // because a converter may hold back a few frames before it gives any output.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("interleaved");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("mayGiveChunk");
        const int s16 = int(AudioInputFormat::SampleFormat::int16);
        const int f32 = int(AudioInputFormat::SampleFormat::float32);
        const int s32 = int(AudioInputFormat::SampleFormat::int32);
        QTest::newRow("0 bytes") << s16 << 2 << true << QByteArray() << false;
        // A stereo frame of 16-bit samples has 4 bytes; this block has 3, so it holds no whole
        // frame to convert.
        QTest::newRow("half a frame") << s16 << 2 << true << QByteArray("\x01\x02\x03", 3) << false;
        QTest::newRow("1 frame") << s16 << 2 << true << int16Block({-32768, 32767}) << true;
        // Six bytes in two planes: one whole frame with a sample left over. Taking the planes'
        // size from the rounded-up count would read past the end.
        QTest::newRow("1 frame and a half, planar") << s16 << 2 << false << int16Block({1, 2, 3}) << true;
        // Two floats and one stray byte, nine bytes in all; the ninth must not be read as the
        // start of another sample.
        QTest::newRow("odd byte count, float") << f32 << 1 << true << (floatBlock({0.5F, -0.5F}) + 'x') << true;
        // Values without a usable sample: they must not spread into the measured level or turn
        // into undefined integer conversions.
        QTest::newRow("NaN and infinities") << f32 << 1 << true
                                            << floatBlock({std::nanf(""), std::numeric_limits<float>::infinity(),
                                                           -std::numeric_limits<float>::infinity(), 1e30F})
                                            << true;
        // 24 bytes hold two frames for three planar channels of 4 bytes each.
        QTest::newRow("int32 extremes") << s32 << 3 << false
                                        << QByteArray::fromHex("00000080ffffff7f00000000000000800000000000000000")
                                        << true;
    }
    void oddBlocks() {
        QFETCH(int, format);
        QFETCH(int, channels);
        QFETCH(bool, interleaved);
        QFETCH(QByteArray, block);
        QFETCH(bool, mayGiveChunk);
        auto converter = PCM16Converter::make(
            {48000.0, channels, AudioInputFormat::SampleFormat(format), interleaved});
        QVERIFY(converter);
        // A copy that ends exactly where the block ends, so a read past it is caught.
        const std::unique_ptr<char[]> exact(new char[std::size_t(std::max<qsizetype>(block.size(), 1))]);
        // For an empty block this copies nothing. The array still has one byte, but the view
        // passed on has length 0, so that byte stays outside it.
        std::memcpy(exact.get(), block.constData(), std::size_t(block.size()));
        // The same converter takes the block 50 times, so anything it carries over from call to
        // call has a chance to build up and go wrong.
        for (int round = 0; round < 50; ++round) {
            const auto chunk = converter->convert(QByteArrayView(exact.get(), block.size()));
            if (!mayGiveChunk) {
                QVERIFY(!chunk);
            } else if (chunk) {
                QVERIFY(chunk->data.size() % 2 == 0);
                // NaN or infinite input must have been replaced before measuring, or a single
                // sample would spoil the level of the whole chunk.
                QVERIFY(std::isfinite(chunk->level));
                QVERIFY(chunk->peak >= 0.0F && chunk->peak <= 1.0F);
            }
        }
        // The run goes on: a normal block afterwards still converts.
        QByteArray normal(2400 * channels * (format == int(AudioInputFormat::SampleFormat::int16) ? 2 : 4), '\0');
        // 2400 frames of silence in the row's own format, for example 2400 * 2 * 2 = 9600 bytes
        // for 16-bit stereo. A chunk is required here, unlike in the loop above.
        QVERIFY(converter->convert(normal));
    }

    void stereoBlocksBecomeMonoAt16kHz() {
        auto converter = PCM16Converter::make({48000.0, 2, AudioInputFormat::SampleFormat::int16, true});
        QVERIFY(converter);
        qsizetype bytes = 0;
        std::optional<CapturedAudioChunk> last;
        // 60 blocks of 2400 frames are 144000 frames, or 3 s at 48 kHz.
        for (int block = 0; block < 60; ++block) { // 3 s
            if (auto chunk = converter->convert(repeatedInt16(-32768, 2400 * 2))) {
                bytes += chunk->data.size();
                last = chunk;
            }
        }
        // 3 s at 16 kHz in mono are 48000 samples, or 96000 bytes. The tolerance of 1600 bytes is
        // one block's output, 800 samples, which leaves room for what the filter still holds back.
        QVERIFY(std::abs(bytes - 96000) <= 1600);
        QVERIFY(last);
        // Full-scale negative input stays full scale through the filter, clipped, not wrapped.
        QCOMPARE(last->peak, 1.0F);
        // A small margin for the filter; had the samples been averaged with zeros or lost a
        // channel, the level would fall far below it.
        QVERIFY(last->level > 0.999F);
        // The first two bytes are one sample. A wrapped value would be a large positive number
        // here, which the peak alone would not reveal.
        QCOMPARE(last->data.mid(0, 2), repeatedInt16(-32768, 1));
    }

    // A hide that asks for a stop while connecting is applied once the run listens, unless the
    // field came back or the run ended first. The run controller here takes every stop but
    // leaves the status alone, so what the control driver dispatches is all that is seen.
    void deferredStop_data() {
        // A script runs after a start on A that has reached requesting. The stops column holds the
        // reasons of the stop actions in order, and presentsB tells whether B is the presented
        // session at the end.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<bool>("presentsB");
        QTest::newRow("listening applies it") << QStringList{u"hide"_s, u"listening"_s}
                                              << QStringList{u"control_hidden:app_switched"_s} << false;
        // A later hide replaces the reason of the pending stop and does not add a second one.
        QTest::newRow("twice, the last reason") << QStringList{u"hide"_s, u"hide2"_s, u"listening"_s}
                                                << QStringList{u"control_hidden:window_closed"_s} << false;
        QTest::newRow("the same field back forgets it")
            << QStringList{u"hide"_s, u"presentA"_s, u"listening"_s} << QStringList{} << false;
        // The run ends and another begins on A, so the listening that follows belongs to the new
        // run, which nobody asked to stop.
        QTest::newRow("idle forgets it") << QStringList{u"hide"_s, u"idle"_s, u"startA"_s, u"listening"_s}
                                         << QStringList{} << false;
        QTest::newRow("an error forgets it") << QStringList{u"hide"_s, u"error"_s, u"startA"_s, u"listening"_s}
                                             << QStringList{} << false;
        // The pending stop is used up by the first listening; a repeated status finds nothing to
        // apply.
        QTest::newRow("listening twice stops once")
            << QStringList{u"hide"_s, u"listening"_s, u"listening"_s} << QStringList{u"control_hidden:app_switched"_s}
            << false;
        // Another field presented meanwhile asks for its own stop; when the run still reaches
        // listening, the deferred stop goes out once and the other field keeps its control.
        QTest::newRow("another field presented meanwhile")
            << QStringList{u"hide"_s, u"presentB"_s, u"listening"_s}
            << QStringList{u"focus_changed_during_present"_s, u"control_hidden:app_switched"_s} << true;
    }
    void deferredStop() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, stops);
        QFETCH(bool, presentsB);
        const auto a = fieldSession(11);
        const auto b = fieldSession(22);
        DictationController control;
        QStringList dispatched;
        // Start actions are dropped here, so the expected lists hold stops alone even in scripts
        // that start twice.
        control.action = [&](const std::shared_ptr<FieldSession> &, const DictationControlAction &action) {
            if (action.kind == DictationControlAction::Kind::stop) {
                dispatched.append(action.reason);
            }
        };
        // The field has to be presented before the press, since a press with no field is ignored.
        // The requesting status is set by hand because no run answers the start.
        const auto startOnA = [&] {
            control.present(a, QRectF(100, 100, 300, 40));
            control.controlActivated();
            control.update(LiveTranscriptionStatus::requesting(), {});
        };
        startOnA();
        for (const QString &step : script) {
            if (step == u"hide"_s) {
                control.hide(true, u"app_switched"_s);
            } else if (step == u"hide2"_s) {
                control.hide(true, u"window_closed"_s);
            } else if (step == u"presentA"_s) {
                // A fresh session for element 11 and not a itself, so the driver has to recognise
                // the field by its identity and not by the object.
                control.present(fieldSession(11), QRectF(100, 100, 300, 40));
            } else if (step == u"presentB"_s) {
                control.present(b, QRectF(100, 300, 300, 40));
            } else if (step == u"listening"_s) {
                control.update(LiveTranscriptionStatus::listening(), {});
            } else if (step == u"idle"_s) {
                control.update(LiveTranscriptionStatus::idle(), {});
            } else if (step == u"error"_s) {
                // The error is followed by idle at once, so the pending stop has to be forgotten
                // by the time both have gone through.
                control.update(LiveTranscriptionStatus::error(u"No microphone is available."_s), {});
                control.update(LiveTranscriptionStatus::idle(), {});
            } else if (step == u"startA"_s) {
                startOnA();
            }
        }
        QCOMPARE(dispatched, stops);
        // Compares the pointers: B counts as presented when it is the very session that was handed
        // in.
        QCOMPARE(control.presentedSession == b, presentsB);
    }

    // The run's controller goes away while a step of the start-up waits, or while it listens:
    // nothing of it is touched afterwards, and a reservation minted for the run is still
    // given back.
    void controllerDestroyedWhileWaiting_data() {
        // The rows go through the start-up in order. Before a socket exists, the reservation must
        // come back with zero seconds exactly once. For the last two rows the test demands that no
        // release of zero is sent and leaves releases with other values unchecked.
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("releasesOfZero");
        QTest::newRow("the permission prompt") << u"prompt"_s << 1;
        QTest::newRow("the discard task") << u"discard"_s << 1;
        QTest::newRow("the credentials") << u"credentials"_s << 1;
        QTest::newRow("the connection") << u"connection"_s << 0;
        QTest::newRow("the audio loop") << u"listening"_s << 0;
    }
    void controllerDestroyedWhileWaiting() {
        QFETCH(QString, at);
        QFETCH(int, releasesOfZero);
        test::DictationFixture f;
        test::FakeGateway gateway(f.clock);
        SimulatedMicrophone microphone(f.clock);
        SimulatedMicrophoneAuthorization access;
        f.controller->beginSequence = nullptr;
        f.controller->gateway = gateway.gateway();
        f.controller->microphone = &microphone;
        f.controller->microphoneAccess = &access;
        // Longer than the 1 s limits used below, so the mint is still unanswered when the
        // controller is destroyed in the first three rows.
        gateway.mintLatency = 5s;
        // Three seconds of connecting leave a wide gap between the moment the socket is made and
        // the moment it is connected; the "connection" row destroys the controller in that gap.
        gateway.prepareSocket = [](test::FakeGateway::Socket &socket) { socket.connectLatency = 3s; };
        if (at == u"prompt"_s || at == u"discard"_s) {
            // An undecided permission with no prepared answer keeps the prompt open until
            // access.answer() is called, after the controller has gone.
            access.current = MicrophoneAuthorization::Status::notDetermined;
            access.promptAnswer.reset();
        }
        microphone.play(SimulatedMicrophone::tone(1s, 0.3));
        f.controller->start(f.session());
        if (at == u"prompt"_s || at == u"discard"_s) {
            QVERIFY(f.settle([&] { return access.prompts == 1; }, 1s));
            if (at == u"discard"_s) {
                // A stop during the open prompt leaves the run's remains to be cleared away, and
                // that clean-up is what waits when the controller is destroyed.
                f.controller->stop(u"user_control"_s);
            }
        } else if (at == u"credentials"_s) {
            // The authorization is logged while the mint still needs most of its 5 s, so the
            // credentials are what the run waits for next.
            QVERIFY(f.settle([&] { return !f.named(u"microphone.authorized"_s).isEmpty(); }, 1s));
        } else if (at == u"connection"_s) {
            QVERIFY(f.settle([&] { return gateway.sockets.size() == 1; }));
        } else {
            QVERIFY(f.settle([&] { return f.controller->status().kind == LiveTranscriptionStatus::Kind::listening; }));
            // Listening alone could mean that the audio loop has not yet begun; three delivered
            // chunks show that it is running.
            QVERIFY(f.settle([&] { return microphone.chunksDelivered >= 3; }));
        }
        // Gateway, microphone, permission and clock stay alive, so whatever still waits on them
        // resumes after this line and must not reach for the controller.
        f.controller.reset();
        if (at == u"prompt"_s || at == u"discard"_s) {
            access.answer(true);
        }
        // Ten seconds outlast both the 5 s mint and the 3 s connect. The second round is for waits
        // that begin only when the first ones have resumed.
        f.clock.advance(10s);
        f.drain();
        f.clock.advance(10s);
        f.drain();
        int zero = 0;
        for (const auto &release : gateway.releases) {
            zero += release.second == 0 ? 1 : 0;
        }
        QCOMPARE(zero, releasesOfZero);
        for (const auto &socket : gateway.sockets) {
            // A socket that was made has to be closed by someone, even without its controller. In
            // rows that end before one is made the loop has nothing to check.
            QVERIFY(socket->cancels >= 1);
        }
    }

    // Listening ends on the monotonic clock: setting the wall date back an hour neither ends
    // it early nor holds it open, and the released seconds stay those of the listening.
    void wallClockSetBackWhileListening() {
        test::DictationFixture f;
        test::FakeGateway gateway(f.clock);
        SimulatedMicrophone microphone(f.clock);
        SimulatedMicrophoneAuthorization access;
        f.controller->beginSequence = nullptr;
        f.controller->gateway = gateway.gateway();
        f.controller->microphone = &microphone;
        f.controller->microphoneAccess = &access;
        // No audio is played, so the listening can end just on the silence timeout.
        f.controller->start(f.session());
        QVERIFY(f.settle([&] { return f.controller->status().kind == LiveTranscriptionStatus::Kind::listening; }));
        const Duration listening = f.clock.monotonic();
        f.clock.advance(3s);
        // Moves the wall date alone; the monotonic time noted above goes on from where it was.
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(1));
        QVERIFY(f.settle([&] { return f.controller->status().kind != LiveTranscriptionStatus::Kind::listening; }));
        // The full ten seconds count from the start of listening: the 3 s before the change of
        // date and the 7 s after it.
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.monotonic() - listening).count(), 10000);
        const auto detected = f.named(u"speech_end.detected"_s);
        QCOMPARE(detected.size(), 1);
        QCOMPARE(detected.first().metadata.value(u"hasDetectedVoice"_s), u"false"_s);
        f.controller->cancel();
        f.drain();
        QCOMPARE(gateway.releases.size(), 1);
        // By the wall date the span would be 10 - 3600 = -3590 s, which usedSecondsFor turns into
        // 1. The 11 shows that the monotonic time was used.
        QCOMPARE(gateway.releases.first().second, qint64(11));
    }

    // A second cancel finds nothing left to release or close.
    void cancelTwiceWhileListening() {
        test::DictationFixture f;
        test::FakeGateway gateway(f.clock);
        SimulatedMicrophone microphone(f.clock);
        SimulatedMicrophoneAuthorization access;
        f.controller->beginSequence = nullptr;
        f.controller->gateway = gateway.gateway();
        f.controller->microphone = &microphone;
        f.controller->microphoneAccess = &access;
        microphone.play(SimulatedMicrophone::tone(2s, 0.3));
        f.controller->start(f.session());
        // Waits for five chunks, so a socket, a reservation and a running audio loop all exist for
        // the first cancel to clear away.
        QVERIFY(f.settle([&] { return microphone.chunksDelivered >= 5; }));
        f.controller->cancel();
        // Follows at once, with no events processed in between, so it may meet a clean-up that the
        // first call has started and not finished.
        f.controller->cancel();
        // Gives delayed work a second of virtual time, so that a duplicate release would have
        // arrived before the counts are taken.
        f.clock.advance(1s);
        f.drain();
        QVERIFY(f.isIdle());
        QCOMPARE(gateway.releases.size(), 1);
        QCOMPARE(gateway.sockets.size(), 1);
        // A cancelled run is thrown away: the gateway is not told that the audio is complete,
        // since that would ask for a final transcript.
        QCOMPARE(gateway.sockets.first()->audioDone, 0);
        QCOMPARE(f.named(u"reservation.released"_s).size(), 1);
        // Idle must be reported once; a second report would look to a listener like the end of
        // another run.
        QCOMPARE(f.statusNames().count(u"idle"_s), 1);
    }
};

DZ_TEST_MAIN(DictationReviewTest)
#include "tst_dictation_edges_review.moc"
