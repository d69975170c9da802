// The coordinator under the interleavings that break a main loop: released while one of its
// frames waits, stopped and started while a read runs, scrolling that outlives its session,
// checks withdrawn while their transport fails, answers that come back to a field (or a
// configuration) that moved on.
#include "SessionTestSupport.h"
#include "support/GuiTestMain.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace dz::test {

namespace {

// A transport that does not listen to cancellation: it answers after its latency with what it
// was told, as a real client whose failure was already on its way when the leave came.
class DeafTransport final : public AnalysisTransport {
public:
    using Result = CorrectionClientResult<CorrectionResponse>;
    explicit DeafTransport(ManualClock &clock) : m_clock(clock) {}

    Duration latency = 200ms;
    Result result = tl::unexpected(CorrectionClientError(CorrectionAPIError::http(500, u"Server broke"_s, std::nullopt)));
    int calls = 0;

    [[nodiscard]] bool hasSocket() const override { return false; }
    QCoro::Task<Result> fastCorrections(CorrectionRequest request, double, CancellationToken) override {
        return take(std::move(request));
    }
    QCoro::Task<Result> corrections(CorrectionRequest request, double, CancellationToken) override {
        return take(std::move(request));
    }

private:
    QCoro::Task<Result> take(CorrectionRequest) {
        ++calls;
        return reply(m_clock, latency, result);
    }
    static QCoro::Task<Result> reply(ManualClock &clock, Duration latency, Result result) {
        auto sleeping = clock.sleep(latency, CancellationToken());
        co_await sleeping;
        co_return result;
    }

    ManualClock &m_clock;
};

// The names the coordinator itself writes about sessions, checks and what it shows.
int coordinatorRecords(SessionFixture &f) {
    int count = 0;
    for (const QString &name : f.names()) {
        if (name.startsWith(u"ai.analysis"_s) || name.startsWith(u"ai.response_dropped"_s) ||
            name.startsWith(u"presentation."_s) || name.startsWith(u"session."_s) ||
            name.startsWith(u"configuration."_s) || name.startsWith(u"monitoring."_s)) {
            ++count;
        }
    }
    return count;
}

QString droppedReason(SessionFixture &f) {
    const auto dropped = f.events(u"ai.response_dropped"_s);
    return dropped.isEmpty() ? QString() : dropped.last().metadata.value(u"reason"_s);
}

// Whether a presentation of `session` showed a correction of `original`.
bool anyPresentationShows(const HeadlessOverlayPresenter &presenter, const std::shared_ptr<FieldSession> &session,
                          const QString &original) {
    for (const auto &event : presenter.events) {
        if (event.presentation && event.presentation->session == session) {
            for (const Correction &correction : event.presentation->corrections) {
                if (correction.original == original) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

class CoordinatorReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- released while a frame waits
    void releasedWhileWaiting_data();
    void releasedWhileWaiting();

    // ---- the poll loop
    void stopAndStartDuringARead();
    void scrollingEndsWithoutItsSession_data();
    void scrollingEndsWithoutItsSession();

    // ---- checks
    void withdrawnCheckWhoseTransportFailed_data();
    void withdrawnCheckWhoseTransportFailed();
    void staleAnswers_data();
    void staleAnswers();
    void configurationChangeWhileACheckRuns_data();
    void configurationChangeWhileACheckRuns();
    void answerForAReplacedField_data();
    void answerForAReplacedField();
    void sessionClearedWhileTheStartRereads_data();
    void sessionClearedWhileTheStartRereads();
};

// ---- released while a frame waits

enum class Waiting { pollRead, debounce, schedulerRequest, heldAnswer, liveTextRead, prewarmConnect };

void CoordinatorReviewTest::releasedWhileWaiting_data() {
    QTest::addColumn<Waiting>("waiting");
    QTest::newRow("a poll awaits its read") << Waiting::pollRead;
    QTest::newRow("the debounce sleeps") << Waiting::debounce;
    QTest::newRow("a check awaits the transport's latency") << Waiting::schedulerRequest;
    QTest::newRow("a check awaits a held answer") << Waiting::heldAnswer;
    QTest::newRow("a check awaits the live-text read") << Waiting::liveTextRead;
    QTest::newRow("the prewarm awaits the socket") << Waiting::prewarmConnect;
}

void CoordinatorReviewTest::releasedWhileWaiting() {
    QFETCH(Waiting, waiting);
    SessionFixture f;
    QVERIFY(f.session());
    bool holdingExecutor = false;

    switch (waiting) {
    case Waiting::pollRead:
        f.hold();
        holdingExecutor = true;
        f.poll(u"watchdog"_s);
        QCOMPARE(f.queuedJobs(), std::size_t(1));
        break;
    case Waiting::debounce:
        QVERIFY(Internals::scheduler(*f.coordinator).hasActiveTypingTask());
        break;
    case Waiting::schedulerRequest:
        f.transport.latency = 10s;
        f.runFor(700ms);
        QCOMPARE(f.transport.calls.size(), qsizetype(1));
        break;
    case Waiting::heldAnswer:
        f.transport.holding = true;
        f.runFor(700ms);
        QCOMPARE(f.transport.calls.size(), qsizetype(1));
        break;
    case Waiting::liveTextRead:
        f.transport.holding = true;
        f.runFor(700ms);
        QCOMPARE(f.transport.calls.size(), qsizetype(1));
        f.hold();
        holdingExecutor = true;
        f.transport.answer(0);
        f.drain();
        QCOMPARE(f.queuedJobs(), std::size_t(1)); // the live-text read
        break;
    case Waiting::prewarmConnect:
        QVERIFY(*f.socketConnector.attempts >= 1);
        break;
    }

    const std::size_t presented = f.presenter.events.size();
    const int records = coordinatorRecords(f);
    const auto calls = f.transport.calls.size();
    const std::shared_ptr<FieldSession> session = f.session();

    f.coordinator.reset();
    if (holdingExecutor) {
        f.release();
    }
    if (waiting == Waiting::heldAnswer) {
        f.transport.answer(0);
    }
    f.type(u" Helo"_s);
    f.runFor(30s);
    f.advance(25h);

    QCOMPARE(f.presenter.events.size(), presented);
    QCOMPARE(coordinatorRecords(f), records);
    QCOMPARE(f.transport.calls.size(), calls);
    // The session the coordinator dropped was left as it was: no answer landed on it.
    QVERIFY(session->aiCorrections.isEmpty());
    // The presenter's question falls silent with the coordinator.
    QVERIFY(!f.presenter.isCurrent(session));
}

// ---- the poll loop

void CoordinatorReviewTest::stopAndStartDuringARead() {
    SessionFixture f;
    const int readsBefore = f.fieldReads();

    f.hold();                           // gate A: the executor waits
    f.poll(u"watchdog"_s);              // read R1 behind A
    Internals::requestPoll(*f.coordinator, u"application_activated"_s); // queued behind R1
    f.hold();                           // gate B behind R1
    f.coordinator->stop();
    QVERIFY(!Internals::queuedPollTrigger(*f.coordinator));
    f.coordinator->start();             // read R2 behind B
    f.drain();
    Internals::requestPoll(*f.coordinator, u"space_changed"_s); // queued behind R2
    QCOMPARE(Internals::queuedPollTrigger(*f.coordinator), std::optional<QString>(u"space_changed"_s));

    f.release(); // R1 runs and comes back; the executor stops at B
    QCOMPARE(f.fieldReads(), readsBefore + 1);
    // The late read was dropped: stop() cleared the session and nothing started one.
    QVERIFY(!f.session());
    // The old task left the new one alone: its handle and its queued trigger, so no second
    // poll reads beside it.
    QVERIFY(Internals::hasPollTask(*f.coordinator));
    QCOMPARE(Internals::queuedPollTrigger(*f.coordinator), std::optional<QString>(u"space_changed"_s));

    f.release(); // R2, then the queued trigger's poll
    QVERIFY(f.session());
    QVERIFY(!Internals::hasPollTask(*f.coordinator));
    QCOMPARE(f.fieldReads(), readsBefore + 3);
    QCOMPARE(f.count(u"session.created"_s), 2);
}

enum class ScrollEnd { sessionClearedByPause, stopDuringScroll, stopThenStartDuringScroll, startAgainDuringScroll };

void CoordinatorReviewTest::scrollingEndsWithoutItsSession_data() {
    QTest::addColumn<ScrollEnd>("how");
    QTest::newRow("paused while scrolling, then the scroll ends") << ScrollEnd::sessionClearedByPause;
    QTest::newRow("stopped while scrolling") << ScrollEnd::stopDuringScroll;
    QTest::newRow("stopped and started while scrolling") << ScrollEnd::stopThenStartDuringScroll;
    QTest::newRow("started again while scrolling") << ScrollEnd::startAgainDuringScroll;
}

void CoordinatorReviewTest::scrollingEndsWithoutItsSession() {
    QFETCH(ScrollEnd, how);
    SessionFixture f;
    f.runFor(1s);
    QVERIFY(f.session());
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));

    f.input.scrollWheel();
    f.drain();
    QVERIFY(f.presenter.suspension.contains(OverlaySuspension::scrolling()));
    QVERIFY(!f.presenter.showsUnderlines);

    switch (how) {
    case ScrollEnd::sessionClearedByPause:
        f.store->pause();
        f.poll(u"watchdog"_s);
        QVERIFY(!f.session());
        f.runFor(1s); // the scroll ends without a session
        f.store->resume();
        break;
    case ScrollEnd::stopDuringScroll:
        f.coordinator->stop();
        QVERIFY(!f.presenter.suspension.contains(OverlaySuspension::scrolling()));
        f.runFor(1s);
        f.coordinator->start();
        f.drain();
        break;
    case ScrollEnd::stopThenStartDuringScroll:
        f.coordinator->stop();
        QVERIFY(!f.presenter.suspension.contains(OverlaySuspension::scrolling()));
        f.coordinator->start();
        f.drain();
        break;
    case ScrollEnd::startAgainDuringScroll:
        // The observer restarts and forgets the scroll without reporting its end.
        f.coordinator->start();
        f.drain();
        f.runFor(1s);
        break;
    }
    QVERIFY(!f.presenter.suspension.contains(OverlaySuspension::scrolling()));

    // A later session draws its underlines again.
    f.poll(u"watchdog"_s);
    f.runFor(2s);
    QVERIFY(f.session());
    QVERIFY(f.presenter.isShowing);
    QVERIFY(f.presenter.showsUnderlines);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
}

// ---- checks

enum class Withdrawal { configurationChange, newerScheduling, stop };

void CoordinatorReviewTest::withdrawnCheckWhoseTransportFailed_data() {
    QTest::addColumn<Withdrawal>("withdrawal");
    QTest::addColumn<int>("status");
    QTest::newRow("configuration change, 500") << Withdrawal::configurationChange << 500;
    QTest::newRow("configuration change, 429") << Withdrawal::configurationChange << 429;
    QTest::newRow("configuration change, 400") << Withdrawal::configurationChange << 400;
    QTest::newRow("a newer scheduling, 500") << Withdrawal::newerScheduling << 500;
    QTest::newRow("stop, 500") << Withdrawal::stop << 500;
}

void CoordinatorReviewTest::withdrawnCheckWhoseTransportFailed() {
    QFETCH(Withdrawal, withdrawal);
    QFETCH(int, status);
    SessionFixture f(u"Helo wrld."_s, {.start = false});
    DeafTransport deaf(f.clock);
    deaf.result = tl::unexpected(CorrectionClientError(CorrectionAPIError::http(status, u"Server broke"_s, std::nullopt)));
    f.coordinator.reset();
    f.analysisTransport = &deaf;
    f.build();
    f.start();
    QVERIFY(f.session());

    f.runFor(650ms); // the debounce fired; the transport runs
    QCOMPARE(deaf.calls, 1);
    QCOMPARE(f.session()->analysis.kind, AnalysisPhase::Kind::analyzing);
    const std::shared_ptr<FieldSession> session = f.session();

    switch (withdrawal) {
    case Withdrawal::configurationChange:
        f.coordinator->configurationDidChange();
        break;
    case Withdrawal::newerScheduling:
        Internals::scheduleAnalysis(*f.coordinator, session, 10s, AnalysisTrigger::content, std::nullopt,
                                    f.clock.wallTime());
        break;
    case Withdrawal::stop:
        f.coordinator->stop();
        break;
    }
    f.drain();
    const AssistantState stateBefore = f.store->state();
    const auto phaseBefore = session->analysis.kind;

    f.advance(300ms); // the transport's failure comes back to a withdrawn check
    QCOMPARE(f.count(u"ai.analysis_failed"_s), 0);
    QCOMPARE(f.count(u"ai.analysis_cancelled"_s), 1);
    QCOMPARE(session->analysis.kind, phaseBefore);
    QCOMPARE(f.store->state(), stateBefore);
    QVERIFY(f.store->state().kind() != AssistantState::Kind::error);
    // A withdrawn transport is no reason to back off.
    QVERIFY(!f.aiConfiguration->requestBackoff().activeRetryAfter(f.clock.wallTime()));
}

enum class Staleness { sessionChanged, fieldVersionChanged, hashChanged, liveTextChanged, liveTextUnreadable,
                       noBreakSpaceOnly, unchanged };

void CoordinatorReviewTest::staleAnswers_data() {
    QTest::addColumn<Staleness>("staleness");
    QTest::addColumn<QString>("reason"); // empty: the answer is shown
    QTest::newRow("another check id") << Staleness::sessionChanged << u"session_changed"_s;
    QTest::newRow("another field version") << Staleness::fieldVersionChanged << u"field_version_changed"_s;
    QTest::newRow("another segment hash") << Staleness::hashChanged << u"snapshot_hash_changed"_s;
    QTest::newRow("the field's text changed") << Staleness::liveTextChanged << u"live_text_changed"_s;
    QTest::newRow("the field cannot be read") << Staleness::liveTextUnreadable << u"live_text_changed"_s;
    QTest::newRow("only a no-break space differs") << Staleness::noBreakSpaceOnly << QString();
    QTest::newRow("nothing changed") << Staleness::unchanged << QString();
}

void CoordinatorReviewTest::staleAnswers() {
    QFETCH(Staleness, staleness);
    QFETCH(QString, reason);
    SessionFixture f;
    f.transport.holding = true;
    f.runFor(700ms);
    QCOMPARE(f.transport.calls.size(), qsizetype(1));
    const std::shared_ptr<FieldSession> session = f.session();
    const QUuid checkID = session->checkID;
    const int pollsBefore = f.fieldReads();

    // The changes come while the answer is out and the clock stands still: no poll runs.
    switch (staleness) {
    case Staleness::sessionChanged:
        session->checkID = QUuid::createUuid();
        break;
    case Staleness::fieldVersionChanged:
        session->fieldVersion += 1;
        break;
    case Staleness::hashChanged:
        session->analysisSegment = u"Helo wrld!"_s;
        break;
    case Staleness::liveTextChanged:
        f.setText(u"Helo world"_s);
        break;
    case Staleness::liveTextUnreadable:
        // Once each: the range read and its fall-back to the whole value; the poll after reads.
        f.desktop->addFault(f.field, u"AXStringForRange"_s, SimulatedFault::errorOnce(AXError::invalidUIElement));
        f.desktop->addFault(f.field, u"AXValue"_s, SimulatedFault::errorOnce(AXError::invalidUIElement));
        break;
    case Staleness::noBreakSpaceOnly:
        f.setText(u"Helo\u00A0wrld."_s);
        break;
    case Staleness::unchanged:
        break;
    }
    f.transport.answer(0);
    f.drain();
    f.desktop->clearFaults();

    if (reason.isEmpty()) {
        QCOMPARE(f.count(u"ai.response_dropped"_s), 0);
        QCOMPARE(f.count(u"ai.analysis_completed"_s), 1);
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
        QCOMPARE(session->analysis.kind, AnalysisPhase::Kind::completed);
        return;
    }
    QCOMPARE(droppedReason(f), reason);
    QCOMPARE(f.count(u"ai.analysis_completed"_s), 0);
    QVERIFY(session->aiCorrections.isEmpty());
    QVERIFY(!anyPresentationShows(f.presenter, session, u"Helo"_s));
    QCOMPARE(session->analysis.kind, AnalysisPhase::Kind::analyzing);
    if (reason == u"live_text_changed"_s) {
        // The next poll must start over on the same field, even when its text is the one checked.
        QVERIFY(session->currentSnapshotHash.isEmpty());
        QCOMPARE(f.fieldReads(), pollsBefore + 1);
        QVERIFY(f.session() != session);
        QVERIFY(f.session()->fieldHandle.matches(session->fieldHandle));
    } else {
        QCOMPARE(f.fieldReads(), pollsBefore);
        QCOMPARE(f.session(), session);
    }
    QCOMPARE(f.events(u"ai.response_dropped"_s).last().sessionID, std::optional<QUuid>(checkID));
}

enum class CheckStage { awaitingAnswer, readingLiveText };

void CoordinatorReviewTest::configurationChangeWhileACheckRuns_data() {
    QTest::addColumn<CheckStage>("stage");
    QTest::newRow("while the answer is out") << CheckStage::awaitingAnswer;
    QTest::newRow("while the live text is read") << CheckStage::readingLiveText;
}

void CoordinatorReviewTest::configurationChangeWhileACheckRuns() {
    QFETCH(CheckStage, stage);
    SessionFixture f;
    f.transport.holding = true;
    f.runFor(700ms);
    QCOMPARE(f.transport.calls.size(), qsizetype(1));
    const std::shared_ptr<FieldSession> session = f.session();

    if (stage == CheckStage::readingLiveText) {
        f.hold();
        f.transport.answer(0);
        f.drain();
        QCOMPARE(f.queuedJobs(), std::size_t(1)); // the live-text read waits
    }
    // The user adds the first typo to the dictionary: the new check must not see it.
    f.preferences->addDictionaryWord(u"Helo"_s);
    f.coordinator->configurationDidChange();
    QCOMPARE(f.count(u"configuration.changed"_s), 1);
    if (stage == CheckStage::readingLiveText) {
        f.release();
    } else {
        f.transport.answer(0);
        f.drain();
    }

    // The old answer landed nowhere: the session waits for the new check with no findings.
    QCOMPARE(f.session(), session);
    QCOMPARE(f.count(u"ai.analysis_completed"_s), 0);
    QVERIFY(session->aiCorrections.isEmpty());
    QCOMPARE(session->analysis.kind, AnalysisPhase::Kind::waiting);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::typing());

    // The new check, made under the new configuration, is the one shown.
    f.transport.holding = false;
    f.transport.typos.remove(u"Helo"_s);
    f.runFor(2s);
    QCOMPARE(f.transport.calls.size(), qsizetype(2));
    QCOMPARE(f.transport.calls.at(1)->request.dictionary, QStringList{u"Helo"_s});
    QCOMPARE(f.count(u"ai.analysis_completed"_s), 1);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(1));
}

void CoordinatorReviewTest::answerForAReplacedField_data() {
    QTest::addColumn<CheckStage>("stage");
    QTest::newRow("while the answer is out") << CheckStage::awaitingAnswer;
    QTest::newRow("while the live text is read") << CheckStage::readingLiveText;
}

void CoordinatorReviewTest::answerForAReplacedField() {
    QFETCH(CheckStage, stage);
    SessionFixture f;
    SimulatedDesktop::TextField setup;
    setup.value = u"Another note."_s;
    setup.selection = {setup.value.size(), 0};
    setup.frame = QRectF(120, 400, 400, 100);
    const AXElement other = f.desktop->addTextField(f.window, setup);

    f.transport.holding = true;
    f.runFor(700ms);
    QCOMPARE(f.transport.calls.size(), qsizetype(1));
    const std::shared_ptr<FieldSession> first = f.session();

    f.desktop->setFocusedElement(other);
    if (stage == CheckStage::readingLiveText) {
        f.hold();
        f.transport.answer(0);
        f.drain();
        QCOMPARE(f.queuedJobs(), std::size_t(1));
        // The poll that finds the other field waits behind the live-text read.
        f.poll(u"accessibility_focusChanged"_s);
        f.release();
    } else {
        f.poll(u"accessibility_focusChanged"_s);
        QVERIFY(f.session() != first);
        f.transport.answer(0);
        f.drain();
    }

    QVERIFY(f.session());
    QVERIFY(f.session() != first);
    QCOMPARE(f.session()->sourceText, u"Another note."_s);
    // Whatever the old answer did, nothing of it is on the new field's session or at its badge.
    QVERIFY(f.session()->aiCorrections.isEmpty());
    QVERIFY(f.session()->retainedCorrections.isEmpty());
    QCOMPARE(f.presenter.lastPresentation->session, f.session());
    QVERIFY(f.presenter.lastPresentation->corrections.isEmpty());
    QVERIFY(f.store->corrections().isEmpty());
}

enum class Clearing { pause, checkingSwitchedOff, stop };

void CoordinatorReviewTest::sessionClearedWhileTheStartRereads_data() {
    QTest::addColumn<Clearing>("clearing");
    QTest::newRow("paused") << Clearing::pause;
    QTest::newRow("checking switched off for the application") << Clearing::checkingSwitchedOff;
    QTest::newRow("stopped") << Clearing::stop;
}

// A document read as a window that grew by more than the re-read limit is read again whole; a
// session cleared while that read runs must not come back when it returns.
void CoordinatorReviewTest::sessionClearedWhileTheStartRereads() {
    QFETCH(Clearing, clearing);
    QString text;
    while (text.size() < 15000) {
        text += u"Helo wrld. "_s;
    }
    SessionFixture f(text);
    QVERIFY(f.session());
    QCOMPARE(f.session()->documentUTF16Length, text.size());
    QVERIFY(f.session()->sourceText.size() < text.size()); // a window
    f.runFor(2s);
    const auto callsBefore = f.transport.calls.size();

    QString grown = text;
    while (grown.size() < text.size() + 1300) {
        grown += u"Helo wrld. "_s;
    }
    f.setText(grown);
    f.hold();                 // gate A
    f.poll(u"watchdog"_s);    // the window read behind A
    f.hold();                 // gate B behind it
    f.release();              // the window read came back; the whole read waits behind B
    QCOMPARE(f.queuedJobs(), std::size_t(1));
    QVERIFY(f.session());

    switch (clearing) {
    case Clearing::pause:
        f.store->pause();
        f.coordinator->configurationDidChange();
        break;
    case Clearing::checkingSwitchedOff:
        f.preferences->setChecking(false, SessionFixture::editorBundle, u"Editor"_s);
        f.coordinator->configurationDidChange();
        break;
    case Clearing::stop:
        f.coordinator->stop();
        break;
    }
    QVERIFY(!f.session());
    const AssistantState cleared = f.store->state();

    f.release();              // the whole read comes back
    QVERIFY(!f.session());
    QCOMPARE(f.store->state(), cleared);
    QCOMPARE(f.count(u"session.created"_s), 1);
    f.runFor(2s);
    QCOMPARE(f.transport.calls.size(), callsBefore);
}

} // namespace dz::test

DZ_TEST_GUI_MAIN(dz::test::CoordinatorReviewTest)
#include "tst_coordinator_review.moc"
