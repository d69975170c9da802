// A local run's token: taken only for a correction service on this machine, and held in a
// secret store in memory that replaces the platform's (the user's keyring is never written).
#include "App/Demo/LocalRun.h"
#include "App/PlatformComposition.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace dz;

// Checks the two steps of a local run. LocalRun::token() yields the given token only when the
// service's host is this machine, and LocalRun::handOver() swaps the platform's secret store for
// another that holds the token.
class LocalRunTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theTokenIsForThisMachineOnly_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("taken");
        QTest::addRow("the peer on 127.0.0.1") << u"https://127.0.0.1:40123/"_s << u"t0ken"_s << true;
        QTest::addRow("another loopback address") << u"https://127.0.0.2:1/"_s << u"t0ken"_s << true;
        QTest::addRow("IPv6 loopback") << u"https://[::1]:8443/api/"_s << u"t0ken"_s << true;
        QTest::addRow("localhost in capitals") << u"https://LOCALHOST/"_s << u"t0ken"_s << true;
        QTest::addRow("the outside service") << u"https://api.example.com/"_s << u"t0ken"_s << false;
        QTest::addRow("a private address is not this machine") << u"https://10.0.0.1/"_s << u"t0ken"_s << false;
        // The host has to match as a whole; a prefix test would let this one through.
        QTest::addRow("a name that starts like localhost") << u"https://localhost.example.com/"_s << u"t0ken"_s << false;
        // The service qualifies here, so the missing token alone decides the result.
        QTest::addRow("no token") << u"https://127.0.0.1/"_s << QString() << false;
    }
    void theTokenIsForThisMachineOnly() {
        QFETCH(QString, service);
        QFETCH(QString, variable);
        QFETCH(bool, taken);
        const auto token = LocalRun::token(QUrl(service), variable);
        QCOMPARE(token.has_value(), taken);
        // Dereferencing an empty optional is undefined, so the text is compared only where a token
        // is expected.
        if (taken) {
            QCOMPARE(*token, variable);
        }
    }

    void theTokenIsHeldInMemory() {
        ManualClock clock;
        PlatformServices platform = makeSimulatedPlatform(clock);
        // Keeps the first store alive after handOver() replaces the pointer, so it can be compared
        // and read below.
        const std::shared_ptr<SecretStore> before = platform.secretStore;
        QVERIFY(test::run(LocalRun::handOver(platform, clock, u"run-token"_s)));
        QVERIFY(platform.secretStore != before);
        SessionCredentialStore held(SessionCredentialStore::sessionAccount(), platform.secretStore);
        const auto token = test::run(held.token());
        // The result has two layers: the outer one says that the read succeeded, the inner one
        // whether a token is stored.
        QVERIFY(token);
        QCOMPARE(token->value_or(QString()), u"run-token"_s);
        SessionCredentialStore untouched(SessionCredentialStore::sessionAccount(), before);
        const auto none = test::run(untouched.token());
        // The read must succeed and find nothing; a failed read would not show that the first
        // store was left alone.
        QVERIFY(none && !none->has_value());
    }
};

DZ_TEST_MAIN(LocalRunTest)
#include "tst_local_run.moc"
