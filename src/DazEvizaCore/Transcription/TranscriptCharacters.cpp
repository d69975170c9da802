#include "DazEvizaCore/Transcription/TranscriptCharacters.h"

#include "DazEvizaCore/Analysis/TextCharacters.h"
#include "DazEvizaCore/Text/ICUText.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace dz::transcript {

namespace {

// The scalar that starts at `index` (a lone surrogate is itself).
char32_t scalarAt(QStringView text, qsizetype index, qsizetype *length = nullptr) {
    const QChar unit = text.at(index);
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        if (length) {
            *length = 2;
        }
        return QChar::surrogateToUcs4(unit, text.at(index + 1));
    }
    if (length) {
        *length = 1;
    }
    return unit.unicode();
}

// The scalar that ends at `end`.
char32_t scalarBefore(QStringView text, qsizetype end) {
    const QChar unit = text.at(end - 1);
    if (unit.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate()) {
        return QChar::surrogateToUcs4(text.at(end - 2), unit);
    }
    return unit.unicode();
}

template <typename Test>
bool everyScalar(QStringView character, Test test) {
    for (qsizetype i = 0; i < character.size();) {
        qsizetype length = 1;
        if (!test(scalarAt(character, i, &length))) {
            return false;
        }
        i += length;
    }
    return !character.isEmpty();
}

// Removes whole characters made only of scalars that pass `test` from both ends. A character
// can only be removed when its first (or last) scalar passes, so the clusters are walked only
// where that is so.
template <typename Test>
QStringView trimmedView(QStringView text, Test test) {
    if (text.isEmpty()) {
        return text;
    }
    const bool atStart = test(scalarAt(text, 0));
    const bool atEnd = test(scalarBefore(text, text.size()));
    if (!atStart && !atEnd) {
        return text;
    }
    GraphemeClusters clusters(text);
    qsizetype start = 0;
    if (atStart) {
        while (start < text.size()) {
            const qsizetype next = clusters.following(start);
            if (!everyScalar(text.mid(start, next - start), test)) {
                break;
            }
            start = next;
        }
    }
    qsizetype end = text.size();
    if (atEnd) {
        while (end > start) {
            const qsizetype previous = std::max(start, clusters.preceding(end));
            if (!everyScalar(text.mid(previous, end - previous), test)) {
                break;
            }
            end = previous;
        }
    }
    return text.mid(start, end - start);
}

} // namespace

bool isTrimmedScalar(char32_t scalar) {
    if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) {
        return true;
    }
    return scalar <= 0x10FFFF && (U_GET_GC_MASK(UChar32(scalar)) & U_GC_Z_MASK) != 0;
}

bool isSpaceOrTab(char32_t scalar) {
    return scalar == 0x09 || (scalar <= 0x10FFFF && u_charType(UChar32(scalar)) == U_SPACE_SEPARATOR);
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

namespace {

// Below U+0300 there are no combining marks, joiners, prepended signs or jamo: two such units
// are two characters, except a "\r\n" pair. The common case (Latin text) needs no iterator.
constexpr char16_t firstJoiningUnit = 0x0300;

bool splitsPlainly(QChar before, QChar after) {
    return before.unicode() < firstJoiningUnit && after.unicode() < firstJoiningUnit &&
           !(before == u'\r' && after == u'\n');
}

} // namespace

QStringView firstCharacter(QStringView text) {
    if (text.isEmpty()) {
        return text;
    }
    if (text.size() == 1 ? text.front().unicode() < firstJoiningUnit : splitsPlainly(text.at(0), text.at(1))) {
        return text.first(1);
    }
    GraphemeClusters clusters(text);
    return text.first(clusters.following(0));
}

QStringView lastCharacter(QStringView text) { return characterBefore(text, text.size()); }

QStringView characterBefore(QStringView text, qsizetype end) {
    if (end <= 0) {
        return {};
    }
    // A plain unit after a plain unit, with nothing joining it from behind.
    if (end == 1 ? text.front().unicode() < firstJoiningUnit
                 : splitsPlainly(text.at(end - 2), text.at(end - 1)) &&
                       (end == text.size() || text.at(end).unicode() < firstJoiningUnit)) {
        return text.mid(end - 1, 1);
    }
    GraphemeClusters clusters(text);
    const qsizetype start = clusters.preceding(end);
    return text.mid(start, end - start);
}

bool isLetter(QStringView character) { return textchars::isLetter(character); }

bool isNumber(QStringView character) {
    return !character.isEmpty() && (U_GET_GC_MASK(UChar32(textchars::firstScalar(character))) & U_GC_N_MASK) != 0;
}

bool isLowercase(QStringView character) {
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(textchars::firstScalar(character)), UCHAR_LOWERCASE);
}

bool isWhiteSpace(QStringView character) { return textchars::isWhiteSpace(character); }

QString trimmed(QStringView text) { return trimmedView(text, isTrimmedScalar).toString(); }

QString trimmedOfSpacesAndTabs(QStringView text) { return trimmedView(text, isSpaceOrTab).toString(); }

bool isBlank(QStringView text) { return trimmedView(text, isTrimmedScalar).isEmpty(); }

QString nfc(const QString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString source = icuAlias(text);
    // Qt's own normalisation shifts the rest of the text at every composition: quadratic on a
    // long text full of combining marks, which a gateway may send.
    if (U_FAILURE(status) || !normalizer || source.isBogus()) {
        return text.normalized(QString::NormalizationForm_C);
    }
    const qsizetype prefix = qsizetype(normalizer->spanQuickCheckYes(source, status));
    if (U_SUCCESS(status) && prefix == text.size()) {
        return text;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) {
        return text.normalized(QString::NormalizationForm_C);
    }
    return fromICU(normalized);
}

bool equals(const QString &a, const QString &b) { return a == b || nfc(a) == nfc(b); }

} // namespace dz::transcript
