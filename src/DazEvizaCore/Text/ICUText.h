// The one bridge between Qt's and ICU's strings. Both hold UTF-16, so a QString is handed to
// ICU as a read-only alias of its own buffer (no copy) and an ICU result comes back as one copy.
//
//   const icu::UnicodeString source = dz::icuAlias(text);   // text must outlive `source`
//   icu::UnicodeString lower = source;  lower.toLower(icu::Locale::getRoot());
//   return dz::fromICU(lower);
//
// Contract: an alias never writes to the QString's buffer. Changing the alias (toLower,
// append, ...) makes ICU copy it first, so the alias can be used as a working copy too. A text
// longer than ICU's 32-bit indexes is refused: the alias is then a bogus string
// (`isBogus()`), which every ICU call treats as an argument error, so no caller reads a
// silently shortened text.
#pragma once

#include <QString>
#include <QStringView>

#include <unicode/unistr.h>

namespace dz {

// True when ICU can index the whole text.
[[nodiscard]] bool fitsICU(QStringView text);

// A read-only alias of the text's UTF-16 units (bogus when the text does not fit ICU).
[[nodiscard]] icu::UnicodeString icuAlias(QStringView text);

// A copy of the units of an ICU string (empty for a bogus one).
[[nodiscard]] QString fromICU(const icu::UnicodeString &text);

} // namespace dz
