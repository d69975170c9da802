/*
 * Gives a state its log name and compares two states. Both work from the kind; the message counts
 * only when two errors are compared and never enters the log name.
 */
#include "Models/AssistantState.h"

#include "DazEvizaCore/Generated/TextEquality.h"

namespace dz {

QString AssistantState::diagnosticName() const {
    switch (m_kind) {
    case Kind::error:
        return QStringLiteral("error");
    case Kind::launching:
        return QStringLiteral("launching");
    case Kind::onboarding:
        return QStringLiteral("onboarding");
    case Kind::accessibilityRequired:
        return QStringLiteral("accessibility_required");
    case Kind::paused:
        return QStringLiteral("paused");
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::observingField:
        return QStringLiteral("observing_field");
    case Kind::analyzingAI:
        return QStringLiteral("analyzing_ai");
    case Kind::presentingCorrections:
        return QStringLiteral("presenting_corrections");
    case Kind::applyingCorrection:
        return QStringLiteral("applying_correction");
    }
    // Reached only when m_kind holds a value outside the enum. The switch has no default label, so
    // compilers can warn when a new kind lacks a case.
    return QStringLiteral("error");
}

bool operator==(const AssistantState &a, const AssistantState &b) {
    return a.m_kind == b.m_kind && (a.m_kind != AssistantState::Kind::error || textEquals(a.m_message, b.m_message));
}

} // namespace dz
