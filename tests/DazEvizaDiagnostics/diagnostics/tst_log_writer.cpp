// The log store's writer: lines gathered into one write per batch give the same bytes, in the
// same files, as one write per line; the queue in front of a writer that cannot keep up holds
// a bounded number of events and bytes, and says in the log how many it turned away.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/diagnostics/LogTestSupport.h"
#include "support/TestMain.h"

#include <algorithm>
#include <memory>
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

    // The writer keeps the fields of queued events in its own table and remembers what the
    // privacy rules made of short values: whatever the order, the repetition, the key a value
    // comes under or the mode, every line holds what the rules give for that key and value.
    void fieldsReachTheLineAsThePrivacyRulesMakeThem() {
        const QStringList keys{u"note"_qs,        u"password"_qs, u"pageTitle"_qs, u"correctionID"_qs,
                               u"durationMs"_qs,  u"Note"_qs,     u"text"_qs};
        QStringList values{QString(), u""_qs, u"3"_qs, u"hunter2hunter2"_qs, u"Bearer abcdefghijklmnop123456"_qs,
                           u"token=abc123def456"_qs, u"sk-ABCDEFGH12345678"_qs, u"caf\u00e9 \u4e2d\u00e9"_qs,
                           u"two\nlines"_qs};
        for (qsizetype length : {127, 128, 129, 255, 256, 257, 1500}) {
            values.append(contentOfLength(length));
            values.append(u"password: hunter2x "_qs + contentOfLength(length - 19));
        }
        Recorder recorder;
        const QString directory = folder(u"privacy"_qs);
        ManualClock clock(utc(2026, 12, 15, 5, 6, 55));
        struct Expected {
            DiagnosticFields metadata;
            DiagnosticFields content;
            std::optional<QString> message;
        };
        QList<Expected> expected;
        {
            DiagnosticLogStore store(clock, storeOptions(configurationIn(directory), recorder));
            for (const bool full : {true, false, true}) {
                store.setFullFidelityEnabled(full);
                // Twice over, so the second round meets what the first one left behind; the
                // same value under each key in turn, and every level the queue and the direct
                // write take.
                for (int round = 0; round < 2; ++round) {
                    for (const QString &value : values) {
                        for (const QString &key : keys) {
                            const auto level = (round + int(key.size())) % 3 == 0 ? DiagnosticLogLevel::warning
                                                                                   : DiagnosticLogLevel::info;
                            DiagnosticFields fields{{key, value}, {u"zz"_qs + key, value}};
                            store.record(level, u"app"_qs, u"fields"_qs, value, std::nullopt, std::nullopt, fields,
                                         fields);
                            Expected want;
                            for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                                want.metadata.insert(it.key(), full ? DiagnosticPrivacy::fullFidelityValue(it.value(), it.key())
                                                                    : DiagnosticPrivacy::redact(it.value(), it.key()));
                                if (full) {
                                    want.content.insert(it.key(), DiagnosticPrivacy::fullFidelityValue(it.value(), it.key()));
                                }
                            }
                            if (full) {
                                want.message = DiagnosticPrivacy::fullFidelityValue(value, u"message"_qs);
                            }
                            expected.append(want);
                        }
                    }
                }
                store.flush();
            }
            store.flush();
        }
        QList<DiagnosticEvent> sunk;
        for (const DiagnosticEvent &event : recorder.sinkEvents()) {
            if (event.name == u"fields"_qs) {
                sunk.append(event);
            }
        }
        std::sort(sunk.begin(), sunk.end(), [](const auto &a, const auto &b) { return a.sequence < b.sequence; });
        // Switching full fidelity off deleted the files written before: the lines of the last
        // two rounds are left.
        QHash<qint64, QJsonObject> lines;
        for (const QJsonObject &line : allLines(directory)) {
            if (line.value(u"name"_qs).toString() == u"fields"_qs) {
                lines.insert(line.value(u"sequence"_qs).toInteger(), line);
            }
        }
        QCOMPARE(sunk.size(), expected.size());
        QCOMPARE(lines.size(), expected.size() / 3 * 2);
        const auto toJson = [](const DiagnosticFields &fields) {
            QJsonObject object;
            for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                object.insert(it.key(), it.value());
            }
            return object;
        };
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(sunk[i].metadata, expected[i].metadata);
            QCOMPARE(sunk[i].content, expected[i].content);
            QCOMPARE(sunk[i].message, expected[i].message);
            const QJsonObject line = lines.value(qint64(sunk[i].sequence));
            if (i >= expected.size() / 3) {
                QCOMPARE(line.value(u"metadata"_qs).toObject(), toJson(expected[i].metadata));
                QCOMPARE(line.value(u"content"_qs).toObject(), toJson(expected[i].content));
            }
        }
    }

    // The writer gives a written event's map to a later event with the same keys when no sink
    // kept it: every event still carries its own keys and values, whatever came before.
    void writtenMapsServeLaterEventsWithTheirOwnValues() {
        using Pairs = QList<std::pair<QString, QString>>;
        std::mutex lock;
        QList<std::pair<Pairs, Pairs>> seen; // metadata and content, taken apart from the maps
        Recorder recorder;
        auto options = storeOptions(configurationIn(folder(u"spare"_qs)), recorder);
        options.eventSink = [&](const DiagnosticEvent &event) {
            if (event.name != u"spare"_qs) {
                return;
            }
            Pairs metadata;
            Pairs content;
            for (auto it = event.metadata.cbegin(); it != event.metadata.cend(); ++it) {
                metadata.append({it.key(), it.value()});
            }
            for (auto it = event.content.cbegin(); it != event.content.cend(); ++it) {
                content.append({it.key(), it.value()});
            }
            std::lock_guard guard(lock);
            seen.append({metadata, content});
        };
        const QList<QStringList> keySets{{u"a"_qs, u"b"_qs}, {u"a"_qs, u"b"_qs}, {u"a"_qs, u"c"_qs},
                                         {u"a"_qs, u"b"_qs, u"c"_qs}, {u"b"_qs}, {u"password"_qs, u"b"_qs}};
        QList<Pairs> expected;
        ManualClock clock(utc(2026, 12, 15, 5, 6, 55));
        // A key in a caller's buffer that is gone once its event is written.
        auto heapKey = std::make_unique<char16_t[]>(8);
        std::copy_n(u"password", 8, heapKey.get());
        {
            DiagnosticLogStore store(clock, std::move(options));
            int n = 0;
            for (int round = 0; round < 30; ++round) {
                for (const QStringList &keys : keySets) {
                    DiagnosticFields fields;
                    for (const QString &key : keys) {
                        const bool raw = key == u"password"_qs && round == 0;
                        const QString name = raw ? QString::fromRawData(reinterpret_cast<const QChar *>(heapKey.get()), 8) : key;
                        ++n;
                        fields.insert(name, n % 5 == 0 ? contentOfLength(100 + n) : QString::number(n));
                    }
                    store.record(DiagnosticLogLevel::info, u"app"_qs, u"spare"_qs, std::nullopt, std::nullopt,
                                 std::nullopt, fields, fields);
                    Pairs want;
                    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                        want.append({QString(it.key().constData(), it.key().size()),
                                     DiagnosticPrivacy::fullFidelityValue(it.value(), it.key())});
                    }
                    expected.append(want);
                }
                store.flush();
                heapKey.reset(); // the first round's key buffer, gone
            }
        }
        QCOMPARE(seen.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(seen[i].first, expected[i]);
            QCOMPARE(seen[i].second, expected[i]);
        }
    }

    // A caller's key or value may view a buffer it changes once `record` returns: the writer's
    // memory of earlier answers must not take the changed text for the text it saw.
    void aChangedCallerBufferIsNotTakenForTheTextSeenBefore() {
        Recorder recorder;
        const QString directory = folder(u"raw"_qs);
        ManualClock clock(utc(2026, 12, 15, 5, 6, 55));
        char16_t keyBuffer[] = u"password";
        char16_t valueBuffer[] = u"alpha-one-value";
        const QString key = QString::fromRawData(reinterpret_cast<const QChar *>(keyBuffer), 8);
        const QString value = QString::fromRawData(reinterpret_cast<const QChar *>(valueBuffer), 15);
        const auto written = [&] {
            QStringList lines;
            for (const QJsonObject &line : allLines(directory)) {
                if (line.value(u"name"_qs).toString() == u"raw"_qs) {
                    const QJsonObject metadata = line.value(u"metadata"_qs).toObject();
                    lines.append(metadata.keys().join(u',') + u'=' + metadata.begin()->toString());
                }
            }
            return lines;
        };
        QStringList inFull;
        QStringList normal;
        {
            DiagnosticLogStore store(clock, storeOptions(configurationIn(directory), recorder));
            for (const auto level : {DiagnosticLogLevel::info, DiagnosticLogLevel::warning}) {
                keyBuffer[3] = u's';
                store.record(level, u"app"_qs, u"raw"_qs, std::nullopt, std::nullopt, std::nullopt,
                             DiagnosticFields{{key, value}});
                store.flush();
                // The same size, another key: "pastword" is no credential key.
                keyBuffer[3] = u't';
                store.record(level, u"app"_qs, u"raw"_qs, std::nullopt, std::nullopt, std::nullopt,
                             DiagnosticFields{{key, value}});
                store.flush();
            }
            // And another value under the same key.
            valueBuffer[0] = u'b';
            store.record(DiagnosticLogLevel::info, u"app"_qs, u"raw"_qs, std::nullopt, std::nullopt, std::nullopt,
                         DiagnosticFields{{key, value}});
            store.flush();
            inFull = written();
            // A normal-mode record writes a line break as "\n": the changed text has none.
            store.setFullFidelityEnabled(false);
            // Many texts, so some meet an earlier one's place in the writer's memory. A warning is
            // written before `record` returns.
            for (char16_t unit = u'a'; unit <= u'z'; ++unit) {
                valueBuffer[6] = unit;
                for (const char16_t at5 : {u'\n', unit}) {
                    valueBuffer[5] = at5;
                    store.record(DiagnosticLogLevel::warning, u"app"_qs, u"raw"_qs, std::nullopt, std::nullopt,
                                 std::nullopt, DiagnosticFields{{key, value}});
                    const QString seen(value.constData(), value.size());
                    normal.append(u"pastword="_qs + DiagnosticPrivacy::redact(seen, u"pastword"_qs));
                }
            }
            store.flush();
        }
        QCOMPARE(inFull, (QStringList{u"password=[REDACTED]"_qs, u"pastword=alpha-one-value"_qs, u"password=[REDACTED]"_qs,
                                      u"pastword=alpha-one-value"_qs, u"pastword=blpha-one-value"_qs}));
        // Switching full fidelity off deleted the lines before.
        QCOMPARE(written(), normal);
        QCOMPARE(normal.first(), u"pastword=blpha\\nane-value"_qs);
    }
};

DZ_TEST_MAIN(LogWriterTest)
#include "tst_log_writer.moc"
