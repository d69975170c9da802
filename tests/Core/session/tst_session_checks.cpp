// The coordinator's checks: how long a check waits under the service's back-off, when an
// answer no longer fits the field, where its corrections land, and the scheduling and running
// of checks through the real scheduler on the manual clock.
#include "Core/Session/CheckRules.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

namespace {

// The segment is the whole text of the snapshot, and base says where it starts in the document.
// The document therefore ends at base plus the segment's length.
std::shared_ptr<FieldSession> sessionWithSegment(const QString &segment, qsizetype base = 0) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 501;
    snapshot.fieldHandle.processID = 501;
    snapshot.fieldHandle.elementIdentity = 9;
    snapshot.text = segment;
    snapshot.textBaseUTF16Offset = base;
    snapshot.documentUTF16Length = base + segment.size();
    snapshot.versions.text = 4;
    return std::make_shared<FieldSession>(snapshot, TextSegment{segment, base, {}, {}}, ManualClock::defaultStart());
}


using Result = ScriptedAnalysisTransport::Result;
using Setup = std::function<void(SessionFixture &)>;

// Shown both when a check is put off by a running back-off and when a retried HTTP failure starts
// one, so the tests for either compare against this text.
const QString backoffMessage =
    u"AI check incomplete. The provider is temporarily unavailable. DazEviza will retry automatically."_s;

// A key the event does not carry reads as an empty string; the rows that expect no reason rely on
// that.
QString meta(const DiagnosticEvent &event, const QString &key) { return event.metadata.value(key); }

// Schedules a check of the current session as the session start would, from a clean log.
void scheduleCheck(SessionFixture &f, Duration delay = milliseconds(600),
                   AnalysisTrigger trigger = AnalysisTrigger::content) {
    // Whatever the session start scheduled is not this test's check.
    Internals::scheduler(*f.coordinator).cancelActiveTyping();
    // The cancellation must have run before the log is cleared, otherwise its records would land
    // in the clean log and spoil the counts.
    f.drain();
    f.recorder.clear();
    // No edit interval is passed, which the log writes as none. The current wall time is the
    // moment from which a back-off is measured.
    Internals::scheduleAnalysis(*f.coordinator, f.session(), delay, trigger, std::nullopt, f.clock.wallTime());
    // Draining lets the queued work run but leaves the clock where it is, so the check is still
    // waiting out its delay on return.
    f.drain();
}

// A check whose answer the test gives: scheduled, fired, sent, and now held at the transport.
void holdCheckAtTransport(SessionFixture &f) {
    // Set before the delay ends, because the transport would otherwise answer the call on its own.
    f.transport.holding = true;
    scheduleCheck(f);
    // This is exactly the default delay of scheduleCheck; a different delay there would need the
    // same change here.
    f.advance(milliseconds(600));
}

// The current session again with `segment` as its checked part at `base`, the rest unchanged
// (so the poll still takes the field as unchanged).
std::shared_ptr<FieldSession> withSegment(const FieldSession &old, const QString &segment, qsizetype base) {
    // The result is a new object and thus another session to the coordinator, even though it
    // describes the same field.
    FocusedFieldSnapshot snapshot;
    snapshot.processID = old.processID;
    snapshot.bundleIdentifier = old.bundleIdentifier;
    snapshot.compatibility = old.compatibility;
    snapshot.fieldHandle = old.fieldHandle;
    snapshot.elementIdentity = old.elementIdentity;
    snapshot.role = old.elementRole;
    snapshot.element = old.element;
    // The text stays the full source text, with its stored hash and base. Only the segment below
    // is narrower, which lets a test check a part in the middle of a field.
    snapshot.text = old.sourceText;
    snapshot.textDigest = old.currentSnapshotHash;
    snapshot.textBaseUTF16Offset = old.sourceTextBaseUTF16Offset;
    snapshot.documentUTF16Length = old.documentUTF16Length;
    snapshot.selectedRange = old.selectedRangeUTF16;
    snapshot.visibleRange = old.visibleRangeUTF16;
    snapshot.canSetSelectedRange = old.canSetSelectedRange;
    snapshot.mutationCapabilities = old.mutationCapabilities;
    snapshot.versions = old.versions;
    // The creation time is carried over too, so the replacement does not look younger than the
    // session it stands in for.
    return std::make_shared<FieldSession>(snapshot, TextSegment{segment, base, {}, {}}, old.createdAt);
}

// Used for transport failures, whether they are retried or not; HTTP failures show the service's
// own message or the back-off text instead.
const QString unavailableMessage =
    u"AI corrections are temporarily unavailable. Check your connection and try again."_s;

// The service's port refuses the connection.
Result unreachable() { return tl::unexpected(CorrectionClientError(CorrectionAPIError::transport(-1004))); }

// The message reaches the user only when the failure is final, as with 400. For 429 and 500 the
// tests expect the back-off text in its place.
Result httpFailure(qint64 status, const QString &message) {
    return tl::unexpected(CorrectionClientError(CorrectionAPIError::http(status, message, std::nullopt)));
}

} // namespace

// These types appear as table columns, and the comma-free aliases Setup and Result keep the macro
// and the columns readable.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Result)
Q_DECLARE_METATYPE(dz::DiagnosticLogLevel)

class SessionChecksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rule under test is the later of two moments. A delay of 500 ms with a back-off ending in
    // 20000 ms becomes 20000, while 600 ms outlasts one ending in 100 ms and stays 600. A back-off
    // that has ended changes nothing.
    void delayUnderBackoff_data() {
        QTest::addColumn<qint64>("requestedMs");
        QTest::addColumn<qint64>("backoffEndsInMs"); // -1: no back-off
        QTest::addColumn<qint64>("effectiveMs");
        QTest::addRow("no back-off") << qint64(600) << qint64(-1) << qint64(600);
        QTest::addRow("back-off 20 s ahead stretches 500 ms") << qint64(500) << qint64(20000) << qint64(20000);
        QTest::addRow("back-off 100 ms ahead keeps 600 ms") << qint64(600) << qint64(100) << qint64(600);
        QTest::addRow("back-off already over") << qint64(150) << qint64(-5000) << qint64(150);
    }
    void delayUnderBackoff() {
        QFETCH(qint64, requestedMs);
        QFETCH(qint64, backoffEndsInMs);
        QFETCH(qint64, effectiveMs);
        const WallTime now = ManualClock::defaultStart();
        // The value -1 means that no end is set, so a back-off that ended one millisecond ago
        // cannot be written as a row; the row for a past end uses -5000.
        const std::optional<WallTime> retryAfter =
            backoffEndsInMs == -1 ? std::nullopt : std::optional<WallTime>(now + milliseconds(backoffEndsInMs));
        const Duration effective = CheckRules::effectiveDelay(milliseconds(requestedMs), now, retryAfter);
        QCOMPARE(CheckRules::wholeMillisecondsText(effective), QString::number(effectiveMs));
    }

    void editInterval() {
        QCOMPARE(CheckRules::editIntervalMsText(std::nullopt), u"none"_s);
        // The interval comes in seconds and is logged as whole milliseconds, cut off and not
        // rounded: 0.0509 s is 50.9 ms and gives 50.
        QCOMPARE(CheckRules::editIntervalMsText(0.0509), u"50"_s);
        QCOMPARE(CheckRules::editIntervalMsText(1.2), u"1200"_s);
    }

    // Each flag spoils one thing that the answer has to match, and live is the text read from the
    // field when the answer arrives. The reasons have an order, and the first mismatch is the one
    // reported.
    void staleAnswer_data() {
        QTest::addColumn<bool>("sessionGone");
        QTest::addColumn<bool>("otherCheck");
        QTest::addColumn<bool>("otherVersion");
        QTest::addColumn<bool>("otherHash");
        QTest::addColumn<std::optional<QString>>("live");
        QTest::addColumn<QString>("reason"); // empty: accepted

        // The segment ends in a line break on purpose, since two rows below turn on how its end is
        // compared.
        const QString segment = u"Helo world, see you\n"_s;
        using L = std::optional<QString>;
        QTest::addRow("fits") << false << false << false << false << L(segment) << QString();
        QTest::addRow("no session") << true << false << false << false << L(segment) << u"session_changed"_s;
        // A session exists but runs another check. That is reported like a missing session, since
        // the answer belongs to neither.
        QTest::addRow("another check") << false << true << false << false << L(segment) << u"session_changed"_s;
        QTest::addRow("another field version") << false << false << true << false << L(segment)
                                               << u"field_version_changed"_s;
        QTest::addRow("another text hash") << false << false << false << true << L(segment)
                                           << u"snapshot_hash_changed"_s;
        QTest::addRow("a letter typed meanwhile") << false << false << false << false << L(u"Hello world, see you\n"_s)
                                                  << u"live_text_changed"_s;
        // The empty optional stands for a failed read. It counts as changed text, because nothing
        // shows that the answer still fits.
        QTest::addRow("unreadable field") << false << false << false << false << L() << u"live_text_changed"_s;
        // The comparison treats U+00A0 as an ordinary space, so a field that swaps one for the
        // other does not lose its answer.
        QTest::addRow("a no-break space for a space")
            << false << false << false << false << L(u"Helo world,\u00A0see you\n"_s) << QString();
        // A field may report its text without the final line break and the answer is still
        // accepted.
        QTest::addRow("the final line break dropped") << false << false << false << false << L(u"Helo world, see you"_s)
                                                      << QString();
        // The tolerance ends at the line break: an added space before it is a real edit.
        QTest::addRow("a trailing space is a change") << false << false << false << false
                                                      << L(u"Helo world, see you \n"_s) << u"live_text_changed"_s;
        // Version, hash and live text are all wrong here, and only the version is named, which
        // fixes its place before the other two.
        QTest::addRow("version outranks hash and text")
            << false << false << true << true << L() << u"field_version_changed"_s;
    }
    void staleAnswer() {
        QFETCH(bool, sessionGone);
        QFETCH(bool, otherCheck);
        QFETCH(bool, otherVersion);
        QFETCH(bool, otherHash);
        QFETCH(std::optional<QString>, live);
        QFETCH(QString, reason);
        const auto session = sessionWithSegment(u"Helo world, see you\n"_s);
        const QUuid checkID = otherCheck ? QUuid::createUuid() : session->checkID;
        // The version and hash are those a check would have carried from its start. Adding 1, or
        // hashing another text, makes the answer look as if it came from an older state of the
        // session.
        const qint64 version = session->fieldVersion + (otherVersion ? 1 : 0);
        const QString hash = otherHash ? sha256(u"something else"_s) : sha256(session->analysisSegment);
        // A null session stands for one that has gone, so the rule has to test for it before
        // reading any member.
        const auto drop = CheckRules::staleAnswer(sessionGone ? nullptr : session.get(), checkID, version, hash, live);
        // No drop maps to the empty string, which is what the table uses for an accepted answer.
        QCOMPARE(drop ? CheckRules::answerDropName(*drop) : QString(), reason);
    }


    // MARK: scheduling through the real scheduler

    void aSupersededDebounceNeverRuns() {
        // The first check is due at 600 ms. The second is scheduled at 300 ms and is due at 900
        // ms, so the steps below look at 700 ms, when only the first could have run, and then past
        // 900 ms.
        SessionFixture f;
        scheduleCheck(f);
        f.advance(milliseconds(300));
        const auto first = Internals::pendingCheck(*f.coordinator);
        Internals::scheduleAnalysis(*f.coordinator, f.session(), milliseconds(600), AnalysisTrigger::content,
                                    std::nullopt, f.clock.wallTime());
        f.drain();
        const auto second = Internals::pendingCheck(*f.coordinator);
        QVERIFY(first && second);
        // The ticket is what tells two waiting checks of one session apart; the log line of the
        // started check is matched against it further down.
        QVERIFY(first->ticket != second->ticket);
        QCOMPARE(f.count(u"debounce.superseded"_s), 1);
        f.advance(milliseconds(400)); // the first delay would have ended here
        QCOMPARE(f.transport.calls.size(), 0);
        // This takes the clock from 700 to 1300 ms, past the end of the second delay and far
        // enough for the answer to come back.
        f.runFor(milliseconds(600));
        QCOMPARE(f.transport.calls.size(), 1);
        const auto started = f.events(u"ai.analysis_started"_s);
        QCOMPARE(started.size(), 1);
        // The log writes the ticket in capitals without braces, whereas QUuid gives lower case, so
        // the expected text is converted.
        QCOMPARE(meta(started.first(), u"checkTicket"_s), second->ticket.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
        // The check that ran was the pending one: it is over.
        QVERIFY(!Internals::pendingCheck(*f.coordinator));
    }

    void aBackoffStretchesTheDelayAndIsLoggedOncePerEnd() {
        SessionFixture f;
        const WallTime retryAfter = f.clock.wallTime() + seconds(20);
        // The back-off is in place before anything is scheduled, so the delay is stretched at
        // once. A back-off that begins later is covered by another test.
        f.aiConfiguration->modifyRequestBackoff([&](AIRequestBackoff &backoff) {
            backoff.consecutiveFailures = 1;
            backoff.retryAfter = retryAfter;
        });
        scheduleCheck(f, milliseconds(500), AnalysisTrigger::whitespace);
        const auto scheduled = f.events(u"ai.analysis_scheduled"_s);
        QCOMPARE(scheduled.size(), 1);
        // The logged delay is the stretched one: 500 ms were asked for, but the back-off ends
        // 20000 ms from now.
        QCOMPARE(meta(scheduled.first(), u"delayMs"_s), u"20000"_s);
        QCOMPARE(meta(scheduled.first(), u"trigger"_s), u"whitespace"_s);
        QCOMPARE(meta(scheduled.first(), u"editIntervalMs"_s), u"none"_s);
        // Putting the check off is shown as a failure in three places at once, the session, the
        // store and the badge, although no request was sent.
        QCOMPARE(f.session()->analysis, AnalysisPhase::failed(backoffMessage));
        QCOMPARE(f.store->state(), AssistantState::error(backoffMessage));
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::error(backoffMessage));
        QCOMPARE(f.count(u"ai.analysis_deferred"_s), 1);

        // The second call meets the same end of the back-off. It is logged as scheduled again, but
        // the deferral is recorded once for each end, so that count stays at 1.
        Internals::scheduleAnalysis(*f.coordinator, f.session(), milliseconds(600), AnalysisTrigger::content,
                                    std::nullopt, f.clock.wallTime());
        f.drain();
        QCOMPARE(f.count(u"ai.analysis_scheduled"_s), 2);
        QCOMPARE(f.count(u"ai.analysis_deferred"_s), 1);

        // 19 s lie inside the back-off and nothing may be sent; 2 s more pass its end at 20 s, and
        // then a single call goes out, because the second schedule replaced the first.
        f.runFor(seconds(19));
        QCOMPARE(f.transport.calls.size(), 0);
        f.runFor(seconds(2));
        QCOMPARE(f.transport.calls.size(), 1);
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    }

    void aBlankSegmentIsNotCheckedAndWithdrawsTheWaitingCheck() {
        SessionFixture f;
        scheduleCheck(f);
        // Taken before the blank call, to compare with what the coordinator holds after it.
        const auto pending = Internals::pendingCheck(*f.coordinator);
        f.recorder.clear();
        // The session's text turned blank: the waiting check goes all the same.
        f.session()->analysisSegment = u" \n\t\u00A0"_s;
        // Withdrawing the old check has to come before the blank test. Otherwise returning early
        // would leave it to fire with the text that is now blank.
        Internals::scheduleAnalysis(*f.coordinator, f.session(), milliseconds(600), AnalysisTrigger::content,
                                    std::nullopt, f.clock.wallTime());
        f.drain();
        QCOMPARE(f.count(u"debounce.superseded"_s), 1);
        QCOMPARE(f.count(u"ai.analysis_scheduled"_s), 0);
        QCOMPARE(f.count(u"ai.analysis_skipped"_s), 1);
        // The no-break space in the segment counts as blank too, like the space, line break and
        // tab beside it.
        QCOMPARE(meta(f.events(u"ai.analysis_skipped"_s).first(), u"reason"_s), u"blank_segment"_s);
        // A blank segment needs no answer, so it ends as completed with a clear badge and not as a
        // wait.
        QCOMPARE(f.session()->analysis, AnalysisPhase::completed());
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::clear());
        // The record of the pending check is left as it was, although its timer is gone. That the
        // check was withdrawn shows in the missing transport call below, not in this value.
        QCOMPARE(Internals::pendingCheck(*f.coordinator), pending);
        f.runFor(seconds(2));
        QCOMPARE(f.transport.calls.size(), 0);
    }

    // MARK: the check

    void aCheckForAnotherSessionOrVersionIsDroppedBeforeItStarts() {
        SessionFixture f;
        scheduleCheck(f);
        // The version moves on while the check waits out its delay, so the check finds a mismatch
        // when it fires and stops before the transport.
        f.session()->fieldVersion += 1;
        f.advance(milliseconds(600));
        QCOMPARE(f.transport.calls.size(), 0);
        const auto dropped = f.events(u"ai.analysis_dropped_before_start"_s);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(meta(dropped.first(), u"reason"_s), u"session_or_version_changed"_s);
        // The drop leaves the phase alone: the session still waits for a check that fits its new
        // version.
        QCOMPARE(f.session()->analysis, AnalysisPhase::waiting());
    }

    void theBackoffStillRunningWhenTheDebounceFiresReschedules() {
        SessionFixture f;
        scheduleCheck(f);
        // Set after scheduling, so the 600 ms delay was not stretched and the back-off is only met
        // when the check fires.
        f.aiConfiguration->modifyRequestBackoff([&](AIRequestBackoff &backoff) {
            backoff.consecutiveFailures = 1;
            backoff.retryAfter = f.clock.wallTime() + seconds(10);
        });
        f.advance(milliseconds(600));
        QCOMPARE(f.transport.calls.size(), 0);
        const auto scheduled = f.events(u"ai.analysis_scheduled"_s);
        QCOMPARE(scheduled.size(), 2);
        QCOMPARE(meta(scheduled.last(), u"trigger"_s), u"retry"_s);
        // The back-off ends 10000 ms after the start and the check fires at 600 ms, which leaves
        // 9400 ms for the new delay.
        QCOMPARE(meta(scheduled.last(), u"delayMs"_s), u"9400"_s);
        QCOMPARE(meta(scheduled.last(), u"editIntervalMs"_s), u"none"_s);
        QCOMPARE(f.session()->analysis, AnalysisPhase::failed(backoffMessage));
    }

    // Each row changes something between sending and answering, then names the record expected,
    // its reason, and whether the drop leads to a fresh read of the field. The lambdas are wrapped
    // in Setup because the value must have exactly the type of its column.
    void staleAnswers_data() {
        QTest::addColumn<Setup>("meanwhile");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("polls");

        // A withdrawn check ends as cancelled, not as a dropped answer, so there is no reason to
        // report.
        QTest::addRow("the check was withdrawn") << Setup([](SessionFixture &f) {
            Internals::scheduler(*f.coordinator).cancelActiveTyping();
        }) << u"ai.analysis_cancelled"_s << QString() << false;
        // The replacement has the same text and segment, so what is refused here is the session
        // itself and not its contents.
        QTest::addRow("another session") << Setup([](SessionFixture &f) {
            Internals::currentSession(*f.coordinator) = withSegment(*f.session(), f.session()->analysisSegment, 0);
        }) << u"ai.response_dropped"_s << u"session_changed"_s << false;
        QTest::addRow("another field version") << Setup([](SessionFixture &f) {
            f.session()->fieldVersion += 1;
        }) << u"ai.response_dropped"_s << u"field_version_changed"_s << false;
        // Only the session's segment changes, not the field. The hash sent with the check no
        // longer matches, and that is found without asking for another poll.
        QTest::addRow("another checked text") << Setup([](SessionFixture &f) {
            f.session()->analysisSegment = u"Helo wrld!"_s;
        }) << u"ai.response_dropped"_s << u"snapshot_hash_changed"_s << false;
        // The change is made in the field alone, so the session's version and hash still fit and
        // only the comparison with the live text can notice it.
        QTest::addRow("a letter typed meanwhile") << Setup([](SessionFixture &f) {
            f.desktop->userEdit(f.field, u"Hello wrld."_s, UTF16Range{4, 0});
        }) << u"ai.response_dropped"_s << u"live_text_changed"_s << true;
        // The read by range keeps failing and the read of the whole value fails once. That leaves
        // the answer without a live text, while a later read of the value works again and lets the
        // poll start a new session.
        QTest::addRow("the field cannot be read") << Setup([](SessionFixture &f) {
            f.desktop->addFault(f.field, u"AXStringForRange"_s, SimulatedFault::errorAlways(AXError::cannotComplete));
            f.desktop->addFault(f.field, u"AXValue"_s, SimulatedFault::errorOnce(AXError::cannotComplete));
        }) << u"ai.response_dropped"_s << u"live_text_changed"_s << true;
        // The letter falls outside the checked segment, so the answer still fits and is shown.
        QTest::addRow("a letter typed after the checked text") << Setup([](SessionFixture &f) {
            f.desktop->userType(f.field, u"x"_s);
        }) << u"ai.analysis_completed"_s << QString() << false;
        // The same tolerance as in the rule's own table, here through the whole path from the
        // field to the badge.
        QTest::addRow("a no-break space for a space") << Setup([](SessionFixture &f) {
            f.desktop->userEdit(f.field, u"Helo\u00A0wrld."_s, UTF16Range{10, 0});
        }) << u"ai.analysis_completed"_s << QString() << false;
    }
    void staleAnswers() {
        QFETCH(Setup, meanwhile);
        QFETCH(QString, record);
        QFETCH(QString, reason);
        QFETCH(bool, polls);
        SessionFixture f;
        holdCheckAtTransport(f);
        QCOMPARE(f.transport.calls.size(), 1);
        // Holding the pointer keeps the checked session alive after a poll has replaced it, so its
        // state can still be examined below.
        const auto checked = f.session();
        const int reads = f.fieldReads();
        meanwhile(f); // the clock stands still: no poll sees it
        // Index 0 is the one call held at the transport. The answer and all that follows run in
        // the drain, at an unchanged time.
        f.transport.answer(0);
        f.drain();

        const auto events = f.events(record);
        QCOMPARE(events.size(), 1);
        QCOMPARE(meta(events.first(), u"reason"_s), reason);
        // A dropped or cancelled answer is not an error and must not show up as one in the log.
        QCOMPARE(f.count(u"ai.analysis_failed"_s), 0);
        // The baseline was taken before the change, so an increase can only come from the poll
        // that the drop asks for.
        QCOMPARE(f.fieldReads() > reads, polls);
        if (record == u"ai.analysis_completed"_s) {
            QCOMPARE(f.session()->analysis, AnalysisPhase::completed());
            QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
        } else {
            // Nothing of the answer reached the session that was checked.
            QVERIFY(checked->aiCorrections.isEmpty());
            QVERIFY(checked->analysis != AnalysisPhase::completed());
        }
        if (polls) {
            // The poll that followed started a new session on the same field (which may take
            // the stored answer from the cache when its text is still the checked one).
            QVERIFY(f.session() != checked);
            // The emptied hash is what makes the poll start over: it matches no text, so even a
            // field that reads the same as before is not taken as up to date.
            QVERIFY(checked->currentSnapshotHash.isEmpty());
        } else if (record != u"ai.analysis_completed"_s) {
            // Without a poll no new session can have filled the store, so any correction found
            // here would come from the refused answer.
            QCOMPARE(f.store->corrections().size(), 0);
        }
    }

    // The rows form two groups. Rejected text, invalid data and a cancelled transfer are final and
    // show their own message; 429, 500 and an unreachable service are tried again after the given
    // delay.
    void failures_data() {
        QTest::addColumn<Result>("answer");
        QTest::addColumn<DiagnosticLogLevel>("level");
        QTest::addColumn<QString>("message");      // what the user sees afterwards
        QTest::addColumn<QString>("retryDelayMs"); // empty: not retried

        QTest::addRow("rejected text") << httpFailure(400, u"The text could not be read."_s)
                                       << DiagnosticLogLevel::error << u"The text could not be read."_s << QString();
        QTest::addRow("invalid data") << Result(tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse())))
                                      << DiagnosticLogLevel::error << u"DazEviza returned invalid correction data."_s
                                      << QString();
        // The level separates the two HTTP retries: 429 is logged as info and 500 as an error.
        // Message and delay are the same for both.
        QTest::addRow("429 is only info, and retried") << httpFailure(429, u"Slow down."_s) << DiagnosticLogLevel::info
                                                      << backoffMessage << u"30000"_s;
        QTest::addRow("500 is an error, and retried") << httpFailure(500, u"Server error."_s)
                                                     << DiagnosticLogLevel::error << backoffMessage << u"30000"_s;
        // An unreachable service starts no long back-off; it is tried again after 2000 ms and
        // keeps the message about the connection.
        QTest::addRow("service unreachable: tried again soon") << unreachable() << DiagnosticLogLevel::error
                                                              << unavailableMessage << u"2000"_s;
        // A transport failure with the same message as an unreachable service, told apart by its
        // code alone and left without a retry.
        QTest::addRow("cancelled transfer: not retried")
            << Result(tl::unexpected(CorrectionClientError(CorrectionAPIError::transport(-999))))
            << DiagnosticLogLevel::error << unavailableMessage << QString();
    }
    void failures() {
        QFETCH(Result, answer);
        QFETCH(DiagnosticLogLevel, level);
        QFETCH(QString, message);
        QFETCH(QString, retryDelayMs);
        // An empty delay in the row means that no second check may be scheduled.
        const bool retried = !retryDelayMs.isEmpty();
        SessionFixture f;
        holdCheckAtTransport(f);
        f.transport.answer(0, answer);
        f.drain();

        const auto failed = f.events(u"ai.analysis_failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, level);
        QCOMPARE(meta(failed.first(), u"errorType"_s), u"dz::CorrectionAPIError"_s);
        // A retry waiting keeps the failure on show.
        QCOMPARE(f.session()->analysis, AnalysisPhase::failed(message));
        QCOMPARE(f.store->state(), AssistantState::error(message));
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::error(message));
        const auto scheduled = f.events(u"ai.analysis_scheduled"_s);
        // One record comes from scheduleCheck itself, so a retry makes it two.
        QCOMPARE(scheduled.size(), retried ? 2 : 1);
        // The failed check is over; a retry scheduled from inside it is the pending one now.
        QCOMPARE(Internals::pendingCheck(*f.coordinator).has_value(), retried);
        if (retried) {
            QCOMPARE(meta(scheduled.last(), u"trigger"_s), u"retry"_s);
            QCOMPARE(meta(scheduled.last(), u"delayMs"_s), retryDelayMs);
        }
    }

    // While the service cannot be reached the same text is tried again, sooner at first, at most
    // every 10 s; the first check that gets through shows its corrections.
    void anUnreachableServiceIsTriedAgainUntilItAnswers() {
        SessionFixture f;
        holdCheckAtTransport(f);
        // The wait doubles from 2000 to 4000 and 8000 ms; the next doubling would give 16000 and
        // is capped at 10000, where it stays.
        const QStringList expected{u"2000"_s, u"4000"_s, u"8000"_s, u"10000"_s, u"10000"_s};
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // The first held call plus one for each delay waited out so far. It also shows that a
            // retry has really been sent before it is answered.
            QCOMPARE(f.transport.calls.size(), i + 1);
            // Clearing in each round leaves a single scheduling record to look at, the one made by
            // this failure.
            f.recorder.clear();
            f.transport.answer(i, unreachable());
            f.drain();
            const auto scheduled = f.events(u"ai.analysis_scheduled"_s);
            QCOMPARE(scheduled.size(), 1);
            QCOMPARE(meta(scheduled.first(), u"delayMs"_s), expected.at(i));
            QCOMPARE(f.store->state(), AssistantState::error(unavailableMessage));
            // Advancing by exactly the expected delay makes the next call go out; a longer real
            // delay would fail the count at the top of the loop.
            f.advance(milliseconds(expected.at(i).toLongLong()));
        }
        // Back: the text the retries carried is the field's, and its corrections are shown.
        const qsizetype back = f.transport.calls.size() - 1;
        QCOMPARE(f.transport.calls.at(back)->request.text, f.session()->analysisSegment);
        f.transport.answer(back);
        f.drain();
        QCOMPARE(f.session()->analysis, AnalysisPhase::completed());
        QVERIFY(!f.store->corrections().isEmpty());
        // The next outage starts from the short wait again.
        QCOMPARE(f.session()->unreachableRetries, 0);
    }

    // A configuration change reschedules the same check id; the withdrawn check's transport
    // failed before the withdrawal reached it.
    void aWithdrawnCheckIgnoresItsTransportsFailure() {
        SessionFixture f;
        holdCheckAtTransport(f);
        // Not drained on purpose. The withdrawal is still on its way when the failure below
        // arrives, and this is the order the test is about.
        Internals::scheduleAnalysis(*f.coordinator, f.session(), milliseconds(600), AnalysisTrigger::configuration,
                                    std::nullopt, f.clock.wallTime());
        f.transport.answer(0, httpFailure(400, u"The text could not be read."_s));
        f.drain();

        // The check ends as cancelled although its transport reported an error, so the failure
        // must be judged only after asking whether the check is still wanted.
        QCOMPARE(f.count(u"ai.analysis_cancelled"_s), 1);
        QCOMPARE(f.count(u"ai.analysis_failed"_s), 0);
        // The state belongs to the new check, which is still waiting; had the old failure been
        // applied, phase, badge and store would show its message.
        QCOMPARE(f.session()->analysis, AnalysisPhase::waiting());
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::typing());
        QVERIFY(f.store->state() != AssistantState::error(u"The text could not be read."_s));
        // The new check still runs.
        f.transport.holding = false;
        f.runFor(seconds(1));
        QCOMPARE(f.transport.calls.size(), 2);
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
    }

    void answersLandAtTheSegmentsFieldPosition() {
        // The phrase has 13 characters, so 100 copies give 1300 and the cut leaves exactly 1200.
        // The misspelt sentence therefore starts at offset 1200.
        const QString filler = QString(u"Lorem ipsum. "_s).repeated(100).left(1200);
        SessionFixture f(filler + u"Helo wrld."_s);
        // Replaced before scheduling, so that the check is made for the short segment and not for
        // the whole field.
        Internals::currentSession(*f.coordinator) = withSegment(*f.session(), u"Helo wrld."_s, 1200);
        scheduleCheck(f);
        f.runFor(seconds(1));
        QCOMPARE(f.transport.calls.size(), 1);
        // The request counts from the start of its segment. The base of 1200 is added to the
        // ranges only when the answer comes back.
        QCOMPARE(f.transport.calls.first()->request.segmentBaseUTF16Offset, 0);
        const auto &found = f.session()->aiCorrections;
        QCOMPARE(found.size(), 2);
        // The first word lies at 0 in the segment, the second after four letters and a space at 5;
        // with the base they become 1200 and 1205.
        QCOMPARE(found.at(0).rangeUTF16.location, 1200);
        QCOMPARE(found.at(1).rangeUTF16.location, 1205);
        // The identity depends on the range, so it has to match the shifted one. An id made from
        // the position in the segment would fail here.
        QCOMPARE(found.at(1).id, rangeIdentity(found.at(1)));
        QCOMPARE(f.session()->analysis, AnalysisPhase::completed());
        QCOMPARE(f.session()->aiTotalLatencyMs, std::optional<qint64>(120));
        QCOMPARE(f.store->corrections().size(), 2);
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::presentingCorrections));
    }

    // The check waits at the scheduler, then at the field's read; the coordinator goes at each.
    void aReleasedCoordinatorIsNeverTouchedByItsCheck_data() {
        QTest::addColumn<bool>("atTheRead");
        QTest::addRow("waiting for the answer") << false;
        QTest::addRow("reading the field") << true;
    }
    void aReleasedCoordinatorIsNeverTouchedByItsCheck() {
        QFETCH(bool, atTheRead);
        SessionFixture f;
        holdCheckAtTransport(f);
        if (atTheRead) {
            // Field reads are held before the answer is given, so the check accepts it and then
            // stops in the middle of reading the live text.
            f.hold();
            f.transport.answer(0);
            f.drain();
        }
        // Cleared just before the coordinator goes, so that whatever is counted below happened
        // after its end.
        f.recorder.clear();
        // Destroys the coordinator while its check is suspended, either at the transport or in the
        // read.
        f.coordinator.reset();
        if (atTheRead) {
            // The held read completes only now and resumes a check whose coordinator no longer
            // exists. The check has to notice that before it uses it.
            f.release();
        }
        f.runFor(seconds(2));
        // None of the three ways in which a check can end is logged: it stops silently, because
        // reporting would already mean using the released coordinator.
        QCOMPARE(f.count(u"ai.analysis_completed"_s), 0);
        QCOMPARE(f.count(u"ai.analysis_cancelled"_s), 0);
        QCOMPARE(f.count(u"ai.response_dropped"_s), 0);
    }
};

DZ_TEST_MAIN(SessionChecksTest)
#include "tst_session_checks.moc"
