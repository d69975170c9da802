// The field observer on virtual time: coalesced poll requests, the watchdog and its idle
// scaling, scrolling, workspace notifications, the watched field, stop and start, and a wall
// clock set back while it runs.
#include "AccessibilityTestSupport.h"
#include "Core/Session/FieldObserver.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AccessibilityEvent;
using dz::FieldObserver;
using dz::test::AccessibilityFixture;

namespace {

void drainMain() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

struct ObserverFixture {
    ObserverFixture() {
        observer = std::make_unique<FieldObserver>(
            FieldObserver::Dependencies{*ax.service, ax.recorder.log, clock, workspace, input});
        observer->pollRequested = [this](const QString &trigger) {
            polls.append(trigger);
            pollTimes.append(clock.monotonic());
        };
        observer->geometryChanged = [this] { ++geometryChanges; };
        observer->scrollingChanged = [this](bool scrolling) {
            scrollingChanges.append(scrolling);
            scrollingChangeTimes.append(clock.monotonic());
        };
        observer->scrolled = [this] { scrollTicks.append(clock.monotonic()); };
    }
    ~ObserverFixture() {
        observer.reset();
        ax.on([] {}); // the registration jobs the observer queued
        ax.on([&] { ax.service->stopObserving(); });
        drainMain();
    }

    dz::FocusedFieldSnapshot snapshot(const dz::AXElement &element, std::optional<QString> identifier = {}) const {
        dz::FocusedFieldSnapshot result;
        result.processID = AccessibilityFixture::editorProcessID;
        result.bundleIdentifier = u"com.example.editor"_s;
        result.element = element;
        result.elementIdentity = element.identity();
        result.fieldHandle = {AccessibilityFixture::editorProcessID, std::nullopt, element.identity(), u"AXTextArea"_s,
                              QString(), std::move(identifier)};
        return result;
    }

    // The observer's own events (the service's registration events come from the executor).
    QStringList names() {
        QStringList result;
        for (const auto &event : ax.recorder.events()) {
            if (event.name != QLatin1String("observer.registered") && event.name != QLatin1String("observer.removed")) {
                result.append(event.name);
            }
        }
        return result;
    }

    dz::ManualClock clock;
    AccessibilityFixture ax;
    dz::SimulatedWorkspace workspace;
    dz::SimulatedInputMonitor input{clock};
    std::unique_ptr<FieldObserver> observer;
    QStringList polls;
    QList<dz::Duration> pollTimes;
    int geometryChanges = 0;
    QList<bool> scrollingChanges;
    QList<dz::Duration> scrollingChangeTimes;
    QList<dz::Duration> scrollTicks;
};

} // namespace

class FieldObserverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aBurstAsksOnceWithItsLastTrigger() {
        ObserverFixture f;
        f.observer->handle(AccessibilityEvent::valueChanged);
        f.clock.advance(5ms);
        f.observer->handle(AccessibilityEvent::selectionChanged);
        f.clock.advance(14ms);
        QVERIFY(f.polls.isEmpty());
        QVERIFY(f.observer->hasPendingPoll());
        f.clock.advance(1ms);
        QCOMPARE(f.polls, QStringList{u"accessibility_selectionChanged"_s});
        QVERIFY(!f.observer->hasPendingPoll());
        f.clock.advance(1s);
        QCOMPARE(f.polls.size(), 1);
    }

    void geometryNeitherAsksNorCancels() {
        ObserverFixture f;
        f.observer->handle(AccessibilityEvent::focusChanged);
        f.clock.advance(10ms);
        f.observer->handle(AccessibilityEvent::geometryChanged);
        QCOMPARE(f.geometryChanges, 1);
        f.clock.advance(5ms);
        QCOMPARE(f.polls, QStringList{u"accessibility_focusChanged"_s});
        QCOMPARE(f.ax.recorder.named(u"event.received"_s).size(), 2);
        QCOMPARE(f.ax.recorder.named(u"event.received"_s).value(1).metadata.value(u"event"_s), u"geometryChanged"_s);
    }

    void watchdogAsksAtItsFirstTickUnlessAPollIsPending() {
        ObserverFixture f;
        f.observer->start();
        f.clock.advance(240ms);
        f.observer->handle(AccessibilityEvent::other); // pending across the first tick
        f.clock.advance(10ms);
        QVERIFY(f.polls.isEmpty());
        f.clock.advance(5ms);
        QCOMPARE(f.polls, QStringList{u"accessibility_other"_s});

        ObserverFixture g;
        g.observer->start();
        g.clock.advance(250ms);
        QCOMPARE(g.polls, QStringList{u"watchdog"_s});
    }

    void watchdogInterval_data() {
        QTest::addColumn<bool>("field");
        QTest::addColumn<double>("idle");
        QTest::addColumn<double>("interval");
        QTest::addRow("field, idle 1.5 s") << true << 1.5 << 1.0;
        QTest::addRow("field, idle 4 s") << true << 4.0 << 2.0;
        QTest::addRow("field, idle 30 s") << true << 30.0 << 5.0;
        QTest::addRow("no field, idle 0.5 s") << false << 0.5 << 0.75;
        QTest::addRow("no field, idle 1.2 s") << false << 1.2 << 0.75;
        QTest::addRow("no field, idle 3 s") << false << 3.0 << 1.5;
    }
    void watchdogInterval() {
        QFETCH(bool, field);
        QFETCH(double, idle);
        QFETCH(double, interval);
        QCOMPARE(FieldObserver::watchdogInterval(field, idle), interval);
    }

    void watchdogSpacingFollowsIdleness() {
        ObserverFixture f;
        f.observer->start();
        f.observer->observe(f.snapshot(f.ax.field));
        f.input.setIdleSeconds(0);
        f.clock.advance(250ms); // first tick: polls at once
        for (int i = 0; i < 16; ++i) {
            f.input.userInput();
            f.clock.advance(250ms);
        }
        // Active with a field: once a second.
        QCOMPARE(f.polls.size(), 5);
        f.polls.clear();
        f.pollTimes.clear();
        f.observer->idleSeconds = [] { return 4.0; };
        for (int i = 0; i < 32; ++i) {
            f.clock.advance(250ms);
        }
        QVERIFY(f.pollTimes.size() >= 3);
        QCOMPARE(f.pollTimes[1] - f.pollTimes[0], std::chrono::duration_cast<dz::Duration>(2s));
    }

    // Each reading of the idle time is a round trip to the display server on a desktop: asked
    // only while it can decide (between the shortest and the longest interval), the rhythm
    // unchanged: a user idle for an hour is polled every 5 s, and 16 of the 20 ticks between
    // two polls ask.
    void theIdleTimeIsAskedOnlyWhenItDecides() {
        ObserverFixture f;
        int asked = 0;
        f.observer->idleSeconds = [&asked] {
            ++asked;
            return 3600.0;
        };
        f.observer->start();
        f.observer->observe(f.snapshot(f.ax.field));
        f.clock.advance(250ms); // the first tick polls without asking
        QCOMPARE(f.polls.size(), 1);
        QCOMPARE(asked, 0);
        f.polls.clear();
        f.pollTimes.clear();
        for (int i = 0; i < 40; ++i) {
            f.clock.advance(250ms);
        }
        QCOMPARE(f.pollTimes.size(), 2);
        QCOMPARE(f.pollTimes[1] - f.pollTimes[0], std::chrono::duration_cast<dz::Duration>(5s));
        QCOMPARE(asked, 2 * 16);
    }

    // A user away from the keyboard costs a desktop no tick every 0.25 s: the watchdog sleeps
    // until the first tick at which a poll can be due, polls at the same moments, and the
    // user's return (which an input monitor announces) wakes it for the tick that would have
    // seen it.
    void anIdleUserLetsTheWatchdogSleep() {
        ObserverFixture f;
        const auto start = f.clock.monotonic();
        auto at = [&](std::chrono::milliseconds offset) { return start + std::chrono::duration_cast<dz::Duration>(offset); };
        f.input.setIdleSeconds(3600);
        f.observer->start();
        f.observer->observe(f.snapshot(f.ax.field));
        f.clock.advance(250ms); // the first tick polls
        QCOMPARE(f.pollTimes, QList<dz::Duration>{at(250ms)});
        // Only the user's return can make a poll due before the longest interval: asleep from
        // one poll to the next, no look in between.
        QCOMPARE(f.clock.nextDeadline(), at(5250ms));
        QVERIFY(f.observer->isWaitingForTheUser());
        QCOMPARE(f.input.userActivityMonitorCount(), 1);
        f.clock.advance(5000ms);
        QCOMPARE(f.pollTimes, (QList<dz::Duration>{at(250ms), at(5250ms)}));
        // The nap's monitor went with it; the next nap has its own.
        QCOMPARE(f.input.userActivityMonitorCount(), 1);

        // Idle 3600 s again, asleep until the next poll; the user types 2 s into it.
        QCOMPARE(f.clock.nextDeadline(), at(10250ms));
        QVERIFY(f.observer->isWaitingForTheUser());
        f.clock.advance(2050ms);
        f.input.userInput();
        drainMain();
        QVERIFY(!f.observer->isWaitingForTheUser());
        QCOMPARE(f.clock.nextDeadline(), at(7500ms)); // the tick of the plain rhythm
        f.clock.advance(200ms);
        QCOMPARE(f.pollTimes.size(), 3);
        QCOMPARE(f.pollTimes.last(), at(7500ms));
        QCOMPARE(f.polls.last(), u"watchdog"_s);
        // Active now: the next look is at the shorter base again.
        QCOMPARE(f.clock.nextDeadline(), at(8250ms));
    }

    // A poll's own work takes time on a desktop (the request is handed over before the nap is
    // planned): the nap after it is still the one from poll to poll.
    void theNapAfterAPollOutlastsThePollsWork() {
        ObserverFixture f;
        f.observer->pollRequested = [&f](const QString &) {
            f.pollTimes.append(f.clock.monotonic());
            f.clock.advance(2ms);
        };
        f.input.setIdleSeconds(3600);
        f.observer->start();
        f.observer->observe(f.snapshot(f.ax.field));
        f.clock.advance(250ms);
        QCOMPARE(f.pollTimes.size(), 1);
        QVERIFY(f.observer->isWaitingForTheUser());
        QCOMPARE(f.clock.nextDeadline(), f.pollTimes[0] + std::chrono::duration_cast<dz::Duration>(5002ms));
    }

    // The naps change when the watchdog looks, never when it polls: the same user, once with
    // the plain 0.25 s rhythm (an idle reading of its own has no announced end) and once napping.
    void napsKeepThePollMoments_data() {
        QTest::addColumn<bool>("field");
        QTest::addColumn<QList<int>>("inputsMs"); // the user's input, ms after start
        QTest::addRow("away all along") << true << QList<int>{};
        QTest::addRow("back within the base after a poll") << true << QList<int>{5400};
        QTest::addRow("back past the base") << true << QList<int>{7300};
        QTest::addRow("active, then away") << true << QList<int>{600, 1100, 1700, 2300, 2900, 3600};
        QTest::addRow("back twice") << true << QList<int>{6100, 13700};
        QTest::addRow("no field, back within the base") << false << QList<int>{5400, 11100};
    }
    void napsKeepThePollMoments() {
        QFETCH(bool, field);
        QFETCH(QList<int>, inputsMs);
        const auto pollMoments = [&](bool plain) {
            ObserverFixture f;
            const auto start = f.clock.monotonic();
            f.input.setIdleSeconds(3600);
            if (plain) {
                f.observer->idleSeconds = [&f] { return f.input.secondsSinceLastInputEvent(); };
            }
            f.observer->start();
            if (field) {
                f.observer->observe(f.snapshot(f.ax.field));
            }
            std::chrono::milliseconds now{0};
            for (const int input : inputsMs) {
                f.clock.advance(std::chrono::milliseconds(input) - now);
                now = std::chrono::milliseconds(input);
                f.input.userInput();
                drainMain();
            }
            f.clock.advance(std::chrono::milliseconds(20'000) - now);
            QList<qint64> moments;
            for (const dz::Duration at : std::as_const(f.pollTimes)) {
                moments.append(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count());
            }
            return moments;
        };
        const QList<qint64> plain = pollMoments(true);
        QVERIFY(plain.size() >= 4);
        QCOMPARE(pollMoments(false), plain);
    }

    // Naps where a desktop cannot announce the user's return, or the idle time is not the
    // monitor's, keep the plain rhythm; stopping during a nap leaves nothing behind.
    void withoutWordOfTheUserTheWatchdogTicks() {
        {
            ObserverFixture f;
            f.input.setIdleSeconds(3600);
            f.input.setMonitorInstallFails(true);
            f.observer->start();
            f.clock.advance(1000ms);
            QCOMPARE(f.clock.nextDeadline(), f.clock.monotonic() + std::chrono::duration_cast<dz::Duration>(250ms));
        }
        {
            ObserverFixture f;
            f.observer->idleSeconds = [] { return 3600.0; };
            f.observer->start();
            f.clock.advance(1000ms);
            QCOMPARE(f.clock.nextDeadline(), f.clock.monotonic() + std::chrono::duration_cast<dz::Duration>(250ms));
        }
        {
            ObserverFixture f;
            f.input.setIdleSeconds(3600);
            f.observer->start();
            f.clock.advance(1000ms);
            QCOMPARE(f.input.userActivityMonitorCount(), 1);
            f.observer->stop();
            QCOMPARE(f.input.userActivityMonitorCount(), 0);
            QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
            f.input.userInput();
            drainMain();
            f.clock.advance(10s);
            QCOMPARE(f.polls.size(), 1);
            f.observer->start(); // and starts again
            f.clock.advance(250ms);
            QCOMPARE(f.polls.size(), 2);
        }
        {
            ObserverFixture f;
            f.input.setIdleSeconds(3600);
            f.observer->start();
            f.clock.advance(1000ms);
            f.input.userInput(); // announced after the observer is gone
            f.observer.reset();
            drainMain();
            QCOMPARE(f.input.userActivityMonitorCount(), 0);
            QCOMPARE(f.polls.size(), 1);
        }
    }

    void aWallClockSetBackDoesNotStopTheWatchdog() {
        ObserverFixture f;
        f.observer->idleSeconds = [] { return 0.0; };
        f.observer->start();
        f.clock.advance(250ms);
        QCOMPARE(f.polls.size(), 1);
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(5));
        f.clock.advance(1s);
        QCOMPARE(f.polls.size(), 2);
        f.clock.setWallTime(f.clock.wallTime() + std::chrono::hours(10));
        f.clock.advance(250ms);
        QCOMPARE(f.polls.size(), 2); // a jump forward does not poll early either
    }

    void workspaceNotificationsAskCoalesced() {
        ObserverFixture f;
        f.observer->idleSeconds = [] { return 0.0; };
        f.observer->start();
        f.workspace.activateApplication(777);
        f.workspace.changeActiveSpace();
        drainMain();
        f.clock.advance(15ms);
        QCOMPARE(f.polls, QStringList{u"space_changed"_s});
        f.workspace.activateApplication(778);
        drainMain();
        f.clock.advance(15ms);
        QCOMPARE(f.polls.last(), u"application_activated"_s);

        f.observer->stop();
        QCOMPARE(f.workspace.observerCount(), 0);
        f.workspace.activateApplication(779);
        drainMain();
        f.clock.advance(1s);
        QCOMPARE(f.polls.size(), 2);
    }

    void oneWheelEvent() {
        ObserverFixture f;
        f.observer->start();
        f.ax.recorder.clear();
        f.input.scrollWheel();
        drainMain();
        QCOMPARE(f.scrollingChanges, QList<bool>{true});
        QCOMPARE(f.scrollTicks.size(), 1);
        QVERIFY(f.observer->isScrolling());
        f.clock.advance(99ms);
        QCOMPARE(f.scrollingChanges.size(), 1);
        f.clock.advance(1ms);
        QCOMPARE(f.scrollingChanges, (QList<bool>{true, false}));
        QVERIFY(!f.observer->isScrolling());
        QCOMPARE(f.ax.recorder.named(u"scroll.started"_s).size(), 1);
        QCOMPARE(f.ax.recorder.named(u"scroll.ended"_s).size(), 1);
        QVERIFY(f.polls.size() <= 1); // scrolling asks for nothing (the watchdog's tick may)
    }

    void wheelEveryThirtyMillisecondsForASecond() {
        ObserverFixture f;
        f.observer->start();
        dz::Duration last{};
        for (int i = 0; i <= 33; ++i) {
            f.input.scrollWheel();
            drainMain();
            last = f.clock.monotonic();
            f.clock.advance(30ms);
        }
        f.clock.advance(100ms);
        QCOMPARE(f.scrollingChanges, (QList<bool>{true, false}));
        QCOMPARE(f.scrollingChangeTimes[1] - last, std::chrono::duration_cast<dz::Duration>(100ms));
        QCOMPARE(f.scrollTicks.size(), 17);
        for (qsizetype i = 1; i < f.scrollTicks.size(); ++i) {
            QVERIFY(f.scrollTicks[i] - f.scrollTicks[i - 1] >= std::chrono::duration_cast<dz::Duration>(60ms));
        }
    }

    void aWallClockSetBackDoesNotStopTheScrollTicks() {
        ObserverFixture f;
        f.observer->scrollDidBegin();
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(3));
        f.clock.advance(60ms);
        f.observer->scrollDidBegin();
        QCOMPARE(f.scrollTicks.size(), 2);
    }

    void aMonitorThatCannotBeInstalled() {
        ObserverFixture f;
        f.input.setMonitorInstallFails(true);
        f.observer->start();
        QVERIFY(!f.observer->hasScrollMonitor());
        const auto started = f.ax.recorder.named(u"observer.started"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0].metadata.value(u"scrollMonitorInstalled"_s), u"false"_s);
        QCOMPARE(started[0].metadata.value(u"watchdogIntervalSeconds"_s), u"0.25"_s);
        f.input.scrollWheel();
        drainMain();
        QVERIFY(f.scrollingChanges.isEmpty());
    }

    void stopDuringAScroll() {
        ObserverFixture f;
        f.observer->start();
        f.input.scrollWheel();
        drainMain();
        f.ax.recorder.clear();
        f.observer->stop();
        QVERIFY(!f.observer->isScrolling());
        QCOMPARE(f.input.monitorCount(), 0);
        f.clock.advance(1s);
        QCOMPARE(f.scrollingChanges, QList<bool>{true});
        QCOMPARE(f.names(), QStringList{u"observer.stopped"_s});
        f.observer->stop();
        QCOMPARE(f.names(), QStringList{u"observer.stopped"_s}); // a second stop logs nothing
    }

    void observeOnlyNewHandles() {
        ObserverFixture f;
        f.observer->observe(f.snapshot(f.ax.field));
        f.observer->observe(f.snapshot(f.ax.desktop.freshHandle(f.ax.field)));
        QCOMPARE(f.ax.recorder.named(u"observer.field_changed"_s).size(), 1);
        const auto changed = f.ax.recorder.named(u"observer.field_changed"_s)[0].metadata;
        QCOMPARE(changed.value(u"hadField"_s), u"false"_s);
        QCOMPARE(changed.value(u"bundleIdentifier"_s), u"com.example.editor"_s);

        f.observer->observe(f.snapshot(f.ax.field, u"body"_s)); // differs only in its identifier
        QCOMPARE(f.ax.recorder.named(u"observer.field_changed"_s).size(), 2);
        QCOMPARE(f.ax.recorder.named(u"observer.field_changed"_s)[1].metadata.value(u"hadField"_s), u"true"_s);
        f.ax.on([] {});
        // The service keeps the registration of the same element.
        QCOMPARE(f.ax.recorder.named(u"observer.registered"_s).size(), 1);

        f.observer->stopObservingField();
        f.observer->stopObservingField(); // nothing watched: no task, no event
        f.ax.on([] {});
        QCOMPARE(f.ax.recorder.named(u"observer.field_released"_s).size(), 1);
        QCOMPARE(f.ax.recorder.named(u"observer.removed"_s).size(), 1);
    }

    void startOnAStartedObserver() {
        ObserverFixture f;
        f.observer->start();
        f.observer->observe(f.snapshot(f.ax.field));
        f.ax.recorder.clear();
        f.observer->start();
        QCOMPARE(f.names(), (QStringList{u"observer.stopped"_s, u"observer.field_released"_s, u"observer.started"_s}));
        QCOMPARE(f.ax.recorder.named(u"observer.stopped"_s)[0].metadata.value(u"wasObservingField"_s), u"true"_s);
        QVERIFY(!f.observer->observedField());
        QCOMPARE(f.workspace.observerCount(), 2);
        QCOMPARE(f.input.monitorCount(), 1);
    }

    void typingInTheWatchedFieldAsksOnce() {
        ObserverFixture f;
        f.observer->idleSeconds = [] { return 0.0; };
        f.observer->observe(f.snapshot(f.ax.field));
        f.ax.on([] {});
        f.ax.desktop.userEdit(f.ax.field, u"Hello world"_s, {11, 0});
        drainMain();
        f.clock.advance(15ms);
        QCOMPARE(f.polls, QStringList{u"accessibility_selectionChanged"_s});
    }

    void lateCallbacksOfADestroyedObserverDoNothing() {
        ObserverFixture f;
        f.observer->start();
        f.observer->observe(f.snapshot(f.ax.field));
        f.ax.on([] {});
        f.observer->handle(AccessibilityEvent::valueChanged); // a pending wait
        f.ax.desktop.userEdit(f.ax.field, u"Late"_s, {4, 0});
        f.observer.reset();
        drainMain();
        f.clock.advance(2s);
        QVERIFY(f.polls.isEmpty());
    }
};

DZ_TEST_MAIN(FieldObserverTest)
#include "tst_field_observer.moc"
