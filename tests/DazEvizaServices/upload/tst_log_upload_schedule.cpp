// When the log upload runs: one table over the stored dates, the problem marker and the clock
// (the daily UTC rule, the optional minimum interval, the hour-long hold-off, a clock set wrong
// either way, values of another type), the overdue warning and its rhythm, one run shared by
// callers that arrive together, and the rule that keeps uploads off in test runs.
#include "support/LogRecorder.h"
#include "support/TestMain.h"
#include "../services/ServiceTestSupport.h"
#include "UploadTestSupport.h"

#include <limits>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using Outcome = DiagnosticLogUploader::Outcome;
// Marks a date as not stored. It can't be 0, because an offset of 0 means a date equal to now, and
// it must be tested before any arithmetic: adding it to a time would overflow.
constexpr qint64 none = std::numeric_limits<qint64>::min();

// In-memory defaults that count the writes per key.
class CountingDefaults final : public UserDefaults {
public:
    [[nodiscard]] std::optional<DefaultsValue> object(const QString &key) const override { return m_values.object(key); }
    DefaultsWrite set(const QString &key, const DefaultsValue &value) override {
        // Counted before the value is passed on, and for writes by the fixture as well as by the
        // uploader. Removals are not counted.
        ++writes[key];
        return m_values.set(key, value);
    }
    DefaultsWrite removeObject(const QString &key) override { return m_values.removeObject(key); }
    DefaultsWriteResult flush() override { return {}; }
    [[nodiscard]] QStringList keys() const override { return m_values.keys(); }
    QHash<QString, int> writes;

private:
    InMemoryUserDefaults m_values;
};

// Fills the transport dependency without any network. The scripted upload() never sends, and a
// send that did happen would end at once as cancelled.
class NoTransport final : public HttpTransport {
public:
    QCoro::Task<HttpOutcome> send(HttpExchange, CancellationToken) override { co_return Cancelled{}; }
};

// The run is scripted: the schedule alone is under test here.
class ScriptedUploader final : public DiagnosticLogUploader {
public:
    using DiagnosticLogUploader::DiagnosticLogUploader;
    // schedule() and twoCallsAtOnceShareOneRun() compare against these same numbers, so change
    // them together.
    std::function<Outcome()> next = [] { return Outcome::uploaded(1, 10); };
    Duration takes{};
    int runs = 0;

protected:
    QCoro::Task<Outcome> upload() override {
        // Counted on entry, before any suspension, so a second run that overlaps the first would
        // show up at once.
        ++runs;
        const Outcome outcome = next();
        // Sleeping on the manual clock keeps the run in flight until a test moves time on. With
        // zero the run finishes without touching the clock, so the dates stored around it equal
        // the time of the call.
        if (takes > Duration::zero()) {
            co_await clock().sleep(takes);
        }
        co_return outcome;
    }
};

// Member order matters: the recorder and the uploader are built on the clock, and the uploader,
// declared last, is destroyed before everything it was given.
struct Fixture {
    ManualClock clock;
    LogRecorder recorder{clock};
    NoTransport transport;
    // Shared, so that a test can still seed dates and read the write counts after the uploader has
    // received it.
    std::shared_ptr<CountingDefaults> defaults = std::make_shared<CountingDefaults>();
    std::unique_ptr<ScriptedUploader> uploader;

    // Without an interval the uploader follows the daily UTC rule; with one, the interval in
    // seconds replaces it.
    explicit Fixture(std::optional<double> minimumInterval = std::nullopt) {
        uploader = std::make_unique<ScriptedUploader>(DiagnosticLogUploader::Dependencies{
            .store = recorder.log,
            .baseURL = QUrl(QStringLiteral("https://127.0.0.1:1/")),
            .credentials = nullptr,
            .transport = transport,
            .defaults = defaults,
            .clock = clock,
            .minimumInterval = minimumInterval,
        });
    }

    // Stores now plus the offset, so negative offsets lie in the past. With `none` the key stays
    // absent, which the uploader must tell apart from an old date.
    void setDate(const QString &key, WallTime now, qint64 offsetSeconds) {
        if (offsetSeconds != none) {
            defaults->set(key, DefaultsValue(now + seconds(offsetSeconds)));
        }
    }
    // Writes the marker as seconds since the epoch with three decimals, so 2026-01-10T11:59:00Z
    // becomes "1768046340.000". The file is closed when the function returns, so the text is on
    // disk before the next call reads it. A failed QVERIFY leaves only this helper, not the test
    // that called it.
    void setProblem(WallTime at) {
        QFile file(recorder.log->configuration().directory + QStringLiteral("/last-problem"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(double(duration_cast<milliseconds>(at.time_since_epoch()).count()) / 1000.0, 'f', 3));
    }
    // Drives one call to its end and then waits for the uploader's flush, so a test looks at the
    // dates and the recorded events only after both are done.
    Outcome call() {
        const Outcome outcome = drive(clock, uploader->uploadIfDue());
        QCoro::waitFor(uploader->flush());
        return outcome;
    }
    std::optional<WallTime> date(const QString &key) const { return defaults->date(key); }
};

// The text needs its trailing Z: without an offset Qt would read it as local time, and the day
// boundaries in the table would depend on the machine.
WallTime utc(const char *text) {
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    return WallTime(milliseconds(date.toMSecsSinceEpoch()));
}

// The defaults describe a fresh installation that neither runs nor warns, so a row names only what
// differs. Designated initializers must follow the declaration order, so moving a field breaks the
// rows that use it.
struct Row {
    const char *now = "2026-01-10T12:00:00Z";
    // Seconds relative to now, or `none`.
    qint64 lastSuccess = none;
    qint64 lastAttempt = none;
    // The overdue time counts from here as long as there is no usable success.
    qint64 firstAttempt = none;
    qint64 overdueReported = none;
    qint64 problem = none;
    std::optional<double> minimumInterval{};
    bool successStoredAsText = false;
    bool runFails = false;
    // Expected.
    bool runs = false;
    QString overdueSinceSuccess{}; // "hoursSinceSuccess" of a warning; empty: no warning
};

} // namespace

// Lets a Row travel through QVariant, which addColumn and QFETCH rely on. It has to stand at
// global scope, after the type and before its first use.
Q_DECLARE_METATYPE(Row)

class LogUploadScheduleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The default time is noon, so a success 2 hours back lies in the same UTC day and one 30
    // hours back in the day before, yet still short of the 48 hours that raise a warning.
    void schedule_data() {
        QTest::addColumn<Row>("row");
        constexpr qint64 hour = 3600;
        constexpr qint64 day = 86400;
        QTest::addRow("fresh installation: due") << Row{.runs = true};
        QTest::addRow("success earlier today, nothing since") << Row{.lastSuccess = -2 * hour, .firstAttempt = -10 * day};
        // The marker from 11:59 is later than the success at 10:00, which makes a second upload
        // due on the same day.
        QTest::addRow("success earlier today, a warning since")
            << Row{.lastSuccess = -2 * hour, .lastAttempt = -2 * hour, .firstAttempt = -10 * day, .problem = -60, .runs = true};
        // The hold-off wins over the marker: 1800 s since the unsuccessful attempt is less than
        // the hour.
        QTest::addRow("a warning since, an unsuccessful attempt 30 minutes ago")
            << Row{.lastSuccess = -2 * hour, .lastAttempt = -1800, .firstAttempt = -10 * day, .problem = -60};
        QTest::addRow("a warning before the success")
            << Row{.lastSuccess = -2 * hour, .firstAttempt = -10 * day, .problem = -3 * hour};
        // The attempt is only 120 s old, yet the call runs. Its date equals that of the success,
        // so it was not an unsuccessful attempt and starts no hold-off.
        QTest::addRow("success at 23:59, call at 00:01")
            << Row{.now = "2026-01-11T00:01:00Z", .lastSuccess = -120, .lastAttempt = -120, .firstAttempt = -10 * day, .runs = true};
        // This row and the next pin the hold-off boundary: 3599 s still blocks, 3600 s no longer
        // does.
        QTest::addRow("failed run from 10:00, call at 10:59:59")
            << Row{.now = "2026-01-10T10:59:59Z", .lastSuccess = -30 * hour, .lastAttempt = -3599, .firstAttempt = -10 * day};
        QTest::addRow("failed run from 10:00, call at 11:00")
            << Row{.now = "2026-01-10T11:00:00Z", .lastSuccess = -30 * hour, .lastAttempt = -hour, .firstAttempt = -10 * day, .runs = true};
        QTest::addRow("an attempt dated ahead does not hold a call off")
            << Row{.lastSuccess = -30 * hour, .lastAttempt = 600, .firstAttempt = -10 * day, .runs = true};
        QTest::addRow("minimum interval 3600: success 3599 s ago")
            << Row{.lastSuccess = -3599, .firstAttempt = -10 * day, .minimumInterval = 3600};
        // The success at 11:00 is from the same UTC day, so this row also shows that the daily
        // rule is out of play once an interval is set.
        QTest::addRow("minimum interval 3600: success 3600 s ago")
            << Row{.lastSuccess = -3600, .lastAttempt = -3600, .firstAttempt = -10 * day, .minimumInterval = 3600, .runs = true};
        QTest::addRow("minimum interval: a success dated ahead is not recent")
            << Row{.lastSuccess = 60, .firstAttempt = -10 * day, .minimumInterval = 3600, .runs = true};
        // Unlike the interval rule above, the daily rule tolerates a success dated less than 86400
        // s ahead, even when, as in the next row, it falls on the following UTC day.
        QTest::addRow("daily: a success an hour ahead counts as recent")
            << Row{.lastSuccess = hour, .firstAttempt = -10 * day};
        QTest::addRow("daily: a success 86399 s ahead counts as recent")
            << Row{.lastSuccess = day - 1, .firstAttempt = -10 * day};
        // From 86400 s on the stored success is disregarded altogether. The overdue time then
        // counts from the first attempt 10 days ago, hence a warning that says "never".
        QTest::addRow("daily: a success 86400 s ahead is a clock set wrong")
            << Row{.lastSuccess = day, .firstAttempt = -10 * day, .runs = true, .overdueSinceSuccess = QStringLiteral("never")};
        QTest::addRow("a success a month ahead holds neither uploads nor warnings off")
            << Row{.lastSuccess = 30 * day, .lastAttempt = 30 * day, .firstAttempt = -3 * day, .runs = true,
                   .overdueSinceSuccess = QStringLiteral("never")};
        // The attempt is dated before the stored success, but that success is disregarded, so the
        // attempt counts as unsuccessful and blocks. The first attempt is only a day old, so no
        // warning comes.
        QTest::addRow("a success a month ahead: an unsuccessful attempt still holds off")
            << Row{.lastSuccess = 30 * day, .lastAttempt = -1800, .firstAttempt = -day};
        // A readable success at 11:00 would make this call not due; the run proves that the text
        // was ignored.
        QTest::addRow("a success stored as text reads as absent")
            << Row{.lastSuccess = -hour, .firstAttempt = -hour, .successStoredAsText = true, .runs = true};
        QTest::addRow("a failed run keeps the last success")
            << Row{.lastSuccess = -30 * hour, .firstAttempt = -10 * day, .runFails = true, .runs = true};
        // The limit is inclusive: exactly 48 hours warns, and one second less in the next row does
        // not.
        QTest::addRow("never a success, first call 48 hours ago: overdue")
            << Row{.lastAttempt = -2 * hour, .firstAttempt = -48 * hour, .runs = true, .overdueSinceSuccess = QStringLiteral("never")};
        QTest::addRow("never a success, first call 47:59:59 ago")
            << Row{.lastAttempt = -2 * hour, .firstAttempt = -48 * hour + 1, .runs = true};
        // Long overdue, but the last warning is one second short of a day old. The run itself is
        // due either way.
        QTest::addRow("success 49 hours ago, warned 86399 s ago")
            << Row{.lastSuccess = -49 * hour, .firstAttempt = -10 * day, .overdueReported = -day + 1, .runs = true};
        QTest::addRow("success 49 hours ago, warned 86400 s ago")
            << Row{.lastSuccess = -49 * hour, .firstAttempt = -10 * day, .overdueReported = -day, .runs = true,
                   .overdueSinceSuccess = QStringLiteral("49")};
        // The attempt 60 s ago holds the run off, and the warning must still come, with "0" as the
        // hours since that attempt.
        QTest::addRow("overdue is checked on calls that are not due")
            << Row{.lastSuccess = -49 * hour, .lastAttempt = -60, .firstAttempt = -10 * day,
                   .overdueSinceSuccess = QStringLiteral("49")};
    }
    void schedule() {
        QFETCH(Row, row);
        Fixture f(row.minimumInterval);
        const WallTime now = utc(row.now);
        f.clock.setWallTime(now);
        // The text takes the place of the date, so the row's lastSuccess is not stored at all.
        if (row.successStoredAsText) {
            f.defaults->set(DiagnosticLogUploader::lastSucceededAtKey(), DefaultsValue(QStringLiteral("2026-01-10")));
        } else {
            f.setDate(DiagnosticLogUploader::lastSucceededAtKey(), now, row.lastSuccess);
        }
        f.setDate(DiagnosticLogUploader::lastAttemptedAtKey(), now, row.lastAttempt);
        f.setDate(DiagnosticLogUploader::firstAttemptedAtKey(), now, row.firstAttempt);
        f.setDate(DiagnosticLogUploader::overdueReportedAtKey(), now, row.overdueReported);
        if (row.problem != none) {
            f.setProblem(now + seconds(row.problem));
        }
        if (row.runFails) {
            f.uploader->next = [] { return Outcome::failed(); };
        }
        // Read before the call, because the call overwrites these dates and the checks below need
        // the old values.
        const auto before = [&](const QString &key) { return f.date(key); };
        const auto success = before(DiagnosticLogUploader::lastSucceededAtKey());
        const auto attempt = before(DiagnosticLogUploader::lastAttemptedAtKey());
        const auto first = before(DiagnosticLogUploader::firstAttemptedAtKey());
        const auto reported = before(DiagnosticLogUploader::overdueReportedAtKey());

        const Outcome outcome = f.call();

        QCOMPARE(f.uploader->runs, row.runs ? 1 : 0);
        if (row.runs) {
            QCOMPARE(outcome, row.runFails ? Outcome::failed() : Outcome::uploaded(1, 10));
            // The attempt is dated even when the run fails; the next hour's hold-off depends on
            // it.
            QCOMPARE(f.date(DiagnosticLogUploader::lastAttemptedAtKey()), std::optional<WallTime>(now));
            QCOMPARE(f.date(DiagnosticLogUploader::lastSucceededAtKey()), row.runFails ? success : std::optional<WallTime>(now));
        } else {
            QCOMPARE(outcome, Outcome::notDue());
            QCOMPARE(f.date(DiagnosticLogUploader::lastAttemptedAtKey()), attempt);
            QCOMPARE(f.date(DiagnosticLogUploader::lastSucceededAtKey()), success);
        }
        // Set by the first call and never moved afterwards, since a moving date would keep pushing
        // the overdue limit away.
        QCOMPARE(f.date(DiagnosticLogUploader::firstAttemptedAtKey()), first ? first : std::optional<WallTime>(now));
        const auto warnings = f.recorder.named(QStringLiteral("upload.overdue"));
        if (row.overdueSinceSuccess.isEmpty()) {
            QVERIFY(warnings.isEmpty());
            // A call that does not warn must leave the report date alone, or the daily rhythm
            // would shift.
            QCOMPARE(f.date(DiagnosticLogUploader::overdueReportedAtKey()), reported);
        } else {
            QCOMPARE(warnings.size(), 1);
            QCOMPARE(warnings.first().level, DiagnosticLogLevel::warning);
            QCOMPARE(warnings.first().subsystem, QStringLiteral("diagnostics"));
            QCOMPARE(warnings.first().metadata.value(QStringLiteral("hoursSinceSuccess")), row.overdueSinceSuccess);
            // The hours refer to the attempt before this call, although the call may have stored a
            // new one. Division truncates: -7200 gives "2", -60 gives "0", and a date 30 days
            // ahead gives "-720".
            QCOMPARE(warnings.first().metadata.value(QStringLiteral("hoursSinceAttempt")),
                     row.lastAttempt == none ? QStringLiteral("never") : QString::number(-row.lastAttempt / 3600));
            QCOMPARE(f.date(DiagnosticLogUploader::overdueReportedAtKey()), std::optional<WallTime>(now));
        }
    }

    void theOverdueWarningComesAt48HoursAndThenAtMostDaily() {
        Fixture f;
        const WallTime start = utc("2026-01-01T00:00:00Z");
        f.clock.setWallTime(start);
        f.uploader->next = [] { return Outcome::failed(); };
        QList<qint64> warnedAtHour;
        for (qint64 hour = 0; hour <= 150; ++hour) {
            f.clock.setWallTime(start + hours(hour));
            // The single success at hour 100 restarts the 48 hours, even though both of its
            // numbers are 0.
            f.uploader->next = [hour] { return hour == 100 ? Outcome::uploaded(0, 0) : Outcome::failed(); };
            // The recorder keeps the events of earlier hours, so only growth across the call shows
            // a new warning.
            const qsizetype before = f.recorder.named(QStringLiteral("upload.overdue")).size();
            f.call();
            if (f.recorder.named(QStringLiteral("upload.overdue")).size() > before) {
                warnedAtHour.append(hour);
            }
        }
        // Hour 48 is two days after the first attempt, and 72 and 96 follow at daily distance. The
        // success at 100 prevents one at 120, and the next comes 48 hours after it, at 148.
        QCOMPARE(warnedAtHour, (QList<qint64>{48, 72, 96, 148}));
        const auto warnings = f.recorder.named(QStringLiteral("upload.overdue"));
        QCOMPARE(warnings.first().metadata.value(QStringLiteral("hoursSinceSuccess")), QStringLiteral("never"));
        QCOMPARE(warnings.last().metadata.value(QStringLiteral("hoursSinceSuccess")), QStringLiteral("48"));
        // A failed run every hour (each call an hour after the last attempt), except for the rest
        // of the UTC day of the success at hour 100 (hours 101 to 119).
        QCOMPARE(f.uploader->runs, 151 - 19);
    }

    void twoCallsAtOnceShareOneRun() {
        Fixture f;
        // Keeps the first run open while the second call arrives; with a run that takes no time
        // there would be nothing to share.
        f.uploader->takes = seconds(10);
        auto a = start(f.uploader->uploadIfDue());
        // Both calls must be started before either is driven, otherwise the first would finish and
        // the second would simply not be due.
        auto b = start(f.uploader->uploadIfDue());
        drive(f.clock, a);
        drive(f.clock, b);
        QCOMPARE(f.uploader->runs, 1);
        QCOMPARE(a.value(), Outcome::uploaded(1, 10));
        QCOMPARE(b.value(), a.value());
        // One write per date shows that the bookkeeping is shared too, not just the upload.
        QCOMPARE(f.defaults->writes.value(DiagnosticLogUploader::lastAttemptedAtKey()), 1);
        QCOMPARE(f.defaults->writes.value(DiagnosticLogUploader::lastSucceededAtKey()), 1);
        // Later the same day: nothing is due, and a new call runs nothing.
        QCOMPARE(f.call(), Outcome::notDue());
        QCOMPARE(f.uploader->runs, 1);
    }

    void uploadsAreOffInTestRuns_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment"); // KEY=VALUE
        QTest::addColumn<bool>("uploads");
        QTest::addRow("the ordinary launch") << QStringList{QStringLiteral("/usr/bin/dazeviza")}
                                             << QStringList{QStringLiteral("HOME=/home/a"), QStringLiteral("LANG=C.UTF-8")} << true;
        QTest::addRow("--ui-testing among other arguments")
            << QStringList{QStringLiteral("dazeviza"), QStringLiteral("--verbose"), QStringLiteral("--ui-testing")} << QStringList{}
            << false;
        // The presence of the key decides, not its value.
        QTest::addRow("the test configuration key with an empty value")
            << QStringList{QStringLiteral("dazeviza")} << QStringList{QStringLiteral("XCTestConfigurationFilePath=")} << false;
        // The argument must match as a whole; a prefix is not enough.
        QTest::addRow("a similar argument is no test run")
            << QStringList{QStringLiteral("dazeviza"), QStringLiteral("--ui-testing=1")} << QStringList{} << true;
    }
    void uploadsAreOffInTestRuns() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(bool, uploads);
        QMap<QString, QString> map;
        for (const QString &entry : environment) {
            // Splits at the first equals sign and keeps later ones in the value: "A=b=c" gives "A"
            // and "b=c", and an entry ending in the sign gives an empty value under its key.
            map.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        // Arguments and environment are passed in, so the result does not depend on how this test
        // itself was launched.
        QCOMPARE(DiagnosticLogUploader::uploadsFromProcess(arguments, map), uploads);
    }
};

DZ_TEST_MAIN(LogUploadScheduleTest)
#include "tst_log_upload_schedule.moc"
