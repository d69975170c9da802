// The fix journal store: where the journal lives, the load merged with records made while it
// ran, the in-memory limits, the background write and its failure, and the language sample.
#include "Core/Persistence/FixJournalStore.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaCore/Time/ReferenceDate.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

Q_DECLARE_METATYPE(std::optional<QString>)

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <future>

using namespace dz;

namespace {

Correction fix(const QString &original, CorrectionCategory category = CorrectionCategory::spelling) {
    Correction c;
    c.original = original;
    c.replacement = original.toUpper();
    c.category = category;
    return c;
}

// Remembers what it was asked and answers a fixed tag.
class FakeRecognizer final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString &text) const override {
        last = text;
        return text.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("en"));
    }
    mutable QString last;
};

void writeJournal(const QString &url, const QList<FixJournalEntry> &entries) {
    QDir().mkpath(QFileInfo(url).absolutePath());
    QFile file(url);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(*json::write(json::Coding<QList<FixJournalEntry>>::encode(entries)));
}

struct Fixture {
    Fixture() { url = folder.path() + QStringLiteral("/DazEviza/fix-journal.json"); }
    // The store shares the fixture's executor, so that block() can hold its work back; with
    // `ownExecutor` it makes its own, as in the application.
    FixJournalStore &make(bool ownExecutor = false) {
        FixJournalStore::Context context;
        context.calendar = [] { return *Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")); };
        context.recognizer = recognizer;
        if (!ownExecutor) {
            context.executor = executor;
        }
        context.captureFailure = [this](const ReportedError &, const QString &subsystem, const QString &operation,
                                        const QJsonObject &) { captures.append(subsystem + u':' + operation); };
        store = std::make_unique<FixJournalStore>(url, clock, context);
        store->setDiagnosticLog(recorder.log);
        return *store;
    }
    // Holds the executor until release(), so tests decide what runs when. Release before the
    // store goes: its destructor waits for the queue.
    void block() {
        executor->post([this] { gate.acquire(); });
    }
    void release() { gate.release(); }
    // Returns once everything queued so far has run.
    void drain() {
        std::promise<void> done;
        auto drained = done.get_future();
        executor->post([&done] { done.set_value(); });
        drained.wait();
    }
    // Lets every background task finish and their results reach the main thread.
    void settle() {
        drain();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    QString url;
    ManualClock clock;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    std::shared_ptr<SerialExecutor> executor = std::make_shared<SerialExecutor>(QStringLiteral("test journal"));
    QSemaphore gate;
    test::LogRecorder recorder{clock};
    std::unique_ptr<FixJournalStore> store;
    QStringList captures;
};

QList<FixJournalEntry> entriesAt(WallTime date, int count, const QString &prefix) {
    QList<FixJournalEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.append(FixJournalEntry(prefix + QString::number(i), QStringLiteral("x"), CorrectionCategory::grammar, date));
    }
    return entries;
}

} // namespace

class FixJournalStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultURL_data() {
        QTest::addColumn<std::optional<QString>>("bundleIdentifier");
        QTest::addColumn<QString>("folder");
        QTest::addRow("no identifier") << std::optional<QString>() << QStringLiteral("DazEviza");
        QTest::addRow("debug build") << std::optional<QString>(QStringLiteral("com.dazeviza.app.Debug"))
                                     << QStringLiteral("DazEviza Debug");
        QTest::addRow("lower-case suffix is not debug") << std::optional<QString>(QStringLiteral("com.dazeviza.app.debug"))
                                                        << QStringLiteral("DazEviza");
    }
    void defaultURL() {
        QFETCH(std::optional<QString>, bundleIdentifier);
        QFETCH(QString, folder);
        QCOMPARE(FixJournalStore::defaultURL(bundleIdentifier),
                 qEnvironmentVariable("XDG_DATA_HOME") + u'/' + folder + QStringLiteral("/fix-journal.json"));
    }

    void firstStartWithoutJournal() {
        Fixture f;
        auto &store = f.make();
        QSignalSpy loaded(&store, &FixJournalStore::loaded);
        f.settle();
        QCOMPARE(loaded.size(), 1);
        QVERIFY(store.entries().isEmpty());
        QVERIFY(!store.keptStreak());
        QCOMPARE(store.streakDays(), qint64(0));
        const auto events = f.recorder.named(QStringLiteral("journal.loaded"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().subsystem, QStringLiteral("stats"));
        QCOMPARE(events.first().metadata.value(QStringLiteral("savedEntryCount")), QStringLiteral("0"));
        QCOMPARE(events.first().metadata.value(QStringLiteral("fileExists")), QStringLiteral("false"));
        QCOMPARE(events.first().metadata.value(QStringLiteral("fileSizeBytes")), QStringLiteral("0"));
    }

    // A batch recorded before the load lands appears exactly once, file entries first,
    // whether its write reached the file before the read or not.
    void recordDuringLoad_data() {
        QTest::addColumn<bool>("writeFirst");
        QTest::addRow("read before the write") << false;
        QTest::addRow("write before the read") << true;
    }
    void recordDuringLoad() {
        QFETCH(bool, writeFirst);
        Fixture f;
        const WallTime now = f.clock.wallTime();
        const auto saved = entriesAt(now - std::chrono::hours(20), 2, QStringLiteral("saved"));
        writeJournal(f.url, saved);

        f.block();
        auto &store = f.make(); // the load waits behind the block
        store.record({fix(QStringLiteral("teh"))}, QStringLiteral("text"), now);
        QCOMPARE(store.entries().size(), 1);
        QVERIFY(store.keptStreak()); // present after any record
        if (writeFirst) {
            writeJournal(f.url, saved + store.entries()); // as if the batch's write had landed
        }
        f.release();
        f.settle();

        QCOMPARE(store.entries().size(), 3);
        QCOMPARE(store.entries().mid(0, 2), saved);
        QCOMPARE(store.entries().last().original, QStringLiteral("teh"));
        const auto loaded = f.recorder.named(QStringLiteral("journal.loaded")).first().metadata;
        QCOMPARE(loaded.value(QStringLiteral("pendingEntryCount")), QStringLiteral("1"));
        QCOMPARE(loaded.value(QStringLiteral("entryCount")), QStringLiteral("3"));
        QCOMPARE(loaded.value(QStringLiteral("savedEntryCount")), writeFirst ? QStringLiteral("3") : QStringLiteral("2"));
        QCOMPARE(loaded.value(QStringLiteral("fileExists")), QStringLiteral("true"));
        // Without a streak file the streak built by the record stays.
        QVERIFY(store.keptStreak());
        QCOMPARE(store.streakDays(), qint64(2)); // yesterday's saved fixes and today's
    }

    void batchAndItsEvent() {
        Fixture f;
        auto &store = f.make();
        f.settle();
        QSignalSpy entries(&store, &FixJournalStore::entriesChanged);
        QSignalSpy streak(&store, &FixJournalStore::keptStreakChanged);
        const WallTime at = f.clock.wallTime();
        store.record({}, QStringLiteral("text"), at);
        QCOMPARE(entries.size(), 0);
        store.record({fix(QStringLiteral("a")), fix(QStringLiteral("b"), CorrectionCategory::grammar), fix(QStringLiteral("a"))},
                     QStringLiteral("some text"), at);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(streak.size(), 1);
        QCOMPARE(store.entries().size(), 3);
        for (const auto &entry : store.entries()) {
            QCOMPARE(entry.date, at);
            QCOMPARE(entry.language, QStringLiteral("en"));
        }
        f.settle();
        const auto recorded = f.recorder.named(QStringLiteral("journal.recorded"));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().metadata.value(QStringLiteral("fixCount")), QStringLiteral("3"));
        QCOMPARE(recorded.first().metadata.value(QStringLiteral("categories")), QStringLiteral("spelling,grammar,spelling"));
        QCOMPARE(recorded.first().metadata.value(QStringLiteral("language")), QStringLiteral("en"));
        QCOMPARE(recorded.first().metadata.value(QStringLiteral("entryCount")), QStringLiteral("3"));

        // Written to the file: a new store loads the same entries.
        Fixture again;
        again.url = f.url;
        auto &reloaded = again.make();
        again.settle();
        QCOMPARE(reloaded.entries(), store.entries());
        QCOMPARE(reloaded.keptStreak(), store.keptStreak());

        // An empty text has no language.
        store.record({fix(QStringLiteral("c"))}, QString(), at);
        QVERIFY(!store.entries().last().language);
        f.settle();
        QCOMPARE(f.recorder.named(QStringLiteral("journal.recorded")).last().metadata.value(QStringLiteral("language")),
                 QStringLiteral("undetermined"));
    }

    void retentionAndCap() {
        Fixture f;
        const WallTime at = f.clock.wallTime();
        const auto cutoff = at - std::chrono::seconds(4838400);
        QList<FixJournalEntry> saved = entriesAt(cutoff - std::chrono::seconds(1), 1, QStringLiteral("old"));
        saved += entriesAt(cutoff, 1, QStringLiteral("edge"));
        saved += entriesAt(at - std::chrono::hours(1), 4998, QStringLiteral("recent"));
        writeJournal(f.url, saved);
        auto &store = f.make();
        f.settle();
        QCOMPARE(store.entries().size(), 5000); // the load applies no age limit

        store.record({fix(QStringLiteral("new"))}, QString(), at);
        QCOMPARE(store.entries().size(), 5000);
        QCOMPARE(store.entries().first().original, QStringLiteral("edge0")); // exactly at the cutoff stays
        QCOMPARE(store.entries().last().original, QStringLiteral("new"));

        store.record({fix(QStringLiteral("newer"))}, QString(), at);
        QCOMPARE(store.entries().size(), 5000); // the cap drops the oldest
        QCOMPARE(store.entries().first().original, QStringLiteral("recent0"));
        f.settle();
    }

    void mergeKeepsTheLast5000() {
        Fixture f;
        const WallTime at = f.clock.wallTime();
        writeJournal(f.url, entriesAt(at - std::chrono::hours(2), 5000, QStringLiteral("saved")));
        f.block();
        auto &store = f.make();
        store.record({fix(QStringLiteral("pending"))}, QString(), at);
        f.release();
        f.settle();
        QCOMPARE(store.entries().size(), 5000);
        QCOMPARE(store.entries().first().original, QStringLiteral("saved1"));
        QCOMPARE(store.entries().last().original, QStringLiteral("pending"));
    }

    // Quick successive records reach the file in the order they were recorded, and the cap
    // drops the oldest there as in memory. The store runs on its own executor, as in the
    // application; its end waits for the queued writes.
    void writesKeepTheRecordedOrder_data() {
        QTest::addColumn<int>("saved");
        QTest::addRow("empty journal") << 0;
        QTest::addRow("journal at the cap") << 4950;
    }
    void writesKeepTheRecordedOrder() {
        QFETCH(int, saved);
        Fixture f;
        const WallTime at = f.clock.wallTime();
        writeJournal(f.url, entriesAt(at - std::chrono::hours(1), saved, QStringLiteral("saved")));
        auto &store = f.make(true);
        QSignalSpy loaded(&store, &FixJournalStore::loaded);
        QVERIFY(loaded.wait());
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 10; ++i) {
                store.record({fix(QStringLiteral("r%1-%2").arg(round).arg(i))}, QString(), at);
            }
        }
        const QList<FixJournalEntry> inMemory = store.entries();
        f.store.reset();
        QCOMPARE(inMemory.size(), std::min(saved + 200, 5000));
        if (saved > 0) {
            QCOMPARE(inMemory.first().original, QStringLiteral("saved150"));
        }
        QCOMPARE(inMemory.last().original, QStringLiteral("r19-9"));
        QCOMPARE(FixJournal(f.url).entries(), inMemory);
    }

    void failedWrite() {
        Fixture f;
        QFile blocker(f.folder.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.url = blocker.fileName() + QStringLiteral("/DazEviza/fix-journal.json"); // its folder cannot exist
        auto &store = f.make();
        f.settle();
        store.record({fix(QStringLiteral("a")), fix(QStringLiteral("b"))}, QString(), f.clock.wallTime());
        f.settle();
        QCOMPARE(store.entries().size(), 2); // no rollback
        QVERIFY(store.keptStreak());
        QCOMPARE(f.captures, QStringList{QStringLiteral("stats:journal.record")});
        const auto failed = f.recorder.named(QStringLiteral("journal.record_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("fixCount")), QStringLiteral("2"));
        QVERIFY(!failed.first().content.value(QStringLiteral("errorDescription")).isEmpty());
        QVERIFY(f.recorder.named(QStringLiteral("journal.recorded")).isEmpty());
    }

    void storeGoneBeforeTheLoadLands() {
        Fixture f;
        f.make();
        f.drain(); // the load has read the files; its result waits for the main thread
        f.store.reset();
        f.settle(); // nothing to deliver to, nothing logged
        QVERIFY(f.recorder.named(QStringLiteral("journal.loaded")).isEmpty());
    }

    // The sample is the first 2000 user-perceived characters, not code units.
    void languageSample() {
        FakeRecognizer recognizer;
        const QString accented = QStringLiteral("e\u0301");
        const QString text = accented.repeated(2500);
        QCOMPARE(FixJournalStore::language(text, recognizer), QStringLiteral("en"));
        QCOMPARE(recognizer.last, accented.repeated(2000));
        QCOMPARE(FixJournalStore::language(QStringLiteral("short"), recognizer), QStringLiteral("en"));
        QCOMPARE(recognizer.last, QStringLiteral("short"));

        // With the real recognizer: the first 2000 characters decide.
        const Cld2LanguageRecognizer cld2;
        const QString german = QStringLiteral("Das ist ein schöner Tag und wir gehen heute in den Park. ").repeated(40).left(2000);
        const QString english = QStringLiteral("The weather is lovely and we are walking to the park today. ").repeated(200);
        QCOMPARE(FixJournalStore::language(german + english, cld2), QStringLiteral("de"));
        QVERIFY(!FixJournalStore::language(QStringLiteral("1234 5678"), cld2));
    }
};

DZ_TEST_MAIN(FixJournalStoreTest)
#include "tst_fix_journal_store.moc"
