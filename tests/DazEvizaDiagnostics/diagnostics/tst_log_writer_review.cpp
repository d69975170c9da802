// The log writer under load: every event of every producer reaches the file, in the order
// each producer recorded it and numbered without a gap, also when the store is destroyed
// right after the last record; a full queue turns events away and says how many, at the
// place where they would have stood.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Line {
    quint64 sequence = 0;
    QString level;
    QString name;
    QJsonObject metadata;
};

QList<Line> linesIn(const QString &folder) {
    QList<Line> lines;
    QDir dir(folder);
    for (const QString &name : dir.entryList({u"events-*.jsonl"_s}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray &bytes : file.readAll().split('\n')) {
            if (bytes.isEmpty()) {
                continue;
            }
            const QJsonObject object = QJsonDocument::fromJson(bytes).object();
            lines.append({quint64(object.value(u"sequence"_s).toInteger()), object.value(u"level"_s).toString(),
                          object.value(u"name"_s).toString(), object.value(u"metadata"_s).toObject()});
        }
    }
    return lines;
}

dz::DiagnosticLogStore::Options optionsFor(const QString &folder) {
    dz::DiagnosticLogStore::Options options;
    options.configuration = dz::DiagnosticLogConfiguration{folder, 10 << 20, 1000, qint64(2) << 30};
    options.process = u"review"_s;
    options.buildIdentity = {u"1.0"_s, u"1"_s};
    options.launchID = QUuid::createUuid();
    return options;
}

// Holds the first write back until released, so the queue fills behind it.
class HeldFileManager final : public dz::DiagnosticFileManager {
public:
    tl::expected<void, dz::SystemError> write(const dz::FileDescriptor &file, QByteArrayView bytes) override {
        if (!m_held.exchange(true)) {
            m_entered.set_value();
            m_release.get_future().wait();
        }
        return DiagnosticFileManager::write(file, bytes);
    }
    void waitUntilHeld() { m_entered.get_future().wait(); }
    void release() { m_release.set_value(); }

private:
    std::atomic<bool> m_held = false;
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

void recordNumbered(dz::DiagnosticLogStore &store, const QString &producer, int n,
                    dz::DiagnosticLogLevel level = dz::DiagnosticLogLevel::info) {
    store.record(level, u"review"_s, u"event"_s, std::nullopt, std::nullopt, std::nullopt,
                 dz::DiagnosticFields{{u"producer"_s, producer}, {u"n"_s, QString::number(n)}});
}

} // namespace

class LogWriterReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(u"com.tessavornick.DazEviza.Diagnostics=false"_s); }
    void everyEventOfEveryProducerInOrder_data();
    void everyEventOfEveryProducerInOrder();
    void fullQueueSaysWhatItTurnedAway();
    void aWarningNeverOvertakesAnInfoOfItsThread();
};

void LogWriterReviewTest::everyEventOfEveryProducerInOrder_data() {
    QTest::addColumn<int>("batchBytes");
    QTest::newRow("64 KiB batches") << (64 << 10);
    QTest::newRow("one line per batch") << 1;
    QTest::newRow("small batches") << 700;
}

void LogWriterReviewTest::everyEventOfEveryProducerInOrder() {
    QFETCH(int, batchBytes);
    QTemporaryDir dir;
    dz::ManualClock clock;
    constexpr int producers = 4;
    constexpr int perProducer = 2500;
    {
        auto options = optionsFor(dir.path());
        options.maximumBatchBytes = std::size_t(batchBytes);
        options.maximumQueuedEvents = 1'000'000;
        options.maximumQueuedBytes = std::size_t(1) << 30;
        dz::DiagnosticLogStore store(clock, std::move(options));
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&store, p] {
                for (int n = 0; n < perProducer; ++n) {
                    // A warning now and then is written before record() returns, between
                    // the infos queued before and after it.
                    recordNumbered(store, QString::number(p), n,
                                   n % 500 == 250 ? dz::DiagnosticLogLevel::warning : dz::DiagnosticLogLevel::info);
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        // Destroyed at once: what is queued still reaches the file.
    }
    const QList<Line> lines = linesIn(dir.path());
    QCOMPARE(lines.size(), producers * perProducer);
    QList<int> next(producers, 0);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].sequence, quint64(i + 1));
        const int producer = lines[i].metadata.value(u"producer"_s).toString().toInt();
        QCOMPARE(lines[i].metadata.value(u"n"_s).toString().toInt(), next[producer]);
        ++next[producer];
    }
}

void LogWriterReviewTest::fullQueueSaysWhatItTurnedAway() {
    QTemporaryDir dir;
    dz::ManualClock clock;
    auto files = std::make_shared<HeldFileManager>();
    auto options = optionsFor(dir.path());
    options.fileManager = files;
    options.maximumQueuedEvents = 4;
    {
        dz::DiagnosticLogStore store(clock, std::move(options));
        recordNumbered(store, u"p"_s, 0);
        files->waitUntilHeld(); // event 0 is in the writer's hands, the queue is empty
        for (int n = 1; n <= 10; ++n) {
            recordNumbered(store, u"p"_s, n); // 1-4 fit, 5-10 are turned away
        }
        files->release();
        store.flush();
        recordNumbered(store, u"p"_s, 11);
        store.flush();
        const dz::DiagnosticLogHealth health = store.health();
        QCOMPARE(health.droppedEventCount, std::uint64_t(6));
        QCOMPARE(health.persistedEventCount, std::uint64_t(7));
    }
    const QList<Line> lines = linesIn(dir.path());
    QStringList seen;
    for (const Line &line : lines) {
        seen.append(line.name == u"event"_s ? line.metadata.value(u"n"_s).toString()
                                             : line.name + u"="_s + line.metadata.value(u"droppedEventCount"_s).toString());
    }
    QCOMPARE(seen, (QStringList{u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"log.events_dropped=6"_s, u"11"_s}));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].sequence, quint64(i + 1));
    }
}

void LogWriterReviewTest::aWarningNeverOvertakesAnInfoOfItsThread() {
    // Another thread keeps the writer busy with infos; this one records an info and then a
    // warning, again and again. The warning is written before record() returns: the info
    // recorded just before it must be in the file already, whoever posted the writer's job.
    QTemporaryDir dir;
    dz::ManualClock clock;
    constexpr int pairs = 3000;
    {
        auto options = optionsFor(dir.path());
        options.maximumQueuedEvents = 1'000'000;
        options.maximumQueuedBytes = std::size_t(1) << 30;
        dz::DiagnosticLogStore store(clock, std::move(options));
        std::thread noise([&] {
            for (int n = 0; n < 4 * pairs; ++n) {
                recordNumbered(store, u"noise"_s, n);
            }
        });
        for (int n = 0; n < pairs; ++n) {
            recordNumbered(store, u"main"_s, 2 * n);
            recordNumbered(store, u"main"_s, 2 * n + 1, dz::DiagnosticLogLevel::warning);
        }
        noise.join();
    }
    int next = 0;
    for (const Line &line : linesIn(dir.path())) {
        if (line.metadata.value(u"producer"_s).toString() != u"main"_s) {
            continue;
        }
        QCOMPARE(line.metadata.value(u"n"_s).toString().toInt(), next);
        ++next;
    }
    QCOMPARE(next, 2 * pairs);
}

DZ_TEST_MAIN(LogWriterReviewTest)
#include "tst_log_writer_review.moc"
