#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"

#include "DazEvizaCore/Text/ICUText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace dz {

namespace {

bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The code point that ends just before `index`, or none at the start.
std::optional<char32_t> codePointBefore(QStringView text, qsizetype index) {
    if (index <= 0)
        return std::nullopt;
    const QChar last = text[index - 1];
    if (last.isLowSurrogate() && index >= 2 && text[index - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[index - 2], last);
    return last.unicode();
}

std::optional<char32_t> codePointAt(QStringView text, qsizetype index) {
    if (index >= text.size())
        return std::nullopt;
    const QChar first = text[index];
    if (first.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[index + 1]);
    return first.unicode();
}

bool splitsSurrogatePair(QStringView text, qsizetype index) {
    return index > 0 && index < text.size() && text[index - 1].isHighSurrogate()
        && text[index].isLowSurrogate();
}

// Whether `word` occurs in `text` with no letter or number directly before or after it: the
// search "(?<![\p{L}\p{N}])word(?![\p{L}\p{N}])" written out, which a regular-expression engine
// would also run over code points. Done by hand because the word is user data: it needs no
// escaping and can never fail to compile.
bool containsWholeWord(QStringView text, QStringView word) {
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if (splitsSurrogatePair(text, at) || splitsSurrogatePair(text, end))
            continue;
        const auto before = codePointBefore(text, at);
        const auto after = codePointAt(text, end);
        if ((!before || !isLetterOrNumber(*before)) && (!after || !isLetterOrNumber(*after)))
            return true;
    }
    return false;
}

} // namespace

QString PersonalDictionaryProtection::fold(QStringView word) {
    // Plain ASCII has nothing to decompose and no marks, and lower-cases the same everywhere.
    if (std::all_of(word.begin(), word.end(), [](QChar unit) { return unit.unicode() < 0x80; })) {
        QString lower = word.toString();
        for (QChar &unit : lower) {
            if (unit >= u'A' && unit <= u'Z')
                unit = QChar(unit.unicode() + (u'a' - u'A'));
        }
        return lower.trimmed();
    }
    const QString decomposed = word.toString().normalized(QString::NormalizationForm_D);
    QString unmarked;
    unmarked.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size();) {
        const auto c = *codePointAt(decomposed, i);
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) == 0)
            unmarked.append(QStringView(decomposed).mid(i, width));
        i += width;
    }
    // The root locale: full case mapping with no language tailoring (no Turkish dotless i).
    icu::UnicodeString lower = icuAlias(unmarked);
    lower.toLower(icu::Locale::getRoot());
    return fromICU(lower).trimmed();
}

QStringList PersonalDictionaryProtection::transmittedEntries(const QStringList &entries) {
    QStringList kept;
    for (const QString &entry : entries) {
        if (!entry.isEmpty() && entry.size() <= maximumWordUTF16Length)
            kept.append(entry);
    }
    if (kept.size() > maximumWords)
        kept.remove(0, kept.size() - maximumWords);
    return kept;
}

PersonalDictionaryProtection::PersonalDictionaryProtection(const QStringList &entries) {
    QSet<QString> transmitted;
    for (const QString &entry : transmittedEntries(entries))
        transmitted.insert(fold(entry));
    for (const QString &entry : entries) {
        QString folded = fold(entry);
        if (!folded.isEmpty() && !transmitted.contains(folded))
            m_omittedWords.insert(std::move(folded));
    }
    index();
}

void PersonalDictionaryProtection::index() {
    m_lookup.clear();
    m_lookup.reserve(static_cast<std::size_t>(m_omittedWords.size()));
    m_lengths.clear();
    for (const QString &word : std::as_const(m_omittedWords)) {
        m_lookup.insert(word);
        m_lengths.push_back(word.size());
    }
    std::sort(m_lengths.begin(), m_lengths.end());
    m_lengths.erase(std::unique(m_lengths.begin(), m_lengths.end()), m_lengths.end());
}

PersonalDictionaryProtection PersonalDictionaryProtection::protecting(const QStringList &words) {
    PersonalDictionaryProtection protection;
    for (const QString &word : words) {
        QString folded = fold(word);
        if (!folded.isEmpty())
            protection.m_omittedWords.insert(std::move(folded));
    }
    protection.index();
    return protection;
}

bool PersonalDictionaryProtection::suppressesWord(const QString &foldedOriginal, QStringView word,
                                                  QStringView replacement,
                                                  std::optional<QString> &foldedReplacement) const {
    if (!containsWholeWord(foldedOriginal, word))
        return false;
    if (!foldedReplacement)
        foldedReplacement = fold(replacement);
    return !containsWholeWord(*foldedReplacement, word);
}

bool PersonalDictionaryProtection::suppresses(QStringView original, QStringView replacement) const {
    if (m_omittedWords.isEmpty())
        return false;
    const QString foldedOriginal = fold(original);
    std::optional<QString> foldedReplacement;
    // A protected word in the original is one of its substrings of a protected length: when
    // there are fewer of those than protected words, look each up instead of scanning them all.
    const qsizetype length = foldedOriginal.size();
    qsizetype substrings = 0;
    for (const qsizetype wordLength : m_lengths) {
        if (wordLength > length)
            break;
        substrings += length - wordLength + 1;
    }
    if (substrings <= m_omittedWords.size()) {
        const QStringView text(foldedOriginal);
        for (const qsizetype wordLength : m_lengths) {
            if (wordLength > length)
                break;
            for (qsizetype at = 0; at + wordLength <= length; ++at) {
                const QStringView candidate = text.mid(at, wordLength);
                if (m_lookup.find(candidate) != m_lookup.end()
                    && suppressesWord(foldedOriginal, candidate, replacement, foldedReplacement))
                    return true;
            }
        }
        return false;
    }
    for (const QString &word : m_omittedWords) {
        // The cheap plain-substring test first: most originals hold no protected word at all.
        if (foldedOriginal.contains(word) && suppressesWord(foldedOriginal, word, replacement, foldedReplacement))
            return true;
    }
    return false;
}

} // namespace dz
