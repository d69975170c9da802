// The field observer against its lifetime and against time: gone while one of its waits is
// pending (or from inside its own callback), with late events arriving; a wall clock set back
// or forward while it measures; events of a field it no longer watches.
#include "support/TestMain.h"

#include "AccessibilityTestSupport.h"
#include "Core/Session/FieldObserver.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

struct ObserverFixture : AccessibilityFixture {
    ObserverFixture() {
        observer = std::make_unique<FieldObserver>(
            FieldObserver::Dependencies{*service, recorder.log, clock, workspace, input});
        observer->pollRequested = [this](const QString &trigger) { polls.append(trigger); };
        observer->geometryChanged = [this] { ++geometryChanges; };
        observer->scrollingChanged = [this](bool scrolling) { scrollChanges.append(scrolling); };
        observer->scrolled = [this] { ++scrollTicks; };
    }
    ~ObserverFixture() {
        observer.reset();
        // The registration jobs the observer queued reach the service before it goes.
        on([] {});
        QCoreApplication::processEvents();
    }

    std::optional<FocusedFieldSnapshot> read() {
        return on([&] { return service->focusedEditableField(std::nullopt, false, false, true, false); });
    }
    // Lets queued notifications and the handlers they start run.
    void settle() {
        on([] {});
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
    }
    void advance(Duration by) {
        clock.advance(by);
        settle();
    }

    ManualClock clock;
    SimulatedWorkspace workspace;
    SimulatedInputMonitor input{clock};
    std::unique_ptr<FieldObserver> observer;
    QStringList polls;
    int geometryChanges = 0;
    QList<bool> scrollChanges;
    int scrollTicks = 0;
};

} // namespace

class FieldObserverReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The observer goes while a wait is pending; the wait's time then comes, and late events of
    // the field, the workspace and the wheel arrive: nothing is called, nothing is touched.
    void goneWhileAWaitIsPending_data() {
        QTest::addColumn<QString>("pending");
        QTest::addRow("a coalesced poll") << u"coalesced"_s;
        QTest::addRow("the end of a scroll") << u"scrollEnd"_s;
        QTest::addRow("the watchdog") << u"watchdog"_s;
    }
    void goneWhileAWaitIsPending() {
        QFETCH(QString, pending);
        ObserverFixture f;
        f.observer->start();
        const auto snapshot = f.read();
        QVERIFY(snapshot);
        f.observer->observe(*snapshot);
        f.settle();
        if (pending == u"coalesced"_s) {
            f.desktop.userEdit(f.field, u"Hello world"_s, {11, 0});
            f.settle();
            QVERIFY(f.observer->hasPendingPoll());
        } else if (pending == u"scrollEnd"_s) {
            f.input.scrollWheel();
            f.settle();
            QVERIFY(f.observer->isScrolling());
        }
        const qsizetype sleepers = qsizetype(f.clock.pendingSleepers());
        QVERIFY(sleepers >= 1);
        f.polls.clear();
        f.scrollChanges.clear();
        f.observer.reset();
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
        f.desktop.userEdit(f.field, u"Hello world!"_s, {12, 0});
        f.workspace.activateApplication(AccessibilityFixture::editorProcessID);
        f.input.scrollWheel();
        f.advance(std::chrono::seconds(2));
        QCOMPARE(f.polls, QStringList());
        QCOMPARE(f.scrollChanges, QList<bool>());
    }

    // The owner reacts to a poll or to the end of scrolling by stopping, restarting or dropping
    // the observer from inside the callback: the wait that called it must not touch it again.
    void theOwnerStopsOrDropsTheObserverFromItsCallback_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reaction");
        for (const QString &source : {u"watchdog"_s, u"coalesced"_s, u"scrollEnd"_s}) {
            for (const QString &reaction : {u"stop"_s, u"restart"_s, u"destroy"_s}) {
                QTest::addRow("%s, %s", qPrintable(source), qPrintable(reaction)) << source << reaction;
            }
        }
    }
    void theOwnerStopsOrDropsTheObserverFromItsCallback() {
        QFETCH(QString, source);
        QFETCH(QString, reaction);
        ObserverFixture f;
        int reactions = 0;
        const auto react = [&] {
            if (reactions++ > 0) {
                return; // once: a restarted observer goes on polling
            }
            if (reaction == u"stop"_s) {
                f.observer->stop();
            } else if (reaction == u"restart"_s) {
                f.observer->start();
            } else {
                f.observer.reset();
            }
        };
        if (source == u"scrollEnd"_s) {
            f.observer->scrollingChanged = [&](bool scrolling) {
                if (!scrolling) {
                    react();
                }
            };
        } else {
            f.observer->pollRequested = [&](const QString &trigger) {
                if (trigger == source || (source == u"coalesced"_s && trigger == u"space_changed"_s)) {
                    react();
                }
            };
        }
        f.observer->start();
        if (source == u"coalesced"_s) {
            f.workspace.changeActiveSpace();
            f.settle();
        } else if (source == u"scrollEnd"_s) {
            f.input.scrollWheel();
            f.settle();
        }
        f.advance(FieldObserver::watchdogPeriod);
        QCOMPARE(reactions, 1);
        if (f.observer && reaction == u"stop"_s) {
            QVERIFY(!f.observer->isStarted());
            QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
        }
        f.advance(std::chrono::seconds(3));
        if (f.observer) {
            f.observer->stop();
        }
    }

    // Spans are monotonic: the wall clock set back by hours or forward by a day between two
    // polls neither stops the watchdog nor makes it fire early, and scroll ticks keep their
    // spacing.
    void theWallClockDoesNotMoveTheSpans_data() {
        QTest::addColumn<Duration>("jump");
        QTest::addRow("set back five hours") << Duration(-std::chrono::hours(5));
        QTest::addRow("set forward a day") << Duration(std::chrono::hours(24));
    }
    void theWallClockDoesNotMoveTheSpans() {
        QFETCH(Duration, jump);
        ObserverFixture f;
        f.observer->idleSeconds = [] { return 0.0; };
        f.observer->start();
        f.advance(FieldObserver::watchdogPeriod);
        QCOMPARE(f.polls, QStringList{u"watchdog"_s});
        f.clock.setWallTime(f.clock.wallTime() + jump);
        // Without a field the interval is 0.75 s: three more ticks, one poll, at the third.
        f.advance(FieldObserver::watchdogPeriod);
        f.advance(FieldObserver::watchdogPeriod);
        QCOMPARE(f.polls.size(), 1);
        f.advance(FieldObserver::watchdogPeriod);
        QCOMPARE(f.polls.size(), 2);

        f.input.scrollWheel();
        f.settle();
        QCOMPARE(f.scrollTicks, 1);
        f.clock.setWallTime(f.clock.wallTime() + jump);
        f.clock.advance(std::chrono::milliseconds(30));
        f.input.scrollWheel();
        f.settle();
        QCOMPARE(f.scrollTicks, 1);
        f.clock.advance(std::chrono::milliseconds(30));
        f.input.scrollWheel();
        f.settle();
        QCOMPARE(f.scrollTicks, 2);
        f.observer->stop();
    }

    // Once the observer watches another field, the first one's typing asks for no poll.
    void eventsOfAFieldNoLongerWatchedAreDropped() {
        ObserverFixture f;
        f.observer->start();
        const auto first = f.read();
        QVERIFY(first);
        f.observer->observe(*first);
        f.settle();
        SimulatedDesktop::TextField setup;
        setup.value = u"Second field"_s;
        const AXElement second = f.desktop.addTextField(f.window, setup);
        f.desktop.setFocusedElement(second);
        f.settle();
        f.advance(FieldObserver::coalescingDelay);
        const auto next = f.read();
        QVERIFY(next);
        QCOMPARE(next->elementIdentity, second.identity());
        f.observer->observe(*next);
        f.settle();
        f.polls.clear();
        f.desktop.userEdit(f.field, u"Hello world"_s, {11, 0});
        f.settle();
        f.advance(FieldObserver::coalescingDelay);
        QCOMPARE(f.polls, QStringList());
        f.desktop.userEdit(second, u"Second fields"_s, {13, 0});
        f.settle();
        f.advance(FieldObserver::coalescingDelay);
        QCOMPARE(f.polls, QStringList{u"accessibility_selectionChanged"_s});
        f.observer->stop();
    }
};

DZ_TEST_MAIN(FieldObserverReviewTest)
#include "tst_field_observer_review.moc"
