// Destroying the coordinator while its work waits: a poll on its read, the debounce on its
// sleep, a check on the scheduler or on the live-text read, the prewarm on connect(). Afterwards
// the clock moves and the loop drains; nothing of the coordinator may run (under the address
// sanitizer, nothing may touch freed memory either).
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

// Brings the fixture to the wait; answers whether it is there.
using Setup = std::function<bool(SessionFixture &)>;

// Records only the coordinator writes (the scheduler and the observer have their own).
const QStringList coordinatorRecords{
    QStringLiteral("ai.analysis_started"),     QStringLiteral("ai.analysis_completed"),
    QStringLiteral("ai.analysis_cancelled"),   QStringLiteral("ai.analysis_failed"),
    QStringLiteral("ai.response_dropped"),     QStringLiteral("ai.analysis_dropped_before_start"),
    QStringLiteral("ai.analysis_scheduled"),   QStringLiteral("presentation.updated"),
    QStringLiteral("session.created"),         QStringLiteral("session.cleared"),
    QStringLiteral("segmentation.completed"),  QStringLiteral("monitoring.stopped"),
};

int coordinatorRecordCount(SessionFixture &f) {
    int count = 0;
    for (const auto &event : f.recorder.events()) {
        count += coordinatorRecords.contains(event.name) ? 1 : 0;
    }
    return count;
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class CoordinatorLifetimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void destroyedWhileWaiting_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addRow("a poll awaits its read") << Setup([](SessionFixture &f) {
            f.hold();
            f.setText(QStringLiteral("Helo wrld, again."));
            f.poll();
            return f.queuedJobs() > 0;
        });
        QTest::addRow("the debounce sleeps") << Setup([](SessionFixture &f) {
            return Internals::scheduler(*f.coordinator).hasActiveTypingTask() && f.transport.calls.isEmpty();
        });
        QTest::addRow("a check awaits the scheduler") << Setup([](SessionFixture &f) {
            f.transport.holding = true;
            f.runFor(1s);
            return f.transport.calls.size() == 1 && !f.transport.calls.first()->answer.isCompleted();
        });
        QTest::addRow("a check awaits the live-text read") << Setup([](SessionFixture &f) {
            f.runFor(700ms); // the check is sent after 600 ms, its answer comes 200 ms later
            if (f.transport.calls.size() != 1) {
                return false;
            }
            f.hold();
            f.runFor(200ms);
            return f.queuedJobs() > 0;
        });
        QTest::addRow("the prewarm awaits connect()") << Setup([](SessionFixture &f) {
            Internals::prewarmConnection(*f.coordinator)(); // joins the opening the first session began
            f.drain();
            return *f.socketConnector.attempts == 1 && f.clock.pendingSleepers() > 0;
        });
    }
    void destroyedWhileWaiting() {
        QFETCH(Setup, setup);
        SessionFixture f;
        QVERIFY(setup(f));
        const auto session = f.session();
        const std::size_t presenterEvents = f.presenter.events.size();
        const auto state = f.store->state();
        const int records = coordinatorRecordCount(f);

        f.coordinator.reset();
        while (f.held) {
            f.release();
        }
        f.setText(QStringLiteral("The user goes on typing."));
        f.runFor(60s);
        f.drain();

        QCOMPARE(f.presenter.events.size(), presenterEvents);
        QCOMPARE(f.store->state(), state);
        QCOMPARE(coordinatorRecordCount(f), records);
        QVERIFY(!f.presenter.isCurrent(session));
    }
};

DZ_TEST_MAIN(CoordinatorLifetimeTest)
#include "tst_coordinator_lifetime.moc"
