// The account store and its retry as the composition root wires them: the signed-in flag of the
// service configuration follows the restored account before any check, a load that cannot
// reach the service schedules the retry (and the path coming back retries at once), and stop()
// ends the retry.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "support/GuiTestMain.h"
#include "support/app/OfflineRuntime.h"

#include <QtTest>

#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;

namespace {

// Checks the account wiring on a full AppRuntime over the simulated platform, by the signed-in
// flags and by the events the runtime logs. A test first puts credentials into the platform's
// secret store, then calls make(), so that the runtime finds them while it is built. The event tee
// copies what is logged into a shared, locked list, which named() and scheduled() read back;
// setPath() changes the network under the runtime through the monitor both sides share. The
// runtime is the last member, so it goes before the clock and the platform.
struct WiringFixture {
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<AppRuntime> runtime;

    void store(const QString &account, const QString &text) {
        SessionCredentialStore item(account, platform.secretStore);
        QVERIFY(test::run(item.save(text)));
    }
    void make() {
        AppRuntime::Options options = test::offlineRuntimeOptions(clock, platform, folder.path(), QStringList{u"dazeviza"_s});
        // The tee holds its own reference to the list, so an event that comes late still has
        // somewhere to go, and the lock lets it come from another thread.
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        settle();
    }
    static void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
    QList<DiagnosticEvent> named(const QString &name) {
        // Flushed before the lock is taken: the tee needs the same lock, so waiting for the log
        // while holding it could deadlock.
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        QList<DiagnosticEvent> found;
        for (const auto &event : events->list) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }
    // The retries scheduled so far, as "delaySeconds trigger".
    QStringList scheduled() {
        QStringList found;
        for (const auto &event : named(u"account.retry_scheduled"_s)) {
            found.append(event.metadata.value(u"delaySeconds"_s) + u' ' + event.metadata.value(u"trigger"_s));
        }
        return found;
    }
    void setPath(NetworkPath::Status status) {
        NetworkPath path;
        path.status = status;
        std::dynamic_pointer_cast<SimulatedNetworkPathMonitor>(platform.networkPathMonitor)->setPath(path);
        settle();
    }
};

} // namespace

class AccountWiringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theSignedInFlagFollowsTheRestoredAccount_data() {
        QTest::addColumn<bool>("snapshot");
        QTest::addRow("a snapshot of the last account") << true;
        QTest::addRow("no snapshot") << false;
    }
    void theSignedInFlagFollowsTheRestoredAccount() {
        QFETCH(bool, snapshot);
        WiringFixture f;
        if (snapshot) {
            f.store(SessionCredentialStore::subscriberAccount(),
                    u"{\"account\":{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"appleLinked\":true}}"_s);
        }
        f.make();
        // Asked before start(): restoring the account belongs to construction, and both flags must
        // already agree.
        QCOMPARE(f.runtime->subscription().isSignedIn(), snapshot);
        QCOMPARE(f.runtime->aiConfiguration().isSignedIn(), snapshot);
        QVERIFY(f.scheduled().isEmpty());
    }

    void aLoadThatCannotReachTheServiceIsRetried() {
        WiringFixture f;
        f.store(SessionCredentialStore::sessionAccount(), u"token-1"_s);
        f.make();
        f.runtime->start();
        f.setPath(NetworkPath::Status::unsatisfied); // the monitor's first path: recorded only
        QVERIFY(f.scheduled().isEmpty());

        auto refreshing = f.runtime->subscription().refresh(false);
        // The failing request takes real time, which the manual clock does not govern, so the test
        // polls for up to 30 s.
        QVERIFY(QTest::qWaitFor([&] { return !f.scheduled().isEmpty(); }, 30000));
        QCOMPARE(f.runtime->subscription().accessState(), SubscriptionAccessState::verificationFailed);
        QCOMPARE(f.scheduled(), QStringList{u"15 backoff"_s});
        // A stored token alone does not count as signed in while no account has been loaded.
        QVERIFY(!f.runtime->aiConfiguration().isSignedIn());

        f.setPath(NetworkPath::Status::satisfied);
        QCOMPARE(f.scheduled().value(1), u"0 network_restored"_s);
        QVERIFY(QTest::qWaitFor([&] { return f.scheduled().size() == 3; }, 30000));
        // The retry at once failed too; the doubling was kept, so the next wait is 30 s and not 15
        // s.
        QCOMPARE(f.scheduled().last(), u"30 backoff"_s);

        // Stopped: the wait ends without a refresh.
        QCoro::waitFor(f.runtime->stop());
        const qsizetype refreshes = f.named(u"refresh.started"_s).size();
        // 60 s is twice the pending 30 s wait, so a wait that outlived stop() would show as
        // another refresh.
        f.clock.advance(seconds(60));
        f.settle();
        QCOMPARE(f.named(u"refresh.started"_s).size(), refreshes);
        QVERIFY(!f.runtime->accountRetry().hasPendingRetry());
    }
};

DZ_TEST_GUI_MAIN(AccountWiringTest)
#include "tst_wiring.moc"
