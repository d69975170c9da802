// The recap's words and the locale formats under them: the facts in their fixed order with each
// condition's edges, the language names, the typo hour, the week's day range per locale, the
// short time and the grouped count.
#include "Features/Common/LocaleFormats.h"
#include "Features/Share/WrappedCopy.h"
#include "support/GuiTestMain.h"

#include <QDateTime>
#include <QTimeZone>

using namespace dz;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Texts passed here carry a Z and so mean UTC; without it they would be read in the machine's own
// zone.
WallTime at(const QString &iso) {
    return WallTime(std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

// The defaults suit kWeek, whose bounds are UTC midnights: in UTC the calendar's days and the
// interval's days coincide.
Calendar calendar(const QString &locale = u"en_US"_s, const QString &zone = u"UTC"_s) {
    return *Calendar::make(locale, zone);
}

// Monday 12 January 2026 to the next Monday, in UTC.
const DateInterval kWeek{at(u"2026-01-12T00:00:00Z"_s), std::chrono::hours(24 * 7)};

// The starting point for the rows. Only the week is set, and as the "empty recap" row shows, that
// alone yields no facts; each test then adds the fields it is about.
ZezizWrapped recap() {
    ZezizWrapped wrapped;
    wrapped.week = kWeek;
    return wrapped;
}

} // namespace

using Facts = QList<WrappedCopy::Fact>;
// Needed before the class, whose data function uses the type as a column.
Q_DECLARE_METATYPE(ZezizWrapped)

class WrappedCopyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void facts_data() {
        QTest::addColumn<ZezizWrapped>("wrapped");
        QTest::addColumn<QStringList>("texts");

        QTest::addRow("empty recap") << recap() << QStringList{};
        // One below both limits: a one-day streak and a word fixed a single time each stay out of
        // the list. The row with 2 for each shows the first values that count.
        ZezizWrapped streakOne = recap();
        streakOne.streakDays = 1;
        streakOne.mostFixedWord = ZezizWrapped::Tally{u"their"_s, 1};
        QTest::addRow("streak 1, word fixed once") << streakOne << QStringList{};

        // The typo has no such lower limit. A count of 1 is kept and reads "once", and from 2 on
        // the number is written out.
        ZezizWrapped once = recap();
        once.topTypo = ZezizWrapped::TypoPair{u"teh"_s, u"the"_s, 1};
        QTest::addRow("typo once") << once << QStringList{u"You typed “teh” once"_s};
        ZezizWrapped twice = recap();
        twice.topTypo = ZezizWrapped::TypoPair{u"teh"_s, u"the"_s, 2};
        twice.mostFixedWord = ZezizWrapped::Tally{u"their"_s, 2};
        twice.streakDays = 2;
        QTest::addRow("typo twice, word twice, streak 2")
            << twice << QStringList{u"You typed “teh” 2 times"_s, u"Most-fixed word: their"_s, u"2-day streak"_s};

        // All counts are equal, so it is the order of the list that decides: de, fr and en are
        // named, es and it are dropped.
        ZezizWrapped languages = recap();
        for (const QString &code : {u"de"_s, u"fr"_s, u"en"_s, u"es"_s, u"it"_s}) {
            languages.languages.append({code, 1});
        }
        QTest::addRow("five languages name three") << languages << QStringList{u"Written in German, French, English"_s};
        // A code without a known language name is shown as it is and still takes up one of the
        // places.
        ZezizWrapped unknown = recap();
        unknown.languages = {{u"qq"_s, 3}, {u"de"_s, 1}};
        QTest::addRow("an unknown code stays") << unknown << QStringList{u"Written in qq, German"_s};

        ZezizWrapped full = recap();
        full.topTypo = ZezizWrapped::TypoPair{u"<b>teh</b>"_s, u"the"_s, 5};
        full.mostFixedWord = ZezizWrapped::Tally{u"receive"_s, 4};
        // 23 is the last valid hour, so this is the upper edge at which the typo hour is still
        // shown.
        full.worstHour = 23;
        full.languages = {{u"en"_s, 9}};
        full.streakDays = 9;
        QTest::addRow("full recap in order, the typo as typed")
            << full
            << QStringList{u"You typed “<b>teh</b>” 5 times"_s, u"Most-fixed word: receive"_s, u"Typo o’clock: 11:00\u202FPM"_s,
                           u"Written in English"_s, u"9-day streak"_s};
    }
    void facts() {
        QFETCH(ZezizWrapped, wrapped);
        QFETCH(QStringList, texts);
        const Facts facts = WrappedCopy::facts(wrapped, calendar(), QLocale(u"en_US"_s));
        QStringList got;
        for (const auto &fact : facts) {
            got.append(fact.text);
        }
        QCOMPARE(got, texts);
    }

    // facts() compares only the texts, so the symbols are checked here, with all five facts
    // present.
    void symbolsKeepTheirOrder() {
        ZezizWrapped full = recap();
        full.topTypo = ZezizWrapped::TypoPair{u"teh"_s, u"the"_s, 5};
        full.mostFixedWord = ZezizWrapped::Tally{u"receive"_s, 4};
        full.worstHour = 9;
        full.languages = {{u"en"_s, 9}};
        full.streakDays = 3;
        QStringList symbols;
        for (const auto &fact : WrappedCopy::facts(full, calendar(), QLocale(u"en_US"_s))) {
            symbols.append(fact.symbol);
        }
        // The extra parentheses keep the commas inside the braces from being taken as separate
        // macro arguments.
        QCOMPARE(symbols, (QStringList{u"keyboard"_s, u"star.fill"_s, u"clock.fill"_s, u"globe"_s, u"flame.fill"_s}));
    }

    // The hour is built on the week's first day in the calendar's zone, and a skipped hour takes
    // the next valid time (2 AM on 8 March 2026 does not exist in New York).
    void typoHourFollowsTheCalendar() {
        ZezizWrapped wrapped = recap();
        wrapped.worstHour = 2;
        const Calendar newYork = calendar(u"en_US"_s, u"America/New_York"_s);
        // Weeks start on Sunday in en_US, so the week holding Monday 9 March begins on Sunday the
        // 8th, the day of the clock change. With the recap's own January week, 2 AM would exist
        // and the case would not arise.
        wrapped.week = *newYork.weekInterval(at(u"2026-03-09T12:00:00Z"_s));
        // value(0) gives an empty fact when the list is empty, so a missing line fails the
        // comparison instead of reading out of range.
        QCOMPARE(WrappedCopy::facts(wrapped, newYork, QLocale(u"en_US"_s)).value(0).text, u"Typo o’clock: 3:00\u202FAM"_s);
        // The same week starts at 05:00 on 8 March in London, where no clocks change that day. The
        // hour is set on that day and not added to the start, so the text is 02:00 and not 07:00.
        QCOMPARE(WrappedCopy::facts(wrapped, calendar(u"en_GB"_s, u"Europe/London"_s), QLocale(u"en_GB"_s)).value(0).text,
                 u"Typo o’clock: 02:00"_s);
    }

    void range_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addRow("en_US") << u"en_US"_s << u"Jan 12 \u2013 Jan 18"_s;
        QTest::addRow("en_GB") << u"en_GB"_s << u"12 Jan \u2013 18 Jan"_s;
        QTest::addRow("de_DE") << u"de_DE"_s << u"12. Jan. \u2013 18. Jan."_s;
    }
    // Monday to Monday reads Monday to Sunday: the end is moved back one second.
    void range() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // The calendar's default zone is UTC, in which the week's last second is 23:59:59 on 18
        // January.
        QCOMPARE(WrappedCopy::range(kWeek, calendar(locale), QLocale(locale)), text);
    }

    void shortTimeAndGrouping() {
        const WallTime halfPastThree = at(u"2026-01-12T15:30:00Z"_s);
        QCOMPARE(shortTime(halfPastThree, calendar(u"en_GB"_s), QLocale(u"en_GB"_s)), u"15:30"_s);
        QCOMPARE(shortTime(halfPastThree, calendar(u"en_US"_s), QLocale(u"en_US"_s)), u"3:30\u202FPM"_s);
        // The zone moves the time and the locale picks the format: 15:30 UTC is 16:30 in Berlin,
        // written in the British 24-hour style.
        QCOMPARE(shortTime(halfPastThree, calendar(u"en_GB"_s, u"Europe/Berlin"_s), QLocale(u"en_GB"_s)), u"16:30"_s);
        QCOMPARE(groupedInteger(1234, QLocale(u"en_US"_s)), u"1,234"_s);
        // The separator comes from the locale, a point in German and a comma in US English;
        // numbers below a thousand get none.
        QCOMPARE(groupedInteger(1234567, QLocale(u"de_DE"_s)), u"1.234.567"_s);
        QCOMPARE(groupedInteger(12, QLocale(u"en_US"_s)), u"12"_s);
    }
};

DZ_TEST_GUI_MAIN(WrappedCopyTest)
#include "tst_wrapped_copy.moc"
