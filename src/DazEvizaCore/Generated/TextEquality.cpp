#include "DazEvizaCore/Generated/TextEquality.h"

#include <QHashFunctions>

namespace dz {

namespace {

// Below U+0300 nothing decomposes and nothing combines with what precedes it, so such a text
// is its own NFC form and needs no normalisation (the common case: plain Latin text).
bool isTriviallyComposed(const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x0300) {
            return false;
        }
    }
    return true;
}

} // namespace

bool textEquals(const QString &a, const QString &b) {
    if (a == b) {
        return true;
    }
    if (isTriviallyComposed(a) && isTriviallyComposed(b)) {
        return false;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

size_t textHash(const QString &text, size_t seed) noexcept {
    if (isTriviallyComposed(text)) {
        return qHash(text, seed);
    }
    return qHash(text.normalized(QString::NormalizationForm_C), seed);
}

} // namespace dz
