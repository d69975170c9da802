// The event line and the privacy rules as pure functions: exact JSON, the build identity and
// its path component, strict decoding, credential and content keys, inline scrubbing, caps.
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaDiagnostics/DiagnosticFileManager.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <limits>

using namespace dz;
using namespace std::chrono;

namespace {

WallTime at(std::int64_t nanosecondsSinceEpoch) { return WallTime(nanoseconds(nanosecondsSinceEpoch)); }

DiagnosticEvent minimalEvent() {
    DiagnosticEvent event;
    event.sequence = 7;
    event.timestamp = at(1'765'775'215'123'000'000); // 2025-12-15T05:06:55.123Z
    event.timestampMs = diagnosticTimestampMs(event.timestamp);
    event.launchID = QUuid(QStringLiteral("3f2a9c1d-0000-4000-8000-00000000abcd"));
    event.process = QStringLiteral("com.tessavornick.DazEviza");
    event.applicationVersion = QStringLiteral("1.4.2");
    event.applicationBuild = QStringLiteral("87");
    event.level = DiagnosticLogLevel::info;
    event.subsystem = QStringLiteral("app");
    event.name = QStringLiteral("lifecycle.did_finish_launching");
    return event;
}

} // namespace

class EventRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void minimalEventLineHasExactlyTheAlwaysPresentKeys() {
        const QByteArray expected =
            "{\"applicationBuild\":\"87\",\"applicationVersion\":\"1.4.2\",\"content\":{},\"launchID\":\"3F2A9C1D-0000-4000-8000-00000000ABCD\","
            "\"level\":\"info\",\"metadata\":{},\"name\":\"lifecycle.did_finish_launching\",\"process\":\"com.tessavornick.DazEviza\","
            "\"schemaVersion\":3,\"sequence\":7,\"subsystem\":\"app\",\"timestamp\":\"2025-12-15T05:06:55Z\",\"timestampMs\":1765775215123}";
        QCOMPARE(minimalEvent().jsonLine(), expected);
    }

    void fullEventLineSortsEveryKey() {
        DiagnosticEvent event = minimalEvent();
        event.level = DiagnosticLogLevel::warning;
        event.message = QStringLiteral("m");
        event.sessionID = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001"));
        event.requestID = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000002"));
        event.metadata = {{QStringLiteral("zeta"), QStringLiteral("1")}, {QStringLiteral("alpha"), QStringLiteral("2")}};
        event.content = {{QStringLiteral("b"), QStringLiteral("x")}, {QStringLiteral("a"), QStringLiteral("y")}};
        event.identity = GlitchTipReporterIdentity{QStringLiteral("U"), QStringLiteral("signed_in")};
        const QByteArray expected =
            "{\"applicationBuild\":\"87\",\"applicationVersion\":\"1.4.2\",\"content\":{\"a\":\"y\",\"b\":\"x\"},"
            "\"identity\":{\"accountState\":\"signed_in\",\"userID\":\"U\"},\"launchID\":\"3F2A9C1D-0000-4000-8000-00000000ABCD\","
            "\"level\":\"warning\",\"message\":\"m\",\"metadata\":{\"alpha\":\"2\",\"zeta\":\"1\"},\"name\":\"lifecycle.did_finish_launching\","
            "\"process\":\"com.tessavornick.DazEviza\",\"requestID\":\"00000000-0000-4000-8000-000000000002\",\"schemaVersion\":3,"
            "\"sequence\":7,\"sessionID\":\"00000000-0000-4000-8000-000000000001\",\"subsystem\":\"app\","
            "\"timestamp\":\"2025-12-15T05:06:55Z\",\"timestampMs\":1765775215123}";
        QCOMPARE(event.jsonLine(), expected);
    }

    void textEscaping_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addRow("line feed stays on one line") << QStringLiteral("a\nb") << QByteArray("\"a\\nb\"");
        QTest::addRow("slash is not escaped") << QStringLiteral("a/b") << QByteArray("\"a/b\"");
        QTest::addRow("quote and backslash") << QStringLiteral("\"\\") << QByteArray("\"\\\"\\\\\"");
        QTest::addRow("tab and carriage return") << QStringLiteral("\t\r") << QByteArray("\"\\t\\r\"");
        QTest::addRow("other control characters") << QString(QChar(0x01)) + QChar(0x1F)
                                                  << QByteArray("\"\\u0001\\u001f\"");
        QTest::addRow("non-ASCII as UTF-8") << QStringLiteral("é👍") << QByteArray("\"\xC3\xA9\xF0\x9F\x91\x8D\"");
    }
    void textEscaping() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        DiagnosticEvent event = minimalEvent();
        event.metadata.insert(QStringLiteral("k"), value);
        const QByteArray line = event.jsonLine();
        QVERIFY(!line.contains('\n'));
        QVERIFY2(line.contains(QByteArray("\"metadata\":{\"k\":" + encoded + "}")), line.constData());
        // What is written reads back as the same text.
        const auto decoded = DiagnosticEvent::fromJson(QJsonDocument::fromJson(line).object());
        QVERIFY(decoded);
        QCOMPARE(decoded->metadata.value(QStringLiteral("k")), value);
    }

    void timestamps_data() {
        QTest::addColumn<std::int64_t>("nanoseconds");
        QTest::addColumn<std::int64_t>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("whole second") << std::int64_t(1'765'775'215'000'000'000) << std::int64_t(1'765'775'215'000)
                                      << QStringLiteral("2025-12-15T05:06:55Z");
        QTest::addRow("fraction is dropped from the text")
            << std::int64_t(1'765'775'215'999'000'000) << std::int64_t(1'765'775'215'999)
            << QStringLiteral("2025-12-15T05:06:55Z");
        QTest::addRow("half a millisecond rounds up") << std::int64_t(2'500'000) << std::int64_t(3)
                                                      << QStringLiteral("1970-01-01T00:00:00Z");
        QTest::addRow("negative half rounds away from zero") << std::int64_t(-2'500'000) << std::int64_t(-3)
                                                             << QStringLiteral("1969-12-31T23:59:59Z");
        QTest::addRow("just under half rounds down") << std::int64_t(2'499'999) << std::int64_t(2)
                                                     << QStringLiteral("1970-01-01T00:00:00Z");
    }
    void timestamps() {
        QFETCH(std::int64_t, nanoseconds);
        QFETCH(std::int64_t, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(diagnosticTimestampMs(at(nanoseconds)), milliseconds);
        QCOMPARE(diagnosticTimestampText(at(nanoseconds)), text);
    }

    void levels() {
        QVERIFY(DiagnosticLogLevel::debug < DiagnosticLogLevel::info);
        QVERIFY(DiagnosticLogLevel::info < DiagnosticLogLevel::warning);
        QVERIFY(DiagnosticLogLevel::warning < DiagnosticLogLevel::error);
        for (auto level : {DiagnosticLogLevel::debug, DiagnosticLogLevel::info, DiagnosticLogLevel::warning,
                           DiagnosticLogLevel::error}) {
            QCOMPARE(diagnosticLogLevelFromRawValue(rawValue(level)), std::optional(level));
        }
        QCOMPARE(diagnosticLogLevelFromRawValue(QStringLiteral("Warning")), std::nullopt);
        QCOMPARE(diagnosticLogLevelFromRawValue(QStringLiteral("fatal")), std::nullopt);
    }

    void pathComponent_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("component");
        QTest::addRow("plain") << QStringLiteral("1.4.2") << QStringLiteral("87") << QStringLiteral("v1.4.2-b87");
        QTest::addRow("spaces and parentheses") << QStringLiteral("2.0") << QStringLiteral("87 (beta)")
                                                << QStringLiteral("v2.0-b87__beta_");
        QTest::addRow("empty build is unknown") << QStringLiteral("1.0 beta") << QString()
                                                << QStringLiteral("v1.0_beta-bunknown");
        QTest::addRow("slash colon and emoji are one scalar each")
            << QStringLiteral("1/2:3👍") << QStringLiteral("é") << QStringLiteral("v1_2_3_-bé");
    }
    void pathComponent() {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, component);
        QCOMPARE((DiagnosticBuildIdentity{version, build}.pathComponent()), component);
    }

    void currentBuildIdentityIsNeverEmpty() {
        const auto identity = DiagnosticBuildIdentity::current();
        QVERIFY(!identity.applicationVersion.isEmpty());
        QVERIFY(!identity.applicationBuild.isEmpty());
    }

    void decodingIsStrict_data() {
        QTest::addColumn<QString>("removeKey");
        QTest::addColumn<QJsonValue>("replacement");
        QTest::addColumn<QString>("failingPath"); // empty: decodes
        const QJsonValue none(QJsonValue::Undefined);
        QTest::addRow("message may be missing") << QStringLiteral("message") << none << QString();
        QTest::addRow("identity may be missing") << QStringLiteral("identity") << none << QString();
        QTest::addRow("timestampMs may be missing") << QStringLiteral("timestampMs") << none << QString();
        QTest::addRow("metadata is required") << QStringLiteral("metadata") << none << QStringLiteral("metadata");
        QTest::addRow("content is required") << QStringLiteral("content") << none << QStringLiteral("content");
        QTest::addRow("sequence is required") << QStringLiteral("sequence") << none << QStringLiteral("sequence");
        QTest::addRow("unknown level") << QStringLiteral("level") << QJsonValue(QStringLiteral("fatal"))
                                       << QStringLiteral("level");
        QTest::addRow("sequence with a fraction") << QStringLiteral("sequence") << QJsonValue(1.5)
                                                  << QStringLiteral("sequence");
        QTest::addRow("negative sequence") << QStringLiteral("sequence") << QJsonValue(-1)
                                           << QStringLiteral("sequence");
        QTest::addRow("launch id not a UUID") << QStringLiteral("launchID") << QJsonValue(QStringLiteral("xyz"))
                                              << QStringLiteral("launchID");
        QTest::addRow("null message is a wrong type") << QStringLiteral("message") << QJsonValue(QJsonValue::Null)
                                                      << QStringLiteral("message");
        QTest::addRow("metadata value not text")
            << QStringLiteral("metadata") << QJsonValue(QJsonObject{{QStringLiteral("n"), 1}})
            << QStringLiteral("metadata.n");
        QTest::addRow("timestamp beyond a nanosecond clock")
            << QStringLiteral("timestamp") << QJsonValue(QStringLiteral("3026-01-01T00:00:00Z"))
            << QStringLiteral("timestamp");
        QTest::addRow("timestamp not a date") << QStringLiteral("timestamp") << QJsonValue(QStringLiteral("yesterday"))
                                              << QStringLiteral("timestamp");
    }
    void decodingIsStrict() {
        QFETCH(QString, removeKey);
        QFETCH(QJsonValue, replacement);
        QFETCH(QString, failingPath);
        DiagnosticEvent event = minimalEvent();
        event.message = QStringLiteral("hello");
        event.identity = GlitchTipReporterIdentity{QStringLiteral("U"), QStringLiteral("unknown")};
        QJsonObject object = QJsonDocument::fromJson(event.jsonLine()).object();
        object.remove(removeKey);
        if (!replacement.isUndefined()) {
            object.insert(removeKey, replacement);
        }
        const auto decoded = DiagnosticEvent::fromJson(object);
        if (failingPath.isEmpty()) {
            QVERIFY(decoded);
            QCOMPARE(decoded->name, event.name);
        } else {
            QVERIFY(!decoded);
            QCOMPARE(decoded.error().keyPath, failingPath);
        }
    }

    void writtenLineDecodesToTheSameEvent() {
        DiagnosticEvent event = minimalEvent();
        event.timestamp = at(1'765'775'215'000'000'000); // the line keeps whole seconds
        event.timestampMs = diagnosticTimestampMs(event.timestamp);
        event.message = QStringLiteral("m");
        event.requestID = QUuid::createUuid();
        event.metadata = {{QStringLiteral("a"), QStringLiteral("b")}};
        event.identity = GlitchTipReporterIdentity{QStringLiteral("U"), QStringLiteral("signed_out")};
        const auto decoded = DiagnosticEvent::fromJson(QJsonDocument::fromJson(event.jsonLine()).object());
        QVERIFY(decoded);
        QCOMPARE(*decoded, event);
    }

    // The writer's encoder against the former one (a converted copy of every text): the same
    // bytes for every kind of unit in every text field, for times on either side of 1970 and
    // one after another (the text of the last second is remembered), appended after a batch.
    void lineEncoderGivesTheFormerBytes_data() {
        QTest::addColumn<QString>("text");
        QString everyASCII;
        for (char16_t unit = 0; unit < 0x80; ++unit) {
            everyASCII.append(QChar(unit));
        }
        const QString grin = QStringLiteral(u"\U0001F600");
        QTest::addRow("empty") << QString();
        QTest::addRow("plain") << QStringLiteral("check.completed");
        QTest::addRow("every ASCII unit, controls and quotes included") << everyASCII;
        QTest::addRow("two- and three-byte units") << QStringLiteral(u"caf\u00e9 \u20ac \u07ff\u0800 \uffff\ufffd");
        QTest::addRow("surrogate pair") << QStringLiteral("a") + grin + QStringLiteral("b");
        QTest::addRow("unpaired high before ASCII") << QString(QChar(0xD83D)) + QStringLiteral("a");
        QTest::addRow("unpaired low first") << QString(QChar(0xDE00)) + QStringLiteral("a");
        QTest::addRow("high at the end") << QStringLiteral("a") + QChar(0xDBFF);
        QTest::addRow("high, high, low, low")
            << QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00) + QChar(0xDE00);
        // Each unit that needs care at every place of the encoder's eight-unit blocks, and the
        // lengths around a block's end.
        QString blockEdges;
        for (const char16_t special : {u'"', u'\\', u'\n', u'\x1f', u'\x7f', u'\x80', u'\u00e9', u'\u4e2d', char16_t(0xD83D),
                                       char16_t(0xDE00), u'\uffff', u' ', u'~'}) {
            for (int at = 0; at < 17; ++at) {
                QString piece(17, QLatin1Char('a'));
                piece[at] = QChar(special);
                blockEdges += piece.left(at + 1 + (at % 9));
            }
        }
        QTest::addRow("every kind of unit at every place of a block") << blockEdges;
        for (int length : {7, 8, 9, 15, 16, 17}) {
            QTest::addRow("%d plain units", length) << QString(length, QLatin1Char('x'));
        }
        QTest::addRow("long mixed") << QString(everyASCII + grin + QStringLiteral(u"\u00e9\u4e2d") + QChar(0xDC00)).repeated(40);
    }
    void lineEncoderGivesTheFormerBytes() {
        QFETCH(QString, text);
        const std::int64_t times[] = {0, -1, 1'765'775'215'999'999'999, 1'765'775'216'000'000'000,
                                      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
        for (const std::int64_t time : times) {
            DiagnosticEvent event = minimalEvent();
            event.timestamp = at(time);
            event.timestampMs = time == 0 ? std::nullopt : std::optional(diagnosticTimestampMs(event.timestamp));
            event.sequence = std::uint64_t(std::abs(time % 100'000));
            event.applicationBuild = event.applicationVersion = event.process = text;
            event.subsystem = event.name = text;
            event.message = text;
            event.metadata = {{text, text}, {QStringLiteral("k"), text}};
            event.content = {{QStringLiteral("c") + text, text}};
            event.identity = GlitchTipReporterIdentity{text, text};
            event.launchID = QUuid::createUuid();
            if (time != 0) {
                event.sessionID = QUuid::createUuid();
                event.requestID = QUuid(QStringLiteral("ffffffff-ffff-4fff-bfff-ffffffffffff"));
            }
            const QByteArray expected = event.jsonLineByQtConversion();
            QCOMPARE(event.jsonLine(), expected);
            QByteArray batch("earlier line\n");
            event.appendJsonLine(batch);
            QCOMPARE(batch, QByteArray("earlier line\n") + expected);
        }
    }

    // MARK: privacy

    void credentialKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("credential");
        QTest::addRow("promptTokens counts tokens") << QStringLiteral("promptTokens") << false;
        QTest::addRow("tokenCount") << QStringLiteral("tokenCount") << false;
        QTest::addRow("token_counts") << QStringLiteral("token_counts") << false;
        QTest::addRow("firstTokenLatencyMs") << QStringLiteral("firstTokenLatencyMs") << false;
        QTest::addRow("sessionToken") << QStringLiteral("sessionToken") << true;
        QTest::addRow("gateway_key") << QStringLiteral("gateway_key") << true;
        QTest::addRow("tokensSecret holds secret") << QStringLiteral("tokensSecret") << true;
        QTest::addRow("Authorization") << QStringLiteral("Authorization") << true;
        QTest::addRow("x-api-key") << QStringLiteral("x-api-key") << true;
        QTest::addRow("token") << QStringLiteral("token") << true;
        QTest::addRow("user_credentials") << QStringLiteral("user_credentials") << true;
        QTest::addRow("keyboard") << QStringLiteral("keyboard") << false;
        QTest::addRow("status") << QStringLiteral("status") << false;
    }
    void credentialKeys() {
        QFETCH(QString, key);
        QFETCH(bool, credential);
        QCOMPARE(DiagnosticPrivacy::isCredentialKey(key), credential);
        QCOMPARE(DiagnosticPrivacy::isCredentialKey(key), credential); // the memo answers alike
    }

    void credentialMemoStaysBounded() {
        for (int i = 0; i < 1100; ++i) {
            DiagnosticPrivacy::isCredentialKey(QStringLiteral("plainKey%1").arg(i));
        }
        QVERIFY(DiagnosticPrivacy::credentialKeyMemoSize() <= 1024);
        QVERIFY(DiagnosticPrivacy::isCredentialKey(QStringLiteral("freshRefreshToken")));
        QVERIFY(!DiagnosticPrivacy::isCredentialKey(QStringLiteral("freshCompletionTokens")));
        QVERIFY(DiagnosticPrivacy::credentialKeyMemoSize() <= 1024);
    }

    void contentKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("content");
        QTest::addRow("Request-Body") << QStringLiteral("Request-Body") << true;
        QTest::addRow("request_body") << QStringLiteral("request_body") << true;
        QTest::addRow("key") << QStringLiteral("key") << true;
        QTest::addRow("keyboard is not key") << QStringLiteral("keyboard") << false;
        QTest::addRow("windowTitle") << QStringLiteral("windowTitle") << true;
        QTest::addRow("focused element attributes")
            << QStringLiteral("focusedElementAccessibilityAttributes") << true;
        QTest::addRow("transcript") << QStringLiteral("TRANSCRIPT") << true;
        QTest::addRow("bundleIdentifier") << QStringLiteral("bundleIdentifier") << false;
    }
    void contentKeys() {
        QFETCH(QString, key);
        QFETCH(bool, content);
        QCOMPARE(DiagnosticPrivacy::metadataKeyRequiresFullFidelity(key), content);
    }

    void valueRules_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("fullFidelity");
        const QString redacted = QStringLiteral("[REDACTED]");
        const QString ids = QStringLiteral("id-1,id-2");
        const QString idsHash =
            QString::fromLatin1(QCryptographicHash::hash(ids.toUtf8(), QCryptographicHash::Sha256).toHex());
        QTest::addRow("content key") << QStringLiteral("Request-Body") << QStringLiteral("the text")
                                     << QStringLiteral("[CONTENT_REDACTED]") << QStringLiteral("the text");
        QTest::addRow("correction ids are hashed outside full fidelity")
            << QStringLiteral("correction_ids") << ids << idsHash << ids;
        QTest::addRow("credential key") << QStringLiteral("sessionToken") << QStringLiteral("abc") << redacted
                                        << redacted;
        QTest::addRow("bearer token inline")
            << QStringLiteral("note") << QStringLiteral("sent Authorization Bearer abc.DEF-123 ok")
            << QStringLiteral("sent Authorization [REDACTED] ok") << QStringLiteral("sent Authorization [REDACTED] ok");
        QTest::addRow("password with colon") << QStringLiteral("note") << QStringLiteral("password: hunter2 then")
                                             << QStringLiteral("[REDACTED] then") << QStringLiteral("[REDACTED] then");
        QTest::addRow("quoted api key in JSON")
            << QStringLiteral("body2") << QStringLiteral("{\"api_key\":\"k-123\",\"n\":1}")
            << QStringLiteral("{\"[REDACTED]\",\"n\":1}") << QStringLiteral("{\"[REDACTED]\",\"n\":1}");
        QTest::addRow("the word is") << QStringLiteral("note") << QStringLiteral("my secret is sw0rdf1sh")
                                     << QStringLiteral("my [REDACTED]") << QStringLiteral("my [REDACTED]");
        QTest::addRow("the word is before a word of prose")
            << QStringLiteral("note") << QStringLiteral("The password is case-sensitive, so check Caps Lock.")
            << QStringLiteral("The password is case-sensitive, so check Caps Lock.")
            << QStringLiteral("The password is case-sensitive, so check Caps Lock.");
        QTest::addRow("bearer in prose") << QStringLiteral("note") << QStringLiteral("She was the bearer of bad news.")
                                         << QStringLiteral("She was the bearer of bad news.")
                                         << QStringLiteral("She was the bearer of bad news.");
        QTest::addRow("key prefix inside a word")
            << QStringLiteral("note") << QStringLiteral("risk-assessment and task_queue_depth=12")
            << QStringLiteral("risk-assessment and task_queue_depth=12") << QStringLiteral("risk-assessment and task_queue_depth=12");
        QTest::addRow("key prefix inside a name") << QStringLiteral("note") << QStringLiteral("kiosk-Model2024A")
                                                  << QStringLiteral("kiosk-Model2024A") << QStringLiteral("kiosk-Model2024A");
        QTest::addRow("quoted value removed whole")
            << QStringLiteral("note") << QStringLiteral("password = \"first second words\" end")
            << QStringLiteral("[REDACTED]\" end") << QStringLiteral("[REDACTED]\" end");
        QTest::addRow("password in a URL") << QStringLiteral("note") << QStringLiteral("https://bob:secret@db.example/x")
                                           << QStringLiteral("https://[REDACTED]@db.example/x")
                                           << QStringLiteral("https://[REDACTED]@db.example/x");
        QTest::addRow("bare provider key") << QStringLiteral("note") << QStringLiteral("sk-proj-Ab12Cd34Ef56Gh78Ij90")
                                           << redacted << redacted;
        QTest::addRow("cookie header line") << QStringLiteral("note") << QStringLiteral("Cookie: sessionid=9f8e7d6c5b4a")
                                            << QStringLiteral("Cookie: [REDACTED]") << QStringLiteral("Cookie: [REDACTED]");
        QTest::addRow("authorization header line")
            << QStringLiteral("note") << QStringLiteral("Authorization: Basic dXNlcjpwYXNz\nnext")
            << QStringLiteral("Authorization: [REDACTED]\\nnext") << QStringLiteral("Authorization: [REDACTED]\nnext");
        QTest::addRow("provider key") << QStringLiteral("note") << QStringLiteral("use sk-AbCdEf123456 now")
                                      << QStringLiteral("use [REDACTED] now") << QStringLiteral("use [REDACTED] now");
        QTest::addRow("short provider tail is kept") << QStringLiteral("note") << QStringLiteral("sk-1234567")
                                                     << QStringLiteral("sk-1234567") << QStringLiteral("sk-1234567");
        // Matching ignores case the Unicode way: a long s is an "s", the Kelvin sign a "k".
        QTest::addRow("credential word with a letter that folds to ASCII")
            << QStringLiteral("note") << QStringLiteral(u"pa\u017f\u017fword=Zq81xkP") << redacted << redacted;
        QTest::addRow("key name with the Kelvin sign")
            << QStringLiteral("note") << QStringLiteral(u"api_\u212aey=Zq81xkP9") << redacted << redacted;
        QTest::addRow("upper-case bearer") << QStringLiteral("note") << QStringLiteral("BEARER abc.DEF-123")
                                           << redacted << redacted;
        QTest::addRow("upper-case credential word") << QStringLiteral("note") << QStringLiteral("TOKEN=Zq81xkP9")
                                                    << redacted << redacted;
        QTest::addRow("line breaks escaped outside full fidelity")
            << QStringLiteral("note") << QStringLiteral("a\nb\rc") << QStringLiteral("a\\nb\\rc")
            << QStringLiteral("a\nb\rc");
        QTest::addRow("2000 characters cut to 1024 outside full fidelity")
            << QStringLiteral("note") << QString(2000, QLatin1Char('x')) << QString(1024, QLatin1Char('x'))
            << QString(2000, QLatin1Char('x'));
    }
    void valueRules() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, normal);
        QFETCH(QString, fullFidelity);
        QCOMPARE(DiagnosticPrivacy::redact(value, key), normal);
        QCOMPARE(DiagnosticPrivacy::fullFidelityValue(value, key), fullFidelity);
    }

    void capsCountUserPerceivedCharacters_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qsizetype>("cap");
        QTest::addColumn<QString>("kept");
        QTest::addRow("combining mark stays with its letter")
            << QStringLiteral("ae\u0301x") << qsizetype(2) << QStringLiteral("ae\u0301");
        QTest::addRow("emoji with skin tone is one character")
            << QStringLiteral("a👍🏽b") << qsizetype(2) << QStringLiteral("a👍🏽");
        QTest::addRow("CRLF is one character") << QStringLiteral("a\r\nb") << qsizetype(2) << QStringLiteral("a\r\n");
        QTest::addRow("within the cap") << QStringLiteral("👍👍") << qsizetype(2) << QStringLiteral("👍👍");
    }
    void capsCountUserPerceivedCharacters() {
        QFETCH(QString, value);
        QFETCH(qsizetype, cap);
        QFETCH(QString, kept);
        QCOMPARE(DiagnosticPrivacy::truncatedToCharacters(value, cap), kept);
    }

    void fullFidelityCapIsAMillionCharacters() {
        const QString combining = QStringLiteral("e\u0301");
        const QString value = combining.repeated(1'000'001);
        const QString kept = DiagnosticPrivacy::fullFidelityValue(value, QStringLiteral("text"));
        QCOMPARE(kept.size(), qsizetype(2'000'000));
    }

    void errorsAreNamedByTheirTypeOnly() {
        const SystemError error = SystemError::fromErrno(ENOSPC);
        const QString name = DiagnosticPrivacy::publicErrorType(error);
        QCOMPARE(name, QStringLiteral("dz::SystemError"));
        QVERIFY(!name.contains(error.message));
    }
};

DZ_TEST_MAIN(EventRecordTest)
#include "tst_event_record.moc"
