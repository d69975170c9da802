// The log writer under load from many threads and from its own sink: events numbered without
// gaps in file order, nothing lost while under the queue's bound and exact counts of what was
// turned away, a sink that records (or switches full fidelity off) at any place of a batch,
// the store destroyed right after other threads recorded; the per-thread credential-key
// answers; the scrubber's shortcut held to the full scrub at its edges.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/diagnostics/LogTestSupport.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <map>
#include <thread>

using namespace dz;
using namespace dz::test;

namespace {

// Drives a DiagnosticLogStore from several threads and from its own sink, then holds the lines
// read back against what was recorded. Tests that need a filled queue record "hold" first: the
// sink parks the writer on it through a WriterGate, events gather behind it, and release() lets
// them drain. The files are read after the store is gone, since its destructor writes what is
// still queued. Sinks that record again use a pointer set before the first event. The later tests
// need no store: they ask isCredentialKey() about equal texts and compare two scrubs of one value.
void record(DiagnosticLogStore &store, DiagnosticLogLevel level, const QString &name, const DiagnosticFields &fields = {},
            const DiagnosticFields &content = {}) {
    store.record(level, QStringLiteral("test"), name, std::nullopt, std::nullopt, std::nullopt, LazyDiagnosticFields(fields),
                 LazyDiagnosticFields(content));
}

// Every line's sequence follows the one before it, starting at 1.
void verifyContiguous(const QList<QJsonObject> &lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // On a mismatch QCOMPARE returns from this helper alone: the test is marked failed, but
        // its caller goes on with the next statement.
        QCOMPARE(lines[i].value(QStringLiteral("sequence")).toInteger(), qint64(i + 1));
    }
}

QString nameOf(const QJsonObject &line) { return line.value(QStringLiteral("name")).toString(); }
QString metadataOf(const QJsonObject &line, const QString &key) {
    // A missing object or key reads as an empty string, which toInt() in the callers turns into 0.
    return line.value(QStringLiteral("metadata")).toObject().value(key).toString();
}

} // namespace

class LogWriterThreadsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { quietLogMirror(); }

    // Six threads record 400 events each, so 2400 lines must come back. The thread and its own
    // counter travel in the metadata, which lets the order per thread be checked although the
    // threads interleave freely.
    void producersAndWarningsKeepEveryEventInOrder() {
        QTemporaryDir dir;
        ManualClock clock;
        Recorder recorder;
        constexpr int threads = 6;
        constexpr int perThread = 400;
        {
            DiagnosticLogStore store(clock, storeOptions(configurationIn(dir.path()), recorder));
            std::vector<std::thread> producers;
            for (int t = 0; t < threads; ++t) {
                producers.emplace_back([&store, t] {
                    for (int n = 0; n < perThread; ++n) {
                        // The warning test comes first, so n = 3, 10, 17 are warnings whether odd
                        // or even; of the rest, odd numbers are debug and even ones info. Warnings
                        // thus stand directly between queued events of the same thread.
                        const auto level = n % 7 == 3 ? DiagnosticLogLevel::warning
                            : n % 2                    ? DiagnosticLogLevel::debug
                                                       : DiagnosticLogLevel::info;
                        record(store, level, QStringLiteral("produced"),
                               {{QStringLiteral("thread"), QString::number(t)}, {QStringLiteral("n"), QString::number(n)}});
                    }
                });
            }
            for (std::thread &producer : producers) {
                producer.join();
            }
            // The producers are joined by now, so nothing is recorded behind this flush and the
            // counts read next are final.
            store.flush();
            const DiagnosticLogHealth health = store.health();
            QCOMPARE(health.persistedEventCount, std::uint64_t(threads * perThread));
            QCOMPARE(health.droppedEventCount, std::uint64_t(0));
        }
        const QList<QJsonObject> lines = allLines(dir.path());
        QCOMPARE(lines.size(), threads * perThread);
        verifyContiguous(lines);
        // Each thread's events stand in the order it recorded them, warnings among them.
        std::map<int, int> nextOf;
        for (const QJsonObject &line : lines) {
            const int t = metadataOf(line, QStringLiteral("thread")).toInt();
            // The map starts a thread it has not met at 0, the first n each producer records. A
            // lost, doubled or swapped event makes n differ from the count so far.
            QCOMPARE(metadataOf(line, QStringLiteral("n")).toInt(), nextOf[t]);
            ++nextOf[t];
        }
        // The sink saw each event once, with the number it was written under.
        QList<DiagnosticEvent> seen = recorder.sinkEvents();
        QCOMPARE(seen.size(), threads * perThread);
        // Sorting by number lines seen[i] up with lines[i] without demanding an order of the
        // sink's calls. A number handed out twice still shows: 1, 2, 2, 4 fails at index 2, where
        // 3 is expected.
        std::sort(seen.begin(), seen.end(), [](const auto &a, const auto &b) { return a.sequence < b.sequence; });
        for (qsizetype i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].sequence, std::uint64_t(i + 1));
            QCOMPARE(seen[i].metadata.value(QStringLiteral("n")), metadataOf(lines[i], QStringLiteral("n")));
        }
    }

    void turnedAwayEventsAreCountedExactly_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("perThread");
        QTest::addColumn<int>("bound");
        // One event more than the bound is the smallest loss and must produce a note; the next
        // row, exactly at the bound, must produce none. The rows with several threads lose 200 -
        // 16 = 184 and 200 - 1 = 199 events.
        QTest::newRow("one thread, one over") << 1 << 9 << 8;
        QTest::newRow("one thread, exactly the bound") << 1 << 8 << 8;
        QTest::newRow("four threads") << 4 << 50 << 16;
        QTest::newRow("eight threads, bound of one") << 8 << 25 << 1;
    }
    // With the writer parked, the queue can only fill, so the number of events turned away follows
    // from the totals alone, whichever thread gets the free places.
    void turnedAwayEventsAreCountedExactly() {
        QFETCH(int, threads);
        QFETCH(int, perThread);
        QFETCH(int, bound);
        QTemporaryDir dir;
        ManualClock clock;
        Recorder recorder;
        WriterGate gate;
        {
            auto options = storeOptions(configurationIn(dir.path()), recorder);
            options.maximumQueuedEvents = std::size_t(bound);
            options.eventSink = [&gate](const DiagnosticEvent &event) {
                if (event.name == QLatin1String("hold")) {
                    gate.holdWriter();
                }
            };
            DiagnosticLogStore store(clock, std::move(options));
            record(store, DiagnosticLogLevel::info, QStringLiteral("hold"));
            // Until the writer has taken "hold", that event could still occupy a place in the
            // queue, and one fewer "produced" event would fit than the counts below assume.
            gate.waitUntilHeld();
            std::vector<std::thread> producers;
            for (int t = 0; t < threads; ++t) {
                producers.emplace_back([&store, perThread] {
                    for (int n = 0; n < perThread; ++n) {
                        record(store, DiagnosticLogLevel::info, QStringLiteral("produced"));
                    }
                });
            }
            for (std::thread &producer : producers) {
                // Joining before the release matters: if the writer drained while producers were
                // still recording, places would come free and the loss would depend on timing.
                producer.join();
            }
            gate.release();
            store.flush(); // the drain that finds the queue full has run
            // Recorded only after the flush has emptied the queue: with a bound of 1 it might
            // otherwise be turned away itself, and the note has to stand in front of it.
            record(store, DiagnosticLogLevel::info, QStringLiteral("after"));
            store.flush();
            // The difference is clamped at 0 while still signed; cast first, a total below the
            // bound would wrap to a huge unsigned number.
            const std::uint64_t expectedDropped = std::uint64_t(std::max(threads * perThread - bound, 0));
            QCOMPARE(store.health().droppedEventCount, expectedDropped);
        }
        const QList<QJsonObject> lines = allLines(dir.path());
        verifyContiguous(lines);
        const int total = threads * perThread;
        const int dropped = std::max(total - bound, 0);
        // "hold", what fit, the note (when anything was turned away), "after".
        QCOMPARE(lines.size(), 1 + std::min(total, bound) + (dropped > 0 ? 1 : 0) + 1);
        QCOMPARE(nameOf(lines.first()), QStringLiteral("hold"));
        QCOMPARE(nameOf(lines.last()), QStringLiteral("after"));
        // Index 0 is "hold", so the events that fit stand at 1 up to and including their count.
        for (qsizetype i = 1; i <= std::min(total, bound); ++i) {
            QCOMPARE(nameOf(lines[i]), QStringLiteral("produced"));
        }
        if (dropped > 0) {
            // The note is the last line but one: it follows the events that fit and precedes
            // "after". With 11 lines that is index 9.
            const QJsonObject note = lines[lines.size() - 2];
            QCOMPARE(nameOf(note), QStringLiteral("log.events_dropped"));
            QCOMPARE(note.value(QStringLiteral("subsystem")).toString(), QStringLiteral("diagnostics"));
            QCOMPARE(note.value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
            QCOMPARE(metadataOf(note, QStringLiteral("droppedEventCount")), QString::number(dropped));
        }
    }

    // The sink records an event when it is handed the event at `position` of a drain written in
    // batches of about three lines: every place in a batch, its first and last included.
    void sinkRecordingInsideABatchKeepsTheOrder_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("level");
        // The positions must cover the `count` of ten events in the test, e0 to e9. With three
        // levels at each position this makes thirty rows; the level passes through an int column
        // and is cast back in the sink.
        for (int position = 0; position < 10; ++position) {
            for (const auto level : {DiagnosticLogLevel::info, DiagnosticLogLevel::warning, DiagnosticLogLevel::error}) {
                QTest::addRow("%s at %d", qPrintable(rawValue(level)), position)
                    << position << int(level);
            }
        }
    }
    // Twelve lines are expected: "hold", ten numbered events and one "nested". Where "nested"
    // lands is left open; it must appear once, and the others must keep their order around it.
    void sinkRecordingInsideABatchKeepsTheOrder() {
        QFETCH(int, position);
        QFETCH(int, level);
        constexpr int count = 10;
        QTemporaryDir dir;
        ManualClock clock;
        Recorder recorder;
        WriterGate gate;
        // The sink is handed over in the options, before the store exists, so it captures this
        // pointer by reference. It is set before the first record(), so no sink call that uses it
        // finds it null.
        DiagnosticLogStore *self = nullptr;
        {
            auto options = storeOptions(configurationIn(dir.path()), recorder);
            options.maximumBatchBytes = 1000;
            options.eventSink = [&](const DiagnosticEvent &event) {
                {
                    // The inner braces give the lock back before the sink records again. A nested
                    // call of this sink made while the lock was held would have to take the same
                    // lock.
                    std::lock_guard guard(recorder.lock);
                    recorder.events.append(event);
                }
                if (event.name == QLatin1String("hold")) {
                    gate.holdWriter();
                } else if (event.name == QStringLiteral("e%1").arg(position)) {
                    // "nested" matches neither name the sink reacts to, so the recording from
                    // within stops after one step.
                    record(*self, DiagnosticLogLevel(level), QStringLiteral("nested"));
                }
            };
            DiagnosticLogStore store(clock, std::move(options));
            self = &store;
            record(store, DiagnosticLogLevel::info, QStringLiteral("hold"));
            gate.waitUntilHeld();
            for (int i = 0; i < count; ++i) {
                record(store, DiagnosticLogLevel::info, QStringLiteral("e%1").arg(i),
                       {{QStringLiteral("padding"), QString(120, QLatin1Char('p'))}});
            }
            // No flush follows: the block ends here, and the store's destructor has to write the
            // queued events and also what the sink records on the way.
            gate.release();
        }
        const QList<QJsonObject> lines = allLines(dir.path());
        QCOMPARE(lines.size(), count + 2);
        verifyContiguous(lines);
        QStringList names;
        for (const QJsonObject &line : lines) {
            names.append(nameOf(line));
        }
        QCOMPARE(names.count(QStringLiteral("nested")), 1);
        // Taken out only after the count above, so that a missing or doubled "nested" is not
        // hidden from the comparison of the remaining names.
        names.removeAll(QStringLiteral("nested"));
        QStringList expected{QStringLiteral("hold")};
        for (int i = 0; i < count; ++i) {
            expected.append(QStringLiteral("e%1").arg(i));
        }
        QCOMPARE(names, expected);
        // The sink was handed every line once, under the number it was written with.
        QList<DiagnosticEvent> seen = recorder.sinkEvents();
        QCOMPARE(seen.size(), lines.size());
        std::sort(seen.begin(), seen.end(), [](const auto &a, const auto &b) { return a.sequence < b.sequence; });
        for (qsizetype i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].sequence, std::uint64_t(i + 1));
            QCOMPARE(seen[i].name, nameOf(lines[i]));
        }
    }

    // A sink that switches full fidelity off while the rest of a drain still waits: nothing of
    // the earlier mode's content reaches a line written after the switch, also not the line
    // that was already encoded for the next batch.
    void fullFidelitySwitchedOffFromTheSinkMidDrain_data() {
        QTest::addColumn<int>("position");
        // Eight positions match the `count` of the test below, from e0, with seven events still to
        // come, to e7, with none left.
        for (int position = 0; position < 8; ++position) {
            QTest::addRow("at %d", position) << position;
        }
    }
    // The sink turns full fidelity off at one event of a drain that was recorded entirely before
    // the switch. What is written later must therefore lose its content at writing time, not at
    // recording time.
    void fullFidelitySwitchedOffFromTheSinkMidDrain() {
        QFETCH(int, position);
        constexpr int count = 8;
        QTemporaryDir dir;
        ManualClock clock;
        Recorder recorder;
        WriterGate gate;
        DiagnosticLogStore *self = nullptr;
        {
            auto options = storeOptions(configurationIn(dir.path()), recorder);
            options.maximumBatchBytes = 900;
            options.eventSink = [&](const DiagnosticEvent &event) {
                if (event.name == QLatin1String("hold")) {
                    gate.holdWriter();
                } else if (event.name == QStringLiteral("e%1").arg(position)) {
                    // Called from within the sink, while the store is in the middle of handing out
                    // the events of a drain.
                    self->setFullFidelityEnabled(false);
                }
            };
            DiagnosticLogStore store(clock, std::move(options));
            self = &store;
            record(store, DiagnosticLogLevel::info, QStringLiteral("hold"));
            gate.waitUntilHeld();
            for (int i = 0; i < count; ++i) {
                // Calls the store directly because the record() helper passes no message. Message,
                // metadata and content each carry text here, so each of them can be checked after
                // the switch.
                store.record(DiagnosticLogLevel::info, QStringLiteral("test"), QStringLiteral("e%1").arg(i),
                             QStringLiteral("private message %1").arg(i), std::nullopt, std::nullopt,
                             DiagnosticFields{{QStringLiteral("input"), QStringLiteral("typed words %1").arg(i)}},
                             DiagnosticFields{{QStringLiteral("text"), QStringLiteral("user content %1").arg(i)}});
            }
            gate.release();
        }
        // The switch deleted the files written before it; what is left was written after it:
        // the last events, in order, each without what full fidelity alone keeps.
        const QList<QJsonObject> lines = allLines(dir.path());
        // An upper limit, not an exact count: events after `position` that were already written
        // with its batch go with the deleted files. For position 2 at most 8 - 1 - 2 = 5 lines
        // remain, and for position 7 none.
        QVERIFY(lines.size() <= count - 1 - position);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QJsonObject &line = lines[i];
            // The remaining lines must be the tail of the recorded events: with 5 lines left,
            // index 0 is e3 and index 4 is e7.
            QCOMPARE(nameOf(line), QStringLiteral("e%1").arg(count - lines.size() + i));
            // The numbers need not start at 1, as the earlier ones went with the deleted files;
            // from the first remaining line on they must still have no gap.
            if (i > 0) {
                QCOMPARE(line.value(QStringLiteral("sequence")).toInteger(),
                         lines[i - 1].value(QStringLiteral("sequence")).toInteger() + 1);
            }
            QVERIFY2(!line.contains(QStringLiteral("message")), qPrintable(nameOf(line)));
            QVERIFY2(line.value(QStringLiteral("content")).toObject().isEmpty(), qPrintable(nameOf(line)));
            // Metadata is treated differently from message and content: the key stays and its
            // value is replaced by the redaction mark.
            QCOMPARE(metadataOf(line, QStringLiteral("input")), QString::fromLatin1(DiagnosticPrivacy::contentRedacted));
        }
        // Searches the raw bytes, which also finds the text in a field the loop above does not
        // look at.
        QVERIFY(!allBytes(dir.path()).contains("user content"));
    }

    // Destroyed right after other threads recorded (their warnings' sinks recording again):
    // the destructor writes everything, the sink's own events included.
    void destroyedRightAfterRecordsFromOtherThreads() {
        constexpr int rounds = 25;
        constexpr int threads = 4;
        constexpr int perThread = 60;
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir;
            ManualClock clock;
            Recorder recorder;
            DiagnosticLogStore *self = nullptr;
            int warnings = 0;
            {
                auto options = storeOptions(configurationIn(dir.path()), recorder);
                options.eventSink = [&](const DiagnosticEvent &event) {
                    // Each "warned" sets off a chain of two more events, "echo" and then
                    // "echo.echo". The sink does not react to the last one, so the chain ends and
                    // the destructor's drain can finish.
                    if (event.name == QLatin1String("warned")) {
                        record(*self, DiagnosticLogLevel::info, QStringLiteral("echo"));
                    } else if (event.name == QLatin1String("echo")) {
                        record(*self, DiagnosticLogLevel::debug, QStringLiteral("echo.echo"));
                    }
                };
                auto store = std::make_unique<DiagnosticLogStore>(clock, std::move(options));
                // The sink needs this raw pointer: reset() empties the unique_ptr before it
                // deletes the store, so store.get() would be null for events handed out during
                // destruction.
                self = store.get();
                std::vector<std::thread> producers;
                for (int t = 0; t < threads; ++t) {
                    producers.emplace_back([&store] {
                        for (int n = 0; n < perThread; ++n) {
                            record(*store, n % 10 == 9 ? DiagnosticLogLevel::warning : DiagnosticLogLevel::info,
                                   n % 10 == 9 ? QStringLiteral("warned") : QStringLiteral("produced"));
                        }
                    });
                }
                for (std::thread &producer : producers) {
                    producer.join();
                }
                // n % 10 == 9 holds for 9, 19 up to 59, six times per thread, so 4 * 6 = 24
                // warnings. That leaves 240 - 24 = 216 "produced" and, with both echoes, 288
                // lines.
                warnings = threads * (perThread / 10);
                // The producers are joined, so no other thread records into the store while it is
                // destroyed; only the sink still does.
                store.reset();
            }
            const QList<QJsonObject> lines = allLines(dir.path());
            verifyContiguous(lines);
            std::map<QString, int> byName;
            for (const QJsonObject &line : lines) {
                ++byName[nameOf(line)];
            }
            QCOMPARE(byName[QStringLiteral("produced")], threads * perThread - warnings);
            QCOMPARE(byName[QStringLiteral("warned")], warnings);
            QCOMPARE(byName[QStringLiteral("echo")], warnings);
            QCOMPARE(byName[QStringLiteral("echo.echo")], warnings);
        }
    }

    // MARK: credential-key answers

    void credentialKeyAnswersDoNotDependOnTheCaches_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("credential");
        QTest::newRow("apiKey") << QStringLiteral("apiKey") << true;
        QTest::newRow("APIKEY") << QStringLiteral("APIKEY") << true;
        QTest::newRow("api_key") << QStringLiteral("api_key") << true;
        // U+212A lowercases to a plain k, while the long s in the next row is already a lowercase
        // letter and stays as it is. The two rows pin down that case is folded by lowercasing
        // alone.
        QTest::newRow("Kelvin sign folds to k") << QStringLiteral("api\u212Aey") << true;
        QTest::newRow("long s stays itself") << QStringLiteral("\u017Fecret") << false;
        QTest::newRow("SECRET") << QStringLiteral("SECRET") << true;
        QTest::newRow("dotted capital I before secret") << QStringLiteral("\u0130secret") << true;
        QTest::newRow("promptTokens") << QStringLiteral("promptTokens") << false;
        QTest::newRow("sessionToken") << QStringLiteral("sessionToken") << true;
        QTest::newRow("Passwort") << QStringLiteral("Passwort") << false;
        QTest::newRow("height") << QStringLiteral("height") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void credentialKeyAnswersDoNotDependOnTheCaches() {
        QFETCH(QString, key);
        QFETCH(bool, credential);
        // Equal text in other objects, a raw view of a buffer, and again after other keys
        // pushed it out of the recent ones; on this thread and on a fresh one.
        const auto askAll = [&] {
            QList<bool> answers;
            answers.append(DiagnosticPrivacy::isCredentialKey(key));
            answers.append(DiagnosticPrivacy::isCredentialKey(QString(key.constData(), key.size())));
            std::vector<QChar> buffer(key.constData(), key.constData() + key.size());
            // fromRawData() makes no copy, so this key points into `buffer`, whose memory is freed
            // when the lambda returns. A cache that kept the view would read freed memory on a
            // later call.
            answers.append(DiagnosticPrivacy::isCredentialKey(QString::fromRawData(buffer.data(), key.size())));
            for (int i = 0; i < 12; ++i) {
                (void)DiagnosticPrivacy::isCredentialKey(QStringLiteral("filler%1").arg(i));
            }
            answers.append(DiagnosticPrivacy::isCredentialKey(QString(key.constData(), key.size())));
            return answers;
        };
        // One answer for each append in askAll(); a question added there needs this 4 raised as
        // well.
        const QList<bool> all(4, credential);
        QCOMPARE(askAll(), all);
        QList<bool> elsewhere;
        // The fresh thread starts with caches of its own. Joining it at once makes `elsewhere`
        // complete before it is compared.
        std::thread([&] { elsewhere = askAll(); }).join();
        QCOMPARE(elsewhere, all);
        QCOMPARE(askAll(), all);
    }

    // A key that views a caller's buffer: the caches keep the text they were asked for, not
    // the buffer, which the caller may change or free afterwards.
    void credentialKeyOverABufferChangedAfterwards() {
        const QString asked = QStringLiteral("rawProbeApiKeyZ");
        const QString later = QStringLiteral("rawProbeWidth00");
        // Equal lengths let the second text overwrite the buffer exactly, with no rest of the
        // first left and nothing written past the end.
        QCOMPARE(asked.size(), later.size());
        auto buffer = std::make_unique<QChar[]>(std::size_t(asked.size()));
        std::copy(asked.begin(), asked.end(), buffer.get());
        // The tag makes the ten filler keys new in each call, so they are not answered from the
        // fillers of an earlier call.
        const auto pushOutRecent = [](const QString &tag) {
            for (int i = 0; i < 10; ++i) {
                QVERIFY(!DiagnosticPrivacy::isCredentialKey(QStringLiteral("rawProbeFill%1%2").arg(tag).arg(i)));
            }
        };
        pushOutRecent(QStringLiteral("a"));
        QVERIFY(DiagnosticPrivacy::isCredentialKey(QString::fromRawData(buffer.get(), asked.size())));
        std::copy(later.begin(), later.end(), buffer.get());
        // Same address and same length as the question before, but other text: a cache that
        // compared the pointer instead of the characters would answer true here.
        QVERIFY(!DiagnosticPrivacy::isCredentialKey(QString::fromRawData(buffer.get(), later.size())));
        pushOutRecent(QStringLiteral("b"));
        // Taken after the fillers, which are new keys and may enlarge the memo themselves. From
        // here on only texts already asked follow, so the size must stand still.
        const qsizetype remembered = DiagnosticPrivacy::credentialKeyMemoSize();
        // Both texts were asked once already: neither is new to the memo.
        QVERIFY(DiagnosticPrivacy::isCredentialKey(QString(asked)));
        QVERIFY(!DiagnosticPrivacy::isCredentialKey(QString(later)));
        QCOMPARE(DiagnosticPrivacy::credentialKeyMemoSize(), remembered);
        // The buffer gone, the same texts are answered without reading it.
        buffer.reset();
        pushOutRecent(QStringLiteral("c"));
        QVERIFY(DiagnosticPrivacy::isCredentialKey(QString(asked)));
        QVERIFY(!DiagnosticPrivacy::isCredentialKey(QString(later)));
        std::thread([&] {
            QVERIFY(DiagnosticPrivacy::isCredentialKey(QString(asked)));
            QVERIFY(!DiagnosticPrivacy::isCredentialKey(QString(later)));
        }).join();
    }

    // Many threads asking for the same keys while the memo fills up, each thread ending
    // (its own caches with it) before the others: answers stay those of the key's text.
    void credentialKeysFromThreadsThatComeAndGo() {
        // The threads only count wrong answers; the check itself waits until they are joined and
        // runs on the test's own thread.
        std::atomic<int> wrong = 0;
        for (int wave = 0; wave < 4; ++wave) {
            std::vector<std::thread> askers;
            for (int t = 0; t < 6; ++t) {
                askers.emplace_back([&wrong, wave, t] {
                    for (int i = 0; i < 400; ++i) {
                        // Steps of 7 modulo 700 take a thread through 100 numbers, four times
                        // over. Thread and wave shift the start, so later waves return to keys of
                        // earlier ones: thread 4 of wave 0 and thread 0 of wave 1 ask for the same
                        // 100.
                        const int n = (i * 7 + t * 13 + wave * 101) % 700;
                        // The number decides both the ending and the expected answer, so a text
                        // means the same in every thread: 21 gives "wave21Token" and true, 22
                        // gives "wave22Count" and false.
                        const bool credential = n % 3 == 0;
                        const QString key = credential ? QStringLiteral("wave%1Token").arg(n) : QStringLiteral("wave%1Count").arg(n);
                        if (DiagnosticPrivacy::isCredentialKey(key) != credential) {
                            ++wrong;
                        }
                    }
                });
            }
            for (std::thread &asker : askers) {
                asker.join();
            }
        }
        QCOMPARE(wrong.load(), 0);
        // Only an upper limit is checked, since the memo may also hold keys asked by other tests.
        // This test alone adds at most 700 different ones.
        QVERIFY(DiagnosticPrivacy::credentialKeyMemoSize() <= 1024);
    }

    // MARK: the scrubber's shortcut

    void shortcutMatchesTheFullScrub_data() {
        QTest::addColumn<QString>("value");
        const QStringList values{
            QStringLiteral("a:1"), QStringLiteral("12:34"), QStringLiteral("\u017F"), QStringLiteral("\u212A"),
            QStringLiteral("pwd=x"), QStringLiteral("?key="), QStringLiteral("?key=x"), QStringLiteral("?pwd=x"),
            QStringLiteral("&sig=x"), QStringLiteral("a://b@"), QStringLiteral("a://b@c"), QStringLiteral("ab://@"),
            QStringLiteral("pwd='a'"), QStringLiteral("pwd=\"a\""), QStringLiteral("pwd=`a`"), QStringLiteral("token=x"),
            QStringLiteral("pass:'x'"), QStringLiteral("12345"), QStringLiteral("123456"), QStringLiteral("1234567"),
            QStringLiteral("12=34"), QStringLiteral("1=2/3"), QStringLiteral("12=3/45"), QStringLiteral("123=456/789"),
            QStringLiteral("?1=234"), QStringLiteral("&123=45678"), QStringLiteral("1234567890:12345678901234567890123456789012345"),
            QStringLiteral("-----"), QStringLiteral("------"), QStringLiteral("--1234567"), QStringLiteral("12 34 56"),
            QStringLiteral("\u017Fk-12345678"), QStringLiteral("\u212Aey=x"), QStringLiteral("?\u212Aey=x1"),
            QStringLiteral("?\u017Fig=x"), QStringLiteral("\u017Fecret=abcdef1"), QStringLiteral("0.25"),
            QStringLiteral("1,024 ms"), QStringLiteral("[REDACTED]"), QStringLiteral("=\"1\"=\"2\""),
            QStringLiteral("@@@@@@"), QStringLiteral("\t\n\r 1\n"), QString(), QStringLiteral("")};
        for (qsizetype i = 0; i < values.size(); ++i) {
            // Percent-encoding keeps control and non-ASCII characters out of the row name. The
            // index keeps names distinct where the encoded text is the same, as for the null and
            // the empty string at the end.
            QTest::addRow("%d: %s", int(i), values[i].toUtf8().toPercentEncoding().constData()) << values[i];
        }
    }
    void shortcutMatchesTheFullScrub() {
        QFETCH(QString, value);
        // The full scrub supplies the expected result, so a new value needs no answer written
        // beside it.
        QCOMPARE(DiagnosticPrivacy::scrubInlineCredentials(value), DiagnosticPrivacy::scrubInlineCredentialsInFull(value));
    }

    // Short values over the characters the patterns are made of, and longer ASCII values with
    // no letter and no colon: the shortcut's two rules, each against the full scrub.
    void shortcutMatchesTheFullScrubOnGeneratedValues() {
        // The fixed seed yields the same values in each run, so a failure can be repeated.
        QRandomGenerator random(20260117);
        const QString shortAlphabet = QStringLiteral("pPwWdDsSkKyYeEiIgGaAtTbBrRoOnN=:?&@/-_.'\"`$ 12\u017F\u212A\u0130x");
        // A letter or a colon added here would take these values out of the rule they are meant to
        // exercise.
        const QString plainAlphabet = QStringLiteral("0123456789=/?&@-_.'\"`$ #%+,;<>()[]{}!*~|\\\t\n");
        int compared = 0;
        for (int i = 0; i < 60'000; ++i) {
            const bool plain = i % 3 == 0;
            const QString &alphabet = plain ? plainAlphabet : shortAlphabet;
            // bounded() excludes its upper limit: plain values are 6 to 45 characters long, short
            // ones 1 to 6. Every third value is plain, which makes 20,000 plain and 40,000 short.
            const int length = plain ? 6 + int(random.bounded(40)) : 1 + int(random.bounded(6));
            QString value;
            for (int k = 0; k < length; ++k) {
                value.append(alphabet[int(random.bounded(int(alphabet.size())))]);
            }
            const QString quick = DiagnosticPrivacy::scrubInlineCredentials(value);
            const QString full = DiagnosticPrivacy::scrubInlineCredentialsInFull(value);
            if (quick != full) {
                // The three texts go into one arg() call, which replaces the markers in a single
                // pass. With chained calls, a generated value containing something like "%2" would
                // itself be taken for a marker.
                QFAIL(qPrintable(QStringLiteral("\"%1\": \"%2\" against \"%3\"").arg(value, quick, full)));
            }
            ++compared;
        }
        QCOMPARE(compared, 60'000);
    }
};

DZ_TEST_MAIN(LogWriterThreadsTest)
#include "tst_log_writer_threads.moc"
