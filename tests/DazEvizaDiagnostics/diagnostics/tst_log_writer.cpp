// The log store's writer: lines gathered into one write per batch give the same bytes, in the
// same files, as one write per line; the queue in front of a writer that cannot keep up holds
// a bounded number of events and bytes, and says in the log how many it turned away.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/diagnostics/LogTestSupport.h"
#include "support/TestMain.h"

#include <mutex>

using namespace dz;
using namespace dz::test;

namespace {

// Counts the bytes of every write(2) the store asks for.
class CountingFileManager : public DiagnosticFileManager {
public:
    std::mutex lock;
    QList<qsizetype> writes;

    tl::expected<void, SystemError> write(const FileDescriptor &file, QByteArrayView bytes) override {
        {
            std::lock_guard guard(lock);
            writes.append(bytes.size());
        }
        return DiagnosticFileManager::write(file, bytes);
    }
};

QString contentOfLength(qsizetype length) {
    QString text;
    text.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        text.append(QChar(char16_t(u'a' + i % 23)));
    }
    return text;
}

} // namespace

class LogWriterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString folder(const QString &name) const { return m_root->path() + QLatin1Char('/') + name; }

    // A store whose sink holds the writer at the event named "hold" until the gate opens.
    static DiagnosticLogStore::Options heldOptions(const QString &directory, std::int64_t fileSize, Recorder &recorder,
                                                   WriterGate &gate, std::shared_ptr<DiagnosticFileManager> files = {}) {
        auto options = storeOptions(configurationIn(directory, fileSize), recorder, std::move(files));
        options.eventSink = [&recorder, &gate](const DiagnosticEvent &event) {
            if (event.name == QStringLiteral("hold")) {
                gate.holdWriter();
            }
            std::lock_guard guard(recorder.lock);
            recorder.events.append(event);
        };
        return options;
    }

    static void recordNumbered(DiagnosticLogStore &store, int i, qsizetype contentLength) {
        store.record(DiagnosticLogLevel::info, QStringLiteral("correction_pipeline"), QStringLiteral("check.completed"),
                     QStringLiteral("check %1").arg(i), std::nullopt, std::nullopt,
                     DiagnosticFields{{QStringLiteral("index"), QString::number(i)}},
                     DiagnosticFields{{QStringLiteral("text"), contentOfLength(contentLength)}});
    }

private Q_SLOTS:
    void initTestCase() { quietLogMirror(); }
    void init() { m_root = std::make_unique<QTemporaryDir>(); }

    void batchedLinesAreTheBytesOfLineByLineWrites_data() {
        QTest::addColumn<int>("events");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("longEvery"); // every n-th event carries a line longer than a batch
        QTest::addRow("one file, many batches") << 3000 << qint64(10'485'760) << 0;
        QTest::addRow("files rotate inside batches") << 1500 << qint64(20'000) << 0;
        QTest::addRow("lines longer than a batch") << 400 << qint64(300'000) << 50;
    }
    void batchedLinesAreTheBytesOfLineByLineWrites() {
        QFETCH(int, events);
        QFETCH(qint64, fileSize);
        QFETCH(int, longEvery);
        auto lengthOf = [&](int i) -> qsizetype {
            return longEvery && i % longEvery == longEvery - 1 ? 70'000 : (i * 37) % 700;
        };
        ManualClock clock(utc(2026, 12, 15, 5, 6, 55, 250));

        // One line per write: every event is flushed on its own, every batch holds one line.
        Recorder lineRecorder;
        auto lineOptions = storeOptions(configurationIn(folder(u"line"_qs), fileSize), lineRecorder);
        lineOptions.maximumBatchBytes = 1;
        {
            DiagnosticLogStore store(clock, std::move(lineOptions));
            store.record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("hold"));
            store.flush();
            for (int i = 0; i < events; ++i) {
                recordNumbered(store, i, lengthOf(i));
                store.flush();
            }
        }

        // Batched: the writer is held while everything is queued, then takes it at once.
        Recorder batchRecorder;
        WriterGate gate;
        auto files = std::make_shared<CountingFileManager>();
        {
            DiagnosticLogStore store(clock, heldOptions(folder(u"batch"_qs), fileSize, batchRecorder, gate, files));
            store.record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("hold"));
            gate.waitUntilHeld();
            for (int i = 0; i < events; ++i) {
                recordNumbered(store, i, lengthOf(i));
            }
            gate.release();
            store.flush();
            QCOMPARE(store.health().persistedEventCount, std::uint64_t(events + 1));
        }

        const QStringList names = logFileNames(folder(u"line"_qs));
        QCOMPARE(logFileNames(folder(u"batch"_qs)), names);
        QVERIFY(fileSize > 1'000'000 || names.size() > 3);
        for (const QString &name : names) {
            QFile line(folder(u"line"_qs) + QLatin1Char('/') + name);
            QFile batch(folder(u"batch"_qs) + QLatin1Char('/') + name);
            QVERIFY(line.open(QIODevice::ReadOnly));
            QVERIFY(batch.open(QIODevice::ReadOnly));
            QCOMPARE(batch.readAll(), line.readAll());
        }
        QCOMPARE(batchRecorder.sinkEvents(), lineRecorder.sinkEvents());

        // Few writes, none beyond 64 KiB unless it carries one line alone.
        const qsizetype batchLimit = 64 * 1024;
        const QByteArray all = allBytes(folder(u"batch"_qs));
        std::lock_guard guard(files->lock);
        // A batch ends short only before a new file, around a long line and at the end.
        const qsizetype shortBatches = 2 * names.size() + (longEvery ? 2 * (events / longEvery) : 0) + 4;
        QVERIFY2(files->writes.size() <= all.size() / (batchLimit / 2) + shortBatches,
                 qPrintable(QString::number(files->writes.size())));
        for (qsizetype written : files->writes) {
            // A long line is 70,000 characters of content and a few hundred bytes more.
            const bool oneLongLine = longEvery && written > 70'000 && written < 71'000;
            QVERIFY2(written <= batchLimit || oneLongLine, qPrintable(QString::number(written)));
        }
    }

    void aFullQueueTurnsEventsAwayAndSaysHowMany_data() {
        QTest::addColumn<int>("recorded");
        QTest::addColumn<qsizetype>("contentLength");
        QTest::addColumn<int>("minimumQueued");
        QTest::addColumn<int>("maximumQueued");
        // 10,000 events at most.
        QTest::addRow("the event bound") << 10'500 << qsizetype(0) << 10'000 << 10'000;
        // 8 MiB at most: 100,000 characters are 200,000 bytes, so 41 such events fit and no more.
        QTest::addRow("the byte bound") << 200 << qsizetype(100'000) << 40 << 41;
    }
    void aFullQueueTurnsEventsAwayAndSaysHowMany() {
        QFETCH(int, recorded);
        QFETCH(qsizetype, contentLength);
        QFETCH(int, minimumQueued);
        QFETCH(int, maximumQueued);
        const QString directory = folder(u"log"_qs);
        ManualClock clock;
        Recorder recorder;
        WriterGate gate;
        DiagnosticLogStore store(clock, heldOptions(directory, 1'000'000'000, recorder, gate));
        store.record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("hold"));
        gate.waitUntilHeld();
        for (int i = 0; i < recorded; ++i) {
            recordNumbered(store, i, contentLength);
        }
        gate.release();
        store.flush();

        auto lines = allLines(directory);
        const int queued = int(lines.size()) - 2; // the held event and the note
        QVERIFY2(queued >= minimumQueued && queued <= maximumQueued, qPrintable(QString::number(queued)));
        const int turnedAway = recorded - queued;
        const QJsonObject note = lines.constLast();
        QCOMPARE(note.value(u"subsystem"_qs).toString(), u"diagnostics"_qs);
        QCOMPARE(note.value(u"name"_qs).toString(), u"log.events_dropped"_qs);
        QCOMPARE(note.value(u"level"_qs).toString(), u"warning"_qs);
        QCOMPARE(note.value(u"metadata"_qs).toObject(),
                 (QJsonObject{{u"droppedEventCount"_qs, QString::number(turnedAway)}}));
        // The queue keeps the oldest: the ones that found room are the first recorded.
        QCOMPARE(lines[queued].value(u"metadata"_qs).toObject().value(u"index"_qs).toString(),
                 QString::number(queued - 1));
        QCOMPARE(store.health().droppedEventCount, std::uint64_t(turnedAway));

        // Room again: the next event is written after the note, and nothing more is counted.
        recordNumbered(store, recorded, 10);
        store.flush();
        lines = allLines(directory);
        QCOMPARE(lines.size(), queued + 3);
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].value(u"sequence"_qs).toInteger(), i + 1);
        }
        QCOMPARE(store.health().droppedEventCount, std::uint64_t(turnedAway));
    }

    void theNoteStandsWhereTheEventsWereTurnedAway() {
        // A large event finds no room, a small one behind it does: the note comes between.
        const QString directory = folder(u"log"_qs);
        ManualClock clock;
        Recorder recorder;
        WriterGate gate;
        auto options = heldOptions(directory, 1'000'000'000, recorder, gate);
        options.maximumQueuedBytes = 100'000;
        DiagnosticLogStore store(clock, std::move(options));
        store.record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("hold"));
        gate.waitUntilHeld();
        recordNumbered(store, 0, 10);
        recordNumbered(store, 1, 60'000); // 120,000 bytes: turned away
        recordNumbered(store, 2, 10);
        gate.release();
        store.flush();
        QStringList names;
        for (const auto &line : allLines(directory)) {
            names.append(line.value(u"name"_qs).toString() + u'/' +
                         line.value(u"metadata"_qs).toObject().value(u"index"_qs).toString());
        }
        QCOMPARE(names, (QStringList{u"hold/"_qs, u"check.completed/0"_qs, u"log.events_dropped/"_qs,
                                     u"check.completed/2"_qs}));
    }

    // A sink that records a warning in the middle of a batch: the warning is written from inside
    // that batch's hand-over, and every event of the batch still reaches the sink whole, once,
    // in order.
    void aWarningFromTheSinkLeavesTheRestOfItsBatchWhole() {
        const QString directory = folder(u"log"_qs);
        ManualClock clock;
        Recorder recorder;
        WriterGate gate;
        DiagnosticLogStore *self = nullptr;
        auto options = heldOptions(directory, 1'000'000'000, recorder, gate);
        const auto inner = options.eventSink;
        options.eventSink = [&, inner](const DiagnosticEvent &event) {
            inner(event);
            if (event.metadata.value(u"index"_qs) == u"2"_qs) {
                self->record(DiagnosticLogLevel::warning, QStringLiteral("app"), QStringLiteral("from.sink"));
            }
        };
        DiagnosticLogStore store(clock, std::move(options));
        self = &store;
        store.record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("hold"));
        gate.waitUntilHeld();
        for (int i = 0; i < 40; ++i) {
            recordNumbered(store, i, 10);
        }
        gate.release();
        store.flush();
        store.flush(); // the warning's own sink call is queued behind the first
        QStringList expected{u"hold/"_qs};
        for (int i = 0; i < 40; ++i) {
            expected.append(u"check.completed/"_qs + QString::number(i));
        }
        QStringList sunk;
        for (const DiagnosticEvent &event : recorder.sinkEvents()) {
            if (event.name != u"from.sink"_qs) {
                sunk.append(event.name + u'/' + event.metadata.value(u"index"_qs));
            }
        }
        QCOMPARE(sunk, expected);
        QCOMPARE(recorder.sinkEvents().size(), 42);
        QCOMPARE(allLines(directory).size(), 42);
    }
};

DZ_TEST_MAIN(LogWriterTest)
#include "tst_log_writer.moc"
