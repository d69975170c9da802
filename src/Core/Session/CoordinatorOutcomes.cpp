// How each shown suggestion ended, and the coordinator's other diagnostic helpers.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

void FieldSessionCoordinator::trackOutcomes(FieldSession &) {}

void FieldSessionCoordinator::settleOutcomes(const QString &, const FieldSession &) {}

void FieldSessionCoordinator::recordBlockedState(const FieldSession &) {}

void FieldSessionCoordinator::announceFoundCount(const FieldSession &, qsizetype) {}

std::optional<TrackedSuggestion> FieldSessionCoordinator::endOutcome(const Correction &, const QString &,
                                                                     const QString &, const FieldSession &) {
    return std::nullopt;
}

void FieldSessionCoordinator::reportOutcome(const TrackedSuggestion &, const QString &, const QString &,
                                            const std::optional<QString> &, const QUuid &) {}

DiagnosticFields FieldSessionCoordinator::diagnosticState() const {
    return {};
}

DiagnosticFields FieldSessionCoordinator::outcomeDetails(const Correction &, const FieldSession &) {
    return {};
}

DiagnosticFields FieldSessionCoordinator::correctionMetadata(const QList<Correction> &) {
    return {};
}

DiagnosticFields FieldSessionCoordinator::correctionContent(const QList<Correction> &) {
    return {};
}

QString FieldSessionCoordinator::suggestionKey(const Correction &correction) {
    return correction.original + QChar(u'\0') + correction.replacement;
}

} // namespace dz
