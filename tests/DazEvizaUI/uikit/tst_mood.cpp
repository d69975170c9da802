// The mascot's mood from the hour, the streak and the week's fixes, and the shared texts.
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaUI/ZezizMood.h"
#include "DazEvizaUI/ZuvCopy.h"
#include "support/GuiTestMain.h"

#include <QTimeZone>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Checks how an instant, the week's fixes and the streak become the mascot's pose, its line of
// text and its chubbiness, and then the short texts the interface shares. Each mood row gives an
// hour and minute in Berlin, which at() turns into an instant and berlin() lets the mood turn back
// into an hour. No row reads the real time, so the results do not depend on when or where the
// tests run.
Q_DECLARE_METATYPE(dz::ZezizPose)

class MoodTest : public QObject {
    Q_OBJECT
private:
    static Calendar berlin() { return *Calendar::make(u"en_US"_s, u"Europe/Berlin"_s); }
    static WallTime at(int hour, int minute) {
        // Early March is winter time in Berlin, one hour ahead of UTC, and no clock change falls
        // on that day, so each hour and minute names exactly one instant: 12:00 becomes 11:00 UTC.
        const QDateTime local(QDate(2026, 3, 4), QTime(hour, minute), QTimeZone("Europe/Berlin"));
        return WallTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
    }

private Q_SLOTS:
    // The rows fix the order of the rules: the sleeping hours come first, then a streak of 7, then
    // 30 fixes, then any other count but 0, and 0 is hungry.
    void mood_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<qint64>("weekFixes");
        QTest::addColumn<qint64>("streak");
        QTest::addColumn<ZezizPose>("pose");
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("chubbiness");
        using P = ZezizPose;
        const QString dreaming = u"Shh… Zeziz’s dreaming of typos."_s;
        QTest::addRow("21:59 is awake") << 21 << 59 << qint64(0) << qint64(0) << P::wave << u"Hungry! Feed me a typo."_s << 0.0;
        QTest::addRow("22:00 sleeps") << 22 << 0 << qint64(0) << qint64(0) << P::sleep << dreaming << 0.0;
        // Sleep hides the streak of 9, but the chubbiness still follows the fixes, at 5 / 60.
        QTest::addRow("05:59 sleeps") << 5 << 59 << qint64(5) << qint64(9) << P::sleep << dreaming << 5.0 / 60;
        QTest::addRow("06:00 is awake") << 6 << 0 << qint64(1) << qint64(0) << P::thumbs << u"1 typo snacked this week."_s << 1.0 / 60;
        // Both limits are passed here, 50 fixes and 7 days, so the row shows which one is asked
        // first.
        QTest::addRow("streak wins over the count") << 12 << 0 << qint64(50) << qint64(7) << P::shades
                                                   << u"7-day streak. Unstoppable."_s << 50.0 / 60;
        // A streak of 6 stays one below its limit, which leaves the count to decide. Half of 60
        // fixes gives 0.5.
        QTest::addRow("30 fixes stuff it") << 12 << 0 << qint64(30) << qint64(6) << P::celebrate
                                          << u"30 typos this week. I’m stuffed!"_s << 0.5;
        QTest::addRow("29 fixes are snacks") << 12 << 0 << qint64(29) << qint64(6) << P::thumbs
                                            << u"29 typos snacked this week."_s << 29.0 / 60;
        // 90 / 60 would be 1.5 and is held at 1.
        QTest::addRow("90 fixes at 03:00 are fully chubby") << 3 << 0 << qint64(90) << qint64(0) << P::sleep << dreaming << 1.0;
        // The text shows the negative number as it is, while the chubbiness stops at 0.
        QTest::addRow("negative count is thin") << 12 << 0 << qint64(-3) << qint64(0) << P::thumbs
                                               << u"-3 typos snacked this week."_s << 0.0;
    }
    void mood() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(qint64, weekFixes);
        QFETCH(qint64, streak);
        const ZezizMood mood = ZezizMood::current(at(hour, minute), weekFixes, streak, berlin());
        QTEST(mood.pose, "pose");
        QTEST(mood.line, "line");
        QFETCH(double, chubbiness);
        // QCOMPARE allows doubles a tiny relative error, so a fraction such as 29 / 60 need not
        // match to the last bit.
        QCOMPARE(mood.chubbiness, chubbiness);
    }

    void hourIsTakenInTheCalendarsZone() {
        // 21:30 in Berlin is 20:30 UTC: awake in Berlin; in Tokyo it is 05:30 the next day.
        const WallTime t = at(21, 30);
        QCOMPARE(ZezizMood::current(t, 0, 0, berlin()).pose, ZezizPose::wave);
        // The instant is the same and only the calendar differs, so a mood that read the machine's
        // own zone would fail one of the two checks.
        QCOMPARE(ZezizMood::current(t, 0, 0, *Calendar::make(u"en_US"_s, u"Asia/Tokyo"_s)).pose, ZezizPose::sleep);
    }

    void copy_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("fix") << ZuvCopy::fix() << u"Fix"_s;
        QTest::addRow("skip") << ZuvCopy::skip() << u"Skip"_s;
        QTest::addRow("always ignore") << ZuvCopy::alwaysIgnore() << u"Always ignore"_s;
        // The number appears from 2 on; 0, 1 and negative counts give the bare label.
        QTest::addRow("fix all of 0") << ZuvCopy::fixAll(0) << u"Fix all"_s;
        QTest::addRow("fix all of 1") << ZuvCopy::fixAll(1) << u"Fix all"_s;
        QTest::addRow("fix all of 2") << ZuvCopy::fixAll(2) << u"Fix all 2"_s;
        QTest::addRow("fix all of a negative") << ZuvCopy::fixAll(-4) << u"Fix all"_s;
        QTest::addRow("streak of 1") << ZuvCopy::streak(1) << u"1-day streak"_s;
        // A streak is written with its number whatever the value, with no special wording for 0 or
        // 1.
        QTest::addRow("streak of 0") << ZuvCopy::streak(0) << u"0-day streak"_s;
        QTest::addRow("streak of 12") << ZuvCopy::streak(12) << u"12-day streak"_s;
        QTest::addRow("negative streak") << ZuvCopy::streak(-1) << u"-1-day streak"_s;
    }
    void copy() {
        QFETCH(QString, text);
        QTEST(text, "expected");
    }
};

DZ_TEST_GUI_MAIN(MoodTest)
#include "tst_mood.moc"
