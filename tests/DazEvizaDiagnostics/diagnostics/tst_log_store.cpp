// The log store's recording path: ordering and waiting, the level gate, privacy end to end,
// the privacy epoch, file names and rotation, storage failures, the "last-problem" file,
// recording from many threads and from the sink, slow steps and health.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/diagnostics/LogTestSupport.h"
#include "support/TestMain.h"

#include <QRegularExpression>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace dz;
using namespace dz::test;
using namespace std::chrono;

// Drives a DiagnosticLogStore against a temporary folder and a clock moved by hand, then compares
// three views of the result: the lines read back from the files, the events and storage failures
// the Recorder gathered, and the counters in health(). A typical test builds its store, records,
// flushes and only then reads, because info events are queued and a read without the flush would
// race with the writer. Warnings and errors are on disk when record returns, so a check that
// follows one of them can do without the flush. The tests share only the folder members, which
// init() renews, so none depends on files another one left.
class LogStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Only a path at first: init() does not create the folder, the store does. One test points it
    // somewhere impossible, which is harmless to the next because init() sets it again.
    QString m_dir;

    // The default limit is 10 MiB (10 x 1,048,576 bytes), far more than these tests write, so
    // files rotate by size only where a test passes a small limit. Callers declare the clock and
    // the recorder before the store, so that the store is destroyed first: its destructor may
    // still hand events to the recorder.
    std::unique_ptr<DiagnosticLogStore> makeStore(const Clock &clock, Recorder &recorder,
                                                  std::shared_ptr<DiagnosticFileManager> files = {},
                                                  std::int64_t fileSize = 10'485'760) {
        return std::make_unique<DiagnosticLogStore>(
            clock, storeOptions(configurationIn(m_dir, fileSize), recorder, std::move(files)));
    }

private Q_SLOTS:
    void initTestCase() { quietLogMirror(); }
    // Qt Test calls this before each test function and again before each data row. Replacing the
    // old QTemporaryDir deletes its folder, so a row cannot count lines that the row before it
    // wrote.
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_dir = m_root->path() + QStringLiteral("/DazEviza/Diagnostics");
    }

    void warningsAndErrorsAreWrittenBeforeRecordReturns() {
        ManualClock clock(utc(2026, 12, 15, 5, 6, 55, 250));
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("a.one"));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("a.two"));
        store->record(DiagnosticLogLevel::error, QStringLiteral("app"), QStringLiteral("a.three"));
        // Read without a flush on purpose. The two info events were only queued, but the error
        // behind them waits for its own line, and lines are written in order, so the earlier two
        // must be there as well.
        const auto lines = allLines(m_dir);
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(lines[i].value(QStringLiteral("sequence")).toInteger(), i + 1);
        }
        QCOMPARE(lines[2].value(QStringLiteral("name")).toString(), QStringLiteral("a.three"));
        QCOMPARE(lines[2].value(QStringLiteral("identity")).toObject().value(QStringLiteral("userID")).toString(),
                 QStringLiteral("INSTALL-1"));
        QFile lastProblem(m_dir + QStringLiteral("/last-problem"));
        QVERIFY(lastProblem.open(QIODevice::ReadOnly));
        // Seconds since 1970 as plain decimal text, with no line feed: 05:06:55.250 UTC on 15
        // December 2026 is 1797311215 seconds and 250 ms, hence ".25".
        QCOMPARE(lastProblem.readAll(), QByteArray("1797311215.25"));
        QCOMPARE(store->lastProblemAt(), std::optional(clock.wallTime()));
    }

    // Full fidelity opens the gate whatever the minimum is: debug passes under a minimum of error,
    // while in normal mode even a warning is dropped. The minimum itself is inclusive.
    void levelGate_data() {
        QTest::addColumn<bool>("fullFidelity");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("written");
        QTest::addRow("warning below minimum error, normal mode") << false << int(DiagnosticLogLevel::warning) << false;
        QTest::addRow("debug below minimum error, full fidelity") << true << int(DiagnosticLogLevel::debug) << true;
        QTest::addRow("error at the minimum, normal mode") << false << int(DiagnosticLogLevel::error) << true;
    }
    // Metadata is passed as a function here to show that a dropped event costs its caller nothing:
    // the gate has to decide before the function runs.
    void levelGate() {
        QFETCH(bool, fullFidelity);
        QFETCH(int, level);
        QFETCH(bool, written);
        ManualClock clock;
        Recorder recorder;
        auto options = storeOptions(configurationIn(m_dir), recorder);
        options.minimumLevel = DiagnosticLogLevel::error;
        options.fullFidelityEnabled = fullFidelity;
        DiagnosticLogStore store(clock, std::move(options));
        bool evaluated = false;
        store.record(static_cast<DiagnosticLogLevel>(level), QStringLiteral("app"), QStringLiteral("x.y"),
                     QStringLiteral("message"), std::nullopt, std::nullopt, [&] {
                         evaluated = true;
                         return DiagnosticFields{{QStringLiteral("k"), QStringLiteral("v")}};
                     },
                     DiagnosticFields{{QStringLiteral("c"), QStringLiteral("text")}});
        store.flush();
        QCOMPARE(evaluated, written);
        QCOMPARE(recorder.sinkEvents().size(), written ? 1 : 0);
        QCOMPARE(allLines(m_dir).size(), written ? 1 : 0);
        // Being written is not enough to count as a problem. The debug row reaches the file in
        // full fidelity but leaves no problem time, since only warning and above set one. The
        // comparison relies on the level values rising with severity.
        QCOMPARE(store.lastProblemAt().has_value(), written && level >= int(DiagnosticLogLevel::warning));
        if (written && fullFidelity) {
            const QJsonObject line = allLines(m_dir).constFirst();
            QCOMPARE(line.value(QStringLiteral("message")).toString(), QStringLiteral("message"));
            QCOMPARE(line.value(QStringLiteral("content")).toObject().value(QStringLiteral("c")).toString(),
                     QStringLiteral("text"));
        }
        // Nothing was numbered for a dropped event: the next one is still number 1 or 2.
        store.record(DiagnosticLogLevel::error, QStringLiteral("app"), QStringLiteral("x.z"));
        // The second event is an error, which passes the gate in each row and is on disk when
        // record returns, so no flush is needed before this read.
        QCOMPARE(allLines(m_dir).constLast().value(QStringLiteral("sequence")).toInteger(), written ? 2 : 1);
    }

    void credentialsNeverReachTheFileOrTheSink_data() {
        QTest::addColumn<bool>("fullFidelity");
        QTest::addRow("full fidelity") << true;
        QTest::addRow("normal") << false;
    }
    // Credentials must go in both modes; the modes differ only in what happens to ordinary user
    // text. Each planted secret has its own marker, so a failure names the route it leaked
    // through: message, metadata key, metadata value or content.
    void credentialsNeverReachTheFileOrTheSink() {
        QFETCH(bool, fullFidelity);
        ManualClock clock;
        Recorder recorder;
        auto options = storeOptions(configurationIn(m_dir), recorder);
        options.fullFidelityEnabled = fullFidelity;
        DiagnosticLogStore store(clock, std::move(options));
        bool contentEvaluated = false;
        store.record(DiagnosticLogLevel::warning, QStringLiteral("service"), QStringLiteral("request.failed"),
                     QStringLiteral("header Authorization: Bearer tok.AAA111 and password: pw-BBB222 sessionToken=GGG777"), std::nullopt,
                     std::nullopt,
                     DiagnosticFields{{QStringLiteral("sessionToken"), QStringLiteral("st-CCC333")},
                                      {QStringLiteral("note"), QStringLiteral("secret=sc-DDD444")},
                                      {QStringLiteral("promptTokens"), QStringLiteral("42")},
                                      {QStringLiteral("input"), QStringLiteral("user typed this")}},
                     [&] {
                         contentEvaluated = true;
                         return DiagnosticFields{{QStringLiteral("text"), QStringLiteral("Bearer EEE555 inside")},
                                                 {QStringLiteral("apiKey"), QStringLiteral("FFF666")},
                                                 {QStringLiteral("sessionToken"), QStringLiteral("HHH888")}};
                     });
        store.flush();
        QByteArray sinkText;
        const auto events = recorder.sinkEvents();
        QCOMPARE(events.size(), 1);
        // The sink receives an event object, not text, so it is rendered as a JSON line to be
        // searched in the same way as the file.
        sinkText = events.constFirst().jsonLine();
        const QByteArray fileText = allBytes(m_dir);
        for (const char *secret : {"AAA111", "BBB222", "CCC333", "DDD444", "EEE555", "FFF666", "GGG777", "HHH888"}) {
            QVERIFY2(!fileText.contains(secret), secret);
            QVERIFY2(!sinkText.contains(secret), secret);
        }
        // In normal mode the content function is not even called, so text that would be thrown
        // away is never built.
        QCOMPARE(contentEvaluated, fullFidelity);
        const QJsonObject line = allLines(m_dir).constFirst();
        const QJsonObject metadata = line.value(QStringLiteral("metadata")).toObject();
        // The key contains "Token" but holds a count, so a rule that matched that word anywhere in
        // a key would wrongly hide it. The sessionToken key on the next line is the counterpart
        // that must be hidden.
        QCOMPARE(metadata.value(QStringLiteral("promptTokens")).toString(), QStringLiteral("42"));
        QCOMPARE(metadata.value(QStringLiteral("sessionToken")).toString(), QStringLiteral("[REDACTED]"));
        if (fullFidelity) {
            // Shows how far each match reaches. "Bearer tok.AAA111" goes but its header name
            // stays, "password: pw-BBB222" goes together with its label, and in
            // "sessionToken=GGG777" the match starts at "Token", which leaves "session" in front
            // of the mark.
            QCOMPARE(line.value(QStringLiteral("message")).toString(),
                     QStringLiteral("header Authorization: [REDACTED] and [REDACTED] session[REDACTED]"));
            QCOMPARE(metadata.value(QStringLiteral("input")).toString(), QStringLiteral("user typed this"));
            QCOMPARE(line.value(QStringLiteral("content")).toObject().value(QStringLiteral("text")).toString(),
                     QStringLiteral("[REDACTED] inside"));
        } else {
            // The message key is left out altogether in normal mode, not written as an empty or
            // masked string. The "input" value, by contrast, keeps its key and has its text
            // replaced.
            QVERIFY(!line.contains(QStringLiteral("message")));
            QCOMPARE(metadata.value(QStringLiteral("input")).toString(), QStringLiteral("[CONTENT_REDACTED]"));
            // toObject() gives an empty object for a missing key as well as for an empty one, so
            // this accepts either form.
            QCOMPARE(line.value(QStringLiteral("content")).toObject(), QJsonObject());
        }
    }

    // Covers the gap between the moment an event notes the privacy mode and the moment it is
    // queued. If the store trusted the early snapshot, full text would land in a file opened after
    // the user had turned full fidelity off.
    void anEventCapturedBeforeFidelityWentOffIsWrittenAsNormal() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("before.switch"));
        store->flush();
        const QStringList before = logFileNames(m_dir);
        QCOMPARE(before.size(), 1);
        // The switch happens after the event took its privacy snapshot, before it is queued.
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("during.switch"),
                      QStringLiteral("full text"), std::nullopt, std::nullopt,
                      [&] {
                          // The metadata function runs inside record, on the caller's thread,
                          // which makes it a precise place to flip the mode halfway through. It
                          // also means record must not hold a lock that the setter needs while it
                          // calls this function, or the test would hang.
                          store->setFullFidelityEnabled(false);
                          return DiagnosticFields{{QStringLiteral("input"), QStringLiteral("typed")}};
                      },
                      DiagnosticFields{{QStringLiteral("text"), QStringLiteral("content")}});
        store->flush();
        // Switching full fidelity off deletes the files written under it, so "before.switch"
        // disappears with its file and the folder then holds a single line.
        QVERIFY(!QFile::exists(m_dir + QLatin1Char('/') + before.constFirst()));
        const auto lines = allLines(m_dir);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].value(QStringLiteral("name")).toString(), QStringLiteral("during.switch"));
        QVERIFY(!lines[0].contains(QStringLiteral("message")));
        // The content was handed over ready-made, so it existed before the switch. It still has to
        // be dropped when the event is written.
        QCOMPARE(lines[0].value(QStringLiteral("content")).toObject(), QJsonObject());
        QCOMPARE(lines[0].value(QStringLiteral("metadata")).toObject().value(QStringLiteral("input")).toString(),
                 QStringLiteral("[CONTENT_REDACTED]"));
        QVERIFY(!store->isFullFidelityEnabled());
    }

    void fileNamesFollowThePattern_data() {
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no bundle identifier")
            << QStringLiteral("unknown") << QStringLiteral("events-20261215T050655123Z-unknown-v1.4.2-b87-3f2a9c1d-000.jsonl");
        QTest::addRow("bundle identifier keeps its dots")
            << QStringLiteral("com.tessavornick.DazEviza")
            << QStringLiteral("events-20261215T050655123Z-com.tessavornick.DazEviza-v1.4.2-b87-3f2a9c1d-000.jsonl");
        QTest::addRow("space becomes underscore")
            << QStringLiteral("Menu Agent") << QStringLiteral("events-20261215T050655123Z-Menu_Agent-v1.4.2-b87-3f2a9c1d-000.jsonl");
        QTest::addRow("empty process is unknown")
            << QString() << QStringLiteral("events-20261215T050655123Z-unknown-v1.4.2-b87-3f2a9c1d-000.jsonl");
    }
    // The fixed clock and launch ID make the whole name predictable: 05:06:55.123 becomes
    // "050655123", and the launch ID gives its first eight hex digits in lower case, 3F2A9C1D
    // turning into "3f2a9c1d". The last part is the file counter, which starts at 000.
    void fileNamesFollowThePattern() {
        QFETCH(QString, process);
        QFETCH(QString, expected);
        ManualClock clock(utc(2026, 12, 15, 5, 6, 55, 123));
        Recorder recorder;
        auto options = storeOptions(configurationIn(m_dir), recorder);
        options.process = process;
        options.launchID = QUuid(QStringLiteral("3F2A9C1D-0000-4000-8000-000000000000"));
        DiagnosticLogStore store(clock, std::move(options));
        // Nothing has been recorded yet, so the constructor itself must have opened the first
        // file.
        QCOMPARE(logFileNames(m_dir), QStringList{expected});
        QCOMPARE(store.currentFileURL(), m_dir + QLatin1Char('/') + expected);
        // Guards the table's own expectations against the general shape of a name. The time is
        // nine digits (hour, minute, second, milliseconds), and the counter is three digits or
        // more, so names stay valid after 999.
        static const QRegularExpression pattern(
            QStringLiteral("^events-\\d{8}T\\d{9}Z-[\\w.-]+-v[\\w.-]+-b[\\w.-]+-[0-9a-f]{8}-\\d{3,}\\.jsonl$"));
        QVERIFY(pattern.match(expected).hasMatch());
    }

    // With a limit of 100 bytes each event ends up alone in a file. The first line holds 150
    // characters of message, so file 000 is over the limit at once and "next" opens 001; adding
    // "third" would take 001 over the limit too, so it opens 002.
    void rotationBySize() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder, {}, 100);
        const QString big(150, QLatin1Char('x'));
        // A line larger than the limit goes whole into the empty first file.
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("big"), big);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("next"));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("third"));
        store->flush();
        const QStringList names = logFileNames(m_dir);
        QCOMPARE(names.size(), 3);
        QVERIFY(names[0].endsWith(QStringLiteral("-000.jsonl")));
        QVERIFY(names[1].endsWith(QStringLiteral("-001.jsonl")));
        QVERIFY(names[2].endsWith(QStringLiteral("-002.jsonl")));
        for (int i = 0; i < 3; ++i) {
            const auto lines = linesOf(m_dir + QLatin1Char('/') + names[i]);
            QCOMPARE(lines.size(), 1);
            // Numbering runs on across files: 1, 2, 3, with no restart when a file is opened.
            QCOMPARE(lines[0].value(QStringLiteral("sequence")).toInteger(), i + 1);
        }
        // The size in health is that of the file now being written, not the total of the three.
        QCOMPARE(store->health().currentFileSizeBytes, QFileInfo(m_dir + QLatin1Char('/') + names[2]).size());
    }

    // A number is spent when an open is tried, not when it succeeds. 001 is lost to the failed
    // attempt, "second" falls back to 000, and "third" tries again and gets 002. A failed rotation
    // therefore loses no event, at the price of a file that outgrows its limit.
    void aFailedOpenUsesUpItsCounter() {
        ManualClock clock;
        Recorder recorder;
        auto files = std::make_shared<FaultyFileManager>();
        auto store = makeStore(clock, recorder, files, 100);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("first"), QString(150, QLatin1Char('x')));
        // Lets the writer finish the first line before the fault is set, so the failure can only
        // meet the open that the second event asks for.
        store->flush();
        files->failCreateEmptyFile = 1;
        // The open fails, so this line goes on into the full first file.
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("second"));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("third"));
        store->flush();
        const QStringList names = logFileNames(m_dir);
        QCOMPARE(names.size(), 2);
        QVERIFY(names[0].endsWith(QStringLiteral("-000.jsonl")));
        QVERIFY(names[1].endsWith(QStringLiteral("-002.jsonl")));
        QCOMPARE(linesOf(m_dir + QLatin1Char('/') + names[0]).size(), 2);
        QCOMPARE(store->health().writeFailureCount, std::uint64_t(1));
        QCOMPARE(recorder.storageFailures().size(), 1);
        QCOMPARE(recorder.storageFailures()[0].name, QStringLiteral("storage.open"));
        // The flag is derived from the error, so a failed open is not reported as a full disk by
        // default.
        QVERIFY(!recorder.storageFailures()[0].outOfSpace);
    }

    // An event opens a new file when its own day differs from the day on which the current file
    // was opened. The clock starts 100 ms before midnight, and the 200 ms step inside the function
    // takes it to 00:00:00.100 on 2 March.
    void rotationByDayUsesTheEventsOwnTimestamp() {
        ManualClock clock(utc(2026, 3, 1, 23, 59, 59, 900));
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("late.evening"));
        store->flush();
        // Stamped before midnight, but queued after an event of the next day opened a file.
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("stamped.before.midnight"),
                      std::nullopt, std::nullopt, std::nullopt, [&] {
                          clock.advance(milliseconds(200));
                          store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("after.midnight"));
                          store->flush();
                          return DiagnosticFields();
                      });
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("next.day"));
        store->flush();
        const QStringList names = logFileNames(m_dir);
        // The second file belongs to 2 March, so the event stamped 1 March does not fit and opens
        // a third. That one is opened on 2 March by the clock, so "next.day" fits and opens no
        // fourth.
        QCOMPARE(names.size(), 3);
        QVERIFY(names[0].startsWith(QStringLiteral("events-20260301T235959900Z")));
        QVERIFY(names[1].startsWith(QStringLiteral("events-20260302T000000100Z")));
        // File names take the time of opening, not the stamp of the event that caused it. The
        // second and third files thus share a time, and only the counter keeps them apart and in
        // order.
        QVERIFY(names[2].startsWith(QStringLiteral("events-20260302T000000100Z")));
        auto namesIn = [&](int index) {
            QStringList result;
            for (const auto &line : linesOf(m_dir + QLatin1Char('/') + names[index])) {
                result.append(line.value(QStringLiteral("name")).toString());
            }
            return result;
        };
        QCOMPARE(namesIn(1), QStringList{QStringLiteral("after.midnight")});
        QCOMPARE(namesIn(2), (QStringList{QStringLiteral("stamped.before.midnight"), QStringLiteral("next.day")}));
    }

    // On Unix a write through a descriptor still open on a removed file succeeds, and the data is
    // lost. The store must therefore notice that the name is gone and open a new file instead of
    // writing on or bringing back the old name.
    void aCurrentFileDeletedFromOutsideIsNotRecreated() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("one"));
        store->flush();
        const QString first = store->currentFileURL();
        QVERIFY(QFile::remove(first));
        clock.advance(milliseconds(5));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("two"));
        store->flush();
        QVERIFY(!QFile::exists(first));
        QVERIFY(store->currentFileURL() != first);
        QCOMPARE(allLines(m_dir).size(), 1);
        // The new file starts with number 2, so a reader can tell that an event is missing.
        QCOMPARE(allLines(m_dir)[0].value(QStringLiteral("sequence")).toInteger(), 2);
    }

    void anUnwritableFolderStillFeedsTheSink() {
        // A regular file where the folder should be: no one, root included, can create it.
        QFile blocker(m_root->path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A path below a regular file fails with ENOTDIR, whereas a folder without write
        // permission would not stop root.
        m_dir = blocker.fileName() + QStringLiteral("/Diagnostics");
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("one"));
        // The warning and the error normally wait for the disk. With no file to write to, record
        // must still return.
        store->record(DiagnosticLogLevel::warning, QStringLiteral("app"), QStringLiteral("two"));
        store->record(DiagnosticLogLevel::error, QStringLiteral("app"), QStringLiteral("three"));
        store->flush();
        const auto events = recorder.sinkEvents();
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[2].sequence, std::uint64_t(3));
        const auto failures = recorder.storageFailures();
        // Four attempts fail but the callback hears of it once; the running total is kept in
        // health.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].name, QStringLiteral("storage.open"));
        QCOMPARE(failures[0].error.code, ENOTDIR);
        const auto health = store->health();
        QCOMPARE(health.persistedEventCount, std::uint64_t(0));
        QCOMPARE(health.droppedEventCount, std::uint64_t(3));
        QCOMPARE(health.writeFailureCount, std::uint64_t(4)); // the creation's attempt and one per event
        // The "last-problem" file lives in the same folder, so it could not be written either.
        // With no file to read there is no time to give, despite the warning and the error.
        QCOMPARE(store->lastProblemAt(), std::nullopt);
    }

    // The first two writes fail and the third succeeds, so the store has to recover by itself. The
    // sink gets all three events, since its delivery does not depend on the disk.
    void writeFailuresAreReportedOncePerStore() {
        ManualClock clock;
        Recorder recorder;
        auto files = std::make_shared<FaultyFileManager>();
        files->failWrites = 2;
        auto store = makeStore(clock, recorder, files);
        // Each event flushed on its own, so each is one write of its own.
        for (const QString &name : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            store->record(DiagnosticLogLevel::info, QStringLiteral("app"), name);
            store->flush();
        }
        const auto failures = recorder.storageFailures();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].name, QStringLiteral("storage.write"));
        QVERIFY(failures[0].outOfSpace);
        QCOMPARE(recorder.sinkEvents().size(), 3);
        const auto health = store->health();
        // In order: 1 event persisted, 2 dropped, 2 failed writes. The size is compared with
        // itself because its value does not matter here.
        QCOMPARE(health, (DiagnosticLogHealth{1, 2, 2, health.currentFileSizeBytes}));
        // The gap in the numbers shows the dropped events.
        QCOMPARE(allLines(m_dir).constFirst().value(QStringLiteral("sequence")).toInteger(), 3);
    }

    void outOfSpace_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<bool>("outOfSpace");
        QTest::addRow("no space left") << ENOSPC << false << true;
        QTest::addRow("quota exceeded") << EDQUOT << false << true;
        QTest::addRow("wrapped no space left") << ENOSPC << true << true;
        QTest::addRow("permission denied") << EACCES << false << false;
        QTest::addRow("wrapped permission denied") << EACCES << true << false;
    }
    // A full disk and an exceeded quota both count as out of space. A wrapped error carries a
    // domain and code of its own, so the answer must come from the error inside it.
    void outOfSpace() {
        QFETCH(int, code);
        QFETCH(bool, wrapped);
        QFETCH(bool, outOfSpace);
        SystemError error = SystemError::fromErrno(code);
        if (wrapped) {
            error = SystemError::wrapping(QStringLiteral("dz.diagnostics"), 1, QStringLiteral("write failed"), error);
        }
        QCOMPARE(DiagnosticLogStore::isOutOfSpace(error), outOfSpace);
    }

    void lastProblemAtReadsOnlyANumber_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addRow("decimal") << QByteArray("1765775215.5") << true;
        QTest::addRow("letters") << QByteArray("yesterday") << false;
        QTest::addRow("trailing blank") << QByteArray("1765775215.5 ") << false;
        QTest::addRow("trailing line feed") << QByteArray("1765775215.5\n") << false;
        QTest::addRow("empty") << QByteArray() << false;
        QTest::addRow("not a number") << QByteArray("nan") << false;
        QTest::addRow("beyond any clock") << QByteArray("1e300") << false;
    }
    // The whole file must be one finite number in a range the clock can hold. "nan" and "1e300" do
    // parse as floating point, so a successful parse is not enough: converting either to integer
    // clock ticks would be undefined in C++.
    void lastProblemAtReadsOnlyANumber() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        QCOMPARE(store->lastProblemAt(), std::nullopt); // no file yet
        QFile file(m_dir + QStringLiteral("/last-problem"));
        // QFile does not create folders, so this open relies on the store's constructor having
        // made the directory.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // The same store answered "none" a moment ago, so it must look at the file on each call
        // and not remember the earlier answer.
        const auto time = store->lastProblemAt();
        QCOMPARE(time.has_value(), valid);
        if (valid) {
            // 1765775215.5 seconds are 1,765,775,215,500 ms; the half second must survive the
            // conversion.
            QCOMPARE(*time, WallTime(milliseconds(1'765'775'215'500)));
        }
    }

    // Eight threads record 400 events each, 3,200 in all, into files of 8 KiB, so rotation happens
    // while others are recording. Every fiftieth event is a warning, which mixes callers that wait
    // for the disk with callers that only queue.
    void sequenceNumbersHaveNoGapsAcrossThreads() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder, {}, 8192);
        constexpr int threads = 8;
        constexpr int perThread = 400;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop goes on changing it. No
            // check macros are used in here: they report a failure by returning from the current
            // function, which would not end the test.
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const auto level = i % 50 == 0 ? DiagnosticLogLevel::warning : DiagnosticLogLevel::info;
                    store->record(level, QStringLiteral("app"), QStringLiteral("thread.event"), std::nullopt,
                                  std::nullopt, std::nullopt,
                                  DiagnosticFields{{QStringLiteral("thread"), QString::number(t)}});
                }
            });
        }
        for (auto &worker : workers) {
            worker.join();
        }
        store->flush();
        const auto lines = allLines(m_dir);
        QCOMPARE(lines.size(), threads * perThread);
        QVERIFY(logFileNames(m_dir).size() > 1);
        // Compares position with number, so taking a number and joining the queue must be one
        // step. If two threads could swap places in between, the set of numbers would be complete
        // but the lines out of order.
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].value(QStringLiteral("sequence")).toInteger(), i + 1);
        }
        const auto events = recorder.sinkEvents();
        QCOMPARE(events.size(), threads * perThread);
        // For the sink only uniqueness is checked, not order: 3,200 events with 3,200 different
        // numbers means none was lost or delivered twice.
        QSet<std::uint64_t> numbers;
        for (const auto &event : events) {
            numbers.insert(event.sequence);
        }
        QCOMPARE(numbers.size(), threads * perThread);
        QCOMPARE(store->health().persistedEventCount, std::uint64_t(threads * perThread));
    }

    // A warning waits for the writer, and so does a flush. Called from the sink, either would wait
    // for work that cannot go on until the sink returns, so the store has to recognise this case
    // and not block.
    void theSinkMayRecordAWarningAndFlushWithoutWaitingOnItself() {
        ManualClock clock;
        Recorder recorder;
        std::unique_ptr<DiagnosticLogStore> store;
        auto options = storeOptions(configurationIn(m_dir), recorder);
        std::atomic<int> sinkCalls{0};
        options.eventSink = [&](const DiagnosticEvent &event) {
            ++sinkCalls;
            // The name check ends the recursion: the warning recorded below comes back to this
            // sink under another name and triggers nothing more.
            if (event.name == QStringLiteral("trigger")) {
                store->record(DiagnosticLogLevel::warning, QStringLiteral("app"), QStringLiteral("from.sink"));
                store->flush();
                (void)store->health();
            }
        };
        // The sink refers to the store through this pointer, which is empty until the assignment.
        // That is why the trigger is recorded only afterwards.
        store = std::make_unique<DiagnosticLogStore>(clock, std::move(options));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("trigger"));
        store->flush();
        store->flush(); // the warning's own sink call was queued behind the first flush
        QCOMPARE(sinkCalls.load(), 2);
        QCOMPARE(allLines(m_dir).size(), 2);
    }

    // There is no flush, so the destructor at the end of the scope must finish what is
    // outstanding, file lines and sink calls alike. The recorder is declared outside the scope
    // because it is still being filled then.
    void queuedEventsAreWrittenWhenTheStoreGoesAway() {
        ManualClock clock;
        Recorder recorder;
        {
            auto store = makeStore(clock, recorder);
            for (int i = 0; i < 200; ++i) {
                store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("queued"));
            }
            store->record(DiagnosticLogLevel::warning, QStringLiteral("app"), QStringLiteral("last"));
        }
        QCOMPARE(allLines(m_dir).size(), 201);
        QCOMPARE(recorder.sinkEvents().size(), 201);
    }

    // MARK: slow steps and health

    void slowSteps_data() {
        QTest::addColumn<qint64>("elapsedNs");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QString>("durationMs");
        // The threshold is inclusive: 250,000,000 ns is exactly 250 ms and is logged, one
        // nanosecond less is not. Comparing after rounding to milliseconds would make the two rows
        // equal.
        QTest::addRow("exactly the threshold") << qint64(250'000'000) << true << QStringLiteral("250.0");
        QTest::addRow("just under the threshold") << qint64(249'999'999) << false << QString();
        QTest::addRow("one decimal") << qint64(1'234'500'000) << true << QStringLiteral("1234.5");
    }
    // The step takes no real time. Its body moves the manual clock that timed() measures with, so
    // the duration is exact on any machine.
    void slowSteps() {
        QFETCH(qint64, elapsedNs);
        QFETCH(bool, logged);
        QFETCH(QString, durationMs);
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        bool evaluated = false;
        const int result = store->timed(QStringLiteral("overlay.present"), QStringLiteral("overlay"), milliseconds(250),
                                        [&] {
                                            evaluated = true;
                                            // The "step" key collides with one that timed() adds
                                            // itself. The store's own value must win, while
                                            // "extra" has no rival and passes through.
                                            return DiagnosticFields{{QStringLiteral("step"), QStringLiteral("mine")},
                                                                    {QStringLiteral("extra"), QStringLiteral("1")}};
                                        },
                                        [&] {
                                            clock.advance(nanoseconds(elapsedNs));
                                            return 42;
                                        });
        store->flush();
        QCOMPARE(result, 42);
        // The extra fields are built only for a step that is logged, so timing a fast step stays
        // cheap.
        QCOMPARE(evaluated, logged);
        const auto lines = allLines(m_dir);
        QCOMPARE(lines.size(), logged ? 1 : 0);
        if (logged) {
            QCOMPARE(lines[0].value(QStringLiteral("name")).toString(), QStringLiteral("main.slow_step"));
            QCOMPARE(lines[0].value(QStringLiteral("level")).toString(), QStringLiteral("info"));
            QCOMPARE(lines[0].value(QStringLiteral("subsystem")).toString(), QStringLiteral("overlay"));
            const QJsonObject metadata = lines[0].value(QStringLiteral("metadata")).toObject();
            QCOMPARE(metadata.value(QStringLiteral("step")).toString(), QStringLiteral("overlay.present"));
            QCOMPARE(metadata.value(QStringLiteral("durationMs")).toString(), durationMs);
            QCOMPARE(metadata.value(QStringLiteral("mainThread")).toString(), QStringLiteral("true"));
            QCOMPARE(metadata.value(QStringLiteral("extra")).toString(), QStringLiteral("1"));
        }
    }

    // The duration must be logged on the way out of a throwing body too, and the caller must get
    // the original exception. Its text is compared to show that it was not replaced.
    void aSlowStepThatThrowsIsLoggedAndRethrown() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        bool caught = false;
        try {
            store->timed(QStringLiteral("suggestion_panel.place"), QStringLiteral("overlay"), milliseconds(250), [&] {
                clock.advance(milliseconds(300));
                throw std::runtime_error("placement failed");
            });
        } catch (const std::runtime_error &error) {
            caught = QByteArray(error.what()) == "placement failed";
        }
        store->flush();
        QVERIFY(caught);
        QCOMPARE(allLines(m_dir).size(), 1);
    }

    // A slow step is an info event, so a minimum of warning drops it, however long it took. Full
    // fidelity is turned off as well, because it would let the event through regardless.
    void slowStepsFollowTheLevelGate() {
        ManualClock clock;
        Recorder recorder;
        auto options = storeOptions(configurationIn(m_dir), recorder);
        options.minimumLevel = DiagnosticLogLevel::warning;
        options.fullFidelityEnabled = false;
        DiagnosticLogStore store(clock, std::move(options));
        store.timed(QStringLiteral("voiceover.announce"), QStringLiteral("session"), milliseconds(250),
                    [&] { clock.advance(seconds(1)); });
        store.flush();
        QCOMPARE(allLines(m_dir).size(), 0);
        QCOMPARE(recorder.sinkEvents().size(), 0);
    }

    void healthOfANewStore() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder);
        // The constructor has already opened a file, but an empty one adds no bytes, so health
        // still equals the default.
        QCOMPARE(store->health(), DiagnosticLogHealth{});
        // Zero values are written out, not skipped. A counter added to health changes this number.
        QCOMPARE(store->health().toJson().toObject().keys().size(), 4);
    }
};

DZ_TEST_MAIN(LogStoreTest)
#include "tst_log_store.moc"
