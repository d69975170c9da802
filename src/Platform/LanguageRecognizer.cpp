#include "Platform/LanguageRecognizer.h"

#include <QHash>

#include <cstdio> // the CLD2 header uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <limits>

namespace dz {

std::optional<QString> Cld2LanguageRecognizer::tagForCode(const QString &code) {
    if (code.isEmpty() || code == QLatin1String("un") || code == QLatin1String("xxx")) {
        return std::nullopt;
    }
    // CLD2 still answers with codes that were withdrawn or that name a macro-language.
    static const QHash<QString, QString> legacy{
        {QStringLiteral("iw"), QStringLiteral("he")},      {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")},      {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},      {QStringLiteral("no"), QStringLiteral("nb")},
        {QStringLiteral("zh"), QStringLiteral("zh-Hans")},
    };
    return legacy.value(code, code);
}

std::optional<QString> Cld2LanguageRecognizer::dominantLanguage(const QString &text) const {
    // CLD2 reads interchange-valid UTF-8 only and gives up on the whole text at the first
    // control character, so those become spaces; lone surrogates become U+FFFD in toUtf8().
    QString cleaned = text;
    for (QChar &c : cleaned) {
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r') {
            c = u' ';
        }
    }
    const QByteArray utf8 = cleaned.toUtf8();
    if (utf8.isEmpty() || utf8.size() > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language3[3] = {};
    int percent3[3] = {};
    double normalizedScore3[3] = {};
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    // Best effort: short texts get an answer too; there is no confidence threshold.
    const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.constData(), static_cast<int>(utf8.size()), true, &hints, CLD2::kCLDFlagBestEffort, language3,
        percent3, normalizedScore3, nullptr, &textBytes, &reliable, &validPrefix);
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) {
        return std::nullopt;
    }
    return tagForCode(QString::fromLatin1(CLD2::LanguageCode(language)));
}

} // namespace dz
