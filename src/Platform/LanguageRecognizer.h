// Which language a text is written in, as a BCP-47 tag ("en", "he", "zh-Hant"), or nothing
// when no language dominates. Backed by CLD2 on every desktop; its legacy codes are mapped to
// the tags the rest of the system expects ("iw" becomes "he").
#pragma once

#include <QString>

#include <optional>

namespace dz {

class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;
    // Safe to call from any thread.
    [[nodiscard]] virtual std::optional<QString> dominantLanguage(const QString &text) const = 0;
};

class Cld2LanguageRecognizer final : public LanguageRecognizer {
public:
    [[nodiscard]] std::optional<QString> dominantLanguage(const QString &text) const override;

    // A CLD2 language code as a BCP-47 tag; nothing for "un" (unknown) and empty codes.
    static std::optional<QString> tagForCode(const QString &code);
};

} // namespace dz
