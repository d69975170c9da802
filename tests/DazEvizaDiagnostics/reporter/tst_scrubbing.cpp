// Scrubbing of everything bound for the error tracker: texts, sensitive keys, the depth limit
// and the three hooks the client runs.
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>

using dz::GlitchTipReporter;

namespace {
QJsonValue nestedInArrays(int levels, const QJsonValue &inner) {
    QJsonValue value = inner;
    for (int i = 0; i < levels; ++i) {
        value = QJsonArray{value};
    }
    return value;
}

QJsonValue innermost(QJsonValue value) {
    while (value.isArray()) {
        value = value.toArray().first();
    }
    return value;
}
} // namespace

class ScrubbingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("bearer credential") << QStringLiteral("sent Bearer abc.def-123 to the service")
                                           << QStringLiteral("sent Bearer [REDACTED] to the service");
        QTest::addRow("basic scheme keeps its own case") << QStringLiteral("basic dXNlcjpwYXNz")
                                                         << QStringLiteral("basic [REDACTED]");
        QTest::addRow("authorization header line") << QStringLiteral("Authorization: Bearer abc123")
                                                   << QStringLiteral("Authorization: [REDACTED] [REDACTED]");
        QTest::addRow("json password, quoted value") << QStringLiteral(R"({"password": "hun\"ter2", "user": "ann"})")
                                                     << QStringLiteral(R"({"password": [REDACTED], "user": "ann"})");
        QTest::addRow("json password, unquoted value") << QStringLiteral(R"({"password":12345})")
                                                       << QStringLiteral(R"({"password":[REDACTED]})");
        QTest::addRow("single-quoted value") << QStringLiteral("secret='a b c' rest")
                                             << QStringLiteral("secret=[REDACTED] rest");
        QTest::addRow("unquoted run ends at ;") << QStringLiteral("api_key=XYZ;next=1")
                                                << QStringLiteral("api_key=[REDACTED];next=1");
        QTest::addRow("word ending in token, dash") << QStringLiteral("refresh-token=abc")
                                                    << QStringLiteral("refresh-token=[REDACTED]");
        QTest::addRow("word ending in token, colon") << QStringLiteral("x_token: abc")
                                                     << QStringLiteral("x_token: [REDACTED]");
        QTest::addRow("separator not right after the word") << QStringLiteral("secret_value = 42")
                                                            << QStringLiteral("secret_value = 42");
        QTest::addRow("url loses query and fragment")
            << QStringLiteral("see https://example.com/a/b?q=1&r=2#frag then more")
            << QStringLiteral("see https://example.com/a/b then more");
        QTest::addRow("url with a token in its query")
            << QStringLiteral("GET https://api.example.com/v1/x?token=s3cr3t done")
            << QStringLiteral("GET https://api.example.com/v1/x done");
        QTest::addRow("url scheme in capitals is left alone") << QStringLiteral("HTTPS://example.com/a?q=1")
                                                              << QStringLiteral("HTTPS://example.com/a?q=1");
        QTest::addRow("plain text unchanged") << QStringLiteral("nothing to see here")
                                              << QStringLiteral("nothing to see here");
        // Credentials beyond the four patterns, and prose they must not touch.
        QTest::addRow("password in a URL") << QStringLiteral("connect https://bob:secret@db.example/x failed")
                                           << QStringLiteral("connect https://[REDACTED]@db.example/x failed");
        QTest::addRow("password in a URL of another scheme")
            << QStringLiteral("redis://:hunter22@cache.example:6379/0") << QStringLiteral("redis://[REDACTED]@cache.example:6379/0");
        QTest::addRow("password with a # in a URL with a query")
            << QStringLiteral("GET https://bob:pa#ss@db.example/x?q=1 done") << QStringLiteral("GET https://[REDACTED]@db.example/x done");
        QTest::addRow("bare provider key") << QStringLiteral("using sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12 now")
                                           << QStringLiteral("using [REDACTED] now");
        QTest::addRow("cookie header line") << QStringLiteral("Cookie: sessionid=9f8e7d6c5b4a; theme=dark")
                                            << QStringLiteral("Cookie: [REDACTED]");
        QTest::addRow("authorization header in free text")
            << QStringLiteral("sent Authorization: Bearer eyJhbGciOi.x9 to the gateway")
            << QStringLiteral("sent Authorization: Bearer [REDACTED] to the gateway");
        QTest::addRow("proxy authorization header")
            << QStringLiteral("Proxy-Authorization: Basic dXNlcjpwYXNz")
            << QStringLiteral("Proxy-Authorization: [REDACTED] [REDACTED]");
        QTest::addRow("basic is prose without a credential") << QStringLiteral("For a basic example, see below.")
                                                             << QStringLiteral("For a basic example, see below.");
        QTest::addRow("bearer is prose without a credential") << QStringLiteral("She was the bearer of bad news.")
                                                              << QStringLiteral("She was the bearer of bad news.");
        QTest::addRow("a colon in a sentence is prose") << QStringLiteral("The secret: patience and practice.")
                                                        << QStringLiteral("The secret: patience and practice.");
    }
    void texts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(GlitchTipReporter::sanitize(text).toString(), expected);
    }

    void sensitiveKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("sensitive");
        const char *withheld[] = {"accessToken", "identityToken", "apiKey", "api_key", "gateway-key", "Cookie",
                                  "queryString", "metadata.query", "query", "password", "userPassword",
                                  "secretary", "tokensSecret", "Authorization", "signedTransaction", "token"};
        for (const char *key : withheld) {
            QTest::addRow("%s is withheld", key) << QString::fromLatin1(key) << true;
        }
        const char *readable[] = {"tokenCount", "firstTokenLatencyMs", "first_token_latency_ms", "bearerTokens",
                                  "apiTokens", "promptTokens", "usage.outputTokens", "", "subquery",
                                  "queryCount", "statusCode"};
        for (const char *key : readable) {
            QTest::addRow("'%s' is readable", key) << QString::fromLatin1(key) << false;
        }
    }
    void sensitiveKeys() {
        QFETCH(QString, key);
        QFETCH(bool, sensitive);
        QCOMPARE(GlitchTipReporter::isSensitiveKey(key), sensitive);
    }

    void valuesUnderKeys() {
        const QJsonObject given{{QStringLiteral("user"),
                                 QJsonObject{{QStringLiteral("apiKey"), 42}, {QStringLiteral("count"), 7}}},
                                {QStringLiteral("secret"), QJsonObject{{QStringLiteral("a"), 1}}},
                                {QStringLiteral("list"), QJsonArray{QStringLiteral("Bearer x9Kq2LmZ"), true, 1.5}}};
        const QJsonObject expected{
            {QStringLiteral("user"),
             QJsonObject{{QStringLiteral("apiKey"), QStringLiteral("[REDACTED]")}, {QStringLiteral("count"), 7}}},
            {QStringLiteral("secret"), QStringLiteral("[REDACTED]")},
            {QStringLiteral("list"), QJsonArray{QStringLiteral("Bearer [REDACTED]"), true, 1.5}}};
        QCOMPARE(GlitchTipReporter::sanitize(given).toObject(), expected);
        // The sensitive key wins over the type: a number is replaced by text.
        QCOMPARE(GlitchTipReporter::sanitize(5, QStringLiteral("password")), QJsonValue(QStringLiteral("[REDACTED]")));
        QCOMPARE(GlitchTipReporter::sanitize(5, QStringLiteral("count")), QJsonValue(5));
    }

    void depthLimit_data() {
        QTest::addColumn<int>("levels");
        QTest::addColumn<QJsonValue>("expected");
        QTest::addRow("inside 12 arrays: kept") << 12 << QJsonValue(7);
        QTest::addRow("inside 13 arrays: cut") << 13 << QJsonValue(QStringLiteral("[DEPTH LIMIT]"));
    }
    void depthLimit() {
        QFETCH(int, levels);
        QFETCH(QJsonValue, expected);
        QCOMPARE(innermost(GlitchTipReporter::sanitize(nestedInArrays(levels, 7))), expected);
    }

    void breadcrumbHook() {
        dz::ReportBreadcrumb breadcrumb;
        breadcrumb.message = QStringLiteral("POST https://h.example/p?password=1");
        breadcrumb.data = QJsonObject{{QStringLiteral("sessionToken"), QStringLiteral("abc")},
                                      {QStringLiteral("note"), QStringLiteral("token=abc")}};
        GlitchTipReporter::sanitizeBreadcrumb(breadcrumb);
        QCOMPARE(*breadcrumb.message, QStringLiteral("POST https://h.example/p"));
        QCOMPARE(breadcrumb.data.value(QStringLiteral("sessionToken")).toString(), QStringLiteral("[REDACTED]"));
        QCOMPARE(breadcrumb.data.value(QStringLiteral("note")).toString(), QStringLiteral("token=[REDACTED]"));

        dz::ReportBreadcrumb silent;
        GlitchTipReporter::sanitizeBreadcrumb(silent);
        QVERIFY(!silent.message);
    }

    void eventHookScrubsEveryPart() {
        dz::ReportEvent event;
        event.message = dz::ReportMessage{QStringLiteral("failed with Bearer abc123"), QStringLiteral("password=x"),
                                          QStringList{QStringLiteral("https://a.example/b?c=d")}};
        event.extra = QJsonObject{{QStringLiteral("apiKey"), 1}};
        event.tags = QMap<QString, QString>{{QStringLiteral("cookie"), QStringLiteral("a=b")},
                                            {QStringLiteral("plain"), QStringLiteral("x")}};
        event.contexts = QMap<QString, QJsonObject>{
            {QStringLiteral("app"), QJsonObject{{QStringLiteral("secret"), QStringLiteral("s")}}}};
        event.fingerprint = QStringList{QStringLiteral("net"), QStringLiteral("https://a.example/?t=1")};
        event.breadcrumbs = QList<dz::ReportBreadcrumb>{dz::ReportBreadcrumb{}};
        event.breadcrumbs->first().message = QStringLiteral("token: abc");
        dz::ReportRequest request;
        request.url = QStringLiteral("https://a.example/p?q=1");
        request.headers = QMap<QString, QString>{{QStringLiteral("Authorization"), QStringLiteral("Bearer z")},
                                                 {QStringLiteral("Accept"), QStringLiteral("*/*")}};
        request.cookies = QStringLiteral("c=1");
        request.queryString = QStringLiteral("q=1");
        request.fragment = QStringLiteral("f");
        event.request = request;
        event.exceptions = QList<dz::ReportException>{
            dz::ReportException{QStringLiteral("E"), QStringLiteral("secret: s"),
                                dz::ReportMechanism{QStringLiteral("m"),
                                                    QJsonObject{{QStringLiteral("password"), QStringLiteral("p")}}}}};

        GlitchTipReporter::sanitizeEvent(event);
        QCOMPARE(event.message->formatted, QStringLiteral("failed with Bearer [REDACTED]"));
        QCOMPARE(*event.message->message, QStringLiteral("password=[REDACTED]"));
        QCOMPARE(*event.message->params, QStringList{QStringLiteral("https://a.example/b")});
        QCOMPARE(event.extra->value(QStringLiteral("apiKey")).toString(), QStringLiteral("[REDACTED]"));
        QCOMPARE(event.tags->value(QStringLiteral("cookie")), QStringLiteral("[REDACTED]"));
        QCOMPARE(event.tags->value(QStringLiteral("plain")), QStringLiteral("x"));
        QCOMPARE(event.contexts->value(QStringLiteral("app")).value(QStringLiteral("secret")).toString(),
                 QStringLiteral("[REDACTED]"));
        QCOMPARE(event.fingerprint->last(), QStringLiteral("https://a.example/"));
        QCOMPARE(*event.breadcrumbs->first().message, QStringLiteral("token: [REDACTED]"));
        QCOMPARE(*event.request->url, QStringLiteral("https://a.example/p"));
        QVERIFY(!event.request->cookies && !event.request->queryString && !event.request->fragment);
        QCOMPARE(event.request->headers->value(QStringLiteral("Authorization")), QStringLiteral("[REDACTED]"));
        QCOMPARE(event.request->headers->value(QStringLiteral("Accept")), QStringLiteral("*/*"));
        QCOMPARE(*event.exceptions->first().value, QStringLiteral("secret: [REDACTED]"));
        QCOMPARE(event.exceptions->first().mechanism->data->value(QStringLiteral("password")).toString(),
                 QStringLiteral("[REDACTED]"));
    }

    void eventHookLeavesAbsentPartsAbsent() {
        dz::ReportEvent event;
        event.extra = QJsonObject{{QStringLiteral("n"), 1}};
        GlitchTipReporter::sanitizeEvent(event);
        QVERIFY(!event.message && !event.request && !event.exceptions && !event.tags && !event.contexts &&
                !event.fingerprint && !event.breadcrumbs);
        QCOMPARE(*event.extra, (QJsonObject{{QStringLiteral("n"), 1}}));
    }

    void logLineHook() {
        dz::ReportLogLine line;
        line.body = QStringLiteral("call https://h.example/x?k=v");
        line.attributes = {{QStringLiteral("event.timestamp"), 1700000000.5},
                           {QStringLiteral("diagnostic.user_id"), QStringLiteral("U-1")},
                           {QStringLiteral("apiKey"), qint64(99)},
                           {QStringLiteral("count"), qint64(3)},
                           {QStringLiteral("flag"), true},
                           {QStringLiteral("urls"), QStringList{QStringLiteral("https://a.example/?x=1")}},
                           {QStringLiteral("message"), QStringLiteral("password: p")}};
        GlitchTipReporter::sanitizeLogLine(line);
        QCOMPARE(line.timestamp.time_since_epoch(), std::chrono::duration_cast<dz::Duration>(
                                                        std::chrono::milliseconds(1700000000500)));
        QCOMPARE(line.body, QStringLiteral("call https://h.example/x"));
        QCOMPARE(std::get<QString>(line.attributes.value(QStringLiteral("user.id"))), QStringLiteral("U-1"));
        QCOMPARE(std::get<QString>(line.attributes.value(QStringLiteral("apiKey"))), QStringLiteral("[REDACTED]"));
        QCOMPARE(std::get<qint64>(line.attributes.value(QStringLiteral("count"))), qint64(3));
        QCOMPARE(std::get<bool>(line.attributes.value(QStringLiteral("flag"))), true);
        QCOMPARE(std::get<QStringList>(line.attributes.value(QStringLiteral("urls"))),
                 QStringList{QStringLiteral("https://a.example/")});
        QCOMPARE(std::get<QString>(line.attributes.value(QStringLiteral("message"))),
                 QStringLiteral("password: [REDACTED]"));
    }
};

DZ_TEST_MAIN(ScrubbingTest)
#include "tst_scrubbing.moc"
