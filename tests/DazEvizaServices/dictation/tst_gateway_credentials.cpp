// The gateway credentials of a run: the mint's checks before any secret is read, the exact
// request, every kind of reply, the socket address, and the release that gives a reservation
// back. The network step is a canned transport on virtual time.
#include "DazEvizaServices/Transcription/GatewayTranscriptionCredentials.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;
using namespace dz;
using namespace dz::test;

namespace {

using MintResult = tl::expected<GatewayTranscriptionCredentials, TranscriptionRunError>;
const QString model = GatewayTranscriptionCredentials::defaultModel;
const QUrl gatewayBase(u"https://gateway.example:8443"_s);

struct Fixture {
    ManualClock clock;
    CannedTransport http{clock};
    MemoryCredentials credentials;
    TranscriptionTransport transport{http, credentials, gatewayBase};

    MintResult mint(const QUrl &base = QUrl(u"https://api.example/prefix/?q=1#f"_s)) {
        return drive(clock, GatewayTranscriptionCredentials::mint(base, model, transport));
    }
};

QByteArray reply(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject goodReply() {
    return {{u"token"_s, u"gw-abc_DEF.1~"_s},
            {u"model"_s, model},
            {u"maxSeconds"_s, 120},
            {u"reservationId"_s, u"6A1F7A3C-5B44-4C3E-9E0B-0F1B2C3D4E5F"_s}};
}

QString errorName(const MintResult &result) {
    if (result) {
        return u"ok"_s;
    }
    return std::visit(
        [](const auto &error) -> QString {
            using T = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<T, LiveTranscriptionError>) {
                return error.caseName() +
                       (error.kind == LiveTranscriptionError::Kind::gatewayRejected ? QString::number(error.statusCode)
                                                                                    : QString());
            } else if constexpr (std::is_same_v<T, DecodeError>) {
                return u"decode"_s;
            } else if constexpr (std::is_same_v<T, SubscriptionAPIError>) {
                return u"signInRequired"_s;
            } else if constexpr (std::is_same_v<T, URLLoadingError>) {
                return u"url"_s + QString::number(error.code);
            } else {
                return u"other"_s;
            }
        },
        result.error());
}

} // namespace

class GatewayCredentialsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mintSendsExactlyTheRequest() {
        Fixture fixture;
        fixture.http.script.push_back({httpAnswer(200, reply(goodReply()))});
        const MintResult result = fixture.mint();
        QVERIFY(result);
        QCOMPARE(fixture.http.sent.size(), 1);
        const HttpExchange &sent = fixture.http.sent[0]->exchange;
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.request.url(), QUrl(u"https://api.example/v2/transcription/token"_s));
        QCOMPARE(sent.body, QByteArray("{}"));
        QCOMPARE(sent.timeout, Duration(std::chrono::seconds(15)));
        QCOMPARE(sent.request.rawHeader("Accept"), QByteArray("application/json"));
        QCOMPARE(sent.request.rawHeader("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.request.rawHeader("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(sent.request.rawHeaderList().size(), 3);

        QCOMPARE(result->token, u"gw-abc_DEF.1~"_s);
        QCOMPARE(result->maxSeconds, 120);
        QCOMPARE(result->reservationId, QUuid(u"6A1F7A3C-5B44-4C3E-9E0B-0F1B2C3D4E5F"_s));
        QCOMPARE(result->webSocketURL.toString(),
                 u"wss://gateway.example:8443/v4/ai/transcription-model?ai-model-id=google/gemini-3.5-transcribe-live"_s);
    }

    void mintRefusesBeforeReadingTheToken_data() {
        QTest::addColumn<QUrl>("base");
        QTest::addRow("http") << QUrl(u"http://api.example/"_s);
        QTest::addRow("no scheme") << QUrl(u"api.example"_s);
        QTest::addRow("wss") << QUrl(u"wss://api.example/"_s);
        QTest::addRow("empty") << QUrl();
    }
    void mintRefusesBeforeReadingTheToken() {
        QFETCH(QUrl, base);
        Fixture fixture;
        QCOMPARE(errorName(fixture.mint(base)), u"invalidGatewayURL"_s);
        QCOMPARE(fixture.credentials.reads, 0);
        QVERIFY(fixture.http.sent.isEmpty());
    }

    void mintWithoutASessionSendsNothing() {
        Fixture fixture;
        fixture.credentials.stored = std::optional<QString>();
        QCOMPARE(errorName(fixture.mint()), u"signInRequired"_s);
        QVERIFY(fixture.http.sent.isEmpty());
    }

    void mintReplies_data() {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<qint64>("maxSeconds");
        QTest::addColumn<bool>("reservation");
        QJsonObject object = goodReply();
        QTest::addRow("good") << qint64(200) << reply(object) << u"ok"_s << qint64(120) << true;
        object.remove(u"maxSeconds"_s);
        QTest::addRow("no maxSeconds: 300") << qint64(200) << reply(object) << u"ok"_s << qint64(300) << true;
        object[u"maxSeconds"_s] = 0;
        QTest::addRow("maxSeconds 0 stays") << qint64(200) << reply(object) << u"ok"_s << qint64(0) << true;
        object[u"maxSeconds"_s] = 900;
        object[u"reservationId"_s] = QJsonValue::Null;
        QTest::addRow("900, null reservation") << qint64(200) << reply(object) << u"ok"_s << qint64(900) << false;
        object = goodReply();
        object[u"token"_s] = u""_s;
        QTest::addRow("empty token") << qint64(200) << reply(object) << u"invalidGatewayURL"_s << qint64(0) << false;
        object = goodReply();
        object[u"token"_s] = u"gw abc"_s;
        QTest::addRow("token a subprotocol cannot carry") << qint64(200) << reply(object) << u"invalidGatewayURL"_s
                                                          << qint64(0) << false;
        object = goodReply();
        object[u"model"_s] = model.toUpper();
        QTest::addRow("model in other case") << qint64(200) << reply(object) << u"invalidGatewayURL"_s << qint64(0)
                                             << false;
        object = goodReply();
        object[u"reservationId"_s] = u"not-a-uuid"_s;
        QTest::addRow("bad reservation") << qint64(200) << reply(object) << u"decode"_s << qint64(0) << false;
        object = goodReply();
        object[u"maxSeconds"_s] = u"120"_s;
        QTest::addRow("maxSeconds as text") << qint64(200) << reply(object) << u"decode"_s << qint64(0) << false;
        QTest::addRow("204 empty") << qint64(204) << QByteArray() << u"decode"_s << qint64(0) << false;
        QTest::addRow("199") << qint64(199) << reply(goodReply()) << u"gatewayRejected199"_s << qint64(0) << false;
        QTest::addRow("300") << qint64(300) << reply(goodReply()) << u"gatewayRejected300"_s << qint64(0) << false;
        QTest::addRow("429") << qint64(429) << QByteArray("{\"error\":\"slow\xff\"}") << u"gatewayRejected429"_s
                             << qint64(0) << false;
    }
    void mintReplies() {
        QFETCH(qint64, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(qint64, maxSeconds);
        QFETCH(bool, reservation);
        Fixture fixture;
        fixture.http.script.push_back({httpAnswer(status, body)});
        const MintResult result = fixture.mint();
        QCOMPARE(errorName(result), outcome);
        if (result) {
            QCOMPARE(result->maxSeconds, maxSeconds);
            QCOMPARE(result->reservationId.has_value(), reservation);
        }
        if (!result && outcome.startsWith(u"gatewayRejected"_s)) {
            const auto &error = std::get<LiveTranscriptionError>(result.error());
            QCOMPARE(error.responseBody, QString::fromUtf8(body));
        }
    }

    void mintPassesATransportFailureOn() {
        Fixture fixture;
        fixture.http.script.push_back({HttpTransportFailure{-1001, u"timeout"_s, {}}});
        QCOMPARE(errorName(fixture.mint()), u"url-1001"_s);
    }

    void gatewayBaseMustBeHttps() {
        Fixture fixture;
        fixture.transport.gatewayBase = QUrl(u"http://gateway.example"_s);
        fixture.http.script.push_back({httpAnswer(200, reply(goodReply()))});
        QCOMPARE(errorName(fixture.mint()), u"invalidGatewayURL"_s);
        QVERIFY(!GatewayTranscriptionCredentials::gatewayURL(QUrl(u"https://"_s), model));
        QCOMPARE(GatewayTranscriptionCredentials::gatewayURL(QUrl(u"https://g.example/x?y#z"_s), model)->toString(),
                 u"wss://g.example/v4/ai/transcription-model?ai-model-id=google/gemini-3.5-transcribe-live"_s);
    }

    void releaseSendsTheUsedSeconds() {
        Fixture fixture;
        fixture.http.script.push_back({httpAnswer(500, "{}")});
        const QUuid id(u"6A1F7A3C-5B44-4C3E-9E0B-0F1B2C3D4E5F"_s);
        const auto result = drive(fixture.clock, GatewayTranscriptionCredentials::release(
                                                     id, 13, QUrl(u"https://api.example/p/"_s), fixture.transport));
        QVERIFY(result);
        QCOMPARE(fixture.http.sent.size(), 1);
        const HttpExchange &sent = fixture.http.sent[0]->exchange;
        QCOMPARE(sent.request.url(), QUrl(u"https://api.example/v2/transcription/release"_s));
        QCOMPARE(sent.body, QByteArray(R"({"reservationId":"6A1F7A3C-5B44-4C3E-9E0B-0F1B2C3D4E5F","usedSeconds":13})"));
        QVERIFY(sent.request.rawHeader("Accept").isEmpty());
        QCOMPARE(sent.request.rawHeader("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(sent.timeout, Duration(std::chrono::seconds(15)));
    }

    void releaseSendsNothingWithoutHttpsOrASession() {
        Fixture fixture;
        const QUuid id = QUuid::createUuid();
        QVERIFY(drive(fixture.clock, GatewayTranscriptionCredentials::release(id, 0, QUrl(u"http://api.example/"_s),
                                                                               fixture.transport)));
        QCOMPARE(fixture.credentials.reads, 0);
        fixture.credentials.stored = std::optional<QString>();
        QVERIFY(drive(fixture.clock, GatewayTranscriptionCredentials::release(id, 0, QUrl(u"https://api.example/"_s),
                                                                               fixture.transport)));
        QVERIFY(fixture.http.sent.isEmpty());
    }

    void subprotocolSafeTokens_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("safe");
        QTest::addRow("unreserved") << u"AZaz09-._~"_s << true;
        QTest::addRow("space") << u"a b"_s << false;
        QTest::addRow("comma") << u"a,b"_s << false;
        QTest::addRow("slash") << u"a/b"_s << false;
        QTest::addRow("non-ASCII") << u"\u00e9"_s << false;
    }
    void subprotocolSafeTokens() {
        QFETCH(QString, token);
        QFETCH(bool, safe);
        QCOMPARE(GatewayTranscriptionCredentials::isSubprotocolSafe(token), safe);
    }
};

DZ_TEST_MAIN(GatewayCredentialsTest)
#include "tst_gateway_credentials.moc"
