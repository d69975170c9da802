// test-needs: peer
// A first run through onboarding in process: the runtime over the simulated desktop and the
// test's tenant of the local service peer opens the onboarding window at start; the user meets
// the mascot, fixes the practice text (the demo check, no token), signs in (the store's identity
// exchange with the peer), turns the permission on (the simulated trust flips), and the window
// finishes: it closes, onboarding is recorded complete and the field session coordinator runs.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/GuiTestMain.h"
#include "support/Peer.h"

#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The tee lambda and the fixture share this through a shared_ptr, so an event that arrives while
// the fixture is going away still has a list to land in. Each read or append takes the lock.
struct Events {
    std::mutex lock;
    QList<DiagnosticEvent> list;
};

// Walks the visual tree depth first and returns the first visible match. A hidden item with the
// right name does not end the search: its children and later siblings are still tried, so a hidden
// page cannot mask the one on show.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item) {
        return nullptr;
    }
    if (item->objectName() == name && item->isVisible()) {
        return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The runtime is declared last because it is built with the clock's address and paths inside the
// folder; both must outlive it.
struct FirstRun {
    Peer peer;
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<AppRuntime> runtime;

    explicit FirstRun(Peer p) : peer(std::move(p)) {
        // Set before the runtime exists, so the first run finds the permission missing. The test
        // flips it later through the same desktop.
        platform.simulatedDesktop->setTrusted(false);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = platform;
        options.serviceBaseURL = peer.baseUrl();
        // The peer hands out a port for the account service. Without an answer accountBaseURL
        // keeps its default.
        if (const auto own = peer.post(u"tenant"_s, QJsonObject{{u"port"_s, true}})) {
            options.accountBaseURL = QUrl(u"https://127.0.0.1:%1/"_s.arg(own->value(u"port"_s).toInt()));
        }
        // Log, envelope and journal paths lie in a fresh temporary folder, so no earlier run's
        // files are picked up.
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s, u"--ui-testing"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.showsWindows = true;
        // Captures the shared_ptr by value rather than the fixture, which keeps the list alive as
        // long as the runtime holds the tee.
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
    }
    ~FirstRun() {
        if (runtime) {
            // The stop coroutine is run to its end before the runtime is destroyed.
            QCoro::waitFor(runtime->stop());
        }
        runtime.reset();
        QCoreApplication::sendPostedEvents();
        // Deferred deletes are asked for by type, since a general pass can leave them queued.
        // Clock and platform are still alive here, so the deleted objects may use them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Looked up afresh on each call and null once onboarding has no window, so callers keep no
    // pointer across a close.
    QQuickWindow *window() const {
        OnboardingWindow *onboarding = runtime->onboardingWindow().window();
        return onboarding ? onboarding->controller().window() : nullptr;
    }
    QQuickItem *find(const QString &name) const {
        QQuickWindow *w = window();
        return w ? findItem(w->contentItem(), name) : nullptr;
    }
    // True means that a click was delivered, not that the page reacted; callers wait for the
    // result with until(). False means the pages stayed busy or no visible item has the name.
    bool click(const QString &name) {
        // A page change in progress takes no clicks.
        if (!QTest::qWaitFor([&] { return find(u"onboarding.pages"_s) && !find(u"onboarding.pages"_s)->property("busy").toBool(); })) {
            return false;
        }
        QQuickItem *item = find(name);
        if (!item) {
            return false;
        }
        // The click goes to the item's centre in scene coordinates: an unscaled 100 by 40 item at
        // (20, 10) is hit at (70, 30).
        QTest::mouseClick(window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }
    // Real time for the network and the views, virtual time in steps for the timers.
    bool until(const std::function<bool()> &condition, Duration step = 50ms) {
        // At the default step the 600 rounds give up to 30 s of virtual time and at least 6 s of
        // real time. A condition that already holds moves the clock not at all.
        for (int i = 0; i < 600; ++i) {
            if (condition()) {
                return true;
            }
            clock.advance(step);
            QTest::qWait(10);
        }
        // The last advance may have made the condition true, so it is tested once more.
        return condition();
    }
    QStringList named(const QString &subsystem) {
        // Flushed before the lock is taken: the tee locks the same non-recursive mutex, and a
        // delivery during the flush would otherwise deadlock.
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        QStringList names;
        for (const auto &event : events->list) {
            if (event.subsystem == subsystem) {
                names.append(event.name);
            }
        }
        return names;
    }
    // Matches the name in any subsystem and returns whole events, for tests that read metadata;
    // named() keeps only the names of one subsystem.
    QList<DiagnosticEvent> events_named(const QString &name) {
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
};

} // namespace

class OnboardingRoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFirstRunFromMeetToFinish() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        FirstRun run(std::move(*peer));
        run.runtime->start();
        // Checked without a wait: start() itself must have opened the window.
        QVERIFY(run.window());
        QVERIFY(QTest::qWaitForWindowExposed(run.window()));
        QCOMPARE(run.window()->title(), u"Welcome to DazEviza"_s);
        QVERIFY(run.until([&] { return run.find(u"onboarding.start"_s) != nullptr; }));

        // Meet -> practice: the demo check of the practice text, without a token.
        QVERIFY(run.click(u"onboarding.start"_s));
        QVERIFY(run.until([&] { return run.find(u"onboarding.fix"_s) != nullptr; }));
        QList<PeerRequest> checks;
        // Filters on the path's ending, so a check sent to another corrections endpoint would also
        // be counted and break the size of one.
        for (const auto &request : run.peer.journal()) {
            if (request.path.endsWith(u"/corrections"_s)) {
                checks.append(request);
            }
        }
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().path.endsWith(u"/v2/demo/corrections"_s));
        QCOMPARE(checks.first().header(u"Authorization"_s), QString());
        // Fix all is optional: click() returns false when no such item is visible, and the single
        // fix is used instead.
        if (!run.click(u"onboarding.fixAll"_s)) {
            QVERIFY(run.click(u"onboarding.fix"_s));
        }
        QVERIFY(run.until([&] { return run.find(u"onboarding.practiceNext"_s) != nullptr; }));
        QVERIFY(run.click(u"onboarding.practiceNext"_s));
        QVERIFY(run.until([&] { return run.find(u"onboarding.signInButtons"_s) != nullptr; }));
        QCOMPARE(run.runtime->preferences().onboardingStep(), OnboardingStep::signIn);

        // Sign-in: the window moves on by itself, to the permission.
        auto signingIn = run.runtime->subscription().signInWithApple(u"peer-test-identity:reader"_s, u"nonce-1"_s);
        // The exchange gets up to 30 s of real time while virtual time stands still. The until()
        // after it moves the timers that turn the page.
        QVERIFY(QTest::qWaitFor([&] { return run.runtime->subscription().isSignedIn(); }, 30000));
        QVERIFY(run.until([&] { return run.find(u"onboarding.permissionPage"_s) != nullptr; }));
        QCOMPARE(run.runtime->preferences().onboardingStep(), OnboardingStep::permission);

        // The permission: the trust flips, the window finishes and closes.
        run.platform.simulatedDesktop->setTrusted(true);
        QVERIFY(run.until([&] { return run.runtime->onboardingIsComplete(); }));
        // Completion and closing are awaited separately, as the window may still be open when
        // onboarding is recorded complete.
        QVERIFY(run.until([&] { return !run.runtime->onboardingWindow().isOpen(); }));
        QVERIFY(run.runtime->coordinator().isRunning());
        QCOMPARE(run.runtime->store().state().kind(), AssistantState::Kind::idle);

        // Read after the window has closed, so the closing events are included. Only presence is
        // checked, not order or repeats.
        const QStringList onboarding = run.named(u"onboarding"_s);
        for (const QString &name : {u"shown"_s, u"view.opened"_s, u"step.changed"_s, u"practice.check_completed"_s,
                                    u"practice.fix_applied"_s, u"accessibility_permission.changed"_s,
                                    u"finish.requested"_s, u"completed"_s, u"view.closed"_s}) {
            QVERIFY2(onboarding.contains(name), qPrintable(name));
        }
        const auto changes = run.events_named(u"step.changed"_s);
        // last() needs a non-empty list, which the loop above has established for step.changed.
        QCOMPARE(changes.last().metadata.value(u"toStep"_s), u"permission"_s);
        QCOMPARE(changes.last().metadata.value(u"trigger"_s), u"resume"_s);
        QVERIFY(run.named(u"app"_s).contains(u"window.closed"_s));
    }
};

DZ_TEST_GUI_MAIN(OnboardingRoadTest)
#include "tst_onboarding_road.moc"
