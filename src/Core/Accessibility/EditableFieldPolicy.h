// Whether a focused element is a text field the system may read, check and write: secure and
// sensitive fields (passwords, payment cards, bank and tax numbers, one-time codes, fields that
// name secret files), elements that are not text fields, fields that cannot be changed, empty
// fields (unless asked for), code-editor consoles and single-purpose fields (e-mail address,
// URL, telephone, numbers and amounts, codes, search, user name) are turned away; prose fields
// such as a message body, a comment or a subject are kept.
//
//   if (!EditableFieldPolicy::accepts(role, subrole, isProtected, text, placeholder, hints,
//                                     capabilities, /*allowsEmptyText=*/false))
//       return rejected(u"fieldRejected"_s);
//
// Pure and stateless (constant tables built once); any thread. Text comparisons are canonical
// (NFC) equality; white space, letters, numbers and decimal digits are the Unicode classes.
#pragma once

#include "Models/FieldModel.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace dz {

class EditableFieldPolicy {
public:
    EditableFieldPolicy() = delete;

    [[nodiscard]] static bool accepts(const QString &role, const QString &subrole, bool isProtected, const QString &text,
                                      const std::optional<QString> &placeholder, const QStringList &semanticHints,
                                      MutationCapabilities mutationCapabilities, bool allowsEmptyText);

    // Rejected whatever the text: the rejection may be remembered for the element.
    [[nodiscard]] static bool rejectsRegardlessOfText(const QString &role, const QString &subrole, bool isProtected,
                                                      const QStringList &semanticHints,
                                                      MutationCapabilities mutationCapabilities);

    // The first candidate equal to `value` once both are trimmed, as stored.
    [[nodiscard]] static std::optional<QString> matchingPlaceholder(const std::optional<QString> &value,
                                                                    const QStringList &candidates);
    // False for empty or white-space text and for the placeholder itself (both trimmed).
    [[nodiscard]] static bool containsActualText(const QString &text, const std::optional<QString> &placeholder);

    // The rules below are the policy's own steps, visible for their tests.
    [[nodiscard]] static QStringList semanticWords(const QString &hint);
    [[nodiscard]] static bool hasSpecializedValueShape(const QString &value);
    [[nodiscard]] static bool isSpecializedField(const QStringList &semanticHints, const QString &text);
    [[nodiscard]] static bool isSensitiveFileHint(const QString &hint);
    [[nodiscard]] static bool isSensitiveHint(const QString &hint);
};

} // namespace dz
