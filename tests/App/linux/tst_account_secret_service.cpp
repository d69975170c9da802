// The account store over the real desktop's secret store (GNOME Keyring on a private session
// bus; skipped when it cannot start): a snapshot written by one store in another process is
// shown by a new store at its launch, and a locked keyring leaves the account unverified, not
// signed out.
#include "App/PlatformComposition.h"
#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "support/SecretServiceSession.h"
#include "support/TestMain.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QProcess>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;

namespace {

// Picks the role of this executable. The first test starts the same binary again with the variable
// set, and main then writes the snapshot instead of running tests. Only its presence is checked,
// not its value.
const char *writerVariable = "DZ_ACCOUNT_SNAPSHOT_WRITER";
const QString accountJsonText =
    u"{\"id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\",\"email\":\"writer@example.com\",\"appleLinked\":true}"_s;

// The store of another launch: it loads the account over canned answers and writes the snapshot
// into the keyring the parent's bus reaches. Exits 0 once the snapshot is written.
int writeSnapshotInThisProcess(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    ManualClock clock;
    PlatformServices platform = makeLinuxPlatform(clock);
    SessionCredentialStore session(SessionCredentialStore::sessionAccount(), platform.secretStore);
    // The token must be in the keyring before the refresh, because the API below reads its
    // credentials from this same session account. Exit codes 3, 4 and 5 tell the parent which step
    // failed: saving the token, signing in, or writing the snapshot.
    if (!QCoro::waitFor(session.save(u"writer-token"_s))) {
        return 3;
    }
    auto transport = std::make_shared<test::CannedTransport>(clock);
    // Only the path is matched; any other request gets 200 with an empty object.
    transport->answerFor = [](const HttpExchange &exchange) {
        if (exchange.request.url().path() == u"/v2/account") {
            return test::CannedAnswer{test::httpAnswer(200, u"{\"account\":%1}"_s.arg(accountJsonText).toUtf8())};
        }
        return test::CannedAnswer{test::httpAnswer(200, "{}")};
    };
    auto api = std::make_shared<SubscriptionAPI>(SubscriptionAPI::Dependencies{
        .baseURL = QUrl(u"https://account.example/"_s),
        .credentials = std::make_shared<SessionCredentialStore>(SessionCredentialStore::sessionAccount(), platform.secretStore),
        .clock = clock,
        .transport = transport});
    SubscriptionStore store(SubscriptionStore::Dependencies{.secretStore = platform.secretStore, .clock = clock, .api = api});
    QCoro::waitFor(store.refresh(false));
    if (!store.isSignedIn()) {
        return 4;
    }
    // Being signed in doesn't yet mean the snapshot is written, so the event loop keeps turning
    // for up to 20 s until it appears. Exiting sooner could leave the parent nothing to restore.
    if (!QTest::qWaitFor([&] { return store.cachedSnapshot().has_value(); }, 20000)) {
        return 5;
    }
    return 0;
}

} // namespace

// The order of the tests matters: the second one replaces the token, removes the snapshot and
// locks the default collection, and nothing here unlocks it again.
class AccountSecretServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // A skip in initTestCase skips the tests that follow as well.
        if (!m_session.start()) {
            QSKIP(qPrintable(m_session.failure()));
        }
    }

    void aSnapshotWrittenByAnotherLaunchIsShownAtOnce() {
        QProcess writer;
        // An environment set on a QProcess replaces the inherited one, so the child gets a full
        // copy plus one variable; otherwise it would lose the session bus address.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(writerVariable), u"1"_s);
        writer.setProcessEnvironment(environment);
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(QCoreApplication::applicationFilePath(), {});
        // This limit has to stay longer than the child's own 20 s wait for the snapshot.
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitCode(), 0);

        ManualClock clock;
        PlatformServices platform = makeLinuxPlatform(clock);
        SubscriptionStore store(SubscriptionStore::Dependencies{.secretStore = platform.secretStore, .clock = clock});
        // No refresh is called here. The email checked below appears only in the child's canned
        // answer, so it must have come through the keyring.
        QVERIFY(QTest::qWaitFor([&] { return store.hasRestored(); }, 20000));
        QVERIFY(store.isSignedIn());
        QCOMPARE(store.account()->email, std::optional(u"writer@example.com"_s));
        QCOMPARE(store.accessState(), SubscriptionAccessState::available);
        QVERIFY(store.cachedSnapshot().has_value());
    }

    void aLockedKeyringLeavesTheAccountUnverified() {
        ManualClock clock;
        PlatformServices platform = makeLinuxPlatform(clock);
        SessionCredentialStore session(SessionCredentialStore::sessionAccount(), platform.secretStore);
        // Both entries are changed while the keyring is still open. Removing the subscriber entry
        // keeps the first test's snapshot from being restored here.
        QVERIFY(test::run(session.save(u"locked-token"_s)));
        SessionCredentialStore snapshot(SessionCredentialStore::subscriberAccount(), platform.secretStore);
        QVERIFY(test::run(snapshot.remove()));

        QDBusInterface service(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                               u"org.freedesktop.Secret.Service"_s, QDBusConnection::sessionBus());
        const QDBusMessage locked = service.call(
            u"Lock"_s, QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(u"/org/freedesktop/secrets/aliases/default"_s)}));
        // An error reply would mean the keyring may still be open, and the checks below would then
        // test the wrong state.
        QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

        auto api = std::make_shared<SubscriptionAPI>(SubscriptionAPI::Dependencies{
            .baseURL = QUrl(u"https://127.0.0.1:9/"_s),
            .credentials = std::make_shared<SessionCredentialStore>(SessionCredentialStore::sessionAccount(), platform.secretStore),
            .clock = clock});
        SubscriptionStore store(SubscriptionStore::Dependencies{.secretStore = platform.secretStore, .clock = clock, .api = api});
        // Started without waiting, because this function must advance the manual clock while the
        // refresh is pending.
        auto refreshing = test::start(finished(store.refresh(false)));
        // A keyring that waits for its unlock dialog is answered after the store's bound.
        for (int round = 0; round < 20 && !refreshing.done(); ++round) {
            // Each round gives D-Bus 200 ms of real time, then moves the clock 10 s: 20 rounds
            // take about 4 s and cover 200 s of the store's time.
            QTest::qWait(200);
            clock.advance(seconds(10));
        }
        QVERIFY(QTest::qWaitFor([&] { return refreshing.done(); }, 20000));
        QCOMPARE(store.accessState(), SubscriptionAccessState::verificationFailed);
        QCOMPARE(store.message(), std::optional(SessionCredentialError::localizedDescription()));
    }

private:
    // Gives a task without a result a bool one. Taking it by value keeps it alive in the coroutine
    // frame until it ends.
    static QCoro::Task<bool> finished(QCoro::Task<> task) {
        co_await std::move(task);
        co_return true;
    }

    test::SecretServiceSession m_session;
};

int main(int argc, char **argv) {
    // Decided before any application object exists, since the writer creates its own
    // QCoreApplication and a process may hold only one.
    if (qEnvironmentVariableIsSet(writerVariable)) {
        return writeSnapshotInThisProcess(argc, argv);
    }
    dz::test::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    AccountSecretServiceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_secret_service.moc"
