/*
 * Builds a weekly recap from journal entries and counts the run of days with fixes. compute()
 * keeps the entries of the given week, gathers a list of texts for each statistic and ranks it
 * with tally(). The streak is counted over all entries passed in, not just that week's, so a
 * caller must not cut the list to the week first. Day and week limits come from the calendar.
 */
#include "DazEvizaCore/Models/ZezizWrapped.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"

#include <QHash>
#include <QSet>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace dz {

namespace {

using namespace std::chrono_literals;

// Seven days of 86,400 seconds, used when the calendar gives no week interval.
constexpr Duration fallbackWeek = 604800s;
// Typos are single words of at most this many characters.
constexpr qsizetype maximumTypoCharacters = 24;
// Joins a typo and its fix into one tally key; compute() splits the winning key at it again.
constexpr QChar keySeparator(0x001F);

// The whitespace-and-newlines set: space separators, tab, the line breaks U+000A to U+000D,
// U+0085, U+2028 and U+2029. None lies outside the BMP.
bool isTrimmedAway(char16_t unit) {
    return unit == 0x09 || (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029
        || u_charType(unit) == U_SPACE_SEPARATOR;
}

QString trimmed(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedAway(text.at(begin).unicode())) {
        ++begin;
    }
    while (end > begin && isTrimmedAway(text.at(end - 1).unicode())) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// The root locale keeps the result independent of the user's language: under Turkish rules "I"
// would become a dotless i and split the counts.
QString lowerCased(const QString &text) {
    icu::UnicodeString unicode = icuAlias(text);
    unicode.toLower(icu::Locale::getRoot());
    return fromICU(unicode);
}

// Whether a trimmed text is a single short word, counting user-perceived characters.
bool isTypoWord(const QString &text) {
    if (text.isEmpty()) {
        return false;
    }
    GraphemeClusters clusters(text);
    qsizetype characters = 0;
    for (qsizetype start = 0; start < text.size(); start = clusters.following(start)) {
        char32_t first = text.at(start).unicode();
        if (start + 1 < text.size() && text.at(start).isHighSurrogate() && text.at(start + 1).isLowSurrogate()) {
            first = QChar::surrogateToUcs4(text.at(start), text.at(start + 1));
        }
        // The 24th character is still accepted and the 25th ends the check. White space anywhere
        // means more than one word.
        if (++characters > maximumTypoCharacters || u_isUWhiteSpace(static_cast<UChar32>(first))) {
            return false;
        }
    }
    return true;
}

// Counts texts, most frequent first, ties in order of first appearance. Canonically
// equivalent spellings are one text; the first spelling seen names it.
QList<ZezizWrapped::Tally> tally(const QStringList &texts) {
    QList<ZezizWrapped::Tally> tallies;
    QHash<QString, qsizetype> indexByText;
    for (const QString &text : texts) {
        const QString key = text.normalized(QString::NormalizationForm_C);
        const auto found = indexByText.constFind(key);
        // The hash maps a normalised text to its place in the list, so the list keeps the order of
        // first appearance. The stable sort below relies on that for ties: a, b, b, c gives b, a,
        // c.
        if (found == indexByText.constEnd()) {
            indexByText.insert(key, tallies.size());
            tallies.append({text, 1});
        } else {
            ++tallies[*found].count;
        }
    }
    std::stable_sort(tallies.begin(), tallies.end(),
                     [](const ZezizWrapped::Tally &a, const ZezizWrapped::Tally &b) { return a.count > b.count; });
    return tallies;
}

std::optional<WallTime> startOfDayBefore(WallTime dayStart, const Calendar &calendar) {
    // Goes back by a calendar day and takes that day's start again, since a day with a clock
    // change isn't 24 hours long.
    const auto before = calendar.addingDays(-1, dayStart);
    return before ? calendar.startOfDay(*before) : std::nullopt;
}

} // namespace

DateInterval ZezizWrapped::currentWeek(WallTime now, const Calendar &calendar) {
    return calendar.weekInterval(now).value_or(DateInterval{now, fallbackWeek});
}

DateInterval ZezizWrapped::previousWeek(WallTime now, const Calendar &calendar) {
    // One second before this week's start lies in the week before, whatever that week's length.
    const WallTime probe = currentWeek(now, calendar).start - 1s;
    return calendar.weekInterval(probe).value_or(DateInterval{probe, fallbackWeek});
}

ZezizWrapped ZezizWrapped::compute(const QList<FixJournalEntry> &entries, const DateInterval &week, WallTime now,
                                   const Calendar &calendar, const std::optional<FixStreak> &streak) {
    ZezizWrapped recap;
    recap.week = week;

    QStringList typoKeys;
    QStringList fixedWords;
    QStringList hours;
    QStringList languages;
    for (const FixJournalEntry &entry : entries) {
        if (!week.contains(entry.date)) {
            continue;
        }
        // Counts each entry in the week, including those that give no hour, language or typo
        // below.
        ++recap.total;
        if (const auto hour = calendar.hour(entry.date)) {
            // Hours are kept as text so that tally() can rank them too; the winner is turned back
            // into a number below.
            hours.append(QString::number(*hour));
        }
        if (entry.language) {
            languages.append(*entry.language);
        }
        const QString original = trimmed(entry.original);
        const QString replacement = trimmed(entry.replacement);
        // Both sides must be single short words, so a rewritten phrase counts in the total but not
        // as a typo.
        if (isTypoWord(original) && isTypoWord(replacement)) {
            // Lower case lets "Teh" to "The" count together with "teh" to "the".
            const QString fixedWord = lowerCased(replacement);
            typoKeys.append(lowerCased(original) + keySeparator + fixedWord);
            fixedWords.append(fixedWord);
        }
    }

    if (const auto pairs = tally(typoKeys); !pairs.isEmpty()) {
        // A typo that itself holds the separator cannot be split back; it yields no pair.
        const QStringList parts = pairs.first().value.split(keySeparator);
        if (parts.size() == 2) {
            recap.topTypo = TypoPair{parts.at(0), parts.at(1), pairs.first().count};
        }
    }
    // Ranked by the fix alone: "teh" and "hte" are two pairs with one count each, but both add to
    // "the".
    if (const auto words = tally(fixedWords); !words.isEmpty()) {
        recap.mostFixedWord = words.first();
    }
    if (const auto hourTally = tally(hours); !hourTally.isEmpty()) {
        recap.worstHour = hourTally.first().value.toLongLong();
    }
    recap.languages = tally(languages);
    recap.streakDays = ZezizWrapped::streak(entries, now, calendar, streak);
    return recap;
}

qint64 ZezizWrapped::streak(const QList<FixJournalEntry> &entries, WallTime now, const Calendar &calendar,
                            const std::optional<FixStreak> &streak) {
    QSet<qint64> fixDays;
    // Journal entries come in runs on one day; the calendar is asked once per run, not per fix.
    std::optional<DateInterval> lastDay;
    for (const FixJournalEntry &entry : entries) {
        if (lastDay && lastDay->contains(entry.date)) {
            continue;
        }
        const auto start = calendar.startOfDay(entry.date);
        if (!start) {
            continue;
        }
        fixDays.insert(start->time_since_epoch().count());
        const auto later = calendar.addingDays(1, *start);
        const auto next = later ? calendar.startOfDay(*later) : std::nullopt;
        // Remembers the entry's day with its real length. If the next day's start can't be found
        // or isn't after the entry, nothing is remembered and the next entry asks the calendar
        // again.
        lastDay = next && *next > entry.date ? std::optional(DateInterval{*start, *next - *start}) : std::nullopt;
    }
    const auto contains = [&fixDays](WallTime day) { return fixDays.contains(day.time_since_epoch().count()); };

    qint64 count = 0;
    if (const auto today = calendar.startOfDay(now)) {
        WallTime cursor = *today;
        // A day without a fix so far doesn't end the streak. With fixes from Monday to Wednesday,
        // the count on Thursday is still 3; on Friday it is 0.
        if (!contains(cursor)) {
            cursor = startOfDayBefore(cursor, calendar).value_or(cursor);
        }
        while (contains(cursor)) {
            ++count;
            const auto before = startOfDayBefore(cursor, calendar);
            // The cursor must move strictly back, or the loop would not end.
            if (!before || *before >= cursor) {
                break;
            }
            cursor = *before;
        }
    }
    if (!streak) {
        return count;
    }
    // The passed streak can reach further back than the entries: 3 days counted here against 12
    // there gives 12.
    return std::max(count, streak->days(now, calendar));
}

} // namespace dz
