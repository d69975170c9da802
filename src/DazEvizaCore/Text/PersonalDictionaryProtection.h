// The user's personal dictionary travels with every check request, but only within fixed
// limits. Words that do not fit are protected on this side instead: a correction that would
// change one of them is suppressed when the answer is validated.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <unordered_set>
#include <vector>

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
    // Looks words up by a view of the folded original, so that a short original is checked by
    // its few substrings rather than by a scan of every protected word.
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(QStringView word) const noexcept { return qHash(word); }
    };
    struct WordEqual {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    void index();
    [[nodiscard]] bool suppressesWord(const QString &foldedOriginal, QStringView word, QStringView replacement,
                                      std::optional<QString> &foldedReplacement) const;

    QSet<QString> m_omittedWords;
    std::unordered_set<QString, WordHash, WordEqual> m_lookup; // the same words
    std::vector<qsizetype> m_lengths;                          // their distinct lengths, ascending
};

} // namespace dz
