// The user's personal dictionary travels with every check request, but only within fixed
// limits. Words that do not fit are protected on this side instead: a correction that would
// change one of them is suppressed when the answer is validated.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace dz {

class PersonalDictionaryProtection {
public:
    static constexpr qsizetype maximumWords = 500;
    static constexpr qsizetype maximumWordUTF16Length = 64;

    // The words that are sent: the non-empty ones of at most 64 UTF-16 units, in their order
    // (no folding, duplicates kept), and of those only the last 500.
    [[nodiscard]] static QStringList transmittedEntries(const QStringList &entries);

    PersonalDictionaryProtection() = default;
    // Protects the folded words of `entries` that transmittedEntries() leaves out. A word that
    // is sent keeps no protection here, even when another spelling of it was left out.
    explicit PersonalDictionaryProtection(const QStringList &entries);
    // Protects every given word (folded; words that fold to nothing are left out).
    [[nodiscard]] static PersonalDictionaryProtection protecting(const QStringList &words);

    [[nodiscard]] const QSet<QString> &omittedWords() const { return m_omittedWords; }

    // True when `original` holds a protected word as a whole word (no letter or number right
    // before or after it) and `replacement` no longer does. Case and diacritics are ignored.
    [[nodiscard]] bool suppresses(QStringView original, QStringView replacement) const;

    // The comparison form: canonical decomposition, combining marks removed, lower-cased
    // without any locale tailoring, white space and newlines trimmed.
    [[nodiscard]] static QString fold(QStringView word);

private:
    QSet<QString> m_omittedWords;
};

} // namespace dz
