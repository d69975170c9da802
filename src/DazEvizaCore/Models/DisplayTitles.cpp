/*
 * Turns enumeration values into text for the interface. Titles go through one translation helper
 * at each call, so they follow the translators installed at that moment; symbol names and language
 * codes are fixed identifiers and bypass it. Language names come from ICU instead of the
 * translation catalogue, using the code from languageCode and the interface language. The switches
 * have no default case, so a compiler that warns about unhandled enumerators can point at the ones
 * to extend.
 */
#include "DazEvizaCore/Models/DisplayTitles.h"

#include "DazEvizaCore/Text/ICUText.h"

#include <QCoreApplication>
#include <QLocale>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dz {

namespace {

// The context and the English source text are part of the lookup key, so rewording a string
// detaches it from its existing translation. Without a match Qt returns the source text itself.
QString translated(const char *source, const char *comment = nullptr) {
    return QCoreApplication::translate("DazEvizaCore", source, comment);
}

} // namespace

QString title(CorrectionCategory category) {
    // One note for all the categories, letting a translator treat "Clarity" as a category apart
    // from other uses of the word.
    constexpr const char *comment = "Correction category";
    switch (category) {
    case CorrectionCategory::spelling:
        return translated("Spelling", comment);
    case CorrectionCategory::grammar:
        return translated("Grammar", comment);
    case CorrectionCategory::punctuation:
        return translated("Punctuation", comment);
    case CorrectionCategory::clarity:
        return translated("Clarity", comment);
    case CorrectionCategory::conciseness:
        return translated("Conciseness", comment);
    case CorrectionCategory::wordChoice:
        return translated("Word choice", comment);
    }
    // Reached with a value outside the enumerators, such as one cast from an integer; the title is
    // then empty.
    return {};
}

QString title(WritingAction action) {
    // The note separates the six tones from the actions, since a word like "Formal" may need
    // another form in some languages. Adjust carries its own note because its button opens a pad.
    constexpr const char *actionButton = "Rewrite action button";
    constexpr const char *toneButton = "Rewrite tone button";
    switch (action) {
    case WritingAction::improve:
        return translated("Improve", actionButton);
    case WritingAction::rephrase:
        return translated("Rephrase", actionButton);
    case WritingAction::translate:
        return translated("Translate", actionButton);
    case WritingAction::shorten:
        return translated("Shorten", actionButton);
    case WritingAction::friendly:
        return translated("Friendly", toneButton);
    case WritingAction::formal:
        return translated("Formal", toneButton);
    case WritingAction::compassionate:
        return translated("Compassionate", toneButton);
    case WritingAction::confident:
        return translated("Confident", toneButton);
    case WritingAction::engaging:
        return translated("Engaging", toneButton);
    case WritingAction::fluent:
        return translated("Fluent", toneButton);
    case WritingAction::adjust:
        return translated("Adjust", "Rewrite action button: open the tone pad");
    }
    return {};
}

// These are lookup names, not words for the user, so translating or rewording one would break the
// image lookup.
QString symbol(WritingAction action) {
    switch (action) {
    case WritingAction::improve:
        return QStringLiteral("wand.and.stars");
    case WritingAction::rephrase:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case WritingAction::translate:
        return QStringLiteral("character.bubble");
    case WritingAction::shorten:
        return QStringLiteral("scissors");
    case WritingAction::friendly:
        return QStringLiteral("face.smiling");
    case WritingAction::formal:
        return QStringLiteral("briefcase");
    case WritingAction::compassionate:
        return QStringLiteral("heart");
    case WritingAction::confident:
        return QStringLiteral("hand.thumbsup");
    case WritingAction::engaging:
        return QStringLiteral("target");
    case WritingAction::fluent:
        return QStringLiteral("textformat.abc");
    case WritingAction::adjust:
        return QStringLiteral("dial.medium");
    }
    return {};
}

// Looked up without a translator note, unlike the category and action titles.
QString title(WriterGender gender) {
    switch (gender) {
    case WriterGender::female:
        return translated("Female");
    case WriterGender::male:
        return translated("Male");
    }
    return {};
}

QString writerGenderSettingTitle() { return translated("Gender"); }

QString writerGenderSettingHelp() {
    // The curly quotes belong to the translation key, so a catalogue entry must contain them too.
    // As escapes they do not depend on the encoding this source is saved in.
    return translated("For words about you in languages that mark gender, like \u201Ccontenta\u201D or "
                      "\u201Ccontento\u201D in Spanish.");
}

QString writerGenderNotSetTitle() { return translated("Not set"); }

// title(WritingLanguage) hands this code to ICU and also compares ICU's answer with it, so a new
// language needs a code ICU understands.
QString languageCode(WritingLanguage language) {
    switch (language) {
    case WritingLanguage::english:
        return QStringLiteral("en");
    case WritingLanguage::french:
        return QStringLiteral("fr");
    case WritingLanguage::spanish:
        return QStringLiteral("es");
    case WritingLanguage::portuguese:
        return QStringLiteral("pt");
    case WritingLanguage::german:
        return QStringLiteral("de");
    case WritingLanguage::italian:
        return QStringLiteral("it");
    case WritingLanguage::arabic:
        return QStringLiteral("ar");
    case WritingLanguage::japanese:
        return QStringLiteral("ja");
    case WritingLanguage::korean:
        return QStringLiteral("ko");
    case WritingLanguage::chinese:
        return QStringLiteral("zh");
    }
    return {};
}

QString title(WritingLanguage language) {
    const QLocale locale;
    // The C locale names no real language, so English stands in for it; the default passed to
    // value() covers an empty list.
    const QString interfaceLanguage =
        locale.language() == QLocale::C ? QStringLiteral("en") : locale.uiLanguages().value(0, QStringLiteral("en"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale displayLocale = icu::Locale::forLanguageTag(interfaceLanguage.toStdString(), status);
    // A tag ICU cannot parse falls back to English names instead of failing.
    if (U_FAILURE(status) || displayLocale.isBogus()) {
        displayLocale = icu::Locale::getEnglish();
    }
    const QString code = languageCode(language);
    icu::UnicodeString name;
    // Names the target in the interface language: code "de" shown in French gives "allemand",
    // which the title casing below turns into "Allemand".
    icu::Locale(code.toLatin1().constData()).getDisplayLanguage(displayLocale, name);
    // ICU answers with the code itself when it has no name for it.
    if (name.isEmpty() || fromICU(name).compare(code, Qt::CaseInsensitive) == 0) {
        return QString(rawValue(language));
    }
    // Done after the comparison with the code. The null iterator lets ICU choose its own word
    // boundaries, and the locale selects the casing rules: in Turkish a leading "i" becomes a
    // dotted capital.
    name.toTitle(nullptr, displayLocale);
    return fromICU(name);
}

} // namespace dz
