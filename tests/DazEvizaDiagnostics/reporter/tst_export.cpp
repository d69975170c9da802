// The log store's files handed out (snapshots, copies, the encrypted export) and the system
// metric subscriber writing into the store.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Export/DiagnosticLogExport.h"
#include "DazEvizaDiagnostics/Metrics/DiagnosticMetricSubscriber.h"
#include "support/TestMain.h"
#include "ExportTestKeys.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace dz;

namespace {

// Exercises a real log store in a temporary folder through its snapshots, plain copies and
// encrypted export, then through the metric subscriber that records into it. Most tests build a
// StoreFixture, call the export functions on its store, and check the result by reading files,
// decrypting the export with a fresh key pair, or looking at permission bits. Time comes from a
// manual clock that the tests here never advance, so timestamps and file names can be compared
// with fixed text. The rotation test builds its own store, because it needs tiny limits and a
// second thread.
mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// Member order matters: the store is built from the folder's path and the clock, and members are
// destroyed in reverse, so the fixture lets go of the store before the clock and the folder go
// away.
struct StoreFixture {
    explicit StoreFixture(bool fullFidelity = true) {
        DiagnosticLogStore::Options options;
        options.configuration = DiagnosticLogConfiguration{folder.filePath(QStringLiteral("logs")), 10485760, 1000,
                                                           2147483648LL};
        options.launchID = QUuid::createUuid();
        options.process = QStringLiteral("dazeviza");
        options.buildIdentity = DiagnosticBuildIdentity{QStringLiteral("1.4"), QStringLiteral("77")};
        options.fullFidelityEnabled = fullFidelity;
        store = std::make_shared<DiagnosticLogStore>(clock, options);
    }
    // Reads the log back through a snapshot and parses each line as one JSON object, in file
    // order. Empty parts are skipped because a newline at the end of a file would otherwise add an
    // empty object and upset the line counts.
    QList<QJsonObject> lines() {
        QList<QJsonObject> result;
        const auto files = DiagnosticLogExport::snapshotLogFiles(*store);
        for (const auto &file : *files) {
            for (const auto &line : file.contents.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                result.append(QJsonDocument::fromJson(line.toUtf8()).object());
            }
        }
        return result;
    }

    QTemporaryDir folder;
    ManualClock clock;
    std::shared_ptr<DiagnosticLogStore> store;
};

} // namespace

class ExportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyLog() {
        StoreFixture fixture;
        fixture.store->purgeRetainedLogs();
        QVERIFY(fixture.store->logFileURLs().isEmpty());
        QCOMPARE(DiagnosticLogExport::snapshotLogFiles(*fixture.store)->size(), 0);
        // Neither level of this path exists yet. The export has to create the folder even though
        // there is nothing to copy into it.
        const QString target = fixture.folder.filePath(QStringLiteral("copies/deeper"));
        QCOMPARE(DiagnosticLogExport::exportLogs(*fixture.store, target)->size(), 0);
        QVERIFY(QDir(target).exists());

        const auto [point, privateKey] = recipientKeys();
        const auto path = DiagnosticLogExport::makeExportFile(*fixture.store, point, fixture.clock,
                                                              fixture.folder.path());
        QVERIFY(path);
        QFile file(*path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto plaintext = DiagnosticsExportEncryption::decrypt(file.readAll(), privateKey);
        QVERIFY(plaintext);
        const auto archive = QJsonDocument::fromJson(*plaintext).object();
        QCOMPARE(archive.value(QStringLiteral("schemaVersion")).toInt(), 2);
        QCOMPARE(archive.value(QStringLiteral("logFiles")).toArray().size(), 0);
        // The manual clock starts at 2026-01-01T00:00:00Z, which is 1767225600 in Unix seconds,
        // the same number the file name carries below.
        QCOMPARE(archive.value(QStringLiteral("generatedAt")).toString(), QStringLiteral("2026-01-01T00:00:00Z"));
        QCOMPARE(archive.value(QStringLiteral("launchID")).toString(), canonicalUuidText(fixture.store->launchID()));
        // Encryption adds a fixed 105 bytes: 11 of magic, 1 of version, 65 for the ephemeral
        // public point, 12 of nonce and 16 of tag.
        QCOMPARE(file.size(), plaintext->size() + 105);
        QVERIFY(QFileInfo(*path).fileName().startsWith(QStringLiteral("DazEviza-Linux-Diagnostics-1767225600-")));
        QVERIFY(path->endsWith(QStringLiteral(".dazeviza-log")));
    }

    void filesAreSnapshottedCopiedAndExported() {
        StoreFixture fixture;
        fixture.store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("started"));
        // The flush puts the info line on disk before the test opens the file and appends to it
        // from outside the store.
        fixture.store->flush();
        const QStringList files = fixture.store->logFileURLs();
        QCOMPARE(files.size(), 1);
        {
            // The inner block closes the file at its end, which writes out QFile's buffer. Without
            // that the snapshot below could miss the appended bytes.
            QFile file(files.first());
            QVERIFY(file.open(QIODevice::Append));
            // The byte 0xff can never occur in UTF-8, so this line shows how each way out treats
            // undecodable content: a snapshot is text and gets U+FFFD in its place, while a copy
            // must keep the raw byte.
            file.write("broken \xff byte\n");
        }
        const auto snapshots = DiagnosticLogExport::snapshotLogFiles(*fixture.store);
        QCOMPARE(snapshots->size(), 1);
        QCOMPARE(snapshots->first().name, QFileInfo(files.first()).fileName());
        QVERIFY(snapshots->first().contents.contains(QStringLiteral("broken \uFFFD byte")));

        const QString target = fixture.folder.filePath(QStringLiteral("copies"));
        const auto first = DiagnosticLogExport::exportLogs(*fixture.store, target);
        // Exporting twice into one folder must succeed and give the same paths, so existing copies
        // neither cause an error nor lead to new names.
        const auto second = DiagnosticLogExport::exportLogs(*fixture.store, target);
        QCOMPARE(*first, *second);
        QFile copy(second->first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll().contains("broken \xff byte"));

        const auto [point, privateKey] = recipientKeys();
        const auto path = DiagnosticLogExport::makeExportFile(*fixture.store, point, fixture.clock, target);
        QFile exported(*path);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const auto archive = QJsonDocument::fromJson(*DiagnosticsExportEncryption::decrypt(exported.readAll(), privateKey)).object();
        // This equality needs the log to stay unchanged since the snapshot was taken. A record()
        // call in between would make the archived contents differ.
        QCOMPARE(archive.value(QStringLiteral("logFiles")).toArray().first().toObject(), snapshots->first().toJson());
        QCOMPARE(archive.value(QStringLiteral("applicationBuild")).toString(), QStringLiteral("77"));
    }

    void exportsArePrivate() {
        StoreFixture fixture;
        fixture.store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("started"));
        const auto [point, privateKey] = recipientKeys();
        const auto path = DiagnosticLogExport::makeExportFile(*fixture.store, point, fixture.clock, fixture.folder.path());
        QVERIFY(path);
        QCOMPARE(modeOf(*path), mode_t(0600));
        // Also in the default place, the shared temporary folder.
        const auto temporary = DiagnosticLogExport::makeExportFile(*fixture.store, point, fixture.clock);
        QVERIFY(temporary);
        QCOMPARE(QFileInfo(*temporary).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(modeOf(*temporary), mode_t(0600));
        // The default place lies outside the fixture's folder, so QTemporaryDir does not clean
        // this file up.
        QFile::remove(*temporary);

        const QString copies = fixture.folder.filePath(QStringLiteral("copies/deeper"));
        const auto copied = DiagnosticLogExport::exportLogs(*fixture.store, copies);
        QCOMPARE(copied->size(), 1);
        // Both levels are checked because the export creates both. A private leaf inside a parent
        // with wider permissions would not pass.
        QCOMPARE(modeOf(fixture.folder.filePath(QStringLiteral("copies"))), mode_t(0700));
        QCOMPARE(modeOf(copies), mode_t(0700));
        QCOMPARE(modeOf(copied->first()), mode_t(0600));
    }

    // A writer that rotates and prunes all the time must not delete a file between the
    // export's listing and its read.
    void snapshotsUnderARotatingWriterReadEveryListedFile() {
        QTemporaryDir folder;
        ManualClock clock;
        DiagnosticLogStore::Options options;
        // Every file takes one line, and only three are kept.
        options.configuration = DiagnosticLogConfiguration{folder.filePath(QStringLiteral("logs")), 64, 3, 2147483648LL};
        options.launchID = QUuid::createUuid();
        options.process = QStringLiteral("dazeviza");
        DiagnosticLogStore store(clock, options);
        // Shared by the two threads, hence atomic. The writer holds references to this flag and to
        // the store, so it must be joined before either is destroyed.
        std::atomic<bool> stop = false;
        // Warnings are written before record() returns, so the writer never runs far ahead.
        std::thread writer([&] {
            while (!stop) {
                store.record(DiagnosticLogLevel::warning, QStringLiteral("app"), QStringLiteral("tick"));
            }
        });
        int failures = 0;
        QString failedPath;
        for (int round = 0; round < 300; ++round) {
            const auto snapshots = DiagnosticLogExport::snapshotLogFiles(store);
            // Failures are counted, not asserted here: a failing QVERIFY returns from the function
            // at once, and destroying a thread that is still joinable terminates the whole
            // process. The verdict therefore waits until after join().
            if (!snapshots) {
                ++failures;
                failedPath = snapshots.error().path;
            }
        }
        stop = true;
        writer.join();
        QVERIFY2(failures == 0, qPrintable(QStringLiteral("%1 snapshots failed, e.g. at %2").arg(failures).arg(failedPath)));
    }

    void invalidRecipientWritesNothing() {
        StoreFixture fixture;
        const QString target = fixture.folder.filePath(QStringLiteral("out"));
        QDir().mkpath(target);
        // The key is 64 bytes long, one short of an uncompressed point. The folder is made
        // beforehand, so an empty listing shows that no file was left behind, not that the folder
        // is missing.
        const auto result = DiagnosticLogExport::makeExportFile(*fixture.store, QByteArray(64, '\x04'), fixture.clock, target);
        QVERIFY(!result);
        QCOMPARE(result.error().kind, DiagnosticsExportFailure::Kind::encryptionFailed);
        QVERIFY(QDir(target).entryList(QDir::Files).isEmpty());
    }

    void metricPayloads_data() {
        QTest::addColumn<bool>("fullFidelity");
        QTest::addRow("full fidelity keeps the payload") << true;
        QTest::addRow("otherwise only its size") << false;
    }
    void metricPayloads() {
        QFETCH(bool, fullFidelity);
        StoreFixture fixture(fullFidelity);
        DiagnosticMetricSubscriber subscriber(fixture.store);
        const QList<SystemMetricPayload> none;
        // An empty delivery must not write a line. The count of 4 below depends on it: three
        // metric payloads plus one diagnostic.
        subscriber.didReceiveMetrics(none);
        const WallTime begin = fixture.clock.wallTime();
        QList<SystemMetricPayload> payloads;
        for (int i = 0; i < 3; ++i) {
            SystemMetricPayload payload;
            payload.timeStampBegin = begin;
            payload.timeStampEnd = begin + std::chrono::hours(24);
            // The digits 0 to 2 keep each payload, such as {"n":0}, at exactly 7 bytes, which is
            // the byteCount expected below.
            payload.jsonRepresentation = QByteArray("{\"n\":") + QByteArray::number(i) + '}';
            payloads.append(payload);
        }
        subscriber.didReceiveMetrics(payloads);
        const QList<SystemMetricPayload> one = payloads.mid(0, 1);
        subscriber.didReceiveDiagnostics(one);
        const auto lines = fixture.lines();
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(lines[i].value(QStringLiteral("name")).toString(), QStringLiteral("metrics.received"));
            QCOMPARE(lines[i].value(QStringLiteral("subsystem")).toString(), QStringLiteral("metrickit"));
            const auto metadata = lines[i].value(QStringLiteral("metadata")).toObject();
            QCOMPARE(metadata.value(QStringLiteral("from")).toString(), QStringLiteral("2026-01-01T00:00:00Z"));
            QCOMPARE(metadata.value(QStringLiteral("to")).toString(), QStringLiteral("2026-01-02T00:00:00Z"));
            QCOMPARE(metadata.value(QStringLiteral("byteCount")).toString(), QStringLiteral("7"));
            const auto content = lines[i].value(QStringLiteral("content")).toObject();
            // The size is recorded in both modes, but the payload itself appears only with full
            // fidelity, so the expected value is the flag.
            QCOMPARE(content.contains(QStringLiteral("payload")), fullFidelity);
        }
        QCOMPARE(lines[3].value(QStringLiteral("name")).toString(), QStringLiteral("diagnostics.received"));
    }
};

DZ_TEST_MAIN(ExportTest)
#include "tst_export.moc"
