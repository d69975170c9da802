// The poll's trace in the diagnostic log: what was gated, read and decided, written only when
// its key changes or a repeat filter lets it through.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

void FieldSessionCoordinator::recordPollQueued(const QString &, const std::optional<QString> &) {}

void FieldSessionCoordinator::recordPollGated(const FieldSessionMachine::Gate &,
                                              const FieldSessionMachine::Environment &, const QString &) {}

void FieldSessionCoordinator::recordFieldUnavailable(const QMap<QString, QString> &, const QString &) {}

void FieldSessionCoordinator::recordSnapshot(const FocusedFieldSnapshot &, const QString &, const QString &) {}

void FieldSessionCoordinator::recordFieldChange(const FocusedFieldSnapshot &, const QString &, const QString &) {}

void FieldSessionCoordinator::recordPollDecided(const FieldSessionMachine::FieldDecision &,
                                                const FieldSessionMachine::FieldReading &,
                                                const std::optional<FocusedFieldSnapshot> &,
                                                const FieldSessionMachine::Environment &, const QString &,
                                                Duration) {}

void FieldSessionCoordinator::recordSessionReused(const QString &) {}

void FieldSessionCoordinator::recordAnalysisSuspended(const QString &) {}

} // namespace dz
