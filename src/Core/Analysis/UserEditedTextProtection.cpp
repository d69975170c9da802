/*
 * Follows each applied fix through later texts of its field, to tell whether a new correction
 * would touch something the user has since reworked. recordAppliedEdit first lets observe account
 * for the user's changes up to `before`, then moves the known stretches and adds new ones. Both
 * methods go through update, which reduces the difference between stored and new text to one edit
 * and shifts, widens or marks the stretches in m_entries. Ranges mean something only against the
 * text stored beside them, so the two change together. permits and hasProtectedEdits just read the
 * marks.
 */
#include "Core/Analysis/UserEditedTextProtection.h"

#include "DazEvizaCore/Analysis/TextCharacters.h"
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "DazEvizaCore/Analysis/TextEdit.h"

#include <algorithm>

namespace dz {

namespace {

bool beginsWithLetterOrNumber(const QString &text) {
    return textchars::isLetterOrNumber(text);
}

bool containsLetterOrNumber(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (textchars::isLetterOrNumber(QStringView(text).mid(i))) {
            return true;
        }
    }
    return false;
}

// Half-open ranges: {0,3} and {3,2} only touch and do not intersect, and an empty range intersects
// nothing. Callers therefore treat insertions and empty stretches separately.
bool intersects(UTF16Range a, UTF16Range b) { return std::max(a.location, b.location) < std::min(a.end(), b.end()); }

// Whether applying `changes` (in text order) to `before` gives `after` unit for unit.
bool appliesExactly(const QString &before, const QList<Correction> &changes, const QString &after) {
    QString text = before;
    // Last change first, so a change of length never moves the ranges still to be applied.
    for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
        auto next = replacingUTF16(text, {change->rangeUTF16.location, change->rangeUTF16.length}, change->replacement);
        if (!next) {
            return false;
        }
        text = std::move(*next);
    }
    return isUTF16Equal(QStringView(text), QStringView(after));
}

} // namespace

std::optional<std::size_t> UserEditedTextProtection::indexOf(const FieldHandle &field) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].field.matches(field)) {
            return i;
        }
    }
    return std::nullopt;
}

void UserEditedTextProtection::recordAppliedEdit(const FieldHandle &field, const QString &before, const QString &after) {
    if (isUTF16Equal(QStringView(before), QStringView(after))) {
        return;
    }
    // What the user changed since the last look counts first.
    observe(field, before);
    QList<Correction> changes = TextCorrectionDiffer::corrections(before, after, 0);
    // The differ compares characters by canonical equivalence, so its changes can miss units
    // that differ in form alone (a field in decomposed form, a fix in composed form). The
    // stretches are placed in `after` by the changes, so then the one exact edit between the
    // two texts stands in for them.
    if (!changes.isEmpty() && !appliesExactly(before, changes, after)) {
        const TextEdit edit = TextEditDescriptor::between(before, after);
        Correction whole;
        whole.rangeUTF16 = {edit.oldRangeUTF16.location, edit.oldRangeUTF16.length};
        whole.original = edit.removedText;
        whole.replacement = edit.insertedText;
        changes = {whole};
    }

    std::size_t index = 0;
    // Looked up only now because observe drops the entry when `before` is blank.
    if (const auto found = indexOf(field)) {
        index = *found;
        // One update per change keeps the untouched words between two changes out of the
        // difference; a single comparison of the whole texts would span them and widen stretches
        // lying there. Going backwards keeps the remaining ranges valid in the entry's text.
        for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
            const auto next = replacingUTF16(m_entries[index].text,
                                             {change->rangeUTF16.location, change->rangeUTF16.length},
                                             change->replacement);
            if (next) {
                update(index, *next, false);
            }
        }
        // What the changes left apart (form alone) is the system's too: the entry holds the
        // field's text, so the next poll sees only what the user did.
        update(index, after, false);
    } else {
        if (m_entries.size() >= maximumEntryCount) {
            m_entries.erase(m_entries.begin());
        }
        m_entries.push_back(Entry{field, after, {}});
        index = m_entries.size() - 1;
    }

    Entry &entry = m_entries[index];
    std::int64_t shift = 0;
    for (const Correction &change : changes) {
        const TextEdit sub = TextEditDescriptor::between(change.original, change.replacement);
        // Change ranges count in `before`, while stretches live in `after`: shift carries the
        // length differences of the changes already passed. After a fix that adds one unit, a
        // change at 20 is found at 21.
        const UTF16Range changed{change.rangeUTF16.location + shift + sub.newRangeUTF16.location, sub.newRangeUTF16.length};
        // Removing letters can leave an empty range at a word's edge, as when "cats" becomes
        // "cat": {3,0} then takes the word {0,3}. Removed punctuation leaves just the empty spot.
        const UTF16Range stretch = wordRange(changed, after, containsLetterOrNumber(sub.removedText));
        shift += change.replacement.size() - change.original.size();
        // An equal stretch stays as it is, including its user-edited mark.
        const bool known = std::any_of(entry.edits.cbegin(), entry.edits.cend(),
                                       [&](const TrackedEdit &edit) { return edit.range == stretch; });
        if (!known) {
            entry.edits.push_back(TrackedEdit{stretch, false});
        }
    }
}

void UserEditedTextProtection::observe(const FieldHandle &field, const QString &text) {
    const auto index = indexOf(field);
    if (!index) {
        return;
    }
    if (text.trimmed().isEmpty()) {
        m_entries.erase(m_entries.begin() + qsizetype(*index));
        return;
    }
    update(*index, text, true);
}

void UserEditedTextProtection::update(std::size_t index, const QString &text, bool userEdit) {
    Entry &entry = m_entries[index];
    if (isUTF16Equal(QStringView(entry.text), QStringView(text))) {
        return;
    }
    const TextEdit change = TextEditDescriptor::between(entry.text, text);
    const std::int64_t h = change.oldRangeUTF16.location;
    const std::int64_t oldLength = change.oldRangeUTF16.length;
    const std::int64_t newLength = change.newRangeUTF16.length;
    const std::int64_t delta = newLength - oldLength;
    const UTF16Range changedOld{h, oldLength};
    const bool insertion = oldLength == 0;
    const bool typesOn = beginsWithLetterOrNumber(change.insertedText);

    for (TrackedEdit &edit : entry.edits) {
        const std::int64_t d = edit.range.location;
        const std::int64_t e = edit.range.end();
        // An overlap counts, and so does an insertion strictly inside. Text typed at the end
        // counts only when it begins with a letter or number: with {4,3}, an "s" at 7 continues
        // the word, a space does not. The last case is an empty stretch swallowed by a removal
        // around it.
        const bool affected = intersects(edit.range, changedOld) || (insertion && d < h && h < e)
            || (insertion && h == e && d < h && typesOn) || (d == e && h < d && d < h + oldLength);
        if (affected) {
            const std::int64_t start = std::min(d, h);
            // The later of both ends is kept, since an edit may run past the stretch. With {4,5}
            // and the four units at 7 replaced by one, delta is -3: max(8, 6) gives {4,4}.
            const std::int64_t end = std::max(h + newLength, e + delta);
            UTF16Range moved{start, std::max<std::int64_t>(0, end - start)};
            if (userEdit) {
                moved = wordRange(moved, text, false);
                edit.userEdited = true;
            }
            edit.range = moved;
        } else if (insertion && d == h && d == e) {
            // Letters typed at an empty stretch give it a range to follow, without marking it
            // user-edited; any other insertion leaves it in front of the new text.
            if (userEdit && typesOn) {
                edit.range = wordRange({h, newLength}, text, false);
            }
        } else if (d >= h + oldLength) {
            edit.range.location = d + delta;
        }
    }
    entry.text = text;
}

UTF16Range UserEditedTextProtection::wordRange(UTF16Range around, const QString &text, bool includesWordBoundary) {
    std::int64_t start = around.location;
    std::int64_t end = around.end();
    const bool empty = around.length == 0;
    textchars::forEachWord(text, around, [&](UTF16Range word) {
        // An empty range intersects no word, so it needs its own tests: strictly inside a word, or
        // at either edge when boundaries are included.
        const bool takes = intersects(word, around) || (empty && word.location < around.location && around.location < word.end())
            || (includesWordBoundary && empty && word.location <= around.location && around.location <= word.end());
        if (takes) {
            start = std::min(start, word.location);
            end = std::max(end, word.end());
        }
    });
    return {start, end - start};
}

bool UserEditedTextProtection::permits(UTF16Range range, const FieldHandle &field) const {
    const auto index = indexOf(field);
    if (!index) {
        return true;
    }
    for (const TrackedEdit &edit : m_entries[*index].edits) {
        if (!edit.userEdited) {
            continue;
        }
        const UTF16Range t = edit.range;
        // An insertion at either end of a user-edited stretch is refused too, while a replacement
        // may touch its edge.
        if (range.length == 0) {
            if (t.location <= range.location && range.location <= t.end()) {
                return false;
            }
        } else if (t.length > 0) {
            if (intersects(t, range)) {
                return false;
            }
        } else if (range.location <= t.location && t.location < range.end()) {
            // An empty stretch at 5 blocks the range {5,2} but not {3,2}, which ends there.
            return false;
        }
    }
    return true;
}

bool UserEditedTextProtection::hasProtectedEdits(const FieldHandle &field) const {
    const auto index = indexOf(field);
    return index && std::any_of(m_entries[*index].edits.cbegin(), m_entries[*index].edits.cend(),
                                [](const TrackedEdit &edit) { return edit.userEdited; });
}

std::optional<UserEditedTextProtection::Tracked> UserEditedTextProtection::tracked(const FieldHandle &field) const {
    const auto index = indexOf(field);
    if (!index) {
        return std::nullopt;
    }
    return Tracked{m_entries[*index].text, m_entries[*index].edits};
}

} // namespace dz
