// The coordinator's lifecycle over the simulated desktop: what start() and stop() do and leave,
// poll requests before start() and after stop(), a finished dictation, a configuration change in
// each of its cases, the prewarm of the correction socket, and the cache key a session start
// looks up against the key its own check is stored under.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

namespace {

using Setup = std::function<void(SessionFixture &)>;

// With start off the fixture builds the coordinator but leaves it idle, so a test can take counts
// of zero first and then decide itself when the run begins.
SessionFixture::Options stopped() {
    SessionFixture::Options options;
    options.start = false;
    return options;
}

// A handle made by hand with no task behind it. A real task clears its own handle when it ends;
// this one stays put, so a test can still look at its source afterwards and see that it was
// cancelled.
FieldSessionCoordinator::TaskHandle runningTask() { return FieldSessionCoordinator::TaskHandle{{}, 99}; }

} // namespace

// Both types travel through QTest data columns, which store them as meta types. The macro
// specialises a Qt template and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(std::optional<QString>)

class CoordinatorLifecycleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The field reads go from 0 to 1 across the start, so the one read comes from the poll that
    // starting asks for. The start record carries no session, even though that poll may find one.
    void startLogsAndAsksForTheFirstPoll() {
        SessionFixture f(QStringLiteral("Helo wrld."), stopped());
        QCOMPARE(f.fieldReads(), 0);
        QVERIFY(!Internals::observer(*f.coordinator).isStarted());
        f.start();
        QVERIFY(f.coordinator->isRunning());
        QVERIFY(Internals::observer(*f.coordinator).isStarted());
        QCOMPARE(f.fieldReads(), 1);
        const auto started = f.events(QStringLiteral("monitoring.started"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().level, DiagnosticLogLevel::info);
        QVERIFY(!started.first().sessionID);
        QCOMPARE(started.first().metadata.value(QStringLiteral("pollIntervalSeconds")), QStringLiteral("0.25"));
        QCOMPARE(started.first().metadata.value(QStringLiteral("locale")), localeIdentifier(QLocale::system()));
    }

    // The fixture has already started the coordinator once, so this is the second start. Each
    // start brings one read, which makes 2, while the workspace's observer count stays the same:
    // the old observers are replaced, not added to.
    void startTwiceRestartsTheObserverAndPollsTwice() {
        SessionFixture f;
        const int observers = f.workspace.observerCount();
        f.start();
        QCOMPARE(f.fieldReads(), 2);
        QCOMPARE(f.workspace.observerCount(), observers);
        QCOMPARE(f.count(QStringLiteral("monitoring.started")), 2);
    }

    // Before the start, both a direct poll request and the one a finished dictation makes must
    // leave the reads at 0, although the loop is drained.
    void pollRequestsOutsideARunAreIgnored() {
        SessionFixture f(QStringLiteral("Helo wrld."), stopped());
        f.poll(QStringLiteral("correction_applied"));
        f.coordinator->dictationDidFinish(LiveTranscriptionCompletion::failed());
        f.drain();
        QCOMPARE(f.fieldReads(), 0);
        f.start();
        f.coordinator->stop();
        f.drain();
        // Taken after the stop has drained, so that reads from the run itself are part of the
        // baseline. The 5 s that follow would hold twenty polls at the logged interval of 0.25 s.
        const int reads = f.fieldReads();
        f.poll(QStringLiteral("dictation_finished"));
        f.runFor(5s); // no watchdog either: the observer is stopped
        QCOMPARE(f.fieldReads(), reads);
    }

    // Each piece of state is planted by hand, because an ordinary session would not have them all
    // at once. After the stop they fall into two groups: what must be gone, and what must still be
    // there.
    void stopDropsTheSessionAndItsWork() {
        SessionFixture f;
        const auto session = f.session();
        QVERIFY(session);
        auto &c = *f.coordinator;
        Internals::manualApplicationTask(c) = runningTask();
        CorrectionUndoEdit edit;
        // The expiry lies 300 s ahead on the fixture's own clock, so the undo record cannot vanish
        // by running out; only the stop can remove it.
        edit.expiresAt = f.clock.wallDate().addSecs(300);
        Internals::undoRecord(c) = FieldSessionCoordinator::UndoRecord{session, edit, true};
        f.store->setCanUndoCorrection(true);
        Internals::dismissedCorrections(c) = typoCorrections(session->sourceText, f.transport.typos);
        Internals::dictationAnalysisSuppression(c) = FieldSnapshotAnalysisSuppression{session->fieldHandle, u"h"_s};
        Internals::undoneSnapshot(c) = FieldSnapshotAnalysisSuppression{session->fieldHandle, u"u"_s};
        Internals::pendingCheck(c) = FieldSessionCoordinator::PendingCheck{QUuid::createUuid(), QUuid::createUuid()};
        f.store->setState(AssistantState::Kind::presentingCorrections);
        // Emptied just before the stop, so that the single hide reason checked below can only come
        // from it.
        f.presenter.clearEvents();

        c.stop();
        f.drain();
        const auto stoppedEvents = f.events(QStringLiteral("monitoring.stopped"));
        QCOMPARE(stoppedEvents.size(), 1);
        // The record still names the session although the coordinator has let go of it by now; the
        // test's own pointer keeps it alive for the comparison.
        QCOMPARE(stoppedEvents.first().sessionID, std::optional(session->id));
        QCOMPARE(stoppedEvents.first().metadata.value(QStringLiteral("inFlightRequestCount")), QStringLiteral("0"));
        QVERIFY(!c.isRunning());
        QVERIFY(!f.session());
        QVERIFY(Internals::manualApplicationTask(c).has_value()); // the task clears its own handle
        QVERIFY(Internals::manualApplicationTask(c)->source.isCancelled());
        QVERIFY(!Internals::undoRecord(c));
        QVERIFY(!f.store->canUndoCorrection());
        QVERIFY(Internals::dismissedCorrections(c).isEmpty());
        QVERIFY(!Internals::dismissalField(c));
        QVERIFY(!Internals::dictationAnalysisSuppression(c));
        QVERIFY(!Internals::observer(c).isStarted());
        QCOMPARE(f.presenter.hideReasons(), QStringList{QStringLiteral("monitoring_stopped")});
        QVERIFY(f.presenter.events.back().stoppingDictation);
        // What stop() leaves for a later start().
        QVERIFY(Internals::undoneSnapshot(c));
        QVERIFY(Internals::pendingCheck(c));
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::presentingCorrections));
    }

    // The expected hash is that of the last completed dictation. A failure neither sets a
    // suppression nor removes one: "one" followed by a failure leaves "one", and a failure alone
    // leaves none.
    void aFinishedDictation_data() {
        QTest::addColumn<QList<LiveTranscriptionCompletion>>("completions");
        QTest::addColumn<std::optional<QString>>("suppressedHash");
        const FieldHandle field{SessionFixture::editorProcessID, 1, 7, u"AXTextArea"_s, {}, {}};
        QTest::addRow("completed") << QList{LiveTranscriptionCompletion::completed(field, u"one"_s)}
                                   << std::optional(u"one"_s);
        QTest::addRow("failed") << QList{LiveTranscriptionCompletion::failed()} << std::optional<QString>();
        QTest::addRow("two completed, the last kept")
            << QList{LiveTranscriptionCompletion::completed(field, u"one"_s),
                     LiveTranscriptionCompletion::completed(field, u"two"_s)}
            << std::optional(u"two"_s);
        QTest::addRow("a failure keeps the earlier one")
            << QList{LiveTranscriptionCompletion::completed(field, u"one"_s), LiveTranscriptionCompletion::failed()}
            << std::optional(u"one"_s);
    }
    void aFinishedDictation() {
        QFETCH(QList<LiveTranscriptionCompletion>, completions);
        QFETCH(std::optional<QString>, suppressedHash);
        SessionFixture f(u"Helo wrld."_s);
        // Another field is focused, so the poll that follows leaves the suppression alone.
        SimulatedDesktop::TextField setup;
        setup.value = u"Other text."_s;
        f.desktop->setFocusedElement(f.desktop->addTextField(f.window, setup));
        const int reads = f.fieldReads();
        // Draining after each completion lets its poll run before the next one arrives, so two
        // completions give two reads instead of possibly sharing one. A failed dictation polls as
        // well.
        for (const auto &completion : completions) {
            f.coordinator->dictationDidFinish(completion);
            f.drain();
        }
        QCOMPARE(f.fieldReads(), reads + int(completions.size()));
        const auto &suppression = Internals::dictationAnalysisSuppression(*f.coordinator);
        // Reduced to an optional hash, so that one comparison covers both whether a suppression is
        // set and which snapshot it names.
        QCOMPARE(suppression ? std::optional(suppression->snapshotHash) : std::nullopt, suppressedHash);
        const auto records = f.events(QStringLiteral("analysis.dictation_suppression_set"));
        // Only completed dictations are logged: two completed give 2 records, one completed and
        // one failed give 1, a lone failure gives 0.
        QCOMPARE(std::ptrdiff_t(records.size()),
                 std::count_if(completions.cbegin(), completions.cend(), [](const auto &completion) {
                     return completion.kind == LiveTranscriptionCompletion::Kind::completed;
                 }));
        if (!records.isEmpty()) {
            // The first record names "one" in each row that has a record, also where "two"
            // replaced it later, since records are added and not rewritten.
            QCOMPARE(records.first().level, DiagnosticLogLevel::debug);
            QCOMPARE(records.first().metadata.value(QStringLiteral("snapshotHash")), u"one"_s);
        }
    }

    void aConfigurationChangeClearsToPaused_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addRow("checking paused") << Setup([](SessionFixture &f) { f.store->pause(); });
        QTest::addRow("checking switched off for the session's application") << Setup([](SessionFixture &f) {
            f.preferences->setChecking(false, SessionFixture::editorBundle, u"Editor"_s);
        });
    }
    // Both ways of pausing must end alike: a running application is cancelled, the session goes
    // and the store shows paused. The change itself is not logged on this path, unlike in the
    // cases below.
    void aConfigurationChangeClearsToPaused() {
        QFETCH(Setup, setup);
        SessionFixture f;
        QVERIFY(f.session());
        Internals::manualApplicationTask(*f.coordinator) = runningTask();
        setup(f);
        f.coordinator->configurationDidChange();
        f.drain();
        QVERIFY(Internals::manualApplicationTask(*f.coordinator)->source.isCancelled());
        QVERIFY(!f.session());
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::paused));
        QCOMPARE(f.count(QStringLiteral("configuration.changed")), 0);
    }

    void aConfigurationChangeWithoutASessionPolls() {
        SessionFixture f(u"Helo wrld."_s, stopped());
        f.coordinator->configurationDidChange(); // not running: logged, the poll is ignored
        f.drain();
        QCOMPARE(f.fieldReads(), 0);
        QCOMPARE(f.count(QStringLiteral("configuration.changed")), 1);
        f.start();
        // The window takes the focus in place of the text field, so the poll ends without a
        // session while the coordinator keeps running. The next configuration change then has
        // nothing to check again and asks for a poll, which shows as exactly one more read.
        f.desktop->setFocusedElement(f.window); // nothing editable: no session
        f.poll();
        QVERIFY(!f.session());
        const int reads = f.fieldReads();
        f.coordinator->configurationDidChange();
        f.drain();
        QCOMPARE(f.fieldReads(), reads + 1);
        const auto changed = f.events(QStringLiteral("configuration.changed"));
        QCOMPARE(changed.size(), 2);
        QVERIFY(!changed.last().sessionID);
        QCOMPARE(changed.last().metadata.value(QStringLiteral("generation")),
                 QString::number(f.aiConfiguration->requestGeneration()));
        QCOMPARE(changed.last().metadata.value(QStringLiteral("locale")), localeIdentifier(QLocale::system()));
    }

    // The session stays, loses its findings and is checked again 600 ms later; no poll.
    void aConfigurationChangeChecksTheSessionAgain() {
        SessionFixture f;
        f.runFor(2s);
        const auto session = f.session();
        QVERIFY(session);
        QCOMPARE(f.transport.calls.size(), 1);
        QVERIFY(!session->aiCorrections.isEmpty());
        // Counted before the stop and compared at the very end: the new check has to go out
        // without the field being read again.
        const int reads = f.fieldReads();
        // Stopping drops the session, so the pointer held above is put back on the next line. The
        // coordinator stays stopped, and the check is still sent.
        f.coordinator->stop(); // no watchdog polls in between; the session is kept by hand
        Internals::currentSession(*f.coordinator) = session;
        // The new word marks the second request: finding it there shows that the request was built
        // from the changed preferences and is not a repeat of the first.
        f.preferences->addDictionaryWord(u"wrld"_s);
        f.coordinator->configurationDidChange();
        f.drain();
        QCOMPARE(f.session(), session);
        QVERIFY(session->aiCorrections.isEmpty());
        QVERIFY(session->retainedCorrections.isEmpty());
        QCOMPARE(session->analysis, AnalysisPhase::waiting());
        QCOMPARE(f.events(QStringLiteral("configuration.changed")).last().sessionID, std::optional(session->id));
        // The two steps pin the delay from both sides: at 599 ms there is still one request, and 1
        // ms later, at 600 ms, the second is out.
        f.runFor(599ms);
        QCOMPARE(f.transport.calls.size(), 1);
        f.runFor(1ms);
        QCOMPARE(f.transport.calls.size(), 2);
        QVERIFY(f.transport.calls.last()->request.dictionary.contains(u"wrld"_s));
        QCOMPARE(f.fieldReads(), reads);
        const auto scheduled = f.events(QStringLiteral("ai.analysis_scheduled"));
        QCOMPARE(scheduled.last().metadata.value(QStringLiteral("trigger")), QStringLiteral("configuration"));
    }

    // Construction opens nothing; the first session's start warms the socket.
    void theFirstSessionWarmsTheSocket() {
        // Built without a start so that the count of connection attempts can be seen at 0 first;
        // the start that brings the session then makes exactly one.
        SessionFixture f(u"Helo wrld."_s, stopped());
        QCOMPARE(*f.socketConnector.attempts, 0);
        f.start();
        QVERIFY(f.session());
        QCOMPARE(*f.socketConnector.attempts, 1);
    }

    // The start's cache lookup finds what the session's own check stored.
    void theSessionKeyIsTheKeyItsCheckIsStoredUnder() {
        SessionFixture f;
        f.runFor(2s);
        const auto session = f.session();
        QVERIFY(session);
        QCOMPARE(f.transport.calls.size(), 1);
        // One key is computed from the session, the other from the request that was really sent.
        // If they differed in any part, a session start on the same text would miss the stored
        // answer. The last line confirms that an entry is in fact held under that key.
        const CorrectionCacheKey key = f.coordinator->correctionCacheKey(*session);
        QCOMPARE(key, CorrectionCacheKey(f.transport.calls.first()->request));
        QVERIFY(f.cache.value(key).has_value());
    }
};

// The test class is defined in this source file, so its moc output has to be included below, after
// the class definition.
DZ_TEST_MAIN(CoordinatorLifecycleTest)
#include "tst_coordinator_lifecycle.moc"
