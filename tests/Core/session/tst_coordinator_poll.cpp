// The poll loop over the simulated desktop: one poll at a time with only the latest waiting
// trigger replayed; a poll task overtaken by stop() and start() while it read leaves the new
// task alone; what the gate clears, waits for or suspends; reads that went stale while they ran;
// this application coming to the front; scrolling with and without a session; the undo record
// kept or dropped by a read; a session whose hash a stale check emptied.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using Setup = std::function<void(SessionFixture &)>;

SessionFixture::Options stopped() {
    SessionFixture::Options options;
    options.start = false;
    return options;
}

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(AssistantState)

class CoordinatorPollTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aStartedCoordinatorReadsTheFieldOnce() {
        SessionFixture f;
        QCOMPARE(f.fieldReads(), 1);
        QVERIFY(f.session());
        QCOMPARE(f.session()->sourceText, QStringLiteral("Helo wrld."));
        QVERIFY(!Internals::hasPollTask(*f.coordinator));
    }

    void threeTriggersDuringAPollReplayOnlyTheLast() {
        SessionFixture f;
        const int before = f.fieldReads();
        f.hold();
        f.poll(QStringLiteral("watchdog"));
        QVERIFY(Internals::hasPollTask(*f.coordinator));
        for (const auto *trigger : {"accessibility_valueChanged", "application_activated", "space_changed"}) {
            Internals::requestPoll(*f.coordinator, QString::fromLatin1(trigger));
        }
        QCOMPARE(Internals::queuedPollTrigger(*f.coordinator), std::optional(QStringLiteral("space_changed")));
        f.release();
        QCOMPARE(f.fieldReads(), before + 2);
        QVERIFY(!Internals::hasPollTask(*f.coordinator));
        QVERIFY(!Internals::queuedPollTrigger(*f.coordinator));
    }

    void aTriggerWhileStoppedIsLostAlsoWhenQueued() {
        SessionFixture f;
        const int before = f.fieldReads();
        f.hold();
        f.poll();
        Internals::requestPoll(*f.coordinator, QStringLiteral("watchdog"));
        f.coordinator->stop();
        Internals::requestPoll(*f.coordinator, QStringLiteral("accessibility_focusChanged"));
        f.release();
        QCOMPARE(f.fieldReads(), before + 1); // the read already under way, nothing replayed
        QVERIFY(!Internals::hasPollTask(*f.coordinator));
        QVERIFY(!f.session());
    }

    // stop() and start() while a poll awaits its read: the old poll's late end must neither clear
    // the new poll's handle nor replay the trigger queued behind the new poll, or two polls would
    // read (and start sessions) at once.
    void anOvertakenPollEndsQuietly() {
        SessionFixture f(QStringLiteral("Helo wrld."), stopped());
        f.coordinator->start();
        f.hold();
        f.poll(QStringLiteral("watchdog")); // queued behind the running first poll
        f.coordinator->stop();
        f.hold();
        const std::size_t upToSecondHold = f.queuedJobs();
        f.setText(QStringLiteral("Helo wrld. Again."));
        f.coordinator->start(); // the new poll's read waits behind the second hold
        Internals::requestPoll(*f.coordinator, QStringLiteral("accessibility_valueChanged"));
        const std::size_t behindSecondHold = f.queuedJobs() - upToSecondHold;

        f.release(); // the old read runs and its poll ends
        QCOMPARE(f.queuedJobs(), behindSecondHold); // no second read was posted beside the new one
        QVERIFY(Internals::hasPollTask(*f.coordinator));
        QCOMPARE(Internals::queuedPollTrigger(*f.coordinator),
                 std::optional(QStringLiteral("accessibility_valueChanged")));
        QVERIFY(!f.session()); // the old read was dropped

        f.release();
        QVERIFY(f.session());
        QCOMPARE(f.session()->sourceText, QStringLiteral("Helo wrld. Again."));
        QVERIFY(!Internals::hasPollTask(*f.coordinator));
        QVERIFY(!Internals::queuedPollTrigger(*f.coordinator));
    }

    void aReadThatWentStaleIsDropped_data() {
        QTest::addColumn<Setup>("meanwhile");
        QTest::addRow("stopped") << Setup([](SessionFixture &f) { f.coordinator->stop(); });
        QTest::addRow("a fix began") << Setup([](SessionFixture &f) { f.store->setApplicationInProgress(true); });
        QTest::addRow("paused") << Setup([](SessionFixture &f) { f.store->pause(); });
    }
    void aReadThatWentStaleIsDropped() {
        QFETCH(Setup, meanwhile);
        SessionFixture f;
        const auto session = f.session();
        const auto presentations = f.presenter.presentationCount();
        f.hold();
        f.poll();
        f.setText(QStringLiteral("Another text altogether."));
        meanwhile(f);
        const auto state = f.store->state();
        f.release();
        QVERIFY(!f.session() || f.session() == session);
        QCOMPARE(f.store->state(), state);
        QCOMPARE(f.presenter.presentationCount(), presentations);
    }

    void theGateClearsOrWaits_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<AssistantState>("state");
        QTest::addColumn<bool>("stopsObserving");
        QTest::addRow("no trust") << Setup([](SessionFixture &f) { f.desktop->setTrusted(false); })
                                  << AssistantState(AssistantState::Kind::accessibilityRequired) << false;
        QTest::addRow("paused") << Setup([](SessionFixture &f) { f.store->pause(); })
                                << AssistantState(AssistantState::Kind::paused) << false;
        QTest::addRow("user session inactive")
            << Setup([](SessionFixture &f) { f.workspace.setUserSessionActive(false); })
            << AssistantState(AssistantState::Kind::idle) << true;
    }
    void theGateClearsOrWaits() {
        QFETCH(Setup, setup);
        QFETCH(AssistantState, state);
        QFETCH(bool, stopsObserving);
        SessionFixture f;
        QVERIFY(f.session());
        QVERIFY(Internals::observer(*f.coordinator).observedField());
        const int reads = f.fieldReads();
        setup(f);
        f.drain();
        f.poll();
        QCOMPARE(f.fieldReads(), reads);
        QVERIFY(!f.session());
        QCOMPARE(f.store->state(), state);
        QCOMPARE(!Internals::observer(*f.coordinator).observedField().has_value(), stopsObserving);
    }

    void aFixInProgressWaitsWithoutReading() {
        SessionFixture f;
        const auto session = f.session();
        const int reads = f.fieldReads();
        f.store->setApplicationInProgress(true);
        f.poll();
        QCOMPARE(f.fieldReads(), reads);
        QCOMPARE(f.session(), session);
    }

    // This application in front hides the overlays once; the first read afterwards ends the
    // suspension and presents the reused session again.
    void thisApplicationInFrontHidesOnceAndTheNextReadPresentsAgain() {
        SessionFixture f;
        const auto session = f.session();
        QVERIFY(session);
        f.presenter.clearEvents();
        f.workspace.setOwnApplicationActive(true);
        f.poll();
        f.poll();
        QCOMPARE(f.presenter.hideReasons(), QStringList{QStringLiteral("dazeviza_became_active")});
        QVERIFY(f.presenter.suspension.contains(OverlaySuspension::ownApplicationFrontmost()));
        QCOMPARE(f.presenter.presentationCount(), std::size_t(0));

        f.workspace.setOwnApplicationActive(false);
        f.poll();
        QVERIFY(!f.presenter.suspension.contains(OverlaySuspension::ownApplicationFrontmost()));
        QCOMPARE(f.session(), session);
        QCOMPARE(f.presenter.presentationCount(), std::size_t(1));
        QCOMPARE(f.presenter.lastPresentation->session, session);

        f.poll(); // nothing suspended any more: the session goes on untouched
        QCOMPARE(f.presenter.presentationCount(), std::size_t(1));
    }

    void aReadOfNothingLeavesTheOwnApplicationReason() {
        SessionFixture f(QStringLiteral("Helo wrld."), stopped());
        f.presenter.suspension.insert(OverlaySuspension::ownApplicationFrontmost());
        f.desktop->setFocusedElement(f.window);
        f.coordinator->start();
        QVERIFY(!f.session());
        QVERIFY(f.presenter.suspension.contains(OverlaySuspension::ownApplicationFrontmost()));
    }

    void scrolling_data() {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<bool>("clearedWhileScrolling");
        QTest::addColumn<bool>("stoppedWhileScrolling");
        QTest::addColumn<bool>("polls");
        QTest::addRow("with a session") << true << false << false << true;
        QTest::addRow("without a session") << false << false << false << false;
        QTest::addRow("the session cleared while scrolling") << true << true << false << false;
        QTest::addRow("stopped while scrolling") << true << false << true << false;
    }
    void scrolling() {
        QFETCH(bool, withSession);
        QFETCH(bool, clearedWhileScrolling);
        QFETCH(bool, stoppedWhileScrolling);
        QFETCH(bool, polls);
        SessionFixture f;
        if (!withSession) {
            Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        }
        f.presenter.clearEvents();
        const int reads = f.fieldReads();

        Internals::scrollingChanged(*f.coordinator, true);
        f.drain();
        QCOMPARE(f.presenter.suspension.contains(OverlaySuspension::scrolling()), withSession);
        QCOMPARE(f.fieldReads(), reads);
        if (clearedWhileScrolling) {
            f.store->pause();
            f.poll();
            QVERIFY(!f.session());
        }
        if (stoppedWhileScrolling) {
            f.coordinator->stop();
        } else {
            Internals::scrollingChanged(*f.coordinator, false);
            f.drain();
        }
        QVERIFY(!f.presenter.suspension.contains(OverlaySuspension::scrolling()));
        QCOMPARE(f.fieldReads(), polls ? reads + 1 : reads);
    }

    // A check that found the live text changed empties the session's hash before it asks for a
    // poll, so a read of the same text starts a new session on the same field.
    void anEmptiedHashContinuesTheField() {
        SessionFixture f;
        const auto session = f.session();
        session->currentSnapshotHash.clear();
        f.poll(QStringLiteral("live_text_changed"));
        QVERIFY(f.session());
        QVERIFY(f.session() != session);
        QVERIFY(f.session()->fieldHandle.matches(session->fieldHandle));
        QCOMPARE(f.session()->sourceText, session->sourceText);
    }

    void theUndoRecordFollowsTheReads_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("kept");
        QTest::addRow("same field, same text") << Setup([](SessionFixture &) {}) << true;
        QTest::addRow("expired, although the gate waits") << Setup([](SessionFixture &f) {
            f.store->setApplicationInProgress(true);
            f.clock.advance(301s);
        }) << false;
        // The window is kept on the continuous clock: the wall date moving either way changes
        // nothing.
        QTest::addRow("expired with the wall clock set back an hour") << Setup([](SessionFixture &f) {
            f.store->setApplicationInProgress(true);
            f.clock.setWallTime(f.clock.wallTime() - hours(1));
            f.clock.advance(300s);
        }) << false;
        QTest::addRow("within the window with the wall clock set on an hour") << Setup([](SessionFixture &f) {
            f.clock.setWallTime(f.clock.wallTime() + hours(1));
        }) << true;
        QTest::addRow("a whole read of another text")
            << Setup([](SessionFixture &f) { f.setText(QStringLiteral("Hello world.")); }) << false;
        QTest::addRow("another field") << Setup([](SessionFixture &f) {
            SimulatedDesktop::TextField setup;
            setup.value = QStringLiteral("Helo wrld.");
            const auto other = f.desktop->addTextField(f.window, setup);
            f.desktop->setFocusedElement(other);
        }) << false;
    }
    void theUndoRecordFollowsTheReads() {
        QFETCH(Setup, setup);
        QFETCH(bool, kept);
        SessionFixture f;
        const auto session = f.session();
        CorrectionUndoEdit edit;
        edit.expectedHash = sha256(f.text());
        edit.restoredHash = sha256(QStringLiteral("before"));
        edit.expiresAt = f.clock.wallDate().addSecs(300);
        Internals::undoRecord(*f.coordinator) =
            FieldSessionCoordinator::UndoRecord{session, edit, true, f.clock.continuous() + 300s};
        f.store->setCanUndoCorrection(true);
        setup(f);
        f.poll();
        QCOMPARE(Internals::undoRecord(*f.coordinator).has_value(), kept);
        QCOMPARE(f.store->canUndoCorrection(), kept);
    }

    void aPartialReadKeepsTheUndoRecordWhateverItsHash() {
        QString text;
        for (int i = 0; i < 1600; ++i) {
            text += QStringLiteral("Word wrld ");
        }
        SessionFixture f(text);
        QVERIFY(f.session());
        QVERIFY(f.session()->documentUTF16Length > f.session()->sourceText.size());
        CorrectionUndoEdit edit;
        edit.expectedHash = QStringLiteral("not-the-hash-of-any-read");
        edit.expiresAt = f.clock.wallDate().addSecs(300);
        Internals::undoRecord(*f.coordinator) =
            FieldSessionCoordinator::UndoRecord{f.session(), edit, true, f.clock.continuous() + 300s};
        f.poll();
        QVERIFY(Internals::undoRecord(*f.coordinator).has_value());
    }
};

DZ_TEST_MAIN(CoordinatorPollTest)
#include "tst_coordinator_poll.moc"
