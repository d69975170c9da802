// A check that could not reach the service, tried again while the field, the user, the clock and
// the service move on: one check at a time, none for a field that is gone, a delay that stops
// growing, and the failure on show until a check gets through.
#include "SessionTestSupport.h"
#include "support/GuiTestMain.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace dz::test {

namespace {

using Result = ScriptedAnalysisTransport::Result;

Result unreachable() { return tl::unexpected(CorrectionClientError(CorrectionAPIError::transport(-1004))); }
Result serverError() {
    return tl::unexpected(CorrectionClientError(CorrectionAPIError::http(500, u"Server broke"_s, std::nullopt)));
}

void failEverything(SessionFixture &f) {
    f.transport.respond = [](const CorrectionRequest &) { return unreachable(); };
}
void serviceBack(SessionFixture &f) { f.transport.respond = nullptr; }

qsizetype calls(const SessionFixture &f) { return f.transport.calls.size(); }

bool badgeShowsError(const SessionFixture &f) {
    return f.presenter.lastPresentation &&
           f.presenter.lastPresentation->status.kind == OverlayBadgeStatus::Kind::error;
}

// The first check of the fixture's text fails: the service cannot be reached.
void firstCheckFails(SessionFixture &f) {
    failEverything(f);
    f.runFor(1s);
    QCOMPARE(calls(f), qsizetype(1));
    QVERIFY(badgeShowsError(f));
}

// Calls made so far, each with the text it asked about.
QStringList askedTexts(const SessionFixture &f) {
    QStringList texts;
    for (const auto &call : f.transport.calls) {
        texts.append(call->request.text);
    }
    return texts;
}

enum class Interruption { typedWhileWaiting, typedWhileRetryIsOut };
enum class Ending { stopped, destroyed };

} // namespace

class SessionRecheckReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void longOutageThenReturn();
    void typingTakesOver_data();
    void typingTakesOver();
    void anotherFieldWhileRetryWaits();
    void endedWhileRetryWaits_data();
    void endedWhileRetryWaits();
    void wallClockJumpsDuringTheWait_data();
    void wallClockJumpsDuringTheWait();
    void serverErrorDuringRetries();
    void cachedTextWhileRetryWaits();
    void caretMovesWhileRetryIsOut();
};

void SessionRecheckReviewTest::longOutageThenReturn() {
    SessionFixture f;
    firstCheckFails(f);

    // Gaps between retries: 2, 4, 8, then 10 s for as long as the outage lasts.
    const QList<Duration> expected{2s, 4s, 8s, 10s, 10s, 10s, 10s, 10s, 10s, 10s, 10s, 10s};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Duration failedAt = f.transport.calls.last()->at + f.transport.latency;
        f.runFor(expected.at(i) - (f.clock.monotonic() - failedAt) - 1ms);
        QCOMPARE(calls(f), i + 1);
        QVERIFY2(badgeShowsError(f), "the failure stays on show while the retry waits");
        f.runFor(1ms);
        QCOMPARE(calls(f), i + 2);
        QCOMPARE(f.transport.calls.last()->request.text, u"Helo wrld."_s);
        f.runFor(f.transport.latency);
        QVERIFY(badgeShowsError(f));
        // One check waits at a time: the retry and nothing else.
        QVERIFY(Internals::pendingCheck(*f.coordinator).has_value());
    }

    serviceBack(f);
    f.runFor(10s + f.transport.latency);
    QCOMPARE(calls(f), expected.size() + 2);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    QCOMPARE(f.session()->unreachableRetries, 0);

    // Checked: nothing more is asked.
    f.runFor(120s);
    QCOMPARE(calls(f), expected.size() + 2);
}

void SessionRecheckReviewTest::typingTakesOver_data() {
    QTest::addColumn<Interruption>("when");
    QTest::newRow("while the retry waits") << Interruption::typedWhileWaiting;
    QTest::newRow("while the retry is out") << Interruption::typedWhileRetryIsOut;
}

void SessionRecheckReviewTest::typingTakesOver() {
    QFETCH(Interruption, when);
    SessionFixture f;
    firstCheckFails(f);

    if (when == Interruption::typedWhileWaiting) {
        f.runFor(1s);
        QCOMPARE(calls(f), qsizetype(1));
    } else {
        f.transport.holding = true;
        f.runFor(2s);
        QCOMPARE(calls(f), qsizetype(2));
        f.transport.holding = false;
    }

    serviceBack(f);
    f.type(u" Ths"_s);
    f.runFor(2s);
    if (when == Interruption::typedWhileRetryIsOut) {
        QVERIFY2(f.transport.calls.at(1)->cancelled, "the typing check replaces the retry that is out");
    }
    const qsizetype afterTyping = calls(f);
    QCOMPARE(f.transport.calls.last()->request.text, u"Helo wrld. Ths"_s);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));

    // No retry of the old text follows, and nothing else is asked.
    f.runFor(60s);
    QCOMPARE(calls(f), afterTyping);
    for (qsizetype i = 1; i < afterTyping - 1; ++i) {
        QVERIFY2(f.transport.calls.at(i)->request.text != u"Helo wrld."_s || i == 1,
                 qPrintable(askedTexts(f).join(u'|')));
    }
}

void SessionRecheckReviewTest::anotherFieldWhileRetryWaits() {
    SessionFixture f;
    SimulatedDesktop::TextField setup;
    setup.value = u"Another note."_s;
    setup.selection = {setup.value.size(), 0};
    setup.frame = QRectF(120, 400, 400, 100);
    const AXElement other = f.desktop->addTextField(f.window, setup);

    firstCheckFails(f);
    f.runFor(1s);
    f.desktop->setFocusedElement(other);
    f.poll(u"accessibility_focusChanged"_s);
    serviceBack(f);
    f.runFor(60s);

    QCOMPARE(askedTexts(f), (QStringList{u"Helo wrld."_s, u"Another note."_s}));
    QCOMPARE(f.session()->element, other);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::clear());
}

void SessionRecheckReviewTest::endedWhileRetryWaits_data() {
    QTest::addColumn<Ending>("ending");
    QTest::newRow("stopped") << Ending::stopped;
    QTest::newRow("destroyed") << Ending::destroyed;
}

void SessionRecheckReviewTest::endedWhileRetryWaits() {
    QFETCH(Ending, ending);
    SessionFixture f;
    firstCheckFails(f);
    f.runFor(1s);
    if (ending == Ending::stopped) {
        f.coordinator->stop();
    } else {
        f.coordinator.reset();
    }
    f.drain();
    serviceBack(f);
    f.runFor(60s);
    QCOMPARE(calls(f), qsizetype(1));
    if (ending == Ending::stopped) {
        QVERIFY(!f.session());
        // Started again, the text is checked once, as for any start.
        f.start();
        f.runFor(60s);
        QCOMPARE(calls(f), qsizetype(2));
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    }
}

void SessionRecheckReviewTest::wallClockJumpsDuringTheWait_data() {
    QTest::addColumn<Duration>("jump");
    QTest::newRow("set back an hour") << Duration(-1h);
    QTest::newRow("set forward a day") << Duration(24h);
}

void SessionRecheckReviewTest::wallClockJumpsDuringTheWait() {
    QFETCH(Duration, jump);
    SessionFixture f;
    firstCheckFails(f);
    f.runFor(1s);
    f.clock.setWallTime(f.clock.wallTime() + jump);
    serviceBack(f);
    // The wait is on the monotonic clock: the retry comes 2 s after the failure, not an hour on.
    f.runFor(1s + f.transport.latency);
    QCOMPARE(calls(f), qsizetype(2));
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    f.runFor(60s);
    QCOMPARE(calls(f), qsizetype(2));
}

void SessionRecheckReviewTest::serverErrorDuringRetries() {
    SessionFixture f;
    firstCheckFails(f);
    f.runFor(2s + f.transport.latency); // the first retry, unreachable again
    QCOMPARE(calls(f), qsizetype(2));

    // The service answers, with a 500: its back-off takes over from the quick retries.
    f.transport.respond = [](const CorrectionRequest &) { return serverError(); };
    f.runFor(4s + f.transport.latency);
    QCOMPARE(calls(f), qsizetype(3));
    const auto retryAfter = f.aiConfiguration->requestBackoff().activeRetryAfter(f.clock.wallTime());
    QVERIFY(retryAfter.has_value());
    const Duration backoff = *retryAfter - f.clock.wallTime();
    QVERIFY(backoff >= 20s);
    QVERIFY(badgeShowsError(f));

    // Nothing is asked while the back-off lasts, however the retries stood.
    f.runFor(backoff - 1ms);
    QCOMPARE(calls(f), qsizetype(3));
    QVERIFY(badgeShowsError(f));
    serviceBack(f);
    f.runFor(1ms + f.transport.latency);
    QCOMPARE(calls(f), qsizetype(4));
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    f.runFor(120s);
    QCOMPARE(calls(f), qsizetype(4));
}

void SessionRecheckReviewTest::cachedTextWhileRetryWaits() {
    SessionFixture f;
    f.runFor(1s);
    QCOMPARE(calls(f), qsizetype(1));
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));

    failEverything(f);
    f.type(u" Ths"_s);
    while (calls(f) < 2 && f.clock.nextDeadline()) {
        f.runFor(100ms);
    }
    f.runFor(f.transport.latency);
    QCOMPARE(calls(f), qsizetype(2));
    // The corrections of the checked text stay on show; the failure is the session's.
    QCOMPARE(f.session()->analysis.kind, AnalysisPhase::Kind::failed);

    // Back to the text that was checked: the cache answers, and the retry of the other text goes.
    f.runFor(500ms);
    f.setText(u"Helo wrld."_s);
    f.runFor(1s);
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    f.runFor(60s);
    QCOMPARE(calls(f), qsizetype(2));
    QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
}

void SessionRecheckReviewTest::caretMovesWhileRetryIsOut() {
    SessionFixture f;
    firstCheckFails(f);
    f.runFor(2s + f.transport.latency); // the first retry, 2 s on
    QCOMPARE(calls(f), qsizetype(2));

    // The second retry is out when the user moves the caret: the reading is new, the text is not.
    f.transport.holding = true;
    f.runFor(4s);
    QCOMPARE(calls(f), qsizetype(3));
    const std::shared_ptr<FieldSession> before = f.session();
    f.desktop->userSelect(f.field, UTF16Range{0, 0});
    f.poll(u"accessibility_selectedTextChanged"_s);
    QVERIFY(f.session() != before);
    QCOMPARE(f.session()->analysis.kind, AnalysisPhase::Kind::analyzing);
    QVERIFY(!f.transport.calls.at(2)->cancelled);
    f.transport.holding = false;
    f.transport.answer(2, unreachable());
    f.drain();

    // The carried check fails as the second retry: the next one waits 8 s, not 2 s again.
    f.runFor(8s - 1ms);
    QCOMPARE(calls(f), qsizetype(3));
    QVERIFY(badgeShowsError(f));
    f.runFor(1ms);
    QCOMPARE(calls(f), qsizetype(4));
}

} // namespace dz::test

DZ_TEST_GUI_MAIN(dz::test::SessionRecheckReviewTest)
#include "tst_session_recheck_review.moc"
