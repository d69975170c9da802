// test-needs: peer
// The send guard in a chat application, beyond the demo's one road: the runtime as main builds
// it over the simulated desktop and a tenant of the local service peer. A message without a
// typo is sent at once; a second Return while the notice shows sends the message once, as it
// stands; when the field changed under the notice, the fix-and-send stroke sends nothing and the
// field keeps what the user typed. What the chat application received is read from the
// simulated keyboard, with the line's text at the moment each Return arrived.
#include "App/AppRuntime.h"
#include "App/Demo/DemoScenario.h"
#include "App/Demo/DiagnosticEventTee.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "support/GuiTestMain.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <future>

using namespace std::chrono;

namespace dz {
// The tag lets each test specialize this template under its own name, so several can reach the
// coordinator's scheduler without their definitions colliding.
template <typename Tag>
struct CoordinatorTestAccess;
// Serves only as a template argument, so a declaration is enough.
struct SendGuardReviewAccess;
template <>
struct CoordinatorTestAccess<SendGuardReviewAccess> {
    // until() reads this before each step, to hold virtual time while a check is unanswered.
    static qsizetype requestsInFlight(FieldSessionCoordinator &coordinator) {
        return coordinator.m_scheduler->inFlightRequestCount();
    }
};
} // namespace dz

using namespace dz;
using namespace dz::test;

namespace {

// Used both to press the key and to filter what the chat received, so the two sides cannot drift
// apart.
constexpr std::uint16_t returnKey = 36;

// Clock, platform, tee and engine are declared before the runtime and scenario that refer to them.
// The field and the sent list come after, so they would be destroyed first; the destructor
// therefore detaches the receiver and resets both objects by hand.
struct ChatRoad {
    Peer peer;
    // A new token for each fixture keeps the rows of the data table from sharing an account.
    QString token = QStringLiteral("guard-review-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::shared_ptr<SimulatedDesktop> desktop = platform.simulatedDesktop;
    DiagnosticEventTee tee;
    // Takes a raw pointer to the platform's appearance and the clock, so it must follow both.
    ZuvEnvironment zuv{platform.appearance.get(), clock};
    QQmlEngine engine;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<DemoScenario> scenario;
    AXElement field;
    // The chat line's text as each Return reached the chat application.
    QStringList sent;

    explicit ChatRoad(Peer p) : peer(std::move(p)) {
        peer.setToken(token);
        // The engine is set up before the runtime receives its address in the options.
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
        options.envelopeQueueDirectory = folder.filePath(QStringLiteral("envelopes"));
        options.journalURL = folder.filePath(QStringLiteral("fix-journal.json"));
        options.arguments = QStringList{QStringLiteral("dazeviza")};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.eventTee = tee.sink();
        options.qmlEngine = &engine;
        runtime = std::make_unique<AppRuntime>(std::move(options));
        // The scenario holds on to the runtime, desktop and tee, hence built last and reset first.
        scenario = std::make_unique<DemoScenario>(*runtime, *desktop, tee, [](const QString &) {});
    }
    ~ChatRoad() {
        // The receiver captures this fixture, so it is removed before anything it uses goes away.
        platform.simulatedKeyboard->setReceiver({});
        scenario.reset();
        runtime.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The chat in front with `message` in its focused line, the guard on, the account loaded.
    bool start(const QString &message) {
        run(scenario->stage(token));
        // The guard is switched on before the runtime starts, so it is in force from the first
        // Return.
        runtime->preferences().setSendGuardEnabled(true);
        const AXElement application = desktop->addApplication({.processID = DemoScenario::chatProcessID,
                                                                .bundleIdentifier = DemoScenario::chatBundleIdentifier,
                                                                .bundleLocation = QStringLiteral("/usr/share/applications/chat"),
                                                                .title = DemoScenario::chatTitle});
        const AXElement window = desktop->addWindow(application, QStringLiteral("General"), QRectF(120, 100, 700, 560));
        SimulatedDesktop::TextField line;
        line.role = QStringLiteral("AXTextArea");
        line.frame = QRectF(140, 600, 660, 40);
        field = desktop->addTextField(window, line);
        desktop->setFocusedElement(field);
        platform.workspace->activateApplication(DemoScenario::chatProcessID);
        // The message is typed before start(), so monitoring begins with the full text in the
        // focused line instead of seeing it arrive.
        desktop->userType(field, message);
        // Records the line as it stands when Return arrives. If the key came before the fix was
        // written, the list would hold "See you tomorow" and the test would fail even though the
        // field ended up fixed. Escape and keys for other processes are ignored.
        platform.simulatedKeyboard->setReceiver([this](const SimulatedKeyboardInput::ReceivedKey &key) {
            if (key.processID == DemoScenario::chatProcessID && key.event.keyCode == returnKey) {
                sent.append(desktop->text(field));
            }
        });
        runtime->start();
        bool refreshed = false;
        // The store and flag are parameters, not captures: the lambda object is gone after this
        // statement, while the coroutine's frame keeps its parameters.
        [[maybe_unused]] auto refreshing = [](SubscriptionStore &store, bool &done) -> QCoro::Task<> {
            co_await store.refresh(false);
            done = true;
        }(runtime->subscription(), refreshed);
        // False when the account has not loaded within the limit.
        return until([&] { return refreshed; });
    }

    // The chat line's session was checked, with or without findings, and nothing is written.
    bool checked() {
        // The session is fetched anew each time, as it may be null or belong to another process at
        // first. Waiting for the key tap matters too: a Return pressed earlier would say nothing
        // about the guard.
        return until([&] {
            const auto session = runtime->coordinator().currentSession();
            return session && session->processID == DemoScenario::chatProcessID &&
                   session->analysis.kind == AnalysisPhase::Kind::completed && !runtime->store().applicationInProgress() &&
                   runtime->store().keyTapActive();
        });
    }

    // Lets work bounce between the accessibility actor and this thread. Each round waits for a
    // marker on the actor, then handles events here; those may post to the actor again, hence four
    // rounds. The wait blocks, so the actor must run on another thread.
    void drain() {
        for (int round = 0; round < 4; ++round) {
            std::promise<void> done;
            auto future = done.get_future();
            runtime->accessibility().actor().post([&done] { done.set_value(); });
            future.wait();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Virtual time in 10 ms steps, held while a check is on its way.
    bool until(const std::function<bool()> &condition, Duration limit = seconds(20)) {
        // The limit counts virtual time: 20 s is 2000 steps of 10 ms.
        const Duration deadline = clock.monotonic() + limit;
        QElapsedTimer waited;
        waited.start();
        drain();
        while (!condition()) {
            if (clock.monotonic() >= deadline) {
                return false;
            }
            // If the clock ran on during a request, a slow machine could use up the notice's
            // time-out before the answer came.
            if (CoordinatorTestAccess<SendGuardReviewAccess>::requestsInFlight(runtime->coordinator()) == 0 &&
                !runtime->subscription().refreshing()) {
                clock.advance(milliseconds(10));
                // Restarted with each step, so the 30 s of real time measure one unbroken wait,
                // not the whole call.
                waited.restart();
            } else if (waited.hasExpired(30'000)) {
                return false;
            }
            // Work set off by the step is carried out before the condition is tested again.
            drain();
        }
        return true;
    }

    // Does not drain, so two calls in a row arrive before this thread has handled events from the
    // first.
    void press(KeyModifiers modifiers = {}) { platform.simulatedKeyboard->pressKey(returnKey, modifiers.eventFlags()); }
    [[nodiscard]] bool peekVisible() const { return runtime->suggestions().isPeekVisible(); }
    // The log is flushed into the tee and the tee delivers to the scenario, in that order, or
    // recent events would be missing from the count. The count is a running total, not what is
    // held now.
    [[nodiscard]] int held() {
        runtime->diagnosticLog()->flush();
        tee.deliverPending();
        return scenario->eventCount(QStringLiteral("send.held"));
    }
};

} // namespace

class SendGuardReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The "then" text is matched in parts: "twice" at the start adds a Return before the usual
    // one, and the ending picks the key pressed once the notice shows. "twice, Escape" thus means
    // Return, Return, notice, Escape.
    void sendGuard_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("fieldAfter");
        // "nothing" is not matched anywhere; the correct spelling alone takes this row down the
        // short path.
        QTest::addRow("no typo: sent at once, never held")
            << QStringLiteral("See you tomorrow") << QStringLiteral("nothing")
            << QStringList{QStringLiteral("See you tomorrow")} << QStringLiteral("See you tomorrow");
        QTest::addRow("a second Return while held: sent once, as it stands")
            << QStringLiteral("See you tomorow") << QStringLiteral("Return")
            << QStringList{QStringLiteral("See you tomorow")} << QStringLiteral("See you tomorow");
        QTest::addRow("fix and send: sent once, fixed")
            << QStringLiteral("See you tomorow") << QStringLiteral("Command-Return")
            << QStringList{QStringLiteral("See you tomorrow")} << QStringLiteral("See you tomorrow");
        QTest::addRow("two Returns in one moment, then fix and send: sent once, fixed")
            << QStringLiteral("See you tomorow") << QStringLiteral("twice, Command-Return")
            << QStringList{QStringLiteral("See you tomorrow")} << QStringLiteral("See you tomorrow");
        QTest::addRow("two Returns in one moment, then Escape: nothing sent, the card goes")
            << QStringLiteral("See you tomorow") << QStringLiteral("twice, Escape") << QStringList{}
            << QStringLiteral("See you tomorow");
        // The only row where the final field text is neither the message nor its fix.
        QTest::addRow("the line changed under the notice: nothing sent, the user's text stays")
            << QStringLiteral("See you tomorow") << QStringLiteral("edit, Command-Return") << QStringList{}
            << QStringLiteral("See you soon");
    }
    void sendGuard() {
        QFETCH(QString, message);
        QFETCH(QString, then);
        QFETCH(QStringList, sent);
        QFETCH(QString, fieldAfter);
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        ChatRoad road(*peer);
        QVERIFY(road.start(message));
        QVERIFY(road.checked());
        // "tomorrow" does not contain "tomorow", so only the misspelt rows count as typos.
        const bool typo = message.contains(QStringLiteral("tomorow"));
        QCOMPARE(road.runtime->store().corrections().isEmpty(), !typo);

        if (then.startsWith(QLatin1String("twice"))) {
            // Both before the first one's command ran: the second replaces the held key.
            road.press();
        }
        road.press();
        if (!typo) {
            // Compared with no wait in between: an unguarded Return must reach the chat within the
            // key press itself.
            QCOMPARE(road.sent, sent);
            QVERIFY(road.until([&] { return !road.runtime->store().applicationInProgress(); }, seconds(1)));
            QCOMPARE(road.held(), 0);
            QCOMPARE(road.desktop->text(road.field), fieldAfter);
            QCoro::waitFor(road.runtime->stop());
            return;
        }
        // Likewise immediate: the Return must have been withheld, not sent and then followed by a
        // notice.
        QVERIFY(road.sent.isEmpty());
        QVERIFY(road.until([&] { return road.peekVisible(); }));
        // Kept as a baseline. At least one is asked for, not exactly one, because the rows with
        // two Returns may count both.
        const int heldAtNotice = road.held();
        QVERIFY(heldAtNotice >= 1);
        // The order of the branches matters: "edit, Command-Return" also ends in "Command-Return",
        // so the edit is tested first.
        if (then == QLatin1String("Return")) {
            road.press();
        } else if (then.startsWith(QLatin1String("edit"))) {
            // The user rewrote the line in the same moment: the typo the notice is about is gone.
            road.desktop->userEdit(road.field, QStringLiteral("See you soon"), {12, 0});
            // Pressed straight after the edit with no drain, so the stroke meets a notice about
            // text that is no longer there. The caret was put at 12, the end of "See you soon".
            road.press(KeyModifiers::command());
        } else if (then.endsWith(QLatin1String("Escape"))) {
            road.platform.simulatedKeyboard->pressKey(53, 0);
            // Waits for the whole card to go, not only the peek.
            QVERIFY(road.until([&] { return !road.runtime->suggestions().isVisible(); }, seconds(1)));
        } else if (then.endsWith(QLatin1String("Command-Return"))) {
            road.press(KeyModifiers::command());
        }
        // Past the notice's time-out and the card's close: nothing more arrives late.
        road.until([] { return false; }, seconds(6));
        // The wait above cannot succeed, so it always runs its 6 s; a Return sent twice or late
        // would show up here.
        QCOMPARE(road.sent, sent);
        QCOMPARE(road.desktop->text(road.field), fieldAfter);
        // An unchanged total shows that the answer to the notice was not itself held as a new
        // message.
        QCOMPARE(road.held(), heldAtNotice);
        QVERIFY(!road.peekVisible());
        QCoro::waitFor(road.runtime->stop());
    }
};

DZ_TEST_GUI_MAIN(SendGuardReviewTest)
#include "tst_send_guard_review.moc"
