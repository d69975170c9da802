// What the user sees of a session: the refresh (merge, the three filters, the store, the
// overlays), clearing a session, and the badge status.
#include "Core/Session/FieldSessionCoordinator.h"

#include "Core/Session/CheckRules.h"
#include "Core/Session/SessionPolicies.h"
#include "DazEvizaCore/Analysis/CorrectionMerger.h"

#include <QSet>

namespace dz {

using namespace std::chrono;

namespace {

// Within these helpers and the refresh, only the overlay step at the end of refreshPresentation is
// measured against this limit.
constexpr Duration slowStepThreshold = milliseconds(250);

// Runs `body` as a step the log times: one that takes the threshold or longer is recorded.
template <typename Body>
void timedStep(const std::shared_ptr<DiagnosticLogStore> &log, const QString &step, Body &&body) {
    // The step runs with or without a log, so work passed in here must not depend on logging being
    // set up.
    if (log) {
        log->timed(step, FieldSessionCoordinator::subsystem, slowStepThreshold, std::forward<Body>(body));
    } else {
        body();
    }
}

// Filters 1 and 2: not dismissed, and not changing text the user edited again after a fix.
bool passesUserFilters(const Correction &correction, const FieldSession &session,
                       const QList<Correction> &dismissed, const UserEditedTextProtection &protection) {
    // recordFilteredCorrections repeats these two tests in the same order to name the reason for a
    // drop, so a change here has to be made there too.
    return !DismissedCorrectionPolicy::isDismissed(correction, dismissed)
           && protection.permits(CheckRules::changedRange(correction), session.fieldHandle);
}

// Position and length in UTF-16 units: location 12 and length 5 give "12:5".
QString rangeText(const Correction &correction) {
    return QString::number(correction.rangeUTF16.location) + QLatin1Char(':')
           + QString::number(correction.rangeUTF16.length);
}

QSet<QString> idsOf(const QList<Correction> &corrections) {
    QSet<QString> ids;
    for (const Correction &correction : corrections) {
        ids.insert(correction.id);
    }
    return ids;
}

} // namespace

// MARK: refresh

void FieldSessionCoordinator::refreshPresentation(bool preserveState) {
    // The local shared pointer keeps this session alive to the end of the refresh, even if one of
    // the calls below resets m_currentSession.
    const std::shared_ptr<FieldSession> session = m_currentSession;
    if (!session) {
        m_store.showCorrections({});
        m_presenter.hide(QStringLiteral("presentation_without_session"), true);
        return;
    }

    recordBlockedState(*session);
    QList<Correction> candidates;
    // Retained corrections are those startSession carried over from the previous session's visible
    // list. Both lists pass the same source test, so anything that is not from the AI stops here.
    for (const auto *list : {&session->aiCorrections, &session->retainedCorrections}) {
        for (const Correction &correction : *list) {
            if (correction.source == CorrectionSource::ai) {
                candidates.append(correction);
            }
        }
    }
    // Merging comes before the user filters: a candidate that loses to an overlapping one stays
    // out even when the winner is then filtered away.
    const QList<Correction> merged = CorrectionMerger::merge({}, candidates);

    // The result of the first two filters is kept in a list of its own, so that the third filter's
    // drops can be counted separately.
    QList<Correction> permitted;
    for (const Correction &correction : merged) {
        if (passesUserFilters(correction, *session, m_dismissedCorrections, m_userEditedTextProtection)) {
            permitted.append(correction);
        }
    }
    QList<Correction> visible;
    for (const Correction &correction : permitted) {
        if (!CheckRules::isWithheldByLineStructure(correction, *session)) {
            visible.append(correction);
        }
    }
    // This list also feeds the next session: startSession carries it over as the retained
    // corrections, so what is filtered out here is not carried along.
    session->mergedCorrections = visible;
    // Counts the third filter alone. With 5 merged corrections, 1 dismissed and 1 withheld by line
    // structure, permitted is 4, visible is 3 and the count is 1.
    session->withheldCorrectionCount = permitted.size() - visible.size();

    // Outcome tracking and the badge both receive the session, so its merged list and withheld
    // count have to be written before this point.
    trackOutcomes(*session);
    const OverlayBadgeStatus status = badgeStatus(*session);

    QStringList visibleIDs;
    for (const Correction &correction : visible) {
        visibleIDs.append(correction.id);
    }
    // Session, visible ids, badge status and the flag form one key, so repeated refreshes with the
    // same result are logged once. It guards the log records only: the store and the overlays are
    // updated each time. A session start or a clear resets the stored key, so the next refresh is
    // logged again.
    const QString signature = QStringList{session->id.toString(QUuid::WithoutBraces), visibleIDs.join(QLatin1Char(',')),
                                          status.signature(),
                                          preserveState ? QStringLiteral("true") : QStringLiteral("false")}
                                  .join(QLatin1Char('|'));
    if (signature != m_lastPresentationSignature) {
        m_lastPresentationSignature = signature;
        record(DiagnosticLogLevel::debug, QStringLiteral("presentation.updated"), session->id, [&] {
            QStringList shown;
            for (const Correction &correction : visible) {
                shown.append(correction.ruleID + QLatin1Char('@') + rangeText(correction));
            }
            return DiagnosticFields{
                {QStringLiteral("retainedCandidateCount"), QString::number(session->retainedCorrections.size())},
                {QStringLiteral("aiCandidateCount"), QString::number(session->aiCorrections.size())},
                {QStringLiteral("visibleCorrectionCount"), QString::number(visible.size())},
                {QStringLiteral("dismissedCorrectionCount"), QString::number(m_dismissedCorrections.size())},
                {QStringLiteral("listUnsafeDroppedCount"), QString::number(session->withheldCorrectionCount)},
                {QStringLiteral("analysis"), analysisName(session->analysis)},
                {QStringLiteral("hasApplicationError"),
                 session->applicationErrorMessage ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("corrections"), shown.join(QLatin1Char(','))}};
        });
        recordFilteredCorrections(*session, candidates, merged);
    }

    // Stays empty when nothing is visible, which clears a reason left in the store by an earlier
    // refresh.
    std::optional<QString> unavailableReason;
    if (!visible.isEmpty()) {
        // Set once, by the first refresh of the session that has something to show; later
        // refreshes keep that first latency.
        if (!session->correctionsReadyLatencyMs) {
            session->correctionsReadyLatencyMs = CheckRules::elapsedMilliseconds(session->createdAt, m_clock.wallTime());
        }
        unavailableReason = session->compatibility.applicationUnavailableReason(session->mutationCapabilities);
    }
    m_store.setCorrectionApplicationUnavailableReason(unavailableReason);

    if (preserveState) {
        m_store.setCorrections(visible);
    } else {
        m_store.showCorrections(visible);
    }

    // The previous count is still in m_announcedIssueCount during this call and is replaced only
    // afterwards; keep this order.
    announceFoundCount(*session, visible.size());
    m_announcedIssueCount = visible.size();

    // A failed check becomes an error state only when there is nothing to show. If retained
    // corrections are still visible, they are presented and the error is not set here.
    if (visible.isEmpty() && session->analysis.kind == AnalysisPhase::Kind::failed) {
        m_store.setState(AssistantState::error(session->analysis.message));
    }

    timedStep(m_diagnosticLog, QStringLiteral("overlay.present"), [&] { m_presenter.present(session, visible, status); });
}

// Works out afterwards why corrections are missing, in two passes: candidates absent from the
// merge, then merged ones absent from the visible list. It reads the visible list from the
// session, so refreshPresentation must have stored it already.
void FieldSessionCoordinator::recordFilteredCorrections(const FieldSession &session,
                                                        const QList<Correction> &candidates,
                                                        const QList<Correction> &merged) {
    // Logging only: without a log there is nothing to work out.
    if (!m_diagnosticLog) {
        return;
    }
    struct Dropped {
        QString reason;
        // Points into the caller's candidate or merged list. The loops below therefore bind by
        // reference; the address of a by-value loop copy would dangle.
        const Correction *correction;
    };
    std::vector<Dropped> dropped;
    const QSet<QString> mergedIDs = idsOf(merged);
    for (const Correction &candidate : candidates) {
        if (!mergedIDs.contains(candidate.id)) {
            dropped.push_back({QStringLiteral("overlap"), &candidate});
        }
    }
    const QSet<QString> visibleIDs = idsOf(session.mergedCorrections);
    for (const Correction &correction : merged) {
        if (visibleIDs.contains(correction.id)) {
            continue;
        }
        // The first matching reason wins, so a correction both dismissed and edited again is
        // logged as dismissed. The last branch is reached by elimination, so a further filter
        // would need its own branch here.
        QString reason;
        if (DismissedCorrectionPolicy::isDismissed(correction, m_dismissedCorrections)) {
            reason = QStringLiteral("dismissed");
        } else if (!m_userEditedTextProtection.permits(CheckRules::changedRange(correction), session.fieldHandle)) {
            reason = QStringLiteral("user_edited");
        } else {
            reason = QStringLiteral("list_unsafe");
        }
        dropped.push_back({reason, &correction});
    }
    if (dropped.empty()) {
        return;
    }
    record(
        DiagnosticLogLevel::debug, QStringLiteral("presentation.corrections_filtered"), session.id,
        [&] {
            QStringList entries;
            for (const Dropped &entry : dropped) {
                entries.append(entry.reason + QLatin1Char(':') + entry.correction->ruleID + QLatin1Char('@')
                               + rangeText(*entry.correction));
            }
            return DiagnosticFields{{QStringLiteral("droppedCount"), QString::number(dropped.size())},
                                    {QStringLiteral("dropped"), entries.join(QLatin1Char(','))}};
        },
        std::nullopt,
        [&] {
            // The texts themselves go only into this second set of fields; the first holds
            // reasons, rule ids and ranges, such as "dismissed:rule@12:5".
            QStringList entries;
            for (const Dropped &entry : dropped) {
                entries.append(entry.reason + QStringLiteral(": ") + entry.correction->original
                               + QStringLiteral(" \u2192 ") + entry.correction->replacement);
            }
            // Joined with the U+001F separator because the texts can contain commas themselves.
            return DiagnosticFields{{QStringLiteral("dropped"), entries.join(QChar(0x1F))}};
        });
}

// MARK: clearing

void FieldSessionCoordinator::cancelAndHide(const AssistantState &state) {
    // An undo waiting for focus or for its read finds its token cancelled or its record gone and
    // stops before writing. The applicationInProgress flag is left alone here, as the task that
    // set it clears it.
    cancelManualApplicationTask();
    setUndoRecord(std::nullopt);

    const std::shared_ptr<FieldSession> session = m_currentSession;
    // Clearing again with no session and the same state leaves no second record.
    if (session || !(m_store.state() == state)) {
        record(DiagnosticLogLevel::info, QStringLiteral("session.cleared"),
               session ? std::optional<QUuid>(session->id) : std::nullopt, [&] {
                   return DiagnosticFields{
                       {QStringLiteral("nextState"), state.diagnosticName()},
                       {QStringLiteral("hadSession"), session ? QStringLiteral("true") : QStringLiteral("false")}};
               });
    }
    m_scheduler->cancelAll();
    // Outcomes are settled while the session is still at hand. Dropping it also stops a
    // startSession that is re-reading the field to continue it, since that compares its previous
    // session with the current one.
    if (session) {
        settleOutcomes(QStringLiteral("field_closed"), *session);
        m_currentSession.reset();
    }
    m_lastPresentationSignature.reset();
    m_announcedIssueCount = 0;

    m_store.setCorrections({});
    m_store.setCorrectionApplicationUnavailableReason(std::nullopt);
    // Set after the corrections and the reason, so the caller's state is the one that stands.
    m_store.setState(state);

    m_presenter.hide(QStringLiteral("session_cleared:") + state.diagnosticName(), true);
    // Lifts both suspensions so that neither outlasts the session and holds back the overlays of
    // the next one.
    m_presenter.suspension.remove(OverlaySuspension::ownApplicationFrontmost());
    m_presenter.suspension.remove(OverlaySuspension::fieldOffScreen());
}

// MARK: badge

OverlayBadgeStatus FieldSessionCoordinator::badgeStatus(const FieldSession &session) const {
    // Only protected edits in this session's own field count towards its badge.
    return CheckRules::badgeStatus(session, m_userEditedTextProtection.hasProtectedEdits(session.fieldHandle));
}

QString FieldSessionCoordinator::analysisName(const AnalysisPhase &phase) {
    switch (phase.kind) {
    case AnalysisPhase::Kind::waiting:
        return QStringLiteral("waiting");
    case AnalysisPhase::Kind::analyzing:
        return QStringLiteral("analyzing");
    case AnalysisPhase::Kind::completed:
        return QStringLiteral("completed");
    case AnalysisPhase::Kind::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the cases above; a new kind needs its own case or it is
    // logged with an empty name.
    return {};
}

} // namespace dz
