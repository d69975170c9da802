// What the review card asks of the field session coordinator: the current session, writing
// fixes, skipping one, undoing the last. A seam so that the card's timing can be driven by a
// scripted session as well as by the real coordinator.
//
//   FieldSessionReviewCoordinator coordinator(fieldSessions);
//   coordinator.apply(corrections, [](const CorrectionApplyResult &result) { ... });
//
// Main thread only; the completion of apply() comes once, on the main thread.
#pragma once

#include "Core/Session/CorrectionApplyResult.h"
#include "Core/Session/FieldSessionCoordinator.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "Models/FieldSession.h"

#include <QList>

#include <functional>
#include <memory>

namespace dz {

class ReviewCardCoordinator {
public:
    using Completion = std::function<void(const CorrectionApplyResult &)>;
    virtual ~ReviewCardCoordinator() = default;
    [[nodiscard]] virtual std::shared_ptr<FieldSession> currentSession() const = 0;
    virtual void apply(QList<Correction> corrections, Completion completion) = 0;
    virtual void dismiss(const Correction &correction) = 0;
    virtual void undoLastCorrection() = 0;
    virtual void ignoreRule(const Correction &correction) = 0;
    virtual void addToDictionary(const Correction &correction) = 0;
};

class FieldSessionReviewCoordinator final : public ReviewCardCoordinator {
public:
    explicit FieldSessionReviewCoordinator(FieldSessionCoordinator &coordinator) : m_coordinator(coordinator) {}
    [[nodiscard]] std::shared_ptr<FieldSession> currentSession() const override {
        return m_coordinator.currentSession();
    }
    void apply(QList<Correction> corrections, Completion completion) override {
        m_coordinator.apply(std::move(corrections), std::move(completion));
    }
    void dismiss(const Correction &correction) override { m_coordinator.dismiss(correction); }
    void undoLastCorrection() override { m_coordinator.undoLastCorrection(); }
    void ignoreRule(const Correction &correction) override { m_coordinator.ignoreRule(correction); }
    void addToDictionary(const Correction &correction) override { m_coordinator.addToDictionary(correction); }

private:
    FieldSessionCoordinator &m_coordinator;
};

} // namespace dz
