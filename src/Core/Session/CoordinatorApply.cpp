// Applying the corrections the user accepted: checks, focus, the write and its bookkeeping.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

void FieldSessionCoordinator::apply(QList<Correction>, std::function<void(const CorrectionApplyResult &)> completion) {
    if (completion) {
        completion(CorrectionApplyResult::failed(QString(), std::nullopt));
    }
}

std::optional<QString> FieldSessionCoordinator::copyText(const QList<Correction> &, const QString &) {
    return std::nullopt;
}

QString FieldSessionCoordinator::message(FieldWriteFailure) {
    return {};
}

QCoro::Task<CorrectionApplyResult> FieldSessionCoordinator::applyConfirmed(QList<Correction>, CancellationToken) {
    co_return CorrectionApplyResult::failed(QString(), std::nullopt);
}

QCoro::Task<bool> FieldSessionCoordinator::restoreManualTarget(std::shared_ptr<FieldSession>, CancellationToken) {
    co_return false;
}

QCoro::Task<std::optional<QString>> FieldSessionCoordinator::readFieldValue(AXElement) {
    co_return std::nullopt;
}

void FieldSessionCoordinator::recordUndo(const std::shared_ptr<FieldSession> &, const QString &, const QString &,
                                         const std::vector<FieldEdit> &, bool) {}

} // namespace dz
