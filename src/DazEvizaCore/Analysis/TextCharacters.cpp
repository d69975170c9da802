/*
 * Classification reads one scalar and asks ICU for its properties; the text functions walk or
 * convert whole strings. Word search clones a per-thread prototype iterator, attaches it to the
 * caller's text and steps over the boundaries near the range. ICU counts in 32 bits, so longer
 * texts are returned unchanged or not visited. A failure to set up ICU's word iterator ends the
 * program through qFatal.
 */
#include "DazEvizaCore/Analysis/TextCharacters.h"

#include <QtGlobal>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace dz::textchars {

namespace {

// One iterator per thread, created at first use and then only cloned. An iterator carries its text
// and position, so callers must clone it and not move the shared one.
const icu::BreakIterator &wordPrototype() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            qFatal("ICU word break iterator unavailable: %s", u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

} // namespace

// A pair such as D83D DE00 is joined to U+1F600; anything after the first scalar, such as a
// combining mark, is ignored.
char32_t firstScalar(QStringView character) {
    if (character.isEmpty()) {
        return 0;
    }
    if (character.size() > 1 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(character.at(0), character.at(1));
    }
    return character.front().unicode();
}

bool isWhiteSpace(QStringView character) {
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_WHITE_SPACE);
}

bool isLetter(QStringView character) {
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isLetterOrNumber(QStringView character) {
    if (character.isEmpty()) {
        return false;
    }
    const auto scalar = UChar32(firstScalar(character));
    // Alphabetic does not cover digits, so the number categories are added: "5" and "½" pass, "-"
    // does not.
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(scalar) & U_GC_N_MASK) != 0;
}

// Works scalar by scalar, not by character, so a combining mark survives by itself as category M:
// "can't" becomes "cant", and a decomposed "ó" keeps both its scalars.
QString alphanumericScalars(QStringView text) {
    QString kept;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        char32_t scalar = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            i += 2;
        } else {
            i += 1;
        }
        if ((U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            kept.append(text.mid(start, i - start));
        }
    }
    return kept;
}

QString lowercased(QStringView text) {
    if (text.size() > std::numeric_limits<std::int32_t>::max()) {
        return text.toString();
    }
    icu::UnicodeString unicode(reinterpret_cast<const UChar *>(text.utf16()), std::int32_t(text.size()));
    unicode.toLower(icu::Locale::getRoot());
    // The length is asked again after the mapping, because it can change: "İ" is one unit and
    // becomes two.
    return QString(reinterpret_cast<const QChar *>(unicode.getBuffer()), unicode.length());
}

void forEachWord(QStringView text, UTF16Range range, const std::function<void(UTF16Range)> &visit) {
    if (text.isEmpty() || text.size() > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    // Clamping `to` from `from` upward keeps the pair ordered even for a range beyond the text,
    // and both then fit the 32-bit casts below.
    const qsizetype from = std::clamp<qsizetype>(range.location, 0, text.size());
    const qsizetype to = std::clamp<qsizetype>(range.end(), from, text.size());
    UText ut = UTEXT_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the caller's buffer without copying it, so `text` must stay alive
    // through all the visits.
    utext_openUChars(&ut, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
    std::unique_ptr<icu::BreakIterator> iterator(wordPrototype().clone());
    if (!iterator) {
        qFatal("ICU word break iterator could not be cloned");
    }
    iterator->setText(&ut, status);
    if (U_FAILURE(status)) {
        qFatal("ICU could not attach a text: %s", u_errorName(status));
    }
    // Start at the boundary before the one at or before `from`: a word that ends exactly at
    // `from` is visited too.
    std::int32_t start = iterator->isBoundary(std::int32_t(from)) ? std::int32_t(from) : iterator->preceding(std::int32_t(from));
    // In "ab cd" with `from` 2, the start is 2 and the step back gives 0, so "ab" is visited
    // although it ends at 2.
    if (start != icu::BreakIterator::DONE && start > 0) {
        const std::int32_t before = iterator->preceding(start);
        start = before == icu::BreakIterator::DONE ? 0 : before;
    }
    if (start == icu::BreakIterator::DONE) {
        start = 0;
    }
    iterator->isBoundary(start); // positions the iterator at `start`
    std::int32_t current = start;
    // The comparison includes `to`, so a word starting exactly at the range's end is visited.
    while (current <= to) {
        const std::int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        // The rule status describes the segment that ends at `next`. UBRK_WORD_NONE marks spaces
        // and punctuation, and the test against `from` drops a word brought in only by the step
        // back.
        if (iterator->getRuleStatus() != UBRK_WORD_NONE && next >= from) {
            visit(UTF16Range{current, next - current});
        }
        current = next;
    }
    iterator.reset();
    utext_close(&ut);
}

} // namespace dz::textchars
