/*
 * Formats times, dates, whole numbers and language names through ICU for a given QLocale. Every
 * function first converts the locale with icuLocaleName, and both date functions end in format(),
 * which applies the calendar. When ICU fails, dates become empty, numbers plain digits and
 * language names nullopt.
 */
#include "Features/Common/LocaleFormats.h"

#include "DazEvizaCore/Text/ICUText.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace dz {

namespace {

UDate toUDate(WallTime date) {
    // ICU counts time in milliseconds since the epoch as a double; finer parts are cut off.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

icu::Locale icuLocale(const QLocale &locale) {
    return icu::Locale(icuLocaleName(locale).constData());
}

// Formats with the calendar's system and zone; an empty text when ICU refuses.
QString format(icu::DateFormat *formatter, WallTime date, const Calendar &calendar) {
    if (!formatter) {
        return {};
    }
    // Takes ownership of the formatter, so callers must not delete it afterwards. If the calendar
    // yields no ICU object, the formatter keeps its own.
    std::unique_ptr<icu::DateFormat> owned(formatter);
    if (auto icuCalendar = calendar.icuCalendar()) {
        owned->adoptCalendar(icuCalendar.release());
    }
    icu::UnicodeString text;
    owned->format(toUDate(date), text);
    return fromICU(text);
}

} // namespace

QByteArray icuLocaleName(const QLocale &locale) {
    // The C locale's name is no language ICU knows, so it is formatted as English.
    if (locale.language() == QLocale::C) {
        return QByteArrayLiteral("en");
    }
    return locale.name().toLatin1();
}

QString shortTime(WallTime date, const Calendar &calendar, const QLocale &locale) {
    return format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale)), date, calendar);
}

QString monthDay(WallTime date, const Calendar &calendar, const QLocale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icuLocale(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status) || !generator) {
        return {};
    }
    // MMMd is a skeleton that only names the wanted fields; the locale decides order and
    // punctuation, as in "Mar 5" for English and the day first for German.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMMd"), status);
    if (U_FAILURE(status)) {
        return {};
    }
    auto *formatter = new icu::SimpleDateFormat(pattern, where, status);
    if (U_FAILURE(status)) {
        // format() has not taken ownership on this path, so the formatter is freed here.
        delete formatter;
        return {};
    }
    return format(formatter, date, calendar);
}

// In English 1234567 becomes "1,234,567"; the fallback has no separators.
QString groupedInteger(qint64 value, const QLocale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !formatter) {
        return QString::number(value);
    }
    icu::UnicodeString text;
    formatter->format(static_cast<int64_t>(value), text);
    return fromICU(text);
}

std::optional<QString> languageName(const QString &code, const QLocale &locale) {
    if (code.isEmpty() || code.size() > 35) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale language = icu::Locale::forLanguageTag(code.toStdString(), status);
    // A tag can parse and still carry no language, as "und" does.
    if (U_FAILURE(status) || language.isBogus() || QByteArrayView(language.getLanguage()).isEmpty()) {
        return std::nullopt;
    }
    icu::UnicodeString name;
    // Only the language part is named, so "pt-BR" gives "Portuguese" in English.
    language.getDisplayLanguage(icuLocale(locale), name);
    const QString text = fromICU(name);
    // ICU answers with the code itself when it has no name for it.
    if (text.isEmpty() || text.compare(QString::fromLatin1(language.getLanguage()), Qt::CaseInsensitive) == 0 ||
        text.compare(code, Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    return text;
}

} // namespace dz
