// What the user sees of the contract's string enumerations: titles localised when they are
// read (the English text is the translation key and the default, the translator note travels
// as the disambiguation), the symbol image of each rewrite action, and language names in the
// language of the interface.
#pragma once

#include "DazEvizaCore/Generated/CorrectionEnumerations.h"
#include "DazEvizaCore/Generated/WritingRequest.h"

#include <QString>

namespace dz {

[[nodiscard]] QString title(CorrectionCategory category);

[[nodiscard]] QString title(WritingAction action);
// The name of the system symbol image shown beside the action.
[[nodiscard]] QString symbol(WritingAction action);

[[nodiscard]] QString title(WriterGender gender);
// The texts of the writer-gender setting.
[[nodiscard]] QString writerGenderSettingTitle();
[[nodiscard]] QString writerGenderSettingHelp();
[[nodiscard]] QString writerGenderNotSetTitle();

// The language's name in the interface language (the default QLocale's first UI language),
// capitalised for that language; the wire value when the language has no name there.
[[nodiscard]] QString title(WritingLanguage language);

// The ISO 639-1 code of a target language.
[[nodiscard]] QString languageCode(WritingLanguage language);

} // namespace dz
