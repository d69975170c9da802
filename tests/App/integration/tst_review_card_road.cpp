// test-needs: peer
// The review card in the running application: the runtime as main builds it over the simulated
// desktop and a tenant of the local service peer, with the real coordinator, overlays and
// writer. A text with two mistakes is in the field when monitoring starts: auto review opens the
// card beside the badge 1.2 s after the field's session began; Fix shows "Squashing…", waits for
// the check of the fixed text and then shows the other correction in the same card, on the same
// side; the last fix ends on the applied face, which closes 2.2 s later. Virtual time moves 10 ms
// at a step, and only while no check request is in flight.
#include "App/AppRuntime.h"
#include "App/Demo/DemoScenario.h"
#include "App/Demo/DiagnosticEventTee.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/GuiTestMain.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include <future>

using namespace std::chrono;

namespace dz {
template <typename Tag>
struct CoordinatorTestAccess;
struct ReviewRoadAccess;
template <>
struct CoordinatorTestAccess<ReviewRoadAccess> {
    static qsizetype requestsInFlight(FieldSessionCoordinator &coordinator) {
        return coordinator.m_scheduler->inFlightRequestCount();
    }
};
} // namespace dz

using namespace dz;
using namespace dz::test;

namespace {

struct ReviewRoad {
    Peer peer;
    QString token = QStringLiteral("review-road-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::shared_ptr<SimulatedDesktop> desktop = platform.simulatedDesktop;
    DiagnosticEventTee tee;
    ZuvEnvironment zuv{platform.appearance.get(), clock};
    QQmlEngine engine;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<DemoScenario> scenario;

    explicit ReviewRoad(Peer p) : peer(std::move(p)) {
        peer.setToken(token);
        setUpZuvEngine(engine, &zuv);
        setUpCommonEngine(engine, platform.applicationIcons);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = platform;
        options.serviceBaseURL = peer.baseUrl();
        if (const auto own = peer.post(QStringLiteral("tenant"), QJsonObject{{QStringLiteral("port"), true}})) {
            options.accountBaseURL = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(own->value(QStringLiteral("port")).toInt()));
        }
        options.logDirectory = folder.filePath(QStringLiteral("logs"));
        options.dsn = QStringLiteral("https://roadkey@127.0.0.1:%1/t/%2/42").arg(peer.port()).arg(peer.tenant());
        options.envelopeQueueDirectory = folder.filePath(QStringLiteral("envelopes"));
        options.journalURL = folder.filePath(QStringLiteral("fix-journal.json"));
        options.arguments = QStringList{QStringLiteral("dazeviza")};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.eventTee = tee.sink();
        options.qmlEngine = &engine;
        runtime = std::make_unique<AppRuntime>(std::move(options));
        scenario = std::make_unique<DemoScenario>(*runtime, *desktop, tee, [](const QString &) {});
    }
    ~ReviewRoad() {
        scenario.reset();
        runtime.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void drain() {
        for (int round = 0; round < 4; ++round) {
            std::promise<void> done;
            auto future = done.get_future();
            runtime->accessibility().actor().post([&done] { done.set_value(); });
            future.wait();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Moves time 10 ms at a step until `condition` holds; false after `limit` of virtual time
    // or 30 s of real time with a request in flight (a check, or the account's load: the clock
    // stands still while an answer is on its way, however slowly a loaded machine runs).
    bool until(const std::function<bool()> &condition, Duration limit = seconds(20)) {
        const Duration deadline = clock.monotonic() + limit;
        QElapsedTimer waited;
        waited.start();
        drain();
        while (!condition()) {
            if (clock.monotonic() >= deadline) {
                return false;
            }
            if (CoordinatorTestAccess<ReviewRoadAccess>::requestsInFlight(runtime->coordinator()) == 0 &&
                !runtime->subscription().refreshing()) {
                clock.advance(milliseconds(10));
                waited.restart();
            } else if (waited.hasExpired(30'000)) {
                return false;
            }
            drain();
        }
        return true;
    }

    [[nodiscard]] SuggestionPanelController &card() const { return runtime->suggestions(); }
    [[nodiscard]] QQuickItem *control(const QString &name) const {
        SuggestionPanel *panel = card().panel();
        return panel ? panel->contentItem()->findChild<QQuickItem *>(name) : nullptr;
    }
    [[nodiscard]] QString shown(const QString &name) const {
        QQuickItem *item = control(name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }
    void press(const QString &name) const {
        QQuickItem *item = control(name);
        QVERIFY2(item && item->isVisible() && item->isEnabled(), qPrintable(name));
        QMetaObject::invokeMethod(item, "clicked");
    }
    [[nodiscard]] qint64 ms() const { return duration_cast<milliseconds>(clock.monotonic()).count(); }
};

} // namespace

class ReviewCardRoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void autoReviewFixNextThenApplied() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        ReviewRoad road(*peer);
        run(road.scenario->stage(road.token));
        road.desktop->userType(road.scenario->field(), QStringLiteral("We will recieve the the parcel."));
        road.runtime->start();
        bool refreshed = false;
        [[maybe_unused]] auto refreshing = [](SubscriptionStore &store, bool &done) -> QCoro::Task<> {
            co_await store.refresh(false);
            done = true;
        }(road.runtime->subscription(), refreshed);
        QVERIFY(road.until([&] { return refreshed; }));

        // Auto review: the card comes up beside the badge 1.2 s after the session began.
        QVERIFY(road.until([&] { return road.runtime->store().corrections().size() == 2; }));
        const auto session = road.runtime->coordinator().currentSession();
        QVERIFY(session);
        QVERIFY(road.until([&] { return road.runtime->isReviewVisible(); }));
        const qint64 age = duration_cast<milliseconds>(road.clock.wallTime() - session->createdAt).count();
        QVERIFY2(age >= 1200 && age <= 1220, qPrintable(QString::number(age)));
        QCOMPARE(road.card().anchor(), road.runtime->overlay().visibleBadgeFrame());
        const bool side = road.card().opensAbove();
        QCOMPARE(road.shown(QStringLiteral("suggestion.pager")), QStringLiteral("1 of 2"));

        // Fix: the progress, then the other correction once the fixed text was checked again.
        road.press(QStringLiteral("suggestion.accept"));
        QCOMPARE(road.shown(QStringLiteral("suggestion.outcome.title")), QStringLiteral("Squashing…"));
        QVERIFY(road.until([&] { return !road.card().outcome() || !road.runtime->isReviewVisible(); }));
        QVERIFY(road.runtime->isReviewVisible());
        QCOMPARE(road.card().reviewedCorrection()->original, QStringLiteral("the the"));
        QVERIFY(!road.control(QStringLiteral("suggestion.pager"))->isVisible());
        QCOMPARE(road.card().opensAbove(), side);
        QCOMPARE(road.desktop->text(road.scenario->field()), QStringLiteral("We will receive the the parcel."));

        // The last one: applied after the clean check, closed 2.2 s later.
        road.press(QStringLiteral("suggestion.accept"));
        QVERIFY(road.until([&] {
            const auto &outcome = road.card().outcome();
            return outcome && outcome->kind == SuggestionPanelController::Outcome::Kind::applied;
        }));
        const qint64 appliedAt = road.ms();
        QCOMPARE(road.shown(QStringLiteral("suggestion.outcome.title")), QStringLiteral("Squashed! ✨"));
        QCOMPARE(road.desktop->text(road.scenario->field()), QStringLiteral("We will receive the parcel."));
        QVERIFY(road.until([&] { return !road.runtime->isReviewVisible(); }, seconds(5)));
        const qint64 closedAfter = road.ms() - appliedAt;
        QVERIFY2(closedAfter >= 2200 && closedAfter <= 2210, qPrintable(QString::number(closedAfter)));

        QCoro::waitFor(road.runtime->stop());
    }
};

DZ_TEST_GUI_MAIN(ReviewCardRoadTest)
#include "tst_review_card_road.moc"
