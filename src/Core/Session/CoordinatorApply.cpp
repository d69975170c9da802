// Applying the corrections the user accepted: checks, focus, the write and its bookkeeping.
#include "Core/Session/FieldSessionCoordinator.h"

#include "DazEvizaCore/Analysis/TextEdit.h"

namespace dz {

void FieldSessionCoordinator::apply(QList<Correction>, std::function<void(const CorrectionApplyResult &)> completion) {
    if (completion) {
        completion(CorrectionApplyResult::failed(QString(), std::nullopt));
    }
}

std::optional<QString> FieldSessionCoordinator::copyText(const QList<Correction> &, const QString &) {
    return std::nullopt;
}

QString FieldSessionCoordinator::message(FieldWriteFailure failure) {
    switch (failure) {
    case FieldWriteFailure::reviewOnly:
        return QStringLiteral("Zeziz only reviews text in this app.");
    case FieldWriteFailure::fieldNotFocused:
        return QStringLiteral("Click back into your text, then try again.");
    case FieldWriteFailure::sourceChanged:
    case FieldWriteFailure::invalidEdits:
        return QStringLiteral("The text changed. Zeziz will check it again.");
    case FieldWriteFailure::crossesListStructure:
        return QStringLiteral("Zeziz won\u2019t edit across list items or their bullets.");
    case FieldWriteFailure::rangeNotSelectable:
    case FieldWriteFailure::writeIgnored:
    case FieldWriteFailure::unexpectedResult:
        return QStringLiteral("Zeziz couldn\u2019t edit this field.");
    case FieldWriteFailure::cancelled:
        return QStringLiteral("Zeziz stopped before editing your text.");
    }
    return {};
}

QCoro::Task<CorrectionApplyResult> FieldSessionCoordinator::applyConfirmed(QList<Correction>, CancellationToken) {
    co_return CorrectionApplyResult::failed(QString(), std::nullopt);
}

QCoro::Task<bool> FieldSessionCoordinator::restoreManualTarget(std::shared_ptr<FieldSession> session,
                                                                CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    AccessibilityService *const service = &m_accessibility;
    const AXElement element = session->element;
    const bool active = m_applicationMonitor.isOwnApplicationActive();
    auto focused = co_await m_accessibility.actor().run([service, element] { return service->isFocused(element); });
    if (alive.isCancelled()) {
        co_return false;
    }
    if (focused && *focused) {
        co_return true;
    }
    if (!active) {
        co_return false;
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> FieldSessionCoordinator::readFieldValue(AXElement element) {
    AccessibilityService *const service = &m_accessibility;
    auto read = co_await m_accessibility.actor().run([service, element]() -> std::optional<QString> {
        if (auto value = service->copyString(element, QStringLiteral("AXValue"))) {
            return value;
        }
        if (service->copyInt(element, QStringLiteral("AXNumberOfCharacters")) == std::optional<qint64>(0)) {
            return QString();
        }
        return std::nullopt;
    });
    co_return read ? *read : std::nullopt;
}

void FieldSessionCoordinator::recordUndo(const std::shared_ptr<FieldSession> &session, const QString &before,
                                         const QString &after, const std::vector<FieldEdit> &applied,
                                         bool keepsLineStructure) {
    m_userEditedTextProtection.recordAppliedEdit(session->fieldHandle, before, after);
    std::optional<std::vector<FieldEdit>> inverses;
    if (before != after) {
        inverses = CorrectionUndoEdit::inversesOf(applied, before, after);
        if (!inverses) {
            const TextEdit change = TextEditDescriptor::between(before, after);
            const auto original = substring(after, change.newRangeUTF16);
            const auto replacement = substring(before, change.oldRangeUTF16);
            if (original && replacement) {
                inverses = std::vector<FieldEdit>{{change.newRangeUTF16, *original, *replacement}};
            }
        }
    }
    if (!inverses) {
        setUndoRecord(std::nullopt);
        return;
    }
    CorrectionUndoEdit edit{sha256(after), sha256(before), m_clock.wallDate().addSecs(300), *inverses};
    setUndoRecord(UndoRecord{session, std::move(edit), keepsLineStructure, m_clock.continuous() + undoWindow});
}

} // namespace dz
