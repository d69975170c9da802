/*
 * Chooses the part of a text that becomes a TextSegment, with its offset and the text around it.
 * TextSegmenter::segment first asks EditedParagraphs::range for the paragraphs that differ from
 * the checked text; if that gives nothing, or more than the maximum, a long text gets a window
 * around the caret and a shorter one is taken whole. Window and contexts are cut through
 * scalarSafeRange, and the window is then trimmed by sentenceAligned, which uses one break
 * iterator per thread. Positions are UTF-16 offsets into the full text, except inside
 * sentenceAligned, where the iterator counts from the window's start.
 */
#include "DazEvizaCore/Text/TextSegmenter.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"

#include <QScopeGuard>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace dz {

namespace {

// The contexts of an edited-paragraph segment are the request's fixed context sizes, whatever
// the segmenter's own context setting; a window's context after never exceeds the same size.
constexpr qsizetype editedContextBeforeUTF16 = CorrectionRequestLimits::contextBeforeUTF16;
constexpr qsizetype editedContextAfterUTF16 = CorrectionRequestLimits::contextAfterUTF16;
constexpr qsizetype windowContextAfterUTF16 = CorrectionRequestLimits::contextAfterUTF16;

// Narrower than isNewline: VT, FF, NEL and LS do not split paragraphs, though
// EditedParagraphs::range strips them from the end of its result.
bool isParagraphSeparator(char16_t unit) {
    return unit == u'\n' || unit == u'\r' || unit == 0x2029;
}

// The newline set of the original platform: LF, VT, FF, CR, NEL, LS and PS.
bool isNewline(char16_t unit) {
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The range widened to whole paragraphs, each with its terminator (CR, LF, CRLF or PS).
UTF16Range paragraphRange(const QString &text, UTF16Range range) {
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    qsizetype start = range.location;
    // A start between CR and LF belongs to the paragraph that CRLF ends.
    if (start > 0 && start < n && units[start] == u'\n' && units[start - 1] == u'\r') {
        --start;
    }
    while (start > 0 && !isParagraphSeparator(units[start - 1])) {
        --start;
    }
    // The search starts on the range's last unit, not after it, so a range that already ends with
    // a terminator does not pull in the next paragraph: in "ab\ncd", {0, 3} stays {0, 3}.
    qsizetype end = range.location + (range.length > 0 ? range.length - 1 : 0);
    while (end < n && !isParagraphSeparator(units[end])) {
        ++end;
    }
    if (end < n) {
        end += (units[end] == u'\r' && end + 1 < n && units[end + 1] == u'\n') ? 2 : 1;
    }
    return {start, end - start};
}

// Empty text counts as blank too, since all_of is true for no units.
bool isBlank(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Keeps a range from starting or ending between the two halves of a surrogate pair. Longer
// composed sequences may still be cut; the sentence alignment that follows usually moves
// the ends away from them.
UTF16Range scalarSafeRange(const QString &text, UTF16Range proposed) {
    const qsizetype n = text.size();
    qsizetype start = proposed.location;
    // Both ends move inwards, so the result never outgrows the proposed length. A range holding
    // only the low half of a pair becomes empty.
    if (start >= 0 && start < n && isLowSurrogate(text.at(start).unicode())) {
        ++start;
    }
    qsizetype end = proposed.location + proposed.length;
    if (end >= 0 && end < n && end > start && isLowSurrogate(text.at(end).unicode())) {
        --end;
    }
    return {start, std::max<qsizetype>(0, end - start)};
}

icu::BreakIterator *sentenceIterator() {
    // Creating an iterator loads rules; one per thread keeps that off the keystroke path.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
        // A failed creation leaves a null pointer for the rest of the thread's life;
        // sentenceAligned then returns its ranges untrimmed.
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    return iterator.get();
}

// Trims a window to whole sentences: a sentence cut by the window's start or end is dropped
// unless the window starts at the text's start or reaches its end.
UTF16Range sentenceAligned(const QString &text, UTF16Range range) {
    icu::BreakIterator *iterator = sentenceIterator();
    if (iterator == nullptr || range.length <= 0) {
        return range;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText *window = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()) + range.location,
                                     range.length, &status);
    if (U_FAILURE(status)) {
        return range;
    }
    // The iterator still has the previous call's text and position, so the new text must be set
    // before any boundary is asked for.
    iterator->setText(window, status);
    UText *const owned = window;
    auto close = qScopeGuard([owned] { utext_close(owned); });
    if (U_FAILURE(status)) {
        return range;
    }

    qsizetype newStart = 0;
    // The first sentence is dropped even if the window happens to begin exactly on its start, as
    // the window alone cannot tell. With boundaries 0, 10, 25 and 40 and text on both sides,
    // newStart is 10 and newEnd 25.
    if (range.location != 0) {
        iterator->first();
        const int32_t secondStart = iterator->next();
        const int32_t secondEnd = secondStart == icu::BreakIterator::DONE ? icu::BreakIterator::DONE
                                                                          : iterator->next();
        // A window with a single sentence has no second one to start from, so it is kept as it is.
        if (secondEnd == icu::BreakIterator::DONE) {
            return range;
        }
        newStart = secondStart;
    }
    qsizetype newEnd = range.length;
    if (range.location + range.length != text.size()) {
        iterator->last();
        const int32_t lastStart = iterator->previous();
        if (lastStart == icu::BreakIterator::DONE || lastStart <= 0) {
            return range;
        }
        newEnd = lastStart;
    }
    // Two sentences cut at both ends leave nothing between them (newStart equals newEnd); the
    // untrimmed window is better than an empty one.
    if (newStart >= newEnd) {
        return range;
    }
    return {range.location + newStart, newEnd - newStart};
}

QString textIn(const QString &text, UTF16Range range) { return text.mid(range.location, range.length); }

} // namespace

std::optional<UTF16Range> EditedParagraphs::range(const QString &text, const QString &since, qsizetype caret) {
    const qsizetype n = text.size();
    const qsizetype m = since.size();
    const qsizetype shorter = std::min(n, m);
    const QChar *a = text.constData();
    const QChar *b = since.constData();
    qsizetype prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix, or repeated characters would be counted twice:
    // from "aa" to "aaa" the prefix is 2, the suffix 0 and the change {2, 1}.
    while (suffix < shorter - prefix && a[n - 1 - suffix] == b[m - 1 - suffix]) {
        ++suffix;
    }

    UTF16Range changed;
    // With no difference, the caret's paragraph stands in for the edited one.
    if (prefix == n && prefix == m) {
        changed = {std::clamp<qsizetype>(caret, 0, n), 0};
    } else {
        // A pure deletion gives an empty range at the point of the cut, which paragraphRange still
        // widens to the paragraph around it.
        changed = {prefix, std::max<qsizetype>(0, n - suffix - prefix)};
    }
    UTF16Range paragraphs = paragraphRange(text, changed);
    while (paragraphs.length > 0) {
        const char16_t last = text.at(paragraphs.location + paragraphs.length - 1).unicode();
        if (QChar::isSurrogate(last) || !isNewline(last)) {
            break;
        }
        --paragraphs.length;
    }
    if (isBlank(QStringView(text).mid(paragraphs.location, paragraphs.length))) {
        return std::nullopt;
    }
    return paragraphs;
}

TextSegment TextSegmenter::segment(const QString &text, const UTF16Range &selection,
                                   const std::optional<QString> &checkedText) const {
    const qsizetype n = text.size();

    if (checkedText && n > editedParagraphsMinimumUTF16Length) {
        const std::optional<UTF16Range> edited = EditedParagraphs::range(text, *checkedText, selection.location);
        // Edited paragraphs that are blank or too long fall through to the window or the whole
        // text below.
        if (edited && edited->length <= maximumUTF16Length) {
            TextSegment result;
            result.text = textIn(text, *edited);
            result.baseOffset = edited->location;
            const qsizetype d = edited->location;
            if (d > 0) {
                const qsizetype from = std::max<qsizetype>(0, d - editedContextBeforeUTF16);
                result.contextBefore = textIn(text, scalarSafeRange(text, {from, std::min(d, editedContextBeforeUTF16)}));
            }
            const qsizetype e = edited->location + edited->length;
            if (e < n) {
                result.contextAfter = textIn(text, scalarSafeRange(text, {e, std::min(n - e, editedContextAfterUTF16)}));
            }
            return result;
        }
    }

    const qsizetype maximum = maximumUTF16Length;
    if (n > maximum) {
        const qsizetype caret = std::clamp<qsizetype>(selection.location, 0, n);
        // About two thirds of the window lie before the caret. With a maximum of 3000 and 10000
        // units, a caret at 5000 starts it at 3000; one at 9500 is held to 7000, so the window
        // stays full length, and one at 500 to 0.
        qsizetype start = caret - (2 * maximum) / 3;
        start = std::min(start, n - maximum);
        start = std::max<qsizetype>(start, 0);
        // Surrogate halves are trimmed first because sentenceAligned may hand its input back
        // unchanged.
        const UTF16Range window = sentenceAligned(text, scalarSafeRange(text, {start, maximum}));

        TextSegment result;
        result.text = textIn(text, window);
        result.baseOffset = window.location;
        const qsizetype context = contextUTF16Length;
        const qsizetype d = window.location;
        if (d > 0 && context > 0) {
            const qsizetype from = std::max<qsizetype>(0, d - context);
            result.contextBefore = textIn(text, scalarSafeRange(text, {from, std::min(d, context)}));
        }
        const qsizetype e = window.location + window.length;
        if (e < n && context > 0) {
            // Only the context after has this extra cap; the one before is bounded by
            // contextUTF16Length alone.
            const qsizetype length = std::min({context, n - e, windowContextAfterUTF16});
            result.contextAfter = textIn(text, scalarSafeRange(text, {e, length}));
        }
        return result;
    }

    return TextSegment{text, 0, {}, {}};
}

} // namespace dz
