// When an upload run starts: the daily rule, the interval rule, the hour-long hold-off after an
// attempt, a problem logged since the last success, clocks set back or far ahead, values of the
// wrong type, one run for callers that arrive together, and the rhythm of the overdue warning.
// The run itself is replaced by a scripted one, so only the schedule is under test.
#include "support/TestMain.h"

#include "DazEvizaServices/upload/UploadReviewSupport.h"

#include <QFile>

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// 2026-01-10T00:00:00Z: the day the rows count from.
WallTime dayStart() { return WallTime(sys_days(year(2026) / 1 / 10).time_since_epoch()); }
WallTime at(qint64 seconds) { return dayStart() + std::chrono::seconds(seconds); }

class ScriptedUploader final : public DiagnosticLogUploader {
public:
    using DiagnosticLogUploader::DiagnosticLogUploader;

    int runs = 0;
    Outcome next = Outcome::uploaded(0, 0);
    std::optional<OneShot<Outcome>> held;

protected:
    QCoro::Task<Outcome> upload() override {
        ++runs;
        if (held) {
            auto waiting = *held;
            const Outcome outcome = co_await waiting;
            co_return outcome;
        }
        co_return next;
    }
};

struct Bench {
    ManualClock clock{at(0)};
    test::UploadLog log{clock};
    test::CannedTransport transport{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<ScriptedUploader> uploader;

    explicit Bench(std::optional<double> minimumInterval = std::nullopt) {
        uploader = std::make_unique<ScriptedUploader>(DiagnosticLogUploader::Dependencies{
            .store = log.store,
            .baseURL = QUrl(u"https://service.invalid/"_s),
            .credentials = nullptr,
            .transport = transport,
            .defaults = defaults,
            .clock = clock,
            .minimumInterval = minimumInterval,
        });
    }

    void setDate(const QString &key, std::optional<qint64> seconds) {
        if (seconds) {
            defaults->set(key, DefaultsValue(at(*seconds)));
        }
    }
    std::optional<WallTime> date(const QString &key) const {
        const auto value = defaults->object(key);
        return value ? value->toDate() : std::nullopt;
    }
    // The log's problem marker, as the log keeps it.
    void setProblem(qint64 seconds) {
        QFile file(log.folder() + u"/last-problem"_s);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const qint64 epochSeconds = duration_cast<std::chrono::seconds>(at(seconds).time_since_epoch()).count();
        file.write(QByteArray::number(epochSeconds));
    }
    DiagnosticLogUploader::Outcome call() {
        auto outcome = test::run(uploader->uploadIfDue());
        test::run(uploader->flush());
        return outcome;
    }
};

constexpr qint64 none = std::numeric_limits<qint64>::min();
std::optional<qint64> given(qint64 value) { return value == none ? std::nullopt : std::optional(value); }

} // namespace

class LogUploadScheduleReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void due_data() {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("lastSuccess");
        QTest::addColumn<qint64>("lastAttempt");
        QTest::addColumn<qint64>("problem");
        QTest::addColumn<double>("minimumInterval"); // < 0: the daily rule
        QTest::addColumn<bool>("runs");
        const qint64 ten = 10 * 3600;
        const qint64 yesterday = -86400;
        QTest::newRow("fresh install") << ten << none << none << none << -1.0 << true;
        QTest::newRow("success earlier today") << ten << qint64(3600) << qint64(3600) << none << -1.0 << false;
        QTest::newRow("23:59 then 00:01") << qint64(60) << qint64(-60) << qint64(-60) << none << -1.0 << true;
        QTest::newRow("failed at 10:00, call at 10:59:59") << ten + 3599 << yesterday << ten << none << -1.0 << false;
        QTest::newRow("failed at 10:00, call at 11:00") << ten + 3600 << yesterday << ten << none << -1.0 << true;
        QTest::newRow("problem since today's success") << ten << qint64(3600) << qint64(3600) << qint64(7200) << -1.0 << true;
        QTest::newRow("problem older than the success") << ten << qint64(3600) << qint64(3600) << qint64(1800) << -1.0 << false;
        QTest::newRow("problem pending, attempt 30 min ago") << ten + 1800 << qint64(0) << ten << qint64(100) << -1.0 << false;
        QTest::newRow("attempt dated ahead: clock set back") << ten << yesterday << ten + 7200 << none << -1.0 << true;
        QTest::newRow("interval 3600, 3599 s after") << qint64(3599) << qint64(0) << qint64(0) << none << 3600.0 << false;
        QTest::newRow("interval 3600, 3600 s after") << qint64(3600) << qint64(0) << qint64(0) << none << 3600.0 << true;
        QTest::newRow("interval, success dated ahead") << qint64(3600) << qint64(7200) << qint64(0) << none << 3600.0 << true;
        QTest::newRow("success 86399 s ahead") << ten << ten + 86399 << none << none << -1.0 << false;
        QTest::newRow("success 86400 s ahead") << ten << ten + 86400 << none << none << -1.0 << true;
        QTest::newRow("success a month ahead") << ten << ten + 30 * 86400 << none << none << -1.0 << true;
    }
    void due() {
        QFETCH(qint64, now);
        QFETCH(qint64, lastSuccess);
        QFETCH(qint64, lastAttempt);
        QFETCH(qint64, problem);
        QFETCH(double, minimumInterval);
        QFETCH(bool, runs);
        Bench bench(minimumInterval < 0 ? std::nullopt : std::optional(minimumInterval));
        bench.setDate(DiagnosticLogUploader::lastSucceededAtKey(), given(lastSuccess));
        bench.setDate(DiagnosticLogUploader::lastAttemptedAtKey(), given(lastAttempt));
        if (problem != none) {
            bench.setProblem(problem);
        }
        bench.clock.setWallTime(at(now));

        const auto outcome = bench.call();
        QCOMPARE(bench.uploader->runs, runs ? 1 : 0);
        if (!runs) {
            QCOMPARE(outcome, DiagnosticLogUploader::Outcome::notDue());
            QCOMPARE(bench.date(DiagnosticLogUploader::lastAttemptedAtKey()),
                     lastAttempt == none ? std::optional<WallTime>() : std::optional(at(lastAttempt)));
            return;
        }
        QCOMPARE(outcome, DiagnosticLogUploader::Outcome::uploaded(0, 0));
        QCOMPARE(bench.date(DiagnosticLogUploader::lastAttemptedAtKey()), std::optional(at(now)));
        QCOMPARE(bench.date(DiagnosticLogUploader::lastSucceededAtKey()), std::optional(at(now)));
        // The stored success is sane again: a second call the same moment is not due.
        QCOMPARE(bench.call(), DiagnosticLogUploader::Outcome::notDue());
        QCOMPARE(bench.uploader->runs, 1);
    }

    // A value of another type under any of the four keys reads as absent; it never holds a run
    // off and is replaced by a date where the uploader writes one.
    void wrongTypesReadAsAbsent() {
        Bench bench;
        bench.defaults->set(DiagnosticLogUploader::lastSucceededAtKey(), DefaultsValue(u"2026-01-10T09:00:00Z"_s));
        bench.defaults->set(DiagnosticLogUploader::lastAttemptedAtKey(), DefaultsValue(qint64(1)));
        bench.defaults->set(DiagnosticLogUploader::firstAttemptedAtKey(), DefaultsValue(true));
        bench.defaults->set(DiagnosticLogUploader::overdueReportedAtKey(), DefaultsValue(2.5));
        bench.clock.setWallTime(at(36000));
        QCOMPARE(bench.call(), DiagnosticLogUploader::Outcome::uploaded(0, 0));
        QCOMPARE(bench.uploader->runs, 1);
        QCOMPARE(bench.date(DiagnosticLogUploader::firstAttemptedAtKey()), std::optional(at(36000)));
        QCOMPARE(bench.date(DiagnosticLogUploader::lastSucceededAtKey()), std::optional(at(36000)));
    }

    // Calls that arrive while a run is in progress share it; after a failed run the hour starts
    // at the attempt, whatever the wall clock does meanwhile.
    void oneRunForCallersThatArriveTogether() {
        Bench bench;
        OneShot<DiagnosticLogUploader::Outcome> release;
        bench.uploader->held = release;
        bench.clock.setWallTime(at(36000));
        auto first = test::start(bench.uploader->uploadIfDue());
        bench.clock.setWallTime(at(36005));
        auto second = test::start(bench.uploader->uploadIfDue());
        test::settle();
        QCOMPARE(bench.uploader->runs, 1);
        QVERIFY(!first.done() && !second.done());
        release.complete(DiagnosticLogUploader::Outcome::failed());
        test::settle();
        QVERIFY(first.done() && second.done());
        QCOMPARE(first.value(), DiagnosticLogUploader::Outcome::failed());
        QCOMPARE(second.value(), DiagnosticLogUploader::Outcome::failed());
        QCOMPARE(bench.date(DiagnosticLogUploader::lastAttemptedAtKey()), std::optional(at(36000)));
        QVERIFY(!bench.date(DiagnosticLogUploader::lastSucceededAtKey()).has_value());

        bench.uploader->held.reset();
        bench.clock.setWallTime(at(36000 + 3599));
        QCOMPARE(bench.call(), DiagnosticLogUploader::Outcome::notDue());
        bench.clock.setWallTime(at(36000 + 3600));
        QCOMPARE(bench.call(), DiagnosticLogUploader::Outcome::uploaded(0, 0));
        QCOMPARE(bench.uploader->runs, 2);
    }

    // No success ever: the first warning 48 h after the first call, then one per 24 h; after a
    // success, none until 48 h have passed again.
    void overdueRhythm() {
        Bench bench;
        bench.uploader->next = DiagnosticLogUploader::Outcome::failed();
        const qint64 hour = 3600;
        const auto warnings = [&] { return bench.log.events(u"upload.overdue"_s); };
        bench.call(); // first call at 00:00: firstAttemptedAt
        QCOMPARE(bench.date(DiagnosticLogUploader::firstAttemptedAtKey()), std::optional(at(0)));
        bench.clock.setWallTime(at(48 * hour - 1));
        bench.call();
        QCOMPARE(warnings().size(), 0);
        bench.clock.setWallTime(at(48 * hour));
        bench.call();
        QCOMPARE(warnings().size(), 1);
        QCOMPARE(warnings().at(0).level, DiagnosticLogLevel::warning);
        QCOMPARE(warnings().at(0).metadata.value(u"hoursSinceSuccess"_s), u"never"_s);
        // The call a second earlier was an attempt of its own.
        QCOMPARE(warnings().at(0).metadata.value(u"hoursSinceAttempt"_s), u"0"_s);
        bench.clock.setWallTime(at(72 * hour - 1));
        bench.call();
        QCOMPARE(warnings().size(), 1);
        bench.clock.setWallTime(at(72 * hour));
        bench.call();
        QCOMPARE(warnings().size(), 2);

        bench.uploader->next = DiagnosticLogUploader::Outcome::uploaded(0, 0);
        bench.clock.setWallTime(at(80 * hour)); // 8 h after the last warning: none now
        QCOMPARE(bench.call(), DiagnosticLogUploader::Outcome::uploaded(0, 0));
        bench.uploader->next = DiagnosticLogUploader::Outcome::failed();
        bench.clock.setWallTime(at(128 * hour - 1));
        bench.call();
        QCOMPARE(warnings().size(), 2);
        bench.clock.setWallTime(at(128 * hour));
        bench.call();
        QCOMPARE(warnings().size(), 3);
        QCOMPARE(warnings().at(2).metadata.value(u"hoursSinceSuccess"_s), u"48"_s);
    }

    // The uploader goes away while a caller waits for its run: the caller is not resumed into
    // freed memory, and nothing of the uploader is touched afterwards.
    void destroyedWhileACallerWaits() {
        Bench bench;
        OneShot<DiagnosticLogUploader::Outcome> release;
        bench.uploader->held = release;
        bench.clock.setWallTime(at(36000));
        auto waiting = test::start(bench.uploader->uploadIfDue());
        test::settle();
        QCOMPARE(bench.uploader->runs, 1);
        bench.uploader.reset();
        release.complete(DiagnosticLogUploader::Outcome::uploaded(1, 1));
        test::settle();
        bench.clock.advance(hours(2));
        test::settle();
        // The success of a run cut off by the uploader's end is not stored.
        QVERIFY(!bench.date(DiagnosticLogUploader::lastSucceededAtKey()).has_value());
    }
};

DZ_TEST_MAIN(LogUploadScheduleReviewTest)
#include "tst_log_upload_schedule_review.moc"
