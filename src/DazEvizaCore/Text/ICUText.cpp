#include "DazEvizaCore/Text/ICUText.h"

#include <cstdint>
#include <limits>

namespace dz {

bool fitsICU(QStringView text) {
    return text.size() <= std::numeric_limits<std::int32_t>::max();
}

icu::UnicodeString icuAlias(QStringView text) {
    icu::UnicodeString alias;
    if (!fitsICU(text)) {
        alias.setToBogus();
        return alias;
    }
    // Read-only alias: ICU copies the units before its first change of them.
    alias.setTo(false, reinterpret_cast<const UChar *>(text.utf16()), static_cast<std::int32_t>(text.size()));
    return alias;
}

QString fromICU(const icu::UnicodeString &text) {
    if (text.isBogus())
        return {};
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace dz
