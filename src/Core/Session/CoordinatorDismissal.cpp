// Skipping a suggestion, adding its word to the dictionary, ignoring its rule.
//
// Adding a word or ignoring a rule tells the preferences' listener at once, and the composition
// root's listener is configurationDidChange(): it runs inside the preferences call, before the
// dismissal, drops the session's findings and refreshes (or clears the session). Whatever the
// caller handed in may live in what that refresh replaces (the store's corrections, the
// session's lists), so the two entry points work on their own copy of the correction.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

namespace {

// The card shows the suggestion at this moment: the ledger notes it as seen now (opening it, as
// its ending would, when it was never tracked). The refresh that the new word or rule causes
// drops it from the findings before the dismissal ends it, and a suggestion last seen over 5 s
// ago would otherwise end there as no longer suggested and then again as dismissed.
void noteShownInCard(SuggestionLedger &ledger, const Correction &correction, const FieldSession *session,
                     WallTime now) {
    if (!session) {
        return;
    }
    const QString key = FieldSessionCoordinator::suggestionKey(correction);
    ledger.track(key, QStringLiteral("mac_check"), correction.original, correction.replacement, QString(),
                 std::nullopt, FieldSessionCoordinator::outcomeDetails(correction, *session), now);
}

} // namespace

void FieldSessionCoordinator::dismiss(const Correction &correction) {
    const std::shared_ptr<FieldSession> session = m_currentSession;
    record(
        DiagnosticLogLevel::info, QStringLiteral("correction.dismissed"), currentSessionID(),
        [&] { return correctionMetadata({correction}); }, std::nullopt,
        [&] { return correctionContent({correction}); });
    if (session && isBeingWritten(correction)) {
        // Its fix is on the way into the field: one outcome, which the write decides.
        m_dismissedWhileBeingWritten.append({correction, session});
    } else if (session) {
        endOutcome(correction, QStringLiteral("dismissed"), correction.original, *session);
    }
    m_dismissedCorrections.append(correction);
    refreshPresentation(false);
}

void FieldSessionCoordinator::addToDictionary(const Correction &shown) {
    const Correction correction = shown;
    record(
        DiagnosticLogLevel::info, QStringLiteral("correction.added_to_dictionary"), currentSessionID(),
        [&] { return correctionMetadata({correction}); }, std::nullopt,
        [&] { return correctionContent({correction}); });
    noteShownInCard(m_outcomes, correction, m_currentSession.get(), m_clock.wallTime());
    m_store.preferences().addDictionaryWord(correction.original);
    dismiss(correction);
}

void FieldSessionCoordinator::ignoreRule(const Correction &shown) {
    const Correction correction = shown;
    record(
        DiagnosticLogLevel::info, QStringLiteral("correction.rule_ignored"), currentSessionID(),
        [&] { return correctionMetadata({correction}); }, std::nullopt,
        [&] { return correctionContent({correction}); });
    noteShownInCard(m_outcomes, correction, m_currentSession.get(), m_clock.wallTime());
    m_store.preferences().ignoreRule(correction.ruleID);
    dismiss(correction);
}

} // namespace dz
