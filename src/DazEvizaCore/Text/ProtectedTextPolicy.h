// The stretches of a text that a writing correction must never touch: web addresses, domain
// names, e-mail addresses, abbreviations and initialisms, codes that mix letters and digits,
// numbers, programming identifiers, mentions and hashtags, long hexadecimal identifiers, code
// spans and emoji.
//
// The answer is every match of every kind, kind by kind, as found: ranges may overlap or
// repeat (the code A4-100 is found whole as a code and in part as a number). Answers for the
// last texts seen are cached. Safe to call from any thread.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace dz {

class ProtectedTextPolicy {
public:
    ProtectedTextPolicy() = delete;

    [[nodiscard]] static QList<UTF16Range> ranges(const QString &text);
    // The text at each range of ranges(), in the same order.
    [[nodiscard]] static QStringList tokens(const QString &text);
    // The text of each emoji sequence, in order.
    [[nodiscard]] static QStringList emojiTokens(const QString &text);

    // Bounds of the answer cache: texts kept, and their summed UTF-8 length in bytes.
    static constexpr qsizetype cacheCountLimit = 32;
    static constexpr qsizetype cacheTotalCostLimit = 0x200000;
};

} // namespace dz
