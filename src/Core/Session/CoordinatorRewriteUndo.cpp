// Writing a rewrite, and taking back the last fix or rewrite.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

QCoro::Task<CorrectionApplyResult> FieldSessionCoordinator::applyRewrite(FieldEdit, QString,
                                                                         std::shared_ptr<FieldSession>,
                                                                         CancellationToken) {
    co_return CorrectionApplyResult::failed(QString(), std::nullopt);
}

void FieldSessionCoordinator::undoLastCorrection() {}

QCoro::Task<> FieldSessionCoordinator::runUndo(std::uint64_t, CancellationToken) {
    co_return;
}

} // namespace dz
