#include "DazEvizaCore/Analysis/TextEdit.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"

#include <algorithm>

namespace dz {

namespace {

// Whether `at` lies between two characters, answered without a break iterator where that is
// certain: at either end of the text, and between two ASCII units other than "\r" "\n", which
// no grapheme rule joins. Elsewhere (false) the iterator decides.
bool isPlainBoundary(const QChar *units, qsizetype length, qsizetype at) {
    if (at <= 0 || at >= length)
        return true;
    const char16_t before = units[at - 1].unicode();
    const char16_t after = units[at].unicode();
    return before < 0x80 && after < 0x80 && !(before == u'\r' && after == u'\n');
}

} // namespace

TextEdit TextEditDescriptor::between(const QString &oldText, const QString &newText) {
    const qsizetype oldLength = oldText.size();
    const qsizetype newLength = newText.size();
    const QChar *oldUnits = oldText.constData();
    const QChar *newUnits = newText.constData();

    qsizetype p = 0;
    const qsizetype shorter = std::min(oldLength, newLength);
    while (p < shorter && oldUnits[p] == newUnits[p]) {
        ++p;
    }

    // The iterators are only needed at the two ends; most keystrokes never reach them.
    std::optional<GraphemeClusters> oldClusters;
    std::optional<GraphemeClusters> newClusters;
    const auto clusters = [&] {
        if (!oldClusters) {
            oldClusters.emplace(oldText);
            newClusters.emplace(newText);
        }
    };

    while (p > 0) {
        if (isPlainBoundary(oldUnits, oldLength, p) && isPlainBoundary(newUnits, newLength, p)) {
            break;
        }
        clusters();
        const UTF16Range a = oldClusters->clusterAt(p - 1);
        const UTF16Range b = newClusters->clusterAt(p - 1);
        if (p >= a.end() && p >= b.end()) {
            break;
        }
        p = std::min(a.location, b.location);
    }

    qsizetype s = 0;
    while (s < oldLength - p && s < newLength - p
           && oldUnits[oldLength - s - 1] == newUnits[newLength - s - 1]) {
        ++s;
    }
    while (s > 0) {
        if (isPlainBoundary(oldUnits, oldLength, oldLength - s) && isPlainBoundary(newUnits, newLength, newLength - s)) {
            break;
        }
        clusters();
        const UTF16Range c = oldClusters->clusterAt(oldLength - s);
        const UTF16Range d = newClusters->clusterAt(newLength - s);
        if (c.location == oldLength - s && d.location == newLength - s) {
            break;
        }
        s = std::min(oldLength - c.end(), newLength - d.end());
    }
    s = std::max<qsizetype>(s, 0);

    TextEdit edit;
    edit.oldRangeUTF16 = {p, oldLength - p - s};
    edit.newRangeUTF16 = {p, newLength - p - s};
    edit.removedText = oldText.mid(p, oldLength - p - s);
    edit.insertedText = newText.mid(p, newLength - p - s);
    return edit;
}

} // namespace dz
