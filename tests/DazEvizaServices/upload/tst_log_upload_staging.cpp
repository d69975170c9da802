// The staging step: the exact gzip member, which bytes of a log file a copy holds, the files
// that are skipped (no complete line, empty, vanished, over the size limit), the copies' names
// and modes, and a staging folder that is only ever made fresh.
#include "support/LogRecorder.h"
#include "support/TestMain.h"
#include "DazEvizaServices/LogUpload/StagingFolder.h"
#include "DazEvizaServices/Network/HttpTransport.h"
#include "UploadTestSupport.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace dz;
using namespace dz::test;

namespace {

// Nothing in these tests sends a request.
class NoTransport final : public HttpTransport {
public:
    // A request sent by mistake completes at once as cancelled, with no network involved.
    QCoro::Task<HttpOutcome> send(HttpExchange, CancellationToken) override { co_return Cancelled{}; }
};

// The recorder is built from the clock, so the clock must stay declared before it. The temporary
// folder is deleted with the fixture, together with the copies a test staged in it.
struct Fixture {
    ManualClock clock;
    LogRecorder recorder{clock};
    NoTransport transport;
    QTemporaryDir staging;

    // Each call builds a new uploader over the same log, so one test can prepare the same file
    // under different size limits.
    std::unique_ptr<ExposedUploader> uploader(qint64 limit = ContractLimits::maxLogUploadBytes) {
        return std::make_unique<ExposedUploader>(DiagnosticLogUploader::Dependencies{
            .store = recorder.log,
            .baseURL = QUrl(QStringLiteral("https://127.0.0.1:1/")),
            .credentials = nullptr,
            .transport = transport,
            .defaults = std::make_shared<InMemoryUserDefaults>(),
            .clock = clock,
            .maximumUploadBytes = limit,
        });
    }
};

// Uses lstat, so a symbolic link is described itself and not its target. A path that cannot be
// examined gives 0, which cannot be mistaken for the 0600 or 0700 the tests expect.
mode_t modeOf(const QString &path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    // The mask drops the file type but keeps setuid, setgid and sticky along with the permissions:
    // 0100600 for a regular file becomes 0600.
    return status.st_mode & 07777;
}

// A file that cannot be opened reads as empty, so a caller has to check the contents and not just
// that the call returned.
QByteArray readAllOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class LogUploadStagingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theGzipMemberHasTheFixedHeaderAndTheCrcAndLengthTrailer() {
        const auto member = DiagnosticLogUploader::gzip("abc");
        QVERIFY(member);
        // The header has room for a modification time; with zeros there it does not vary from run
        // to run, which is what allows a literal comparison.
        QCOMPARE(member->left(10), QByteArray::fromHex("1f8b08000000000000ff"));
        // The trailer is two little-endian words: c2412435 reads as the checksum 0x352441C2 and
        // 03000000 as 3, the length of the input.
        QCOMPARE(member->right(8), QByteArray::fromHex("c241243503000000"));
        QCOMPARE(DiagnosticLogUploader::crc32("abc"), 0x352441C2u);
        QCOMPARE(DiagnosticLogUploader::crc32(""), 0u);
    }

    void anyGzipReaderGetsTheInputBack_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("one line") << QByteArray("{\"a\":1}\n");
        QTest::addRow("repetitive, 3 MiB") << QByteArray(3 << 20, 'x');
        QByteArray noise(1 << 20, Qt::Uninitialized);
        // The fixed seed gives the same noise on each run, so a failure can be repeated.
        QRandomGenerator generator(7);
        for (auto &byte : noise) {
            byte = static_cast<char>(generator.bounded(256));
        }
        // Random bytes do not shrink, so the member comes out larger than its input; an output
        // buffer sized to the input would be too small.
        QTest::addRow("incompressible, 1 MiB") << noise;
    }
    void anyGzipReaderGetsTheInputBack() {
        QFETCH(QByteArray, input);
        const auto member = DiagnosticLogUploader::gzip(input);
        QVERIFY(member);
        QCOMPARE(gunzip(*member), std::optional<QByteArray>(input));
        const auto length = static_cast<quint32>(input.size());
        const QByteArray tail = member->right(4);
        // The casts to uchar matter where char is signed: a byte of 0x80 or more would otherwise
        // spread ones into the higher bits. For 3 MiB the tail is 00 00 30 00, which gives
        // 0x300000, or 3145728.
        const quint32 stored = quint32(uchar(tail[0])) | quint32(uchar(tail[1])) << 8 | quint32(uchar(tail[2])) << 16 |
                               quint32(uchar(tail[3])) << 24;
        QCOMPARE(stored, length);
    }

    void aCopyHoldsTheFileThroughItsLastLineFeed_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<qint64>("expectedSourceBytes"); // -1: skipped
        QTest::addRow("one line") << QByteArray("{\"n\":1}\n") << qint64(8);
        // Two complete lines of four bytes each make 8; the three bytes of the unfinished line are
        // left out.
        QTest::addRow("a last line still being written") << QByteArray("one\ntwo\nthr") << qint64(8);
        QTest::addRow("no line feed at all") << QByteArray("no line yet") << qint64(-1);
        QTest::addRow("empty") << QByteArray() << qint64(-1);
    }
    void aCopyHoldsTheFileThroughItsLastLineFeed() {
        QFETCH(QByteArray, contents);
        QFETCH(qint64, expectedSourceBytes);
        Fixture f;
        const QString path = plantLog(*f.recorder.log, QStringLiteral("20260101T000000000Z"), 1, contents);
        // The uploader is a temporary that is gone after this statement, so the prepared list must
        // stand on its own.
        const auto prepared = f.uploader()->prepare({path}, f.staging.path());
        QVERIFY(prepared);
        // A skipped file is not an error: prepare succeeds with an empty list and leaves nothing
        // in the staging folder.
        if (expectedSourceBytes < 0) {
            QVERIFY(prepared->isEmpty());
            QVERIFY(QDir(f.staging.path()).isEmpty());
            return;
        }
        // A failed comparison returns from the test, so first() below is not reached with an empty
        // list.
        QCOMPARE(prepared->size(), 1);
        const auto &file = prepared->first();
        QCOMPARE(file.url, path);
        QCOMPARE(file.sourceByteCount, expectedSourceBytes);
        const QByteArray copy = readAllOf(file.body);
        QCOMPARE(file.gzipByteCount, copy.size());
        QCOMPARE(gunzip(copy), std::optional<QByteArray>(contents.left(expectedSourceBytes)));
        // The copy keeps the log's own name, with file number 1 padded to 001, and gains an
        // upper-case identifier that tells repeated copies of one log apart.
        static const QRegularExpression name(
            QStringLiteral("^events-20260101T000000000Z-peer-001\\.jsonl-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.gz$"));
        QVERIFY2(name.match(QFileInfo(file.body).fileName()).hasMatch(), qPrintable(file.body));
        QCOMPARE(QFileInfo(file.body).absolutePath(), QFileInfo(f.staging.path()).absoluteFilePath());
        QCOMPARE(modeOf(file.body), mode_t(0600));
    }

    void skippedFilesLeaveTheOthersInOrderAndTwoCopiesNeverCollide() {
        Fixture f;
        const QString a = plantLog(*f.recorder.log, QStringLiteral("20260101T000000000Z"), 1, "a\n");
        // This path is built but no file is planted there, as if the log had been deleted after it
        // was listed. Placing it between the two real files shows that a skip does not end the
        // loop.
        const QString gone = f.recorder.log->configuration().directory + QStringLiteral("/events-20260101T000000000Z-peer-009.jsonl");
        const QString b = plantLog(*f.recorder.log, QStringLiteral("20260101T000000000Z"), 2, "b\n");
        auto uploader = f.uploader();
        const auto first = uploader->prepare({a, gone, b}, f.staging.path());
        QVERIFY(first);
        QCOMPARE(first->size(), 2);
        QCOMPARE(first->at(0).url, a);
        QCOMPARE(first->at(1).url, b);
        const auto again = uploader->prepare({a}, f.staging.path());
        QVERIFY(again);
        QVERIFY(again->first().body != first->first().body);
        // Two copies from the first call and one from the second; a leftover for the vanished file
        // would make it four.
        QCOMPARE(QDir(f.staging.path()).entryList(QDir::Files).size(), 3);
    }

    void theSizeLimitAllowsACopyOfExactlyItsSize() {
        Fixture f;
        const QByteArray contents = logLines(200);
        const QString path = plantLog(*f.recorder.log, QStringLiteral("20260101T000000000Z"), 1, contents);
        // The limit applies to compressed bytes, not to the log's own size. Measuring here works
        // because the same input compresses to the same length each time.
        const qint64 size = DiagnosticLogUploader::gzip(contents)->size();
        const auto atLimit = f.uploader(size)->prepare({path}, f.staging.path());
        QVERIFY(atLimit);
        QCOMPARE(atLimit->size(), 1);
        QCOMPARE(atLimit->first().gzipByteCount, size);
        const auto overLimit = f.uploader(size - 1)->prepare({path}, f.staging.path());
        QVERIFY(overLimit);
        QVERIFY(overLimit->isEmpty());
        // 50 × 1024 × 1024 bytes.
        QCOMPARE(ContractLimits::maxLogUploadBytes, qint64(52'428'800));
    }

    void theStagingFolderIsMadeFreshAndPrivate() {
        QTemporaryDir parent;
        const QString folder = parent.path() + QStringLiteral("/DazEvizaLogUploads-A");
        QVERIFY(createStagingFolder(folder));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(!createStagingFolder(folder)); // it exists now: never reused

        // A link planted at the name is never followed: the folder it points at stays empty.
        QTemporaryDir elsewhere;
        const QString planted = parent.path() + QStringLiteral("/DazEvizaLogUploads-B");
        QVERIFY(QFile::link(elsewhere.path(), planted));
        const auto made = createStagingFolder(planted);
        QVERIFY(!made);
        // The errno tells a name already taken from other failures, and a link counts as taken
        // even though it points at an empty folder.
        QCOMPARE(made.error().code, EEXIST);
        // The path climbs out of the first folder, which must exist for that, and ends at the
        // planted link.
        QVERIFY(!writeStagedCopy(folder + QStringLiteral("/../DazEvizaLogUploads-B"), "x")); // a link is never opened
        QVERIFY(writeStagedCopy(folder + QStringLiteral("/copy.gz"), "x"));
        QCOMPARE(modeOf(folder + QStringLiteral("/copy.gz")), mode_t(0600));
        QVERIFY(!writeStagedCopy(folder + QStringLiteral("/copy.gz"), "y")); // never overwritten
        // The folder still holds copy.gz here, so removal has to cope with contents.
        removeStagingFolder(folder);
        QVERIFY(!QFileInfo::exists(folder));
    }
};

DZ_TEST_MAIN(LogUploadStagingTest)
#include "tst_log_upload_staging.moc"
