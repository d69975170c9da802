/*
 * Holds open suggestions under NFC-normalised keys and later works out, from a field's text, what
 * became of each. A reading finds the last place where the stored context occurs, compares what
 * follows with the suggestion and then the original, and failing both keeps the words found there.
 * Matching goes by whole grapheme clusters in NFC, and offsets found in composed text are mapped
 * back to the caller's. An ending names the reading's result according to whether an action was
 * recorded. An entry starts with track(), may be rekeyed by markApplied(), and leaves through
 * take() or when the ledger is full.
 */
#include "DazEvizaCore/Models/SuggestionLedger.h"

#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"

#include <QStringView>
#include <QUuid>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dz {

namespace {

// Counted in grapheme clusters by firstCharacters(), not in UTF-16 units, so the cut never
// separates a letter from its marks.
constexpr qsizetype readingLength = 64;

// Nothing below U+0300 decomposes or combines, so such a character is its own NFC form.
QString composed(QStringView cluster) {
    if (cluster.size() == 1 && cluster.front().unicode() < 0x0300) {
        return cluster.toString();
    }
    return cluster.toString().normalized(QString::NormalizationForm_C);
}

// Each lookup and insert in m_open goes through this form. With raw keys, "e" followed by U+0301
// would miss an entry stored under U+00E9.
QString canonicalKey(const QString &key) {
    return key.normalized(QString::NormalizationForm_C);
}

// The callers classify a whole cluster by this one code point, so an accented letter counts by its
// base. An empty cluster gives 0, and a lone surrogate gives its own unit value.
char32_t firstScalar(QStringView cluster) {
    if (cluster.isEmpty()) {
        return 0;
    }
    if (cluster.size() > 1 && cluster.at(0).isHighSurrogate() && cluster.at(1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(cluster.at(0), cluster.at(1));
    }
    return cluster.front().unicode();
}

// The numeric type covers more than decimal digits: a character such as ½ also counts as part of a
// word.
bool isLetterOrNumber(QStringView cluster) {
    const auto scalar = static_cast<UChar32>(firstScalar(cluster));
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(QStringView cluster) {
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(cluster)), UCHAR_WHITE_SPACE);
}

// The last `count` user-perceived characters of a text.
QString lastCharacters(const QString &text, qsizetype count) {
    GraphemeClusters clusters(text);
    qsizetype start = text.size();
    // Each step moves back one whole cluster. A text with fewer than `count` clusters reaches 0
    // early and is returned whole.
    for (qsizetype i = 0; i < count && start > 0; ++i) {
        start = clusters.preceding(start);
    }
    return text.mid(start);
}

QString firstCharacters(const QString &text, qsizetype count) {
    return text.left(GraphemeClusters(text).prefixLength(count));
}

// A text in NFC, built character by character, with the original offset of every character
// boundary so that a match found in the composed form maps back to the caller's text.
struct ComposedText {
    // The table gets one slot per composed unit and one for the end. For "e", U+0301, "x" the
    // composed text is two units long and the table is 0, 2, 3, so composed offset 1 maps to
    // original offset 2. A composed character of two units, such as an emoji, leaves -1 in its
    // second slot.
    explicit ComposedText(const QString &text) {
        GraphemeClusters clusters(text);
        boundaries.reserve(static_cast<std::size_t>(text.size()) + 1);
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype next = clusters.following(at);
            boundaries.resize(static_cast<std::size_t>(composedText.size()) + 1, -1);
            boundaries[static_cast<std::size_t>(composedText.size())] = at;
            composedText += composed(QStringView(text).mid(at, next - at));
            at = next;
        }
        boundaries.resize(static_cast<std::size_t>(composedText.size()) + 1, -1);
        boundaries[static_cast<std::size_t>(composedText.size())] = text.size();
    }

    // The offset must lie between 0 and composedText.size(), both included. A result of -1 means
    // that it falls inside a character, so no original position belongs to it.
    [[nodiscard]] qsizetype original(qsizetype composedOffset) const {
        return boundaries[static_cast<std::size_t>(composedOffset)];
    }

    QString composedText;
    std::vector<qsizetype> boundaries; // -1 inside a character
};

// True when ICU's quick check proves the text is in NFC. Every character of such a text is then
// its own composed form, so the text and its composed form are the same units.
bool isNFC(const QString &text) {
    // Latin-1 needs no check (nothing below U+0300 decomposes or combines); ICU checks from the
    // last such unit before the first other one, a starter that a mark after it may join.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    qsizetype at = 0;
    // Tests four units at once: the mask keeps the high byte of each, which is zero just for units
    // below U+0100. After a break, the loop below finds the exact unit.
    for (; at + 4 <= size; at += 4) {
        std::uint64_t four = 0;
        std::memcpy(&four, units + at, sizeof four);
        if ((four & 0xFF00FF00FF00FF00ULL) != 0)
            break;
    }
    while (at < size && units[at] < 0x100)
        ++at;
    if (at == size) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        // Without ICU's normaliser nothing is proved, so the caller takes the composing path,
        // which needs no such proof.
        return false;
    }
    // For "cafe" followed by U+0301, `at` is 4 and the check starts at 3, so ICU sees the "e" that
    // the accent joins.
    const icu::UnicodeString unicode = icuAlias(QStringView(text).mid(at > 0 ? at - 1 : 0));
    const std::int32_t span = nfc->spanQuickCheckYes(unicode, status);
    // The span ends at a "maybe" as well as at a "no". A text with combining marks can thus be
    // refused although it is in NFC, which costs time but doesn't change the answer.
    return U_SUCCESS(status) && span == unicode.length();
}

// Finds the last occurrences of a needle, from the end backwards, skipping ahead by the
// needle's units (Horspool's rule, read right to left; the table is keyed by the low byte of
// a unit, so a collision only shortens a skip).
class BackwardSearch {
public:
    // Each entry is the smallest k of at least 1 whose needle unit has that low byte, because the
    // loop runs downwards and later writes win. For "abcb", b gives 1, c gives 2 and all other
    // bytes, a included, give 4. Index 0 is left out since a skip of 0 would never move on. The
    // needle is only viewed, so its text must outlive this object.
    explicit BackwardSearch(QStringView needle) : m_needle(needle) {
        const qsizetype length = needle.size();
        m_skip.fill(length);
        for (qsizetype k = length - 1; k >= 1; --k) {
            m_skip[needle[k].unicode() & 0xFF] = k;
        }
    }

    // The last index at or before `from` where the needle starts in `text`, or -1.
    [[nodiscard]] qsizetype lastIndexIn(QStringView text, qsizetype from) const {
        const qsizetype length = m_needle.size();
        // The start is clamped so that the window fits in the text. A needle longer than the text
        // makes it negative, and the result is -1.
        for (qsizetype at = std::min(from, text.size() - length); at >= 0;) {
            if (text.mid(at, length) == m_needle) {
                return at;
            }
            // The unit at the window's start decides the skip: the next window that can match has
            // this unit at needle index k, which lies k places further left.
            at -= m_skip[text[at].unicode() & 0xFF];
        }
        return -1;
    }

private:
    QStringView m_needle;
    std::array<qsizetype, 256> m_skip{};
};

// `automatic` searches the text directly when isNFC() allows it; `composing` builds the
// ComposedText in every case.
enum class Search { automatic, composing };

// The offset just past the last occurrence of `wanted` (already composed character by
// character) in `text`, matching whole characters and treating canonically equivalent
// spellings as equal.
std::optional<qsizetype> endOfLastOccurrence(const QString &text, const QString &wanted, Search search) {
    // An empty needle would match everywhere and says nothing about a place.
    if (wanted.isEmpty()) {
        return std::nullopt;
    }
    if (search == Search::automatic && isNFC(text)) {
        // The search starts where the needle still fits: from the very end, QString would also
        // match a NUL needle against the string's terminator.
        GraphemeClusters clusters(text);
        const BackwardSearch search(wanted);
        for (qsizetype from = text.size() - wanted.size(); from >= 0;) {
            const qsizetype found = search.lastIndexIn(text, from);
            if (found < 0) {
                return std::nullopt;
            }
            const qsizetype end = found + wanted.size();
            // Equal units are not enough. If the context ends in a woman emoji and the text has it
            // joined by U+200D to a laptop, the match ends inside one character and is refused.
            if (clusters.isBoundary(found) && clusters.isBoundary(end)) {
                return end;
            }
            // Steps back by one unit rather than by the needle's length, so an overlapping earlier
            // match is still tried. A match at 0 makes `from` -1 and ends the loop.
            from = found - 1;
        }
        return std::nullopt;
    }
    const ComposedText haystack(text);
    qsizetype from = haystack.composedText.size() - wanted.size();
    while (from >= 0) {
        const qsizetype found = haystack.composedText.lastIndexOf(wanted, from);
        // Keeps the end of the match a valid index for original().
        if (found < 0 || found + wanted.size() > haystack.composedText.size()) {
            return std::nullopt;
        }
        const qsizetype end = found + wanted.size();
        // Both ends must be character boundaries in the composed text; the returned end is then an
        // offset in the caller's text, which may differ from the composed one.
        if (haystack.original(found) >= 0 && haystack.original(end) >= 0) {
            return haystack.original(end);
        }
        if (found == 0) {
            return std::nullopt;
        }
        from = found - 1;
    }
    return std::nullopt;
}

// Whether `expected` stands at the start of `rest` as a whole word: its characters match
// (canonically equivalent ones are equal) and no letter or digit follows.
bool holds(const QString &expected, QStringView rest) {
    // An empty text would stand at the start of anything, so it never counts as found.
    if (expected.isEmpty()) {
        return false;
    }
    GraphemeClusters expectedClusters(expected);
    GraphemeClusters restClusters(rest);
    // Two cursors are needed because equivalent characters can differ in length: "é" may be one
    // unit on one side and two on the other.
    qsizetype e = 0;
    qsizetype p = 0;
    while (e < expected.size()) {
        if (p >= rest.size()) {
            return false;
        }
        const qsizetype eNext = expectedClusters.following(e);
        const qsizetype pNext = restClusters.following(p);
        if (composed(QStringView(expected).mid(e, eNext - e)) != composed(rest.mid(p, pNext - p))) {
            return false;
        }
        e = eNext;
        p = pNext;
    }
    if (p >= rest.size()) {
        return true;
    }
    // "the" is held by "the." and by "the end", but not by "then", where a letter follows.
    return !isLetterOrNumber(rest.mid(p, restClusters.following(p) - p));
}

// The words of a text: runs of characters between white-space characters.
QList<QStringView> words(QStringView text, qsizetype limit) {
    // The results are views into `text`, which must outlive them. In "fix  it now" with a limit of
    // 2, the double space adds no empty word and the scan stops after "it".
    QList<QStringView> found;
    GraphemeClusters clusters(text);
    qsizetype wordStart = -1;
    for (qsizetype at = 0; at < text.size() && found.size() < limit;) {
        const qsizetype next = clusters.following(at);
        if (isWhiteSpace(text.mid(at, next - at))) {
            if (wordStart >= 0) {
                found.append(text.mid(wordStart, at - wordStart));
                wordStart = -1;
            }
        } else if (wordStart < 0) {
            wordStart = at;
        }
        at = next;
    }
    // A word that runs to the end has no white space after it to close it, so it is added here,
    // still within the limit.
    if (wordStart >= 0 && found.size() < limit) {
        found.append(text.mid(wordStart));
    }
    return found;
}

qsizetype wordCount(const QString &text) {
    return words(text, std::numeric_limits<qsizetype>::max()).size();
}

bool isPunctuation(char32_t scalar) { return u_ispunct(static_cast<UChar32>(scalar)); }

// Works on code points so that punctuation outside the BMP is seen whole. Marks inside the text
// stay: a quoted "don't," becomes don't. A text of nothing but punctuation becomes empty.
QString trimmedPunctuation(const QString &text) {
    const QList<uint> scalars = text.toUcs4();
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && isPunctuation(scalars.at(start))) {
        ++start;
    }
    while (end > start && isPunctuation(scalars.at(end - 1))) {
        --end;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + start, end - start);
}

// QMap compares units, so both maps are rebuilt with normalised keys and values first. Keys that
// are equivalent within one map fall together, and the later value wins.
bool detailsEqual(const QMap<QString, QString> &a, const QMap<QString, QString> &b) {
    const auto canonical = [](const QMap<QString, QString> &map) {
        QMap<QString, QString> result;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            result.insert(canonicalKey(it.key()), it.value().normalized(QString::NormalizationForm_C));
        }
        return result;
    };
    return canonical(a) == canonical(b);
}

} // namespace

// The text takes part only for `other`; for the remaining kinds the kind says it all.
bool operator==(const SuggestionReading &a, const SuggestionReading &b) {
    return a.kind == b.kind && (a.kind != SuggestionReading::Kind::other || textEquals(a.text, b.text));
}

bool operator==(const TrackedSuggestion &a, const TrackedSuggestion &b) {
    // Two absent values are equal; an absent value and an empty text are not.
    const auto optionalEqual = [](const std::optional<QString> &x, const std::optional<QString> &y) {
        return x.has_value() == y.has_value() && (!x || textEquals(*x, *y));
    };
    return textEquals(a.id, b.id) && textEquals(a.source, b.source) && textEquals(a.original, b.original)
        && textEquals(a.suggestion, b.suggestion) && textEquals(a.contextBefore, b.contextBefore)
        && a.shownAt == b.shownAt && optionalEqual(a.action, b.action) && detailsEqual(a.details, b.details)
        && a.lastSeenAt == b.lastSeenAt && a.wordsSince == b.wordsSince;
}

SuggestionReading TrackedSuggestion::reading(const QString &text) const {
    return readingIn(text, false);
}

SuggestionReading TrackedSuggestion::readingByComposing(const QString &text) const {
    return readingIn(text, true);
}

SuggestionReading TrackedSuggestion::readingIn(const QString &text, bool composing) const {
    QStringView rest = text;
    // With no context, the suggestion stood at the start of the text, and the comparison begins
    // there.
    if (!contextBefore.isEmpty()) {
        // The members are public, so contextBefore can change without track(). A cache that no
        // longer belongs to it, or was never filled, is passed over and the context composed
        // afresh.
        const QString wanted = composedContext.of == contextBefore && !composedContext.of.isEmpty()
            ? composedContext.composed
            : ComposedText(contextBefore).composedText;
        const std::optional<qsizetype> after =
            endOfLastOccurrence(text, wanted, composing ? Search::composing : Search::automatic);
        // The context has been edited or is gone, so the place is lost and the reading is
        // `unknown`.
        if (!after) {
            return {};
        }
        rest = rest.mid(*after);
    }
    // The order matters when both hold. With the original "a lot" and the suggestion "a lot of",
    // the text "a lot of" holds both and must read as the suggestion.
    if (holds(suggestion, rest)) {
        return {SuggestionReading::Kind::suggestion, {}};
    }
    if (holds(original, rest)) {
        return {SuggestionReading::Kind::original, {}};
    }
    // Takes as many words as the original had, and at least one. For the original "could of" and
    // the text "might have gone", the reading is "might have".
    const qsizetype wanted = std::max<qsizetype>(1, wordCount(original));
    QStringList taken;
    for (QStringView word : words(rest, wanted)) {
        taken.append(word.toString());
    }
    const QString read = trimmedPunctuation(taken.join(QLatin1Char(' ')));
    // Only white space or punctuation follows the context, which doesn't show what the user wrote.
    if (read.isEmpty()) {
        return {};
    }
    return SuggestionReading::other(firstCharacters(read, readingLength));
}

SuggestionEnding TrackedSuggestion::ending(const QString &text) const {
    return endingOf(reading(text));
}

SuggestionEnding TrackedSuggestion::endingByComposing(const QString &text) const {
    return endingOf(readingByComposing(text));
}

// The same reading has two names: the original standing in the text is "reverted" if an action was
// recorded and "left_as_typed" if not. An unknown reading has no final text.
SuggestionEnding TrackedSuggestion::endingOf(const SuggestionReading &read) const {
    const bool applied = action.has_value();
    switch (read.kind) {
    case SuggestionReading::Kind::suggestion:
        return {applied ? QStringLiteral("kept") : QStringLiteral("fixed_by_hand"), suggestion};
    case SuggestionReading::Kind::original:
        return {applied ? QStringLiteral("reverted") : QStringLiteral("left_as_typed"), original};
    case SuggestionReading::Kind::other:
        return {applied ? QStringLiteral("changed") : QStringLiteral("rewritten"), read.text};
    case SuggestionReading::Kind::unknown:
        break;
    }
    return {QStringLiteral("unknown"), std::nullopt};
}

SuggestionOutcomeFields TrackedSuggestion::outcomeFields(const QString &outcome, const QString &reason,
                                                         const std::optional<QString> &final, WallTime now) const {
    SuggestionOutcomeFields fields;
    // The details go in first so that the fixed keys below replace any detail of the same name.
    fields.metadata = details;
    fields.metadata.insert(QStringLiteral("suggestionID"), id);
    fields.metadata.insert(QStringLiteral("source"), source);
    fields.metadata.insert(QStringLiteral("outcome"), outcome);
    fields.metadata.insert(QStringLiteral("reason"), reason);
    fields.metadata.insert(QStringLiteral("action"), action.value_or(QStringLiteral("none")));
    fields.metadata.insert(QStringLiteral("wordsSince"), QString::number(wordsSince));
    // duration_cast truncates toward zero; a clock that went back gives a negative age.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - shownAt);
    fields.metadata.insert(QStringLiteral("ageMs"), QString::number(static_cast<qint64>(age.count())));

    fields.content.insert(QStringLiteral("original"), original);
    fields.content.insert(QStringLiteral("suggestion"), suggestion);
    fields.content.insert(QStringLiteral("contextBefore"), contextBefore);
    // With no final text the key is left out, which keeps "not known" apart from an empty text.
    if (final) {
        fields.content.insert(QStringLiteral("final"), *final);
    }
    return fields;
}

// These are the normalised keys, not the caller's spelling. They can be passed to take() as they
// are, since normalising again changes nothing.
QStringList SuggestionLedger::offeredKeys() const {
    QStringList keys;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (!it->action) {
            keys.append(it.key());
        }
    }
    return keys;
}

QStringList SuggestionLedger::appliedKeys() const {
    QStringList keys;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (it->action) {
            keys.append(it.key());
        }
    }
    return keys;
}

void SuggestionLedger::track(const QString &key, const QString &source, const QString &original,
                             const QString &suggestion, const QString &textBefore,
                             const std::optional<QString> &action, const QMap<QString, QString> &details,
                             WallTime now) {
    const QString canonical = canonicalKey(key);
    // The rest of the arguments are ignored for an open key, even if they differ. shownAt stays
    // too, so the age runs from the first showing.
    if (const auto found = m_open.find(canonical); found != m_open.end()) {
        found->lastSeenAt = now;
        return;
    }
    // Makes room before the insert, so the ledger never holds more than maximumOpen. The entry
    // seen longest ago is dropped and not handed back, so no outcome comes from it.
    if (m_open.size() >= maximumOpen) {
        const auto oldest = std::min_element(m_open.cbegin(), m_open.cend(),
                                             [](const TrackedSuggestion &a, const TrackedSuggestion &b) {
                                                 return a.lastSeenAt < b.lastSeenAt;
                                             });
        m_open.erase(oldest);
    }
    TrackedSuggestion tracked;
    tracked.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    tracked.source = source;
    tracked.original = original;
    tracked.suggestion = suggestion;
    tracked.contextBefore = lastCharacters(textBefore, contextLength);
    // Must follow the line above: the cache is valid only for the context as already cut to
    // contextLength.
    tracked.composedContext = {tracked.contextBefore, ComposedText(tracked.contextBefore).composedText};
    tracked.shownAt = now;
    tracked.action = action;
    tracked.details = details;
    tracked.lastSeenAt = now;
    m_open.insert(canonical, std::move(tracked));
}

// Hands the entry over and forgets it, so a second call with the same key finds nothing and an
// outcome can't be taken twice.
std::optional<TrackedSuggestion> SuggestionLedger::take(const QString &key) {
    const auto found = m_open.find(canonicalKey(key));
    if (found == m_open.end()) {
        return std::nullopt;
    }
    TrackedSuggestion taken = std::move(*found);
    m_open.erase(found);
    return taken;
}

// Moves the entry to the key it has after the change, keeping its id, shownAt and context. An
// unknown key does nothing, and an entry already open under the new key is replaced.
void SuggestionLedger::markApplied(const QString &key, const QString &newKey, const QString &action) {
    std::optional<TrackedSuggestion> taken = take(key);
    if (!taken) {
        return;
    }
    taken->action = action;
    m_open.insert(canonicalKey(newKey), *std::move(taken));
}

// Counts only for suggestions with an action; for one merely shown, wordsSince stays 0.
void SuggestionLedger::noteWordFinished() {
    for (TrackedSuggestion &tracked : m_open) {
        if (tracked.action) {
            ++tracked.wordsSince;
        }
    }
}

} // namespace dz
