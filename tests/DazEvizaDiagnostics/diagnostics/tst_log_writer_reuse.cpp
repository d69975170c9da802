// What the writer keeps from one line to the next (its remembered privacy answers, the maps it
// hands on to later events, the queued copies of short values) never changes a line: every
// line is checked byte for byte against the privacy rules applied directly and the reference
// encoder, under sinks that keep, echo or switch, many producers, texts a caller changes or
// frees afterwards, and every kind of unit at every place of the encoder's eight-unit blocks.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/diagnostics/LogTestSupport.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <thread>

using namespace dz;
using namespace dz::test;

namespace {

// An event as the caller gave it, in copies of the test's own.
struct Recorded {
    DiagnosticLogLevel level = DiagnosticLogLevel::info;
    QString name;
    std::optional<QString> message;
    DiagnosticFields metadata;
    DiagnosticFields content;
    bool inFull = true; // recorded and written in the same full-fidelity epoch
};

const QString subsystem = QStringLiteral("reuse");

DiagnosticEvent expectedEvent(const Recorded &recorded, std::uint64_t sequence, const DiagnosticLogStore::Options &options,
                              WallTime time) {
    DiagnosticEvent event;
    event.sequence = sequence;
    event.timestamp = time;
    event.timestampMs = diagnosticTimestampMs(time);
    event.launchID = options.launchID;
    event.process = options.process;
    event.applicationVersion = options.buildIdentity.applicationVersion;
    event.applicationBuild = options.buildIdentity.applicationBuild;
    event.level = recorded.level;
    event.subsystem = subsystem;
    event.name = recorded.name;
    event.identity = options.reporter.identity();
    if (recorded.inFull) {
        if (recorded.message) {
            event.message = DiagnosticPrivacy::fullFidelityValue(*recorded.message, QStringLiteral("message"));
        }
        for (auto it = recorded.metadata.cbegin(); it != recorded.metadata.cend(); ++it) {
            event.metadata.insert(it.key(), DiagnosticPrivacy::fullFidelityValue(it.value(), it.key()));
        }
        for (auto it = recorded.content.cbegin(); it != recorded.content.cend(); ++it) {
            event.content.insert(it.key(), DiagnosticPrivacy::fullFidelityValue(it.value(), it.key()));
        }
    } else {
        for (auto it = recorded.metadata.cbegin(); it != recorded.metadata.cend(); ++it) {
            event.metadata.insert(it.key(), DiagnosticPrivacy::redact(it.value(), it.key()));
        }
    }
    return event;
}

// Every line of the folder, numbered 1, 2, ... in file order, is the expected line of the event
// its name names, and every event has its line.
void verifyLines(const QString &directory, const std::map<QString, Recorded> &byName,
                 const DiagnosticLogStore::Options &options, WallTime time) {
    const QList<QByteArray> lines = allBytes(directory).split('\n');
    QCOMPARE(lines.size(), qsizetype(byName.size()) + 1);
    QVERIFY(lines.last().isEmpty());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString name = QJsonDocument::fromJson(lines[i]).object().value(QStringLiteral("name")).toString();
        const auto found = byName.find(name);
        QVERIFY2(found != byName.end(), qPrintable(name));
        const QByteArray expected = expectedEvent(found->second, std::uint64_t(i + 1), options, time).jsonLineByQtConversion();
        if (lines[i] != expected) {
            QFAIL(qPrintable(QStringLiteral("%1\n got: %2\nwant: %3")
                                 .arg(name, QString::fromUtf8(lines[i]), QString::fromUtf8(expected))));
        }
    }
}

// A text of exactly `length` units drawn from every kind the encoder and the privacy rules
// treat apart; a pair may be cut at the end, leaving a lone surrogate.
QString textOf(QRandomGenerator &random, qsizetype length) {
    static const std::vector<QString> pieces = {
        QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("7"), QStringLiteral(" "), QStringLiteral("\""),
        QStringLiteral("\\"), QStringLiteral("/"), QStringLiteral("\n"), QStringLiteral("\r"), QString(QChar(0x01)),
        QString(QChar(0x7F)), QString(QChar(0xE9)), QString(QChar(0x4E2D)), QStringLiteral("\U0001F600"),
        QString(QChar(0xD800)), QString(QChar(0xDFFF)), QString(QChar(0xFFFF)), QStringLiteral("token=Ab3dEf9hQ2"),
        QStringLiteral("Bearer abc.DEF-123456789"), QStringLiteral("sk-ABCDEFGH12345678"), QStringLiteral("plain words "),
        QStringLiteral("password: \"x y\" "), QStringLiteral("https://u:p@h.example/?key=v ")};
    QString text;
    while (text.size() < length) {
        text += pieces[random.bounded(int(pieces.size()))];
    }
    text.truncate(length);
    return text;
}

QString valueOf(QRandomGenerator &random) {
    static const std::vector<QString> repeated = {
        QStringLiteral("idle"), QStringLiteral("ready"), QStringLiteral("42"), QStringLiteral("token=Ab3dEf9hQ2"),
        QStringLiteral("héllo wörld"), QStringLiteral("Bearer abc.DEF-123456789"), QString(QChar(0xD83D))};
    static const std::vector<qsizetype> lengths = {1, 2, 7, 8, 9, 16, 127, 128, 129, 255, 256, 257, 1100};
    const quint32 pick = random.bounded(24);
    if (pick == 0) {
        return QString(); // null
    }
    if (pick == 1) {
        return QStringLiteral("");
    }
    if (pick < 9) {
        return repeated[random.bounded(int(repeated.size()))];
    }
    if (pick < 16) {
        return QStringLiteral("v%1").arg(random.bounded(5000)); // many distinct short values
    }
    return textOf(random, lengths[random.bounded(int(lengths.size()))]);
}

DiagnosticFields fieldsOf(QRandomGenerator &random) {
    static const std::vector<QString> keys = {
        QStringLiteral("state"),   QStringLiteral("count"),  QStringLiteral("apiKey"), QStringLiteral("input"),
        QStringLiteral("correctionID"), QStringLiteral("note"), QStringLiteral("message"), QStringLiteral("ключ"),
        QStringLiteral("a"),       QStringLiteral("z"),      QStringLiteral("reason"), QStringLiteral("promptTokens")};
    static const std::vector<int> counts = {0, 1, 1, 2, 8, 8, 9, 9, 0, 1, 2, 8, 9, 40};
    const int count = counts[random.bounded(int(counts.size()))];
    DiagnosticFields fields;
    const bool steady = count <= int(keys.size()) && random.bounded(3) > 0; // the same keys as others of its size
    for (int i = 0; fields.size() < count; ++i) {
        const QString key = steady ? keys[std::size_t(i)]
            : random.bounded(2) ? keys[random.bounded(int(keys.size()))]
                                : QStringLiteral("f%1").arg(random.bounded(60));
        fields.insert(key, valueOf(random));
    }
    return fields;
}

Recorded eventOf(QRandomGenerator &random, const QString &name, bool fullFidelity) {
    Recorded recorded;
    const quint32 level = random.bounded(20);
    recorded.level = level == 0 ? DiagnosticLogLevel::warning : level < 6 ? DiagnosticLogLevel::debug : DiagnosticLogLevel::info;
    recorded.name = name;
    if (random.bounded(3) == 0) {
        recorded.message = valueOf(random);
    }
    recorded.metadata = fieldsOf(random);
    if (fullFidelity) {
        recorded.content = fieldsOf(random);
    } else {
        recorded.message.reset();
    }
    recorded.inFull = fullFidelity;
    return recorded;
}

void recordEvent(DiagnosticLogStore &store, const Recorded &recorded) {
    store.record(recorded.level, subsystem, recorded.name, recorded.message, std::nullopt, std::nullopt,
                 LazyDiagnosticFields(recorded.metadata), LazyDiagnosticFields(recorded.content));
}

enum class Sink { none, keepsEvents, keepsValues, echoes, switchesWhileQueued };

} // namespace

class LogWriterReuseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { quietLogMirror(); }

    void everyLineIsThePrivacyRulesAppliedDirectly_data() {
        QTest::addColumn<bool>("fullFidelity");
        QTest::addColumn<int>("sinkKind");
        QTest::addColumn<int>("threads");
        QTest::newRow("full, no sink") << true << int(Sink::none) << 1;
        QTest::newRow("normal, no sink") << false << int(Sink::none) << 1;
        QTest::newRow("full, sink keeps events") << true << int(Sink::keepsEvents) << 1;
        QTest::newRow("full, sink keeps values") << true << int(Sink::keepsValues) << 1;
        QTest::newRow("normal, sink keeps values") << false << int(Sink::keepsValues) << 1;
        QTest::newRow("full, sink records again") << true << int(Sink::echoes) << 1;
        QTest::newRow("full, switched while queued") << true << int(Sink::switchesWhileQueued) << 1;
        QTest::newRow("full, many producers") << true << int(Sink::keepsValues) << 6;
        QTest::newRow("normal, many producers, no sink") << false << int(Sink::none) << 6;
    }

    // The store is destroyed right after the last record: what is queued is still written.
    void everyLineIsThePrivacyRulesAppliedDirectly() {
        QFETCH(bool, fullFidelity);
        QFETCH(int, sinkKind);
        const auto sink = Sink(sinkKind);
        QFETCH(int, threads);
        QTemporaryDir dir;
        ManualClock clock;
        Recorder recorder;
        DiagnosticLogStore::Options options = storeOptions(configurationIn(dir.path()), recorder);
        options.fullFidelityEnabled = fullFidelity;
        options.maximumQueuedEvents = 1'000'000;
        options.maximumQueuedBytes = std::size_t(1) << 30;

        QRandomGenerator random(0x5eed + quint32(sink) * 7 + quint32(threads) + (fullFidelity ? 1000 : 0));
        const int perThread = threads > 1 ? 250 : 500;
        std::vector<std::vector<Recorded>> planned;
        planned.resize(std::size_t(threads));
        std::map<QString, Recorded> byName;
        for (int t = 0; t < threads; ++t) {
            for (int n = 0; n < perThread; ++n) {
                Recorded recorded = eventOf(random, QStringLiteral("e%1-%2").arg(t).arg(n), fullFidelity);
                byName[recorded.name] = recorded;
                planned[std::size_t(t)].push_back(std::move(recorded));
            }
        }

        // What the sink saw and kept, checked after the writer has reused whatever it reuses.
        std::mutex keptLock;
        QList<DiagnosticEvent> keptEvents;
        QList<std::pair<QString, QString>> keptValues; // (name, value)
        DiagnosticLogStore *storeInSink = nullptr;
        WriterGate gate;
        const QString gateName = QStringLiteral("gate");
        switch (sink) {
        case Sink::none:
            options.eventSink = nullptr;
            break;
        case Sink::keepsEvents:
            options.eventSink = [&](const DiagnosticEvent &event) {
                std::lock_guard guard(keptLock);
                keptEvents.append(event);
            };
            break;
        case Sink::keepsValues:
            options.eventSink = [&](const DiagnosticEvent &event) {
                std::lock_guard guard(keptLock);
                for (const DiagnosticFields *fields : {&event.metadata, &event.content}) {
                    for (auto it = fields->cbegin(); it != fields->cend(); ++it) {
                        keptValues.append({event.name, it.value()});
                    }
                }
            };
            break;
        case Sink::echoes:
            // Each event recorded once more from the sink, at its own level and at the other one
            // (an info event queued behind the batch, a warning written inside it), with the
            // maps the sink was handed.
            options.eventSink = [&](const DiagnosticEvent &event) {
                if (event.name.startsWith(QStringLiteral("echo"))) {
                    return;
                }
                for (const auto level : {DiagnosticLogLevel::info, DiagnosticLogLevel::warning}) {
                    Recorded echo;
                    echo.level = level;
                    echo.name = QStringLiteral("echo-%1-%2").arg(event.name).arg(int(level));
                    echo.message = event.message;
                    echo.metadata = event.metadata;
                    echo.content = event.content;
                    {
                        std::lock_guard guard(keptLock);
                        byName[echo.name] = echo;
                    }
                    recordEvent(*storeInSink, echo);
                }
            };
            break;
        case Sink::switchesWhileQueued:
            // Holds the writer at the gate event, so what follows is queued in this epoch, then
            // starts a new one: all of it is written as a normal-mode record.
            options.eventSink = [&](const DiagnosticEvent &event) {
                if (event.name == gateName) {
                    gate.holdWriter();
                    storeInSink->setFullFidelityEnabled(true);
                }
            };
            break;
        }

        auto store = std::make_unique<DiagnosticLogStore>(clock, options);
        storeInSink = store.get();
        if (sink == Sink::switchesWhileQueued) {
            Recorded gateEvent;
            gateEvent.name = gateName;
            byName[gateName] = gateEvent;
            recordEvent(*store, gateEvent);
            gate.waitUntilHeld();
            for (auto &[name, recorded] : byName) {
                // A warning is written before record returns, which waits for the writer: only
                // debug and info events are recorded while it is held.
                if (recorded.level == DiagnosticLogLevel::warning) {
                    recorded.level = DiagnosticLogLevel::info;
                }
                if (name != gateName) {
                    recorded.inFull = false;
                }
            }
            for (Recorded &recorded : planned.front()) {
                recorded.level = byName[recorded.name].level;
            }
            for (const Recorded &recorded : planned.front()) {
                recordEvent(*store, recorded);
            }
            gate.release();
        } else {
            std::vector<std::thread> producers;
            for (int t = 0; t < threads; ++t) {
                producers.emplace_back([&store, &planned, t] {
                    for (const Recorded &recorded : planned[std::size_t(t)]) {
                        recordEvent(*store, recorded);
                    }
                });
            }
            for (std::thread &producer : producers) {
                producer.join();
            }
        }
        store.reset();

        verifyLines(dir.path(), byName, options, clock.wallTime());
        for (const DiagnosticEvent &kept : std::as_const(keptEvents)) {
            const DiagnosticEvent expected = expectedEvent(byName.at(kept.name), kept.sequence, options, clock.wallTime());
            QCOMPARE(kept.metadata, expected.metadata);
            QCOMPARE(kept.content, expected.content);
            QCOMPARE(kept.message, expected.message);
        }
        if (sink == Sink::keepsEvents) {
            QCOMPARE(keptEvents.size(), qsizetype(byName.size()));
        }
        for (const auto &[name, value] : std::as_const(keptValues)) {
            const DiagnosticEvent expected = expectedEvent(byName.at(name), 1, options, clock.wallTime());
            QVERIFY2(std::find(expected.metadata.cbegin(), expected.metadata.cend(), value) != expected.metadata.cend() ||
                         std::find(expected.content.cbegin(), expected.content.cend(), value) != expected.content.cend(),
                     qPrintable(name + QStringLiteral(": ") + value));
        }
    }

    // A caller's key and value view its own buffer (QString::fromRawData); once the line is
    // written the caller writes other texts of the same length into it, or frees it and takes
    // a new one. Whatever the writer remembers must answer for the text it saw, not for what
    // the buffer holds now: each round's line is the rules applied to that round's texts.
    void textsOfACallersBufferChangedAfterTheirLine_data() {
        QTest::addColumn<bool>("fullFidelity");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("freeBuffers");
        for (const bool full : {true, false}) {
            for (const bool warning : {false, true}) {
                for (const bool freeBuffers : {false, true}) {
                    QTest::addRow("%s, %s, %s", full ? "full" : "normal", warning ? "warning" : "info",
                                  freeBuffers ? "freed" : "rewritten")
                        << full << warning << freeBuffers;
                }
            }
        }
    }

    void textsOfACallersBufferChangedAfterTheirLine() {
        QFETCH(bool, fullFidelity);
        QFETCH(bool, warning);
        QFETCH(bool, freeBuffers);
        QTemporaryDir dir;
        ManualClock clock;
        Recorder recorder;
        DiagnosticLogStore::Options options = storeOptions(configurationIn(dir.path()), recorder);
        options.fullFidelityEnabled = fullFidelity;
        options.eventSink = nullptr; // a sink's copies would keep the caller's texts alive
        // Keys of one length whose answers differ (a credential key, a content key, ordinary
        // ones); values of one length whose answers differ (a credential, prose, numbers).
        const QStringList keys = {QStringLiteral("apiKey"), QStringLiteral("apiKez"), QStringLiteral("inputs"),
                                  QStringLiteral("input_"), QStringLiteral("status"), QStringLiteral("secret")};
        QStringList values = {QStringLiteral("token=Ab3dEf9hQ2"), QStringLiteral("token is fine ok"),
                              QStringLiteral("Bearer Ab3dEf9hQ"), QStringLiteral("\u00e9t\u00e9 \U0001F600 summer!!!")};
        for (int i = 0; i < 150; ++i) {
            values.append(QStringLiteral("value-%1-padding").arg(i, 3, 10, QLatin1Char('0')).left(16));
        }
        QVERIFY(std::all_of(values.cbegin(), values.cend(), [](const QString &v) { return v.size() == 16; }));
        const QString longValue = textOf(*QRandomGenerator::global(), 300);

        auto store = std::make_unique<DiagnosticLogStore>(clock, options);
        std::map<QString, Recorded> byName;
        auto keyBuffer = std::make_unique<std::array<QChar, 6>>();
        auto valueBuffer = std::make_unique<std::array<QChar, 16>>();
        auto longBuffer = std::make_unique<std::array<QChar, 300>>();
        int round = 0;
        for (const QString &value : std::as_const(values)) {
            for (const QString &key : {keys[round % keys.size()], keys[(round / 2) % keys.size()]}) {
                if (freeBuffers) {
                    keyBuffer = std::make_unique<std::array<QChar, 6>>();
                    valueBuffer = std::make_unique<std::array<QChar, 16>>();
                    longBuffer = std::make_unique<std::array<QChar, 300>>();
                }
                std::copy(key.cbegin(), key.cend(), keyBuffer->begin());
                std::copy(value.cbegin(), value.cend(), valueBuffer->begin());
                std::copy(longValue.cbegin(), longValue.cend(), longBuffer->begin());
                std::swap((*longBuffer)[round % 300], (*longBuffer)[(round * 7) % 300]);
                const QString rawKey = QString::fromRawData(keyBuffer->data(), 6);
                const QString rawValue = QString::fromRawData(valueBuffer->data(), 16);
                const QString rawLong = QString::fromRawData(longBuffer->data(), 300);
                Recorded recorded;
                recorded.level = warning ? DiagnosticLogLevel::warning : DiagnosticLogLevel::info;
                recorded.name = QStringLiteral("r%1").arg(round++);
                recorded.message = fullFidelity ? std::optional(value) : std::nullopt;
                recorded.metadata = {{key, value}, {QStringLiteral("long"), QString(rawLong.constData(), 300)}};
                recorded.content = fullFidelity ? recorded.metadata : DiagnosticFields();
                recorded.inFull = fullFidelity;
                byName[recorded.name] = recorded;
                const DiagnosticFields fields{{rawKey, rawValue}, {QStringLiteral("long"), rawLong}};
                store->record(recorded.level, subsystem, recorded.name,
                              recorded.message ? std::optional(rawValue) : std::nullopt, std::nullopt, std::nullopt,
                              LazyDiagnosticFields(fields), LazyDiagnosticFields(fullFidelity ? fields : DiagnosticFields()));
                store->flush(); // written: from here on the buffers are the caller's again
            }
        }
        store.reset();
        verifyLines(dir.path(), byName, options, clock.wallTime());
    }

    // The encoder's eight-unit blocks: every kind of unit at every place of a block, alone, in
    // runs, and as a text of nothing else, gives the bytes of the reference conversion.
    void everyUnitAtEveryPlaceOfABlockEncodesAsTheReference() {
        const std::vector<QString> kinds = {
            QString(QChar(0x00)), QString(QChar(0x08)), QString(QChar(0x09)), QString(QChar(0x0A)),
            QString(QChar(0x0C)), QString(QChar(0x0D)), QString(QChar(0x1F)), QString(QChar(0x20)),
            QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("/"), QString(QChar(0x7E)),
            QString(QChar(0x7F)), QString(QChar(0x80)), QString(QChar(0xFF)), QString(QChar(0x100)),
            QString(QChar(0x7FF)), QString(QChar(0x800)), QString(QChar(0x7FFF)), QString(QChar(0x8000)),
            QString(QChar(0x8020)), QString(QChar(0xD7FF)), QString(QChar(0xD800)), QString(QChar(0xDBFF)),
            QString(QChar(0xDC00)), QString(QChar(0xDFFF)), QString(QChar(0xE000)), QString(QChar(0xFF20)),
            QString(QChar(0xFFFD)), QString(QChar(0xFFFF)), QStringLiteral("\U0001F600"),
            QString(QChar(0xDE00)) + QChar(0xD83D)};
        const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
        int checked = 0;
        const auto check = [&](const QString &text) {
            DiagnosticEvent event;
            event.message = text;
            event.name = text;
            event.metadata.insert(text, text);
            event.content.insert(QStringLiteral("k"), text);
            QByteArray appended("prefix");
            event.appendJsonLine(appended);
            const QByteArray reference = event.jsonLineByQtConversion();
            QCOMPARE(event.jsonLine(), reference);
            QCOMPARE(appended, QByteArray("prefix") + reference);
            ++checked;
        };
        for (qsizetype length = 0; length <= 33; ++length) {
            check(plain.left(length));
        }
        for (const QString &kind : kinds) {
            for (int place = 0; place < 18; ++place) {
                for (const int after : {0, 1, 7, 8, 9}) {
                    check(plain.left(place) + kind + plain.mid(place, after));
                    check(plain.left(place) + kind.repeated(9) + plain.left(after));
                }
                // The unit ending a block of plain units and starting the next one.
                QString mixed = plain.left(16);
                mixed.insert(place, kind);
                mixed.insert(std::min<qsizetype>(mixed.size(), place + 8), kind);
                check(mixed);
            }
            check(kind.repeated(17));
        }
        QVERIFY(checked > 3000);
    }
};

DZ_TEST_MAIN(LogWriterReuseTest)
#include "tst_log_writer_reuse.moc"
