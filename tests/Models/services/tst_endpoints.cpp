// The correction service's base URL: the configured text when a URL can be made from it,
// unchanged and unchecked (clients refuse a base that is not https), else the production base.
#include "DazEvizaServices/DazEvizaEndpoints.h"
#include "Models/AIConfiguration.h"
#include "support/TestMain.h"

// Checks how the correction service's base URL is chosen, first with the configured text passed in
// as an argument, then through the process environment. The table rows cover text taken over as it
// is and the cases that fall back to productionAPI(). The last test follows the environment's
// value into the shared AIConfiguration.
class EndpointsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void api_data() {
        QTest::addColumn<std::optional<QString>>("configured");
        QTest::addColumn<QUrl>("expected");
        const QUrl production = dz::DazEvizaEndpoints::productionAPI();
        QTest::addRow("a configured https base is used as it is")
            << std::optional<QString>(QStringLiteral("https://127.0.0.1:4443/t/x/"))
            << QUrl(QStringLiteral("https://127.0.0.1:4443/t/x/"));
        QTest::addRow("plain http is returned unchanged for the clients to refuse")
            << std::optional<QString>(QStringLiteral("http://example.test/"))
            << QUrl(QStringLiteral("http://example.test/"));
        QTest::addRow("a missing key means the production base") << std::optional<QString>() << production;
        // Unlike the row above, the optional does hold a value here, a null string, and still
        // falls back.
        QTest::addRow("an empty value means the production base") << std::optional<QString>(QString()) << production;
        // The space in the host name makes the QUrl invalid.
        QTest::addRow("text that makes no URL means the production base")
            << std::optional<QString>(QStringLiteral("https://exa mple.test/")) << production;
    }
    void api() {
        QFETCH(std::optional<QString>, configured);
        QFETCH(QUrl, expected);
        QCOMPARE(dz::DazEvizaEndpoints::api(configured), expected);
    }

    void productionBaseIsHttpsWithoutAPath() {
        const QUrl production = dz::DazEvizaEndpoints::productionAPI();
        QCOMPARE(production.scheme(), QStringLiteral("https"));
        QVERIFY(!production.host().isEmpty());
        // Both spellings of a bare host are accepted, with and without the final slash.
        QVERIFY(production.path().isEmpty() || production.path() == QStringLiteral("/"));
    }

    void theEnvironmentReplacesTheBuildsValueAndTheStandardConfigurationUsesIt() {
        // Set before this test first asks for the standard configuration, which is made once and
        // would keep whatever base it found then.
        qputenv("DAZEVIZA_API_URL", "https://127.0.0.1:9/");
        QCOMPARE(dz::DazEvizaEndpoints::api(), QUrl(QStringLiteral("https://127.0.0.1:9/")));
        const auto &standard = dz::AIConfiguration::standard();
        QCOMPARE(standard.serviceBaseURL, QUrl(QStringLiteral("https://127.0.0.1:9/")));
        QCOMPARE(standard.requestTimeoutSeconds, 30);
        QCOMPARE(&dz::AIConfiguration::standard(), &standard); // made once and shared
        qunsetenv("DAZEVIZA_API_URL");
    }
};

DZ_TEST_MAIN(EndpointsTest)
#include "tst_endpoints.moc"
