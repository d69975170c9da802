// The reminder plan: the setup ladders' steps and ids, the weekly recap with and without lagging
// counts, the streak warning, the fix counters' boundaries, and the recap time in a zone where
// 18:00 is skipped once and repeated once. Calendar: en_GB (weeks start on Monday) in UTC unless
// a case says otherwise; 2026-01-01 is a Thursday, its week ends on Sunday 2026-01-04.
#include "DazEvizaServices/Reminders/ZezizReminderPlan.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/simpletz.h>

using namespace dz;
using namespace std::chrono;
using namespace Qt::StringLiterals;

// Feeds fixed moments, fix counts and calendars to the planning functions and compares the
// reminders that come back, either by id or field by field. The current moment is passed in as an
// argument, so the cases give the same result on any day. Cases with several inputs keep them in a
// slot ending in _data, one row per case, and the slot without that ending reads the row and
// checks it. Many rows sit on a boundary: a reminder whose time equals the current moment counts
// as past and is left out of the plan.
Q_DECLARE_METATYPE(std::optional<dz::ZezizSetupGap>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The texts passed in end in Z, which makes Qt read them as UTC; without it the result would
// depend on the time zone of the machine that runs the tests.
WallTime at(const char *iso) {
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    Q_ASSERT(date.isValid());
    return WallTime(milliseconds(date.toMSecsSinceEpoch()));
}

// Dereferences the result of make directly, so both identifiers must be ones that make accepts.
// The en_GB locale matters to the expected values: a week starting on Sunday would move the week
// ids and the recap days.
Calendar gregorianUTC() { return *Calendar::make(QStringLiteral("en_GB"), QStringLiteral("UTC")); }

// The entries differ only in their date, which is the one property the counter test varies.
FixJournalEntry fix(WallTime date) {
    return FixJournalEntry(QStringLiteral("teh"), QStringLiteral("the"), CorrectionCategory::spelling, date, QStringLiteral("en"));
}

// Keeps the plan's order, so comparing the result with a list also checks that the steps come in
// the expected sequence.
QStringList ids(const QList<ZezizReminder> &plan) {
    QStringList result;
    for (const auto &reminder : plan) {
        result.append(reminder.id);
    }
    return result;
}

// Named after the Sunday that ends the week, but the id holds the Monday that starts it, in epoch
// seconds. WallTime counts nanoseconds here, hence the division: 2025-12-29T00:00:00Z gives
// zeziz.weekly.1766966400.
const QString weekOfJanuary4 = QStringLiteral("zeziz.weekly.") + QString::number(at("2025-12-29T00:00:00Z").time_since_epoch().count() / 1'000'000'000);
const QString weekOfJanuary11 = QStringLiteral("zeziz.weekly.") + QString::number(at("2026-01-05T00:00:00Z").time_since_epoch().count() / 1'000'000'000);

} // namespace

// Qt Test calls the private slots as test cases, and runs a slot once per row when a slot of the
// same name plus _data exists. Renaming one of such a pair without the other breaks that link.
class ReminderPlanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void setupLadder_data() {
        QTest::addColumn<std::optional<ZezizSetupGap>>("gap");
        QTest::addColumn<qint64>("secondsSinceStart");
        QTest::addColumn<QStringList>("expectedIDs");
        QTest::addColumn<QList<qint64>>("expectedDelays");
        // Seconds from the start of the ladder to each step: 20 minutes, one day, three days and
        // seven days. The rows below cut this list and the id list at the same index, so both must
        // stay equally long.
        const QList<qint64> all{1200, 86400, 259200, 604800};
        const QStringList setupIDs{u"zeziz.setup.0"_s, u"zeziz.setup.1"_s, u"zeziz.setup.2"_s, u"zeziz.setup.3"_s};
        QTest::addRow("at the start: four steps") << std::optional(ZezizSetupGap::accessibility) << qint64(0) << setupIDs << all;
        // The step at 1200 s equals the current moment and is dropped, so a step has to lie
        // strictly in the future to be planned.
        QTest::addRow("exactly 20 minutes later: step 0 has come") << std::optional(ZezizSetupGap::accessibility)
            << qint64(1200) << setupIDs.mid(1) << all.mid(1);
        // At 172800 s the steps at 1200 and 86400 have passed. The two that remain keep the
        // numbers 2 and 3 instead of being renumbered from 0, so an id stands for the same step
        // whenever the plan is made.
        QTest::addRow("two days later: steps 2 and 3 under their indexes")
            << std::optional(ZezizSetupGap::accessibility) << qint64(172800) << setupIDs.mid(2) << all.mid(2);
        QTest::addRow("seven days later: nothing") << std::optional(ZezizSetupGap::accessibility) << qint64(604800)
                                                  << QStringList{} << QList<qint64>{};
        QTest::addRow("no gap: nothing") << std::optional<ZezizSetupGap>() << qint64(0) << QStringList{} << QList<qint64>{};
        QTest::addRow("sign-in: its own prefix, same indexes")
            << std::optional(ZezizSetupGap::signIn) << qint64(0)
            << QStringList{u"zeziz.signIn.0"_s, u"zeziz.signIn.1"_s, u"zeziz.signIn.2"_s, u"zeziz.signIn.3"_s} << all;
        QTest::addRow("keyboard: the setup prefix") << std::optional(ZezizSetupGap::keyboard) << qint64(0) << setupIDs << all;
    }
    // The start is an arbitrary 09:30, and the expected dates are plain offsets from it: step 1
    // falls at 09:30 the next day, not at a calendar boundary.
    void setupLadder() {
        QFETCH(std::optional<ZezizSetupGap>, gap);
        QFETCH(qint64, secondsSinceStart);
        QFETCH(QStringList, expectedIDs);
        QFETCH(QList<qint64>, expectedDelays);
        const WallTime since = at("2026-01-01T09:30:00Z");
        const auto plan = ZezizReminderPlan::setup(gap, since, since + seconds(secondsSinceStart));
        QCOMPARE(ids(plan), expectedIDs);
        // The id comparison above leaves the slot when it fails, so from here on the plan is as
        // long as the expected list, and the delays can be read by the same index.
        for (qsizetype i = 0; i < plan.size(); ++i) {
            QCOMPARE(plan[i].date, since + seconds(expectedDelays[i]));
            QCOMPARE(plan[i].route, ZezizReminder::Route::setup);
        }
    }

    void ladderTexts() {
        // Start and current moment are the same, so no step has passed and plan indexes 0 and 2
        // are also step numbers 0 and 2. A later current moment would shift them.
        const auto plan = ZezizReminderPlan::setup(ZezizSetupGap::accessibility, at("2026-01-01T00:00:00Z"),
                                                   at("2026-01-01T00:00:00Z"));
        QCOMPARE(plan[0].title, u"Zeziz can't see your typing"_s);
        QCOMPARE(plan[2].title, u"Zeziz's still locked out 🐹"_s);
        // The copy is a list of pairs indexed by step; the second part of a pair is the body.
        QCOMPARE(ZezizReminderPlan::setupCopy(ZezizSetupGap::fullAccess)[2].second,
                 u"You're one switch away: Settings › DazEviza › Keyboards › Allow Full Access."_s);
        // The first sign-in nudge has a body of its own.
        QVERIFY(!ZezizReminderPlan::setupCopy(ZezizSetupGap::signIn)[0].second.isEmpty());
    }

    void weeklyWithoutLag_data() {
        QTest::addColumn<qint64>("thisWeek");
        QTest::addColumn<qint64>("streak");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("title"); // empty: no reminder
        QTest::addColumn<QString>("body");
        // A streak of 9 with no fix this week still gives no recap, so the week's count decides
        // and the streak only affects the text.
        QTest::addRow("no fix this week, whatever the streak") << qint64(0) << qint64(9) << u"2026-01-01T12:00:00Z"_s << QString() << QString();
        QTest::addRow("one fix, streak 1") << qint64(1) << qint64(1) << u"2026-01-01T12:00:00Z"_s
                                           << u"Zeziz ate 1 typo this week"_s << u"Tap to see the typo you made the most."_s;
        // From these rows, streaks of 0 and 1 leave the body plain, while 3 puts the streak
        // sentence in front of it. The title also switches from typo to typos with the count.
        QTest::addRow("five fixes, streak 3") << qint64(5) << qint64(3) << u"2026-01-01T12:00:00Z"_s
                                              << u"Zeziz ate 5 typos this week"_s
                                              << u"🔥 3-day streak. Tap to see the typo you made the most."_s;
        QTest::addRow("a second before the recap time") << qint64(2) << qint64(0) << u"2026-01-04T17:59:59Z"_s
                                                        << u"Zeziz ate 2 typos this week"_s << u"Tap to see the typo you made the most."_s;
        QTest::addRow("at the recap time exactly") << qint64(5) << qint64(3) << u"2026-01-04T18:00:00Z"_s << QString() << QString();
    }
    // The last argument of weekly is false here, which gives at most one reminder, for the current
    // week, with exact counts in its title.
    void weeklyWithoutLag() {
        QFETCH(qint64, thisWeek);
        QFETCH(qint64, streak);
        QFETCH(QString, now);
        QFETCH(QString, title);
        QFETCH(QString, body);
        const ZezizFixStats stats(0, thisWeek, thisWeek, streak);
        const auto plan = ZezizReminderPlan::weekly(stats, at(now.toLatin1().constData()), gregorianUTC(), false);
        // Has to return before plan[0] is read, because an empty title stands for an empty plan.
        if (title.isEmpty()) {
            QVERIFY(plan.isEmpty());
            return;
        }
        QCOMPARE(plan.size(), 1);
        // Compares the whole reminder: the id comes from Monday 29 December, while the date is
        // 18:00 on Sunday 4 January, the last day of the same week.
        QCOMPARE(plan[0], (ZezizReminder{weekOfJanuary4, title, body, at("2026-01-04T18:00:00Z"), ZezizReminder::Route::wrapped}));
    }

    // With the last argument of weekly set to true the counts may be behind, so the plan can cover
    // this week and the next, and the title carries no number that could be out of date.
    void weeklyWithLag_data() {
        QTest::addColumn<qint64>("thisWeek");
        QTest::addColumn<std::optional<qint64>>("secondsSinceLastFix");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("expectedIDs");
        const QStringList both{weekOfJanuary4, weekOfJanuary11};
        QTest::addRow("a fix this week: both weeks") << qint64(1) << std::optional<qint64>(0) << u"2026-01-01T12:00:00Z"_s << both;
        QTest::addRow("at this week's recap time: next week only") << qint64(1) << std::optional<qint64>(0)
                                                                   << u"2026-01-04T18:00:00Z"_s << QStringList{weekOfJanuary11};
        // These two rows sit on either side of seven days: 604799 s since the last fix still gives
        // both recaps, 604800 s gives none. The week's own count is 0 in both, so the time since
        // the last fix decides.
        QTest::addRow("no fix this week, last one 604799 s ago") << qint64(0) << std::optional<qint64>(604799)
                                                                 << u"2026-01-01T12:00:00Z"_s << both;
        QTest::addRow("no fix this week, last one 604800 s ago") << qint64(0) << std::optional<qint64>(604800)
                                                                 << u"2026-01-01T12:00:00Z"_s << QStringList{};
        QTest::addRow("no fix ever") << qint64(0) << std::optional<qint64>() << u"2026-01-01T12:00:00Z"_s << QStringList{};
    }
    void weeklyWithLag() {
        QFETCH(qint64, thisWeek);
        QFETCH(std::optional<qint64>, secondsSinceLastFix);
        QFETCH(QString, now);
        QFETCH(QStringList, expectedIDs);
        const WallTime moment = at(now.toLatin1().constData());
        ZezizFixStats stats(0, thisWeek, 10, 0);
        // Without a value lastFixAt stays unset, which is how the row with no fix at all differs
        // from one with an old fix.
        if (secondsSinceLastFix) {
            stats.lastFixAt = moment - seconds(*secondsSinceLastFix);
        }
        const auto plan = ZezizReminderPlan::weekly(stats, moment, gregorianUTC(), true);
        QCOMPARE(ids(plan), expectedIDs);
        for (const auto &reminder : plan) {
            QCOMPARE(reminder.title, u"Your week with Zeziz is ready 🐹"_s);
            QCOMPARE(reminder.route, ZezizReminder::Route::wrapped);
        }
    }

    void recapIdentifierFollowsTheWeek() {
        const Calendar calendar = gregorianUTC();
        const ZezizFixStats stats(0, 3, 3, 0);
        const auto monday = ZezizReminderPlan::weekly(stats, at("2025-12-29T00:00:00Z"), calendar, false);
        // Must be before 18:00 on that Sunday. From the recap time on, the plan for this week is
        // empty and reading its first element would fail.
        const auto sunday = ZezizReminderPlan::weekly(stats, at("2026-01-04T17:00:00Z"), calendar, false);
        // Midnight on Monday already belongs to the new week, so the week's end is exclusive.
        const auto nextMonday = ZezizReminderPlan::weekly(stats, at("2026-01-05T00:00:00Z"), calendar, false);
        QCOMPARE(monday[0].id, sunday[0].id);
        QCOMPARE(nextMonday[0].id, weekOfJanuary11);
        QVERIFY(monday[0].id != nextMonday[0].id);
    }

    void streakWarning_data() {
        QTest::addColumn<qint64>("streak");
        QTest::addColumn<qint64>("today");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("warns");
        QTest::addRow("streak 3, no fix yet, morning") << qint64(3) << qint64(0) << u"2026-01-01T10:00:00Z"_s << true;
        QTest::addRow("streak 1") << qint64(1) << qint64(0) << u"2026-01-01T10:00:00Z"_s << false;
        QTest::addRow("a fix today") << qint64(3) << qint64(1) << u"2026-01-01T10:00:00Z"_s << false;
        QTest::addRow("at 20:00") << qint64(3) << qint64(0) << u"2026-01-01T20:00:00Z"_s << false;
    }
    // A warning needs a streak above 1, no fix today and a moment before 20:00. Each refusing row
    // changes one of these against the first row.
    void streakWarning() {
        QFETCH(qint64, streak);
        QFETCH(qint64, today);
        QFETCH(QString, now);
        QFETCH(bool, warns);
        const auto warning = ZezizReminderPlan::streakAtRisk(ZezizFixStats(today, 5, 5, streak),
                                                             at(now.toLatin1().constData()), gregorianUTC());
        QCOMPARE(warning.has_value(), warns);
        if (warns) {
            QCOMPARE(*warning, (ZezizReminder{u"zeziz.streak.atRisk"_s, u"Don't let your 3-day streak slip"_s,
                                              u"Zeziz hasn't had a typo today. Fix one before midnight and the streak lives on 🐹"_s,
                                              at("2026-01-01T20:00:00Z"), ZezizReminder::Route::home}));
        }
    }

    void fixCounterBoundaries() {
        const Calendar calendar = gregorianUTC();
        const WallTime now = at("2026-01-01T12:00:00Z");
        // Each entry sits on or next to a limit of today or of the week, seen from Thursday 12:00,
        // so shifting a limit by a second or turning an inclusive one into an exclusive one
        // changes a count.
        const QList<FixJournalEntry> entries{
            fix(at("2026-01-01T00:00:00Z")), // start of today: today and this week
            fix(at("2026-01-05T00:00:00Z")), // the end of the week: neither
            fix(at("2026-01-01T12:01:00Z")), // a minute after now: this week only
            fix(at("2025-12-29T00:00:00Z")), // start of the week: this week
            fix(at("2025-12-28T23:59:59Z")), // the week before: lifetime only
        };
        const ZezizFixStats stats(entries, std::nullopt, std::nullopt, now, calendar);
        // The entry at 12:01 is today by date but later than the current moment, so it is missing
        // here, although the week's count below includes it.
        QCOMPARE(stats.today, qint64(1));
        QCOMPARE(stats.thisWeek, qint64(3));
        QCOMPARE(stats.lifetime, qint64(5));
        // The newest entry that is not later than the current moment. The ones at 12:01 and on 5
        // January are in the future and are passed over.
        QCOMPARE(stats.lastFixAt, std::optional(at("2026-01-01T00:00:00Z")));
        // The lifetime count is the larger of the given number and the number of entries: 3
        // against 5 entries gives 5, and 9 in the next line gives 9.
        QCOMPARE(ZezizFixStats(entries, 3, std::nullopt, now, calendar).lifetime, qint64(5));
        QCOMPARE(ZezizFixStats(entries, 9, std::nullopt, now, calendar).lifetime, qint64(9));
        QCOMPARE(ZezizFixStats({}, std::nullopt, std::nullopt, now, calendar), ZezizFixStats());
    }

    void recapTimeWhereEighteenIsSkippedOrRepeated() {
        // Standard time UTC+0, daylight time UTC+1 from Sunday 29 March 18:00 (clocks jump to
        // 19:00) to Sunday 25 October 19:00 daylight time (clocks go back to 18:00): both Sundays
        // end an en_GB week.
        UErrorCode status = U_ZERO_ERROR;
        // The 0 after each day makes ICU take that exact day of the month instead of a weekday
        // rule. The start time is read in standard time, the end time in daylight time.
        const icu::SimpleTimeZone zone(0, icu::UnicodeString(u"Test/Eighteen"), UCAL_MARCH, 29, 0, 18 * 3600 * 1000,
                                       UCAL_OCTOBER, 25, 0, 19 * 3600 * 1000, status);
        QVERIFY(U_SUCCESS(status));
        const auto calendar = Calendar::make(QStringLiteral("en_GB"), zone);
        QVERIFY(calendar);
        // Takes any moment of a week, finds the week around it and then that week's recap time.
        // The argument is UTC while 18:00 is local, so in daylight time the usual result is
        // 17:00Z.
        const auto recap = [&](const char *inWeek) {
            return ZezizReminderPlan::recapDate(ZezizReminderPlan::weekOf(at(inWeek), *calendar), *calendar);
        };
        // Skipped: the first existing moment after the gap, 19:00 daylight time.
        QCOMPARE(recap("2026-03-26T12:00:00Z"), std::optional(at("2026-03-29T18:00:00Z")));
        // Repeated: the first of the two, 18:00 daylight time.
        QCOMPARE(recap("2026-10-22T12:00:00Z"), std::optional(at("2026-10-25T17:00:00Z")));
        // An ordinary week in daylight time.
        QCOMPARE(recap("2026-06-10T12:00:00Z"), std::optional(at("2026-06-14T17:00:00Z")));
    }

    void recapWeek() {
        const Calendar calendar = gregorianUTC();
        const DateInterval thisWeek = ZezizReminderPlan::weekOf(at("2026-01-01T00:00:00Z"), calendar);
        // The recap turns to the current week at Sunday 18:00 sharp. One second earlier it is
        // still the week before, the one that contains 28 December.
        QCOMPARE(ZezizReminderPlan::recapWeek(at("2026-01-04T18:00:00Z"), calendar), thisWeek);
        QCOMPARE(ZezizReminderPlan::recapWeek(at("2026-01-04T17:59:59Z"), calendar),
                 ZezizReminderPlan::weekOf(at("2025-12-28T12:00:00Z"), calendar));
    }

    void routes() {
        // The match is exact, including case, and a text without a match gives an empty optional,
        // not a default route.
        QCOMPARE(ZezizReminder::routeFromRawValue(u"wrapped"_s), std::optional(ZezizReminder::Route::wrapped));
        QCOMPARE(ZezizReminder::routeFromRawValue(u"Wrapped"_s), std::optional<ZezizReminder::Route>());
        QCOMPARE(ZezizReminder::routeFromRawValue(QString()), std::optional<ZezizReminder::Route>());
        QCOMPARE(ZezizReminder::rawValue(ZezizReminder::Route::setup), u"setup"_s);
    }
};

DZ_TEST_MAIN(ReminderPlanTest)
#include "tst_reminder_plan.moc"
