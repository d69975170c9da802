/*
 * Turns two versions of a text into a list of corrections. Both are split into characters with
 * integer ids, `EditScript` marks what was removed and inserted, and a walk over both texts turns
 * the marks into edits. Close edits are joined, pure insertions are widened onto a neighbouring
 * character, and edits that then overlap are merged. Only at the end are character indices turned
 * into UTF-16 ranges and each stretch given a category and a rule id. The ids are comparable only
 * within one `Interner`, so one instance serves both texts.
 */
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"

#include "DazEvizaCore/Analysis/TextCharacters.h"
#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/DisplayTitles.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCoreApplication>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dz {

namespace {

// Characters of a text: their UTF-16 boundaries and an id per character, equal ids for
// canonically equivalent characters, so the search compares integers.
struct Characters {
    std::vector<qsizetype> offsets; // count + 1 boundaries, from 0 to the text's length
    // `ids[i]` belongs to the units from `offsets[i]` up to `offsets[i + 1]`; the two lists must
    // grow together.
    std::vector<std::int32_t> ids;

    [[nodiscard]] qsizetype count() const { return qsizetype(ids.size()); }
};

// Gives a character the same number wherever it occurs, as long as the same instance is asked.
// Numbers below 0x300 are the code unit itself, and those from 0x300 up are handed out in order of
// first appearance, so the two kinds cannot collide.
class Interner {
public:
    std::int32_t id(QStringView character) {
        // Below U+0300 a single unit is its own canonical form (no singleton decompositions and
        // no combining marks there), which covers most text without building a string.
        if (character.size() == 1 && character.front().unicode() < 0x300) {
            return character.front().unicode();
        }
        // An "e" followed by U+0301 composes to the single unit U+00E9 and so gets the id 0xE9,
        // the same one the shortcut above gives the composed letter.
        const QString canonical = character.toString().normalized(QString::NormalizationForm_C);
        if (canonical.size() == 1 && canonical.front().unicode() < 0x300) {
            return canonical.front().unicode();
        }
        // The size is read before the insertion, so the first new character gets 0x300 and the
        // next 0x301. For a known character try_emplace changes nothing and the old id is
        // returned.
        const auto [at, inserted] = m_ids.try_emplace(canonical, 0x300 + std::int32_t(m_ids.size()));
        return at->second;
    }

private:
    std::unordered_map<QString, std::int32_t> m_ids;
};

// An empty text gives the single boundary 0 and no ids, so the last boundary is always the text's
// length.
Characters split(const QString &text, Interner &interner) {
    Characters characters;
    characters.offsets.reserve(std::size_t(text.size()) + 1);
    characters.ids.reserve(std::size_t(text.size()));
    characters.offsets.push_back(0);
    GraphemeClusters clusters(text);
    for (qsizetype at = 0; at < text.size();) {
        // At least one unit is consumed per round, so the loop ends whatever the cluster search
        // answers.
        const qsizetype next = std::max(clusters.following(at), at + 1);
        characters.ids.push_back(interner.id(QStringView(text).mid(at, next - at)));
        characters.offsets.push_back(next);
        at = next;
    }
    return characters;
}

// A shortest edit script in linear space: Myers' middle-snake bisection, recursing on both
// halves, trimming common ends at every level. Marks removed characters of A and inserted
// characters of B. Once the step budget is spent, what is left of a problem is marked whole.
class EditScript {
public:
    // Both id lists are held by reference and must outlive the object. The flags start at 0,
    // meaning that a character is unchanged.
    EditScript(const std::vector<std::int32_t> &a, const std::vector<std::int32_t> &b, std::int64_t budget)
        : removed(a.size(), 0), inserted(b.size(), 0), m_a(a), m_b(b), m_budget(budget) {}

    void run() { diff(0, qsizetype(m_a.size()), 0, qsizetype(m_b.size())); }

    std::vector<char> removed;
    std::vector<char> inserted;

private:
    // Also the ordinary end of the recursion: with one side empty it marks just the rest of the
    // other, and with both empty it marks nothing.
    void markAll(qsizetype aLo, qsizetype aHi, qsizetype bLo, qsizetype bHi) {
        std::fill(removed.begin() + aLo, removed.begin() + aHi, 1);
        std::fill(inserted.begin() + bLo, inserted.begin() + bHi, 1);
    }

    void diff(qsizetype aLo, qsizetype aHi, qsizetype bLo, qsizetype bHi) {
        // "kot" against "kat" loses "k" here and "t" below, leaving "o" against "a". Every match
        // trimmed is kept as unchanged and needs no search.
        while (aLo < aHi && bLo < bHi && m_a[aLo] == m_b[bLo]) {
            ++aLo;
            ++bLo;
        }
        while (aLo < aHi && bLo < bHi && m_a[aHi - 1] == m_b[bHi - 1]) {
            --aHi;
            --bHi;
        }
        // With the budget spent the result is still a valid script, only a coarser one: the
        // remaining stretch counts as replaced in full.
        if (aLo == aHi || bLo == bHi || m_budget <= 0) {
            markAll(aLo, aHi, bLo, bHi);
            return;
        }
        const auto middle = bisect(aLo, aHi, bLo, bHi);
        if (!middle) {
            markAll(aLo, aHi, bLo, bHi);
            return;
        }
        // Both halves draw on the same budget and the left one goes first, so when it runs short
        // the later part of the text is the coarser one.
        diff(aLo, aLo + middle->first, bLo, bLo + middle->second);
        diff(aLo + middle->first, aHi, bLo + middle->second, bHi);
    }

    // The point where the forward and the reverse search meet, relative to (aLo, bLo).
    std::optional<std::pair<qsizetype, qsizetype>> bisect(qsizetype aLo, qsizetype aHi, qsizetype bLo, qsizetype bHi) {
        // Positions lie on diagonals k = x - y, where x counts characters of A and y those of B.
        // For each diagonal the arrays hold the furthest x reached, at index offset + k, with -1
        // for one not reached yet. The reverse search uses the same layout but counts x and y back
        // from the ends.
        const qsizetype n = aHi - aLo;
        const qsizetype m = bHi - bLo;
        // A script needs at most n + m steps and the two searches share them, so each does half,
        // rounded up.
        const qsizetype maxD = (n + m + 1) / 2;
        const qsizetype offset = maxD;
        const qsizetype length = 2 * maxD + 2;
        m_forward.assign(std::size_t(length), -1);
        m_reverse.assign(std::size_t(length), -1);
        // This seed is what the first round reads for diagonal 0, so both searches start from x =
        // 0.
        m_forward[std::size_t(offset + 1)] = 0;
        m_reverse[std::size_t(offset + 1)] = 0;
        const qsizetype delta = n - m;
        // The parity of n - m is the parity of the script's length. An odd one lets the searches
        // meet on a forward step, an even one on a reverse step, so each loop tests for a meeting
        // only in its own case.
        const bool front = (delta % 2) != 0;
        qsizetype k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        const std::int32_t *a = m_a.data() + aLo;
        const std::int32_t *b = m_b.data() + bLo;
        for (qsizetype d = 0; d < maxD; ++d) {
            if (m_budget <= 0) {
                return std::nullopt;
            }
            // After d steps only diagonals of the same parity as d can be reached, hence the
            // stride of 2. The start and end offsets leave out diagonals that have already run
            // past an edge.
            for (qsizetype k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const qsizetype k1Offset = offset + k1;
                qsizetype x1;
                // Coming from diagonal k + 1 keeps x and inserts a character of B; coming from k -
                // 1 adds 1 to x and removes a character of A. The neighbour that reached further
                // is taken.
                if (k1 == -d || (k1 != d && m_forward[k1Offset - 1] < m_forward[k1Offset + 1])) {
                    x1 = m_forward[k1Offset + 1];
                } else {
                    x1 = m_forward[k1Offset - 1] + 1;
                }
                qsizetype y1 = x1 - k1;
                const qsizetype x1Start = x1;
                while (x1 < n && y1 < m && a[x1] == b[y1]) {
                    ++x1;
                    ++y1;
                }
                // A step costs 1 plus the matches it followed, so long equal runs are paid for as
                // well.
                m_budget -= 1 + (x1 - x1Start);
                m_forward[k1Offset] = x1;
                // Past the end of A or of B this diagonal can bring nothing more, so later rounds
                // skip it from that side.
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    // The same diagonal as the reverse search numbers it: seen from the far end, k
                    // becomes delta - k.
                    const qsizetype k2Offset = offset + delta - k1;
                    if (k2Offset >= 0 && k2Offset < length && m_reverse[k2Offset] != -1) {
                        // Turned back into a position from the start of A, so that it can be
                        // compared with x1. The searches have met once the forward one reaches or
                        // passes it.
                        const qsizetype x2 = n - m_reverse[k2Offset];
                        if (x1 >= x2) {
                            return std::pair{x1, y1};
                        }
                    }
                }
            }
            for (qsizetype k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const qsizetype k2Offset = offset + k2;
                qsizetype x2;
                if (k2 == -d || (k2 != d && m_reverse[k2Offset - 1] < m_reverse[k2Offset + 1])) {
                    x2 = m_reverse[k2Offset + 1];
                } else {
                    x2 = m_reverse[k2Offset - 1] + 1;
                }
                qsizetype y2 = x2 - k2;
                const qsizetype x2Start = x2;
                // The mirror of the forward loop: x2 and y2 count characters already matched or
                // edited at the ends, so the next ones to compare lie just before them.
                while (x2 < n && y2 < m && a[n - x2 - 1] == b[m - y2 - 1]) {
                    ++x2;
                    ++y2;
                }
                m_budget -= 1 + (x2 - x2Start);
                m_reverse[k2Offset] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const qsizetype k1Offset = offset + delta - k2;
                    if (k1Offset >= 0 && k1Offset < length && m_forward[k1Offset] != -1) {
                        const qsizetype x1 = m_forward[k1Offset];
                        // This is x1 - k1, with k1 taken back out of the array index.
                        const qsizetype y1 = offset + x1 - k1Offset;
                        if (x1 >= n - x2) {
                            return std::pair{x1, y1};
                        }
                    }
                }
            }
        }
        // The searches did not meet, as for "o" against "a" with n = m = 1: one round finds no
        // match, and the caller marks both sides whole.
        return std::nullopt;
    }

    const std::vector<std::int32_t> &m_a;
    const std::vector<std::int32_t> &m_b;
    // Kept as members so that their memory is reused by every bisection; assign() resets their
    // contents each time.
    std::vector<qsizetype> m_forward;
    std::vector<qsizetype> m_reverse;
    std::int64_t m_budget;
};

// Half-open ranges in characters, not UTF-16 units. An empty original side is a pure insertion, an
// empty corrected side a pure removal.
struct RawEdit {
    qsizetype originalStart = 0;
    qsizetype originalEnd = 0;
    qsizetype correctedStart = 0;
    qsizetype correctedEnd = 0;
};

bool sameCharacters(const Characters &a, qsizetype aFrom, qsizetype aTo, const Characters &b, qsizetype bFrom,
                    qsizetype bTo) {
    // The lengths are compared first, so std::equal cannot read beyond the stretch of B.
    return aTo - aFrom == bTo - bFrom && std::equal(a.ids.begin() + aFrom, a.ids.begin() + aTo, b.ids.begin() + bFrom);
}

// Joins edits that lie close together in one word, so that a word with several changes does not
// fall into tiny corrections. Edits must arrive in text order, since each is compared only with
// the last one kept.
std::vector<RawEdit> coalesced(const std::vector<RawEdit> &edits, const QString &originalText, const Characters &original,
                               const Characters &corrected) {
    std::vector<RawEdit> merged;
    for (const RawEdit &edit : edits) {
        if (!merged.empty()) {
            RawEdit &previous = merged.back();
            // One or two unchanged characters between two edits are bridged, three are not. The
            // joined edit then covers them on both sides, which is why they must be the same in
            // both texts.
            const qsizetype gap = edit.originalStart - previous.originalEnd;
            bool joins = gap < 3
                && sameCharacters(original, previous.originalEnd, edit.originalStart, corrected, previous.correctedEnd,
                                  edit.correctedStart);
            for (qsizetype i = previous.originalEnd; joins && i < edit.originalStart; ++i) {
                const qsizetype from = original.offsets[std::size_t(i)];
                // White space in the gap keeps the edits apart, so changes in neighbouring words
                // stay separate corrections.
                joins = !textchars::isWhiteSpace(QStringView(originalText).mid(from, original.offsets[std::size_t(i + 1)] - from));
            }
            if (joins) {
                previous.originalEnd = edit.originalEnd;
                previous.correctedEnd = edit.correctedEnd;
                continue;
            }
        }
        merged.push_back(edit);
    }
    return merged;
}

// Each character is composed, so that a plain == treats canonically equivalent spellings as equal.
QList<QString> characterList(const QString &text) {
    QList<QString> list;
    GraphemeClusters clusters(text);
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype next = std::max(clusters.following(at), at + 1);
        list.append(text.mid(at, next - at).normalized(QString::NormalizationForm_C));
        at = next;
    }
    return list;
}

// Levenshtein distance over characters, in a band of `limit` around the diagonal; any distance
// beyond `limit` is reported as limit + 1 without finishing the table.
qsizetype editDistance(const QList<QString> &a, const QList<QString> &b, qsizetype limit) {
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // The distance is never smaller than the difference in length, so the table is not needed
    // here.
    if (std::abs(n - m) > limit) {
        return limit + 1;
    }
    const qsizetype beyond = limit + 1;
    std::vector<qsizetype> previous(std::size_t(m + 1));
    std::vector<qsizetype> current(std::size_t(m + 1));
    for (qsizetype j = 0; j <= m; ++j) {
        previous[std::size_t(j)] = j;
    }
    for (qsizetype i = 1; i <= n; ++i) {
        // A cell further than `limit` from the diagonal needs more than `limit` insertions or
        // removals, so it cannot belong to an accepted result.
        const qsizetype lo = std::max<qsizetype>(1, i - limit);
        const qsizetype hi = std::min(m, i + limit);
        // Cells outside the band must read as too far; values left over from an earlier row would
        // look like cheap paths.
        std::fill(current.begin(), current.end(), beyond);
        current[0] = i;
        qsizetype rowMinimum = lo > 1 ? beyond : i;
        for (qsizetype j = lo; j <= hi; ++j) {
            const qsizetype substitution = previous[std::size_t(j - 1)] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            const qsizetype value = std::min({substitution, previous[std::size_t(j)] + 1, current[std::size_t(j - 1)] + 1});
            current[std::size_t(j)] = std::min(value, beyond);
            rowMinimum = std::min(rowMinimum, current[std::size_t(j)]);
        }
        // The smallest value of a row never falls in later rows, so the limit cannot be met any
        // more.
        if (rowMinimum > limit) {
            return beyond;
        }
        std::swap(previous, current);
    }
    // The swap at the end of each round leaves the finished row in `previous`.
    return std::min(previous[std::size_t(m)], beyond);
}

bool isLikelySpellingChange(const QString &original, const QString &replacement) {
    const QList<QString> a = characterList(textchars::lowercased(original));
    const QList<QString> b = characterList(textchars::lowercased(replacement));
    const auto letters = [](const QList<QString> &characters) {
        return std::all_of(characters.cbegin(), characters.cend(), [](const QString &c) { return textchars::isLetter(c); });
    };
    // An empty list passes this test. Removing "a" is then within the threshold of 1 and counts as
    // spelling, while removing "ab" has a distance of 2 and does not.
    if (!letters(a) || !letters(b)) {
        return false;
    }
    if (a.size() == b.size()) {
        std::vector<qsizetype> differing;
        // Stops at the third difference, as two swapped letters differ in exactly two places.
        for (qsizetype i = 0; i < a.size() && differing.size() <= 2; ++i) {
            if (a.at(i) != b.at(i)) {
                differing.push_back(i);
            }
        }
        // "kto" to "kot" differs at 1 and 2 with the letters crossed. The distance below would be
        // 2 against a threshold of 3 / 3 = 1, so without this case it would not count as spelling.
        if (differing.size() == 2 && a.at(differing[0]) == b.at(differing[1]) && a.at(differing[1]) == b.at(differing[0])) {
            return true;
        }
    }
    const qsizetype longer = std::max(a.size(), b.size());
    // One change is allowed up to 5 characters and two from 6 on. Without the minimum, words of
    // one or two letters would get a threshold of 0.
    const qsizetype threshold = longer < 3 ? 1 : longer / 3;
    return editDistance(a, b, threshold) <= threshold;
}

// The order decides: the first test drops spaces along with punctuation, so "na prawdę" to
// "naprawdę" is punctuation and never reaches the white-space test.
CorrectionCategory category(const QString &original, const QString &replacement) {
    if (textEquals(textchars::alphanumericScalars(original), textchars::alphanumericScalars(replacement))) {
        return CorrectionCategory::punctuation;
    }
    const auto hasWhiteSpace = [](const QString &text) {
        GraphemeClusters clusters(text);
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype next = std::max(clusters.following(at), at + 1);
            if (textchars::isWhiteSpace(QStringView(text).mid(at, next - at))) {
                return true;
            }
            at = next;
        }
        return false;
    };
    if (hasWhiteSpace(original) || hasWhiteSpace(replacement)) {
        return CorrectionCategory::grammar;
    }
    return isLikelySpellingChange(original, replacement) ? CorrectionCategory::spelling : CorrectionCategory::grammar;
}

// Position is not part of the hash and case is folded, so the same change gets the same id
// wherever it occurs. Changing the layout of the hashed text would change every id.
QString ruleID(CorrectionCategory category, const QString &original, const QString &replacement) {
    const QString hashed = QString(rawValue(category)) + QLatin1Char(':') + textchars::lowercased(original)
        + QLatin1Char(':') + textchars::lowercased(replacement);
    return QStringLiteral("PL_AI_DIFF_") + sha256(hashed).left(16).toUpper();
}

} // namespace

QList<Correction> TextCorrectionDiffer::corrections(const QString &original, const QString &corrected,
                                                    qint64 segmentBaseUTF16Offset) {
    return corrections(original, corrected, segmentBaseUTF16Offset, searchStepBudget);
}

QList<Correction> TextCorrectionDiffer::corrections(const QString &original, const QString &corrected,
                                                    qint64 segmentBaseUTF16Offset, std::int64_t stepBudget) {
    // A correction must have a stretch of the original to stand on, so an empty original gives
    // none.
    if (original.isEmpty() || textEquals(original, corrected)) {
        return {};
    }
    Interner interner;
    const Characters a = split(original, interner);
    const Characters b = split(corrected, interner);
    const qsizetype na = a.count();
    const qsizetype nb = b.count();

    EditScript script(a.ids, b.ids, stepBudget);
    script.run();

    std::vector<RawEdit> raw;
    std::optional<RawEdit> open;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < na || j < nb) {
        const bool removed = i < na && script.removed[std::size_t(i)];
        const bool inserted = j < nb && script.inserted[std::size_t(j)];
        // An equal, unmarked pair closes the open edit just before it. For "kot" and "kat" the
        // edit opens at 1 and closes at 2 on both sides.
        if (i < na && j < nb && !removed && !inserted && a.ids[std::size_t(i)] == b.ids[std::size_t(j)]) {
            if (open) {
                open->originalEnd = i;
                open->correctedEnd = j;
                raw.push_back(*open);
                open.reset();
            }
            ++i;
            ++j;
            continue;
        }
        // Only the start is known here; the ends are filled in when the walk reaches the next
        // unchanged pair or the end of the texts.
        if (!open) {
            open = RawEdit{i, i, j, j};
        }
        if (i == na) {
            ++j;
        } else if (j == nb) {
            ++i;
        } else if (removed && inserted) {
            ++i;
            ++j;
        } else if (removed) {
            ++i;
        } else if (inserted) {
            ++j;
        } else {
            // Neither side is marked yet the pair did not count as equal; moving both on keeps the
            // loop from standing still.
            ++i;
            ++j;
        }
    }
    // A change that reaches the end of the texts meets no unchanged pair, so it is closed here.
    if (open) {
        open->originalEnd = na;
        open->correctedEnd = nb;
        raw.push_back(*open);
    }

    std::vector<RawEdit> edits = coalesced(raw, original, a, b);

    for (RawEdit &edit : edits) {
        if (edit.originalStart != edit.originalEnd) {
            continue;
        }
        // An insertion has no width in the original, so it takes in the unchanged character after
        // it: "kt" to "kot" becomes "t" to "ot". At the end of the text the one before is used,
        // and "ko" to "kot" becomes "o" to "ot".
        if (edit.originalStart < na && edit.correctedEnd < nb) {
            edit.originalEnd = edit.originalStart + 1;
            edit.correctedEnd += 1;
        } else if (edit.originalStart > 0 && edit.correctedStart > 0) {
            edit.originalStart -= 1;
            edit.correctedStart -= 1;
        }
    }
    // Insertions on both sides of one character are both widened onto it; two corrections over
    // one range cannot be applied together, so the later joins the earlier.
    std::vector<RawEdit> separate;
    for (const RawEdit &edit : edits) {
        // Turning "a " into "a- -" inserts on both sides of the space. The first insertion widens
        // forward onto it and the second, at the end, backward, so they join as " " to "- -".
        if (!separate.empty() && edit.originalStart < separate.back().originalEnd) {
            RawEdit &previous = separate.back();
            previous.originalStart = std::min(previous.originalStart, edit.originalStart);
            previous.correctedStart = std::min(previous.correctedStart, edit.correctedStart);
            previous.originalEnd = std::max(previous.originalEnd, edit.originalEnd);
            previous.correctedEnd = std::max(previous.correctedEnd, edit.correctedEnd);
            continue;
        }
        separate.push_back(edit);
    }

    const QString explanation = QCoreApplication::translate("DazEvizaCore", "Apply the AI correction.");
    QList<Correction> result;
    for (const RawEdit &edit : separate) {
        const qsizetype from = a.offsets[std::size_t(edit.originalStart)];
        const qsizetype to = a.offsets[std::size_t(edit.originalEnd)];
        const qsizetype correctedFrom = b.offsets[std::size_t(edit.correctedStart)];
        const QString originalStretch = original.mid(from, to - from);
        const QString correctedStretch = corrected.mid(correctedFrom, b.offsets[std::size_t(edit.correctedEnd)] - correctedFrom);
        // The replacement may be empty, which is a removal; the original stretch may not, and a
        // stretch that reads the same is no correction.
        if (originalStretch.isEmpty() || textEquals(originalStretch, correctedStretch)) {
            continue;
        }
        Correction correction;
        // The boundaries count from the start of `original`, so the base moves them into the whole
        // text: a start of 4 with a base of 100 gives 104.
        correction.rangeUTF16 = {from + segmentBaseUTF16Offset, to - from};
        correction.original = originalStretch;
        correction.replacement = correctedStretch;
        // Set before the title and the rule id, which are both derived from it.
        correction.category = category(originalStretch, correctedStretch);
        correction.severity = CorrectionSeverity::high;
        correction.title = title(correction.category);
        correction.explanation = explanation;
        correction.confidence = 1.0;
        correction.ruleID = ruleID(correction.category, originalStretch, correctedStretch);
        correction.source = CorrectionSource::ai;
        // Comes last because the id is made from the range, which must be final by then.
        result.append(identifiedByRange(correction));
    }
    return result;
}

} // namespace dz
