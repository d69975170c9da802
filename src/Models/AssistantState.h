// The assistant's overall state as the menu bar shows it and the log names it. Never stored.
#pragma once

#include <QString>

namespace dz {

class AssistantState {
public:
    // In declaration order.
    enum class Kind {
        error,
        launching,
        onboarding,
        accessibilityRequired,
        paused,
        idle,
        observingField,
        analyzingAI,
        presentingCorrections,
        applyingCorrection,
    };

    AssistantState(Kind kind = Kind::launching) : m_kind(kind) {}
    // The error state carries a message for the user.
    static AssistantState error(QString message) { return AssistantState(Kind::error, std::move(message)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The error's message; empty for every other state.
    [[nodiscard]] const QString &message() const { return m_message; }
    // The fixed name logs use: "error" for every error, whatever its message.
    [[nodiscard]] QString diagnosticName() const;

    // Same case and, for errors, equal text (canonical equivalence).
    friend bool operator==(const AssistantState &a, const AssistantState &b);

private:
    AssistantState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind;
    QString m_message;
};

} // namespace dz
