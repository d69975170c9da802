// Checks of the session's text: scheduling one debounced check, and running it when the
// debounce fires, with the tests that decide whether its answer still fits the field.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

void FieldSessionCoordinator::scheduleAnalysis(const std::shared_ptr<FieldSession> &, Duration, AnalysisTrigger,
                                               std::optional<double>, WallTime) {}

QCoro::Task<> FieldSessionCoordinator::runAnalysis(QUuid, std::int64_t, QUuid, CancellationToken) { co_return; }

} // namespace dz
