// Checks of the session's text: scheduling one debounced check, and running it when the
// debounce fires, with the tests that decide whether its answer still fits the field.
#include "Core/Session/FieldSessionCoordinator.h"

#include "Core/Session/CheckRules.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"

namespace dz {

using namespace std::chrono;

namespace {

QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString countText(qint64 value) { return QString::number(value); }

// A missing count is written as "none", which keeps it apart from a reported count of 0.
QString tokenCount(const std::optional<qint64> &count) {
    return count ? QString::number(*count) : QStringLiteral("none");
}

// An error of another kind, such as Cancelled, makes get_if return null and so counts as not
// throttled. The answer only picks the log level of a failure.
bool isThrottled(const AnalysisError &error) {
    const auto *api = std::get_if<CorrectionAPIError>(&error);
    return api && api->isThrottled();
}

// Only an API error can lead to this quick retry; the other kinds of AnalysisError yield nothing.
std::optional<Duration> unreachableRetry(const AnalysisError &error, int previousRetries) {
    const auto *api = std::get_if<CorrectionAPIError>(&error);
    return api ? CheckRules::unreachableRetryDelay(*api, previousRetries) : std::nullopt;
}

} // namespace

// MARK: scheduling

void FieldSessionCoordinator::scheduleAnalysis(const std::shared_ptr<FieldSession> &session, Duration delay,
                                               AnalysisTrigger trigger, std::optional<double> editInterval,
                                               WallTime now, std::optional<QString> failureShown) {
    // Whatever check was waiting or running is withdrawn first, also for a blank text.
    m_scheduler->cancelActiveTyping();

    // A text of nothing but white space counts as checked: the phase goes straight to completed
    // and no request is made.
    if (session->analysisSegment.trimmed().isEmpty()) {
        session->analysis = AnalysisPhase::completed();
        record(DiagnosticLogLevel::debug, QStringLiteral("ai.analysis_skipped"), session->id, [&] {
            return DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("blank_segment")},
                                    {QStringLiteral("fieldVersion"), countText(session->fieldVersion)}};
        });
        refreshPresentation(false);
        return;
    }

    // The action gets the id and version rather than the session, so that runAnalysis can compare
    // them with whatever session is current when the debounce fires.
    const QUuid checkID = session->checkID;
    const std::int64_t version = session->fieldVersion;
    // A back-off does not stop the scheduling, it only stretches it: a 0.6 s delay with the
    // back-off ending in 5 s waits 5 s, while one ending in 0.2 s leaves the 0.6 s as asked.
    const std::optional<AIRequestSuppressedError> suppression = m_aiConfiguration.requestSuppression(now);
    const Duration effective = CheckRules::effectiveDelay(
        delay, now, suppression ? std::optional<WallTime>(suppression->retryAfter) : std::nullopt);
    // An active back-off outranks the failure handed in, and that outranks plain waiting. Passing
    // failureShown is how a retry keeps its error visible while it waits.
    session->analysis = suppression    ? AnalysisPhase::failed(AIRequestSuppressedError::localizedDescription())
                        : failureShown ? AnalysisPhase::failed(*failureShown)
                                       : AnalysisPhase::waiting();
    // One record per distinct back-off end, however often checks are scheduled into it.
    if (suppression && m_loggedDeferralUntil != suppression->retryAfter) {
        m_loggedDeferralUntil = suppression->retryAfter;
        record(DiagnosticLogLevel::info, QStringLiteral("ai.analysis_deferred"), session->id,
               DiagnosticFields{{QStringLiteral("retryAfter"), isoDateText(suppression->retryAfter)}});
    }

    refreshPresentation(false);

    // Two schedulings can share the check id and version, as a retry of the same text does. The
    // ticket is new each time and is what tells them apart.
    const QUuid ticket = QUuid::createUuid();
    record(DiagnosticLogLevel::debug, QStringLiteral("ai.analysis_scheduled"), session->id, [&] {
        return DiagnosticFields{{QStringLiteral("fieldVersion"), countText(version)},
                                {QStringLiteral("delay"), AnalysisScheduler::delayText(effective)},
                                {QStringLiteral("delayMs"), CheckRules::wholeMillisecondsText(effective)},
                                {QStringLiteral("trigger"), diagnosticName(trigger)},
                                {QStringLiteral("editIntervalMs"), CheckRules::editIntervalMsText(editInterval)},
                                {QStringLiteral("bundleIdentifier"), session->bundleIdentifier},
                                {QStringLiteral("targetUTF16Count"), countText(session->analysisSegment.size())},
                                {QStringLiteral("targetHash"), sha256(session->analysisSegment)},
                                {QStringLiteral("checkTicket"), uuidText(ticket)}};
    });

    // Stored before the scheduler gets the action, so the check finds its own ticket when it
    // finishes.
    m_pendingCheck = PendingCheck{checkID, ticket};
    // The lambda is not a coroutine itself: it hands its captures on as by-value parameters, which
    // are copied into the coroutine's frame. The running check therefore does not depend on the
    // lambda staying alive.
    AnalysisScheduler::TypingAction action = [this, alive = m_lifetime.token(), checkID, version,
                                              ticket](CancellationToken cancellation) {
        return runScheduledCheck(this, alive, checkID, version, ticket, std::move(cancellation));
    };
    m_scheduler->scheduleActiveTyping(effective, ticket, std::move(action));
}

QCoro::Task<> FieldSessionCoordinator::runScheduledCheck(FieldSessionCoordinator *coordinator,
                                                         CancellationToken alive, QUuid checkID,
                                                         std::int64_t version, QUuid ticket,
                                                         CancellationToken cancellation) {
    // `coordinator` is touched only while `alive` says it exists.
    if (alive.isCancelled()) {
        co_return;
    }
    // The coordinator may be destroyed while this is awaited, which is why the token is tested
    // again before m_pendingCheck is read.
    auto running = coordinator->runAnalysis(checkID, version, ticket, std::move(cancellation));
    co_await std::move(running);
    if (alive.isCancelled()) {
        co_return;
    }
    // A newer scheduling owns the pending check by now unless the ticket is still this one.
    if (coordinator->m_pendingCheck && coordinator->m_pendingCheck->ticket == ticket) {
        // runAnalysis may itself have scheduled a retry, which stores a new ticket; clearing
        // without the comparison would forget that retry.
        coordinator->m_pendingCheck.reset();
    }
}

// MARK: the check

QCoro::Task<> FieldSessionCoordinator::runAnalysis(QUuid checkID, std::int64_t version, QUuid ticket,
                                                   CancellationToken cancellation) {
    // Taken while the coordinator surely exists. The copy lives in the coroutine's frame, so it
    // can be tested after a wait even when `this` is gone.
    const CancellationToken alive = m_lifetime.token();
    const QString ticketText = uuidText(ticket);

    std::shared_ptr<FieldSession> session = m_currentSession;
    // The text may have changed during the debounce; this check then ends without sending
    // anything.
    if (!session || session->checkID != checkID || session->fieldVersion != version) {
        record(DiagnosticLogLevel::info, QStringLiteral("ai.analysis_dropped_before_start"), checkID,
               DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("session_or_version_changed")},
                                {QStringLiteral("checkTicket"), ticketText}});
        co_return;
    }

    const WallTime now = m_clock.wallTime();
    // The back-off may have begun or grown after this check was scheduled. The check is put off to
    // its end instead of being sent, and must return at once because scheduleAnalysis withdraws
    // the running check and issues a new ticket.
    if (const auto retryAfter = m_aiConfiguration.requestBackoff().activeRetryAfter(now)) {
        scheduleAnalysis(session, CheckRules::delayUntil(now, *retryAfter), AnalysisTrigger::retry, std::nullopt, now);
        co_return;
    }

    session->analysis = AnalysisPhase::analyzing();
    session->aiRequestStartLatencyMs = CheckRules::elapsedMilliseconds(session->createdAt, now);
    // Published for the state's observers; the refresh replaces it at once.
    m_store.setState(AssistantState::Kind::analyzingAI);
    refreshPresentation(false);

    // The request is a snapshot of the session's text, with its hash and its own id. Later steps
    // use it for the records, since the session is released before the wait.
    const CorrectionRequest request = correctionRequest(*session, QUuid::createUuid());
    // Elapsed time is measured on the monotonic clock, which a change of the system time does not
    // disturb; the wall clock serves for comparing with the back-off's dates.
    const Duration startedAt = m_clock.monotonic();
    const qsizetype targetCount = request.text.size();
    record(
        DiagnosticLogLevel::info, QStringLiteral("ai.analysis_started"), session->id,
        [&] {
            return DiagnosticFields{{QStringLiteral("fieldVersion"), countText(version)},
                                    {QStringLiteral("targetUTF16Count"), countText(targetCount)},
                                    {QStringLiteral("targetHash"), request.snapshotHash},
                                    {QStringLiteral("checkTicket"), ticketText}};
        },
        request.requestId);
    // Whatever is current after the wait is read again then.
    session.reset();

    auto asking = m_scheduler->request(request, CorrectionCacheKey(request), cancellation);
    // While this waits, the session can be replaced, the check withdrawn or the coordinator
    // destroyed. The lifetime test has to come first afterwards, because the records and the clock
    // are reached through `this`.
    AnalysisResult result = co_await std::move(asking);
    if (alive.isCancelled()) {
        co_return;
    }

    if (!result) {
        const AnalysisError error = result.error();
        // A check withdrawn meanwhile may still end with its transport's own failure (the
        // transport failed before the leave reached it). Cancellation is tested first, so a
        // superseded check never puts its failure over the check that replaced it.
        if (cancellation.isCancelled() || std::holds_alternative<Cancelled>(error)) {
            const QString elapsed = CheckRules::wholeMillisecondsText(m_clock.monotonic() - startedAt);
            record(
                DiagnosticLogLevel::info, QStringLiteral("ai.analysis_cancelled"), checkID,
                [&] {
                    return DiagnosticFields{{QStringLiteral("elapsedMs"), elapsed},
                                            {QStringLiteral("fieldVersion"), countText(version)},
                                            {QStringLiteral("targetUTF16Count"), countText(targetCount)},
                                            {QStringLiteral("fieldSessionID"), uuidText(m_fieldSessionID)},
                                            {QStringLiteral("checkTicket"), ticketText}};
                },
                request.requestId);
            co_return;
        }
        // Read afresh after the wait: the failure of a check whose session has been replaced must
        // not appear on the new one.
        session = m_currentSession;
        if (!session || session->checkID != checkID) {
            co_return;
        }
        const WallTime failedAt = m_clock.wallTime();
        // A request held back by the back-off is not shown as a fresh failure here: the check is
        // scheduled again for the date the error carries, or without delay if that date has just
        // passed.
        if (const auto *suppressed = std::get_if<AIRequestSuppressedError>(&error)) {
            record(DiagnosticLogLevel::info, QStringLiteral("ai.analysis_suppressed"), session->id,
                   DiagnosticFields{{QStringLiteral("retryAfter"), isoDateText(suppressed->retryAfter)}});
            scheduleAnalysis(session, CheckRules::delayUntil(failedAt, suppressed->retryAfter), AnalysisTrigger::retry,
                             std::nullopt, failedAt);
            co_return;
        }
        const QString message = errorDescription(error);
        // Set before the branches below because the last of them keeps this phase. The two that
        // schedule again have it set anew by scheduleAnalysis, to the back-off's message or to
        // this same one.
        session->analysis = AnalysisPhase::failed(message);
        m_store.setState(AssistantState::error(message));
        // Throttling is logged as information, other failures as errors. The message goes into the
        // record only as a hash and a length, not as text.
        record(isThrottled(error) ? DiagnosticLogLevel::info : DiagnosticLogLevel::error,
               QStringLiteral("ai.analysis_failed"), checkID, [&] {
                   return DiagnosticFields{{QStringLiteral("errorType"), errorTypeName(error)},
                                           {QStringLiteral("checkTicket"), ticketText},
                                           {QStringLiteral("errorDescriptionHash"), sha256(message)},
                                           {QStringLiteral("errorDescriptionUTF16Count"), countText(message.size())}};
               });
        // A failure that started or stretched the back-off is retried when the back-off ends.
        if (const auto retryAfter = m_aiConfiguration.requestBackoff().activeRetryAfter(failedAt)) {
            // The back-off is looked at before the quick retry, so a failure inside one waits for
            // its end and does not raise unreachableRetries.
            scheduleAnalysis(session, CheckRules::delayUntil(failedAt, *retryAfter), AnalysisTrigger::retry,
                             std::nullopt, failedAt);
        } else if (const auto retry = unreachableRetry(error, session->unreachableRetries)) {
            // Nothing else would check this text again until the user types: try it again soon,
            // so a service that comes back is used within seconds. The failure stays on show.
            ++session->unreachableRetries;
            // The delay was worked out from the count before it was raised: failures in a row wait
            // 2, 4, 8 and then 10 s. Passing `message` makes scheduleAnalysis show the failure
            // instead of the waiting phase.
            scheduleAnalysis(session, *retry, AnalysisTrigger::retry, std::nullopt, failedAt, message);
        } else {
            // Neither branch above was taken, so no scheduling refreshes the badge and it has to
            // be done here.
            refreshPresentation(true);
        }
        co_return;
    }

    // The response is moved out, so `result` must not be read from here on.
    const CorrectionResponse response = std::move(*result);
    // Captures by reference, which holds across the waits because the locals live in this
    // coroutine's frame. It also uses `this`, so after a wait it may be called only once `alive`
    // has been tested.
    const auto drop = [&](CheckRules::AnswerDrop reason) {
        record(
            DiagnosticLogLevel::info, QStringLiteral("ai.response_dropped"), checkID,
            DiagnosticFields{{QStringLiteral("reason"), CheckRules::answerDropName(reason)},
                             {QStringLiteral("checkTicket"), ticketText}},
            request.requestId);
    };
    // An answer can still arrive for a check that was withdrawn; it is dropped before the field is
    // read for nothing.
    if (cancellation.isCancelled()) {
        drop(CheckRules::AnswerDrop::taskCancelled);
        co_return;
    }
    session = m_currentSession;
    // Spares the read of the field when the session is already gone. staleAnswer makes the same
    // test again later, since the read is another wait.
    if (!session || session->checkID != checkID) {
        drop(CheckRules::AnswerDrop::sessionChanged);
        co_return;
    }

    // The field itself is the last word: the poll may not have seen the user's latest typing.
    const UTF16Range segmentRange{session->segmentBaseUTF16Offset, session->analysisSegment.size()};
    AccessibilityService *service = &m_accessibility;
    // The closure runs through the accessibility service's actor, so it holds copies of the range
    // and the element and no reference to the session.
    auto readLive = [service, segmentRange, element = session->element] {
        return service->textForRange(segmentRange, element);
    };
    session.reset();
    auto reading = m_accessibility.actor().run(std::move(readLive));
    // A second wait, so the lifetime, the cancellation and the current session are all tested once
    // more below.
    const ExecutorResult<std::optional<QString>> live = co_await std::move(reading);
    if (alive.isCancelled()) {
        co_return;
    }
    // Withdrawn while the field was read (a configuration change keeps the session, its check id
    // and its text, so none of the tests below would notice): the newer check answers instead.
    if (cancellation.isCancelled()) {
        drop(CheckRules::AnswerDrop::taskCancelled);
        co_return;
    }
    // An executor that went away read nothing.
    const std::optional<QString> liveText = live ? *live : std::nullopt;

    session = m_currentSession;
    // The session may be null here; staleAnswer accepts that and reports sessionChanged. From this
    // point to the end there is no further wait, so what it accepts is what gets updated.
    if (const auto stale = CheckRules::staleAnswer(session.get(), checkID, version, response.snapshotHash, liveText)) {
        // Only this outcome touches the session: its stored text still matches the answer, but the
        // field has moved on, so a new poll is needed to pick up the difference. The session
        // cannot be null in this case.
        if (*stale == CheckRules::AnswerDrop::liveTextChanged) {
            // The next poll must not take the session as unchanged: it starts a new one.
            session->currentSnapshotHash = QString();
            requestPoll(QStringLiteral("live_text_changed"));
        }
        drop(*stale);
        co_return;
    }

    // An accepted answer ends the run of failures, so the next outage starts again at 2 s.
    session->unreachableRetries = 0;
    // The answer counts from the start of the segment, whereas the session's corrections are
    // judged and shown by field position, so they are moved before they are stored.
    session->replaceAnalyzedCorrections(
        CheckRules::atFieldPositions(response.corrections, session->segmentBaseUTF16Offset));
    // Keeps the session's whole source text, not just the segment that was sent.
    session->checkedText = session->sourceText;
    session->analysis = AnalysisPhase::completed();
    session->aiTotalLatencyMs = response.latencyMs;
    // Covers the time from before the request to here, including the read of the field, and so
    // differs from latencyMs, which the response brings along.
    const QString elapsed = CheckRules::wholeMillisecondsText(m_clock.monotonic() - startedAt);
    record(
        DiagnosticLogLevel::info, QStringLiteral("ai.analysis_completed"), session->id,
        [&] {
            return DiagnosticFields{{QStringLiteral("correctionCount"), countText(response.corrections.size())},
                                    {QStringLiteral("latencyMs"), countText(response.latencyMs)},
                                    {QStringLiteral("checkTicket"), ticketText},
                                    {QStringLiteral("elapsedMs"), elapsed},
                                    {QStringLiteral("model"), response.model},
                                    {QStringLiteral("inputTokens"), tokenCount(response.usage.inputTokens)},
                                    {QStringLiteral("outputTokens"), tokenCount(response.usage.outputTokens)}};
        },
        request.requestId);
    // Comes last so that the badge is drawn from the new corrections and the completed phase
    // together.
    refreshPresentation(false);
}

} // namespace dz
