// One upload run over canned answers on virtual time: the private staging folder and its
// copies (also under a permissive umask and against planted links), what the PUT streams, hostile
// presign answers, presigned targets renewed by elapsed time whatever the wall clock does, a log
// file that grows while its copy is in flight, secrets kept out of the log, and the uploader
// going away mid-run.
#include "support/TestMain.h"

#include "DazEvizaServices/upload/UploadReviewSupport.h"

#include "DazEvizaServices/LogUpload/StagingFolder.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// target() puts this value into each URL it builds, and secretsStayOutOfTheLog searches the
// written log lines for it, so it has to be a string that no log line would hold by chance.
const QString signature = u"c0ffee5ecret51gnature"_s;
// If this differed from the token the credentials hold, the search in secretsStayOutOfTheLog would
// look for the wrong text and pass without proving a thing.
const QString token = u"token-1"_s; // MemoryCredentials' stored token

// The index is padded to three digits, so logName(2) ends in "review-002.jsonl" and names sort in
// index order up to 999. Tests that speak of the first PUT or of the files still to go rely on
// file 1 coming before file 2.
QString logName(int index) { return u"events-20260101T000000000Z-review-%1.jsonl"_s.arg(index, 3, 10, QLatin1Char('0')); }

// Uses lstat, so a symbolic link reports its own mode and not that of what it points at. A path
// that cannot be read gives 0, which matches neither 0700 nor 0600 and so fails the comparison in
// the test.
mode_t modeOf(const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    // The mask drops the file type bits and keeps setuid, setgid and sticky: a folder's 040700
    // compares as 0700, while a stray special bit would still show.
    return info.st_mode & 07777;
}

// Builds a target the uploader accepts. hostilePresignAnswers starts from it and spoils one part
// per row, so a refusal there can only come from that part.
LogUpload target(const QString &name) {
    LogUpload upload;
    upload.name = name;
    // The two-argument arg() fills both places in one pass, so a percent sign inside the name
    // would not be taken for a place marker.
    upload.url = u"https://store.invalid/bucket/%1?X-Amz-Date=20260101T000000Z&X-Amz-Signature=%2"_s.arg(name, signature);
    upload.headers = {LogUploadHeader{u"Content-Type"_s, u"application/gzip"_s}};
    upload.expiresAt = u"2026-01-01T00:15:00Z"_s;
    return upload;
}

// Presigns every offered file; answers each PUT at once with `putStatus`, or holds it.
struct Service {
    // Gives one target per offered file, in the order offered. A test may replace the function,
    // and a later presign in the same run is answered from its own, shorter file list.
    std::function<LogUploadResponse(const LogUploadRequest &)> presign = [](const LogUploadRequest &request) {
        LogUploadResponse response;
        for (const LogUploadFile &file : request.files) {
            response.uploads.append(target(file.name));
        }
        return response;
    };
    qint64 putStatus = 200;
    // Read anew at each PUT: changing it during a run affects the PUTs still to come, while one
    // already held stays held until its release is completed.
    bool holdPuts = false;

    // The stored function keeps a pointer to this Service, so the Service must stay at its address
    // for as long as the transport may ask for answers.
    void attach(test::CannedTransport &transport) {
        transport.answerFor = [this](const HttpExchange &exchange) {
            // The request body is really decoded, so the targets match the names the uploader
            // offered. Any method other than POST is treated as a PUT.
            if (exchange.method == "POST") {
                const auto request = LogUploadRequest::decode(exchange.body);
                return test::CannedAnswer{test::httpAnswer(200, *presign(*request).encode())};
            }
            test::CannedAnswer answer{test::httpAnswer(putStatus)};
            answer.held = holdPuts;
            return answer;
        };
    }
};

// Member order matters. The log and the transport are built from the clock, and the uploader comes
// last so that it is destroyed first, while the transport, clock and folder it works with still
// exist. The Service's address is stored by attach(), so a Bench must not be moved or copied.
struct Bench {
    ManualClock clock;
    test::UploadLog log{clock};
    test::CannedTransport transport{clock};
    Service service;
    QTemporaryDir temporary;
    std::shared_ptr<test::MemoryCredentials> credentials = std::make_shared<test::MemoryCredentials>();
    std::unique_ptr<DiagnosticLogUploader> uploader;

    Bench() {
        service.attach(transport);
        // Every Bench gets fresh defaults and its own temporary folder, so no state of an earlier
        // run decides whether this one is due, and stagingFolders() sees only the folders of this
        // run.
        uploader = std::make_unique<DiagnosticLogUploader>(DiagnosticLogUploader::Dependencies{
            .store = log.store,
            .baseURL = QUrl(u"https://service.invalid/"_s),
            .credentials = credentials,
            .transport = transport,
            .defaults = std::make_shared<InMemoryUserDefaults>(),
            .clock = clock,
            .temporaryDirectory = temporary.path(),
        });
    }

    // Returns a snapshot in sending order: front() is the oldest and back() the newest at the time
    // of the call. Call it again after more exchanges went out. The records are shared, so one can
    // be read or released through the returned list.
    QList<std::shared_ptr<test::CannedTransport::Sent>> sent(const QByteArray &method) const {
        QList<std::shared_ptr<test::CannedTransport::Sent>> found;
        for (const auto &record : transport.sent) {
            if (record->exchange.method == method) {
                found.append(record);
            }
        }
        return found;
    }
    // Turns the loop until `count` exchanges went out.
    bool waitForSent(qsizetype count) {
        // Counts POSTs and PUTs together, so 2 means the presign and the first PUT. More than
        // `count` also passes; tests that need an exact number check it afterwards. The 10 s limit
        // is real time, not the virtual clock.
        return QTest::qWaitFor([&] { return transport.sent.size() >= count; }, 10000);
    }
};

// Restores the process's umask when it goes.
struct Umask {
    mode_t saved;
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so it governs everything created while this object lives.
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    // Doing this in the destructor restores the mask even when a failing QVERIFY returns early
    // from the test.
    ~Umask() { ::umask(saved); }
};

} // namespace

// Keeps no members: state lives in a Bench local to each test. The tests that look into a run hold
// an answer, start the run, wait until the expected number of exchanges went out, inspect or
// disturb things, then release the answer and wait for the end. plantedLinksAreNotFollowed calls
// the staging functions directly and needs no run.
class LogUploadRunReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Under a umask that takes nothing away, the folder is still 0700 and each copy 0600; the
    // PUT streams exactly the gzip member of the complete lines; the folder is gone after the run.
    void stagingIsPrivateAndGoesWithTheRun() {
        // Has to come before any file is created. With mask 0 the modes seen are the modes asked
        // for: a folder made with 0777 would show as 0777 here, while a mask of 077 would turn it
        // into 0700 and hide the mistake.
        const Umask open(0);
        Bench bench;
        const QByteArray first = "{\"a\":1}\n{\"b\":2}\n";
        // 19 bytes, of which only the first 8 end in a newline. The 11 bytes of the unfinished
        // line must be neither sent nor marked.
        const QByteArray second = "{\"c\":3}\n{\"partial\":";
        bench.log.plant(logName(1), first);
        bench.log.plant(logName(2), second);
        // Holding the PUT stops the run halfway, the only time the staging folder can be looked
        // at, since it is gone once the run ends.
        bench.service.holdPuts = true;
        auto run = test::start(bench.uploader->uploadIfDue());
        QVERIFY(bench.waitForSent(2)); // the presign and the first PUT

        const QStringList folders = test::stagingFolders(bench.temporary.path());
        QCOMPARE(folders.size(), 1);
        const QString folder = bench.temporary.path() + u'/' + folders.front();
        QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(QRegularExpression(u"^DazEvizaLogUploads-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                    .match(folders.front()).hasMatch());
        // Hidden and System make hidden, special and broken entries count too, so nothing extra in
        // the folder escapes the size check. Both copies are there during the first PUT: they are
        // staged ahead, not one by one.
        const auto copies = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(copies.size(), 2);
        for (const QFileInfo &copy : copies) {
            QCOMPARE(modeOf(copy.filePath()), mode_t(0600));
            QVERIFY2(QRegularExpression(u"^events-.*\\.jsonl-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.gz$"_s)
                         .match(copy.fileName()).hasMatch(),
                     qPrintable(copy.fileName()));
        }

        // The exchanges' deadlines and answer bounds.
        const auto presign = bench.sent("POST").front();
        QCOMPARE(presign->exchange.timeout, Duration(seconds(30)));
        QCOMPARE(presign->exchange.maximumAnswerBytes, qint64(1024 * 1024));
        // A presign answer is worthless without its full body, so it is given up at the bound. For
        // a PUT the status decides, so the rest of a long answer is drained and the status still
        // counts.
        QVERIFY(presign->exchange.answerOverflow == HttpExchange::AnswerOverflow::abort);
        const auto put = bench.sent("PUT").front();
        QCOMPARE(put->exchange.timeout, Duration(seconds(120)));
        QCOMPARE(put->exchange.maximumAnswerBytes, qint64(64 * 1024));
        QVERIFY(put->exchange.answerOverflow == HttpExchange::AnswerOverflow::drain);
        QVERIFY(put->exchange.body.isEmpty());
        QVERIFY(put->exchange.bodyDevice);
        // Reads the device in place of a real transport, and before the release below, because the
        // run may let go of the copy once the PUT is answered.
        const QByteArray streamed = put->exchange.bodyDevice->readAll();
        // Comparing whole gzip members works only because gzip() gives the same bytes for the same
        // input.
        QCOMPARE(streamed, *DiagnosticLogUploader::gzip(first));
        // The session token belongs to the service. The store's URL carries its own signature, so
        // the token must not travel there.
        QVERIFY(put->exchange.request.rawHeader("Authorization").isEmpty());
        put->release.complete(test::httpAnswer(200));
        // The third exchange is the second file's PUT, which goes out once the first has been
        // answered.
        QVERIFY(bench.waitForSent(3));
        QCOMPARE(bench.sent("PUT").at(1)->exchange.bodyDevice->readAll(), *DiagnosticLogUploader::gzip("{\"c\":3}\n"));
        bench.sent("PUT").at(1)->release.complete(test::httpAnswer(200));
        QVERIFY(QTest::qWaitFor([&] { return run.done(); }, 10000));
        QCOMPARE(run.value().kind(), DiagnosticLogUploader::Outcome::Kind::uploaded);
        QCOMPARE(run.value().files(), 2);
        QCOMPARE(test::stagingFolders(bench.temporary.path()), QStringList());
        // The complete lines went up; the partial one keeps the second file pending.
        QCOMPARE(bench.log.store->uploadedByteCount(bench.log.folder() + u'/' + logName(2)), qint64(8));
        QVERIFY(bench.log.store->pendingUploadURLs().contains(bench.log.folder() + u'/' + logName(2)));
    }

    // Something already at the staging name, or at a copy's name, is never written through.
    void plantedLinksAreNotFollowed() {
        QTemporaryDir place;
        const QString victimFolder = place.path() + u"/victim"_s;
        QVERIFY(QDir().mkdir(victimFolder));
        const QString folderLink = place.path() + u"/DazEvizaLogUploads-LINK"_s;
        QVERIFY(QFile::link(victimFolder, folderLink));
        // The link points at a real folder, so treating "already exists" as success would put the
        // copies into victimFolder. Its emptiness is checked at the end.
        QVERIFY(!createStagingFolder(folderLink).has_value());

        const QString victimFile = place.path() + u"/victim.txt"_s;
        QFile victim(victimFile);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        const QString copyLink = place.path() + u"/copy.gz"_s;
        QVERIFY(QFile::link(victimFile, copyLink));
        QVERIFY(!writeStagedCopy(copyLink, "overwritten").has_value());
        const QString dangling = place.path() + u"/dangling.gz"_s;
        // A dangling link is the harder case: an existence check that follows links reports
        // nothing there, and a plain create would then make the file the link points to.
        QVERIFY(QFile::link(place.path() + u"/created-through-link"_s, dangling));
        QVERIFY(!writeStagedCopy(dangling, "created").has_value());
        // The refusal alone would not show that nothing was created on the way, so the link's
        // destination is checked as well.
        QVERIFY(!QFileInfo::exists(place.path() + u"/created-through-link"_s));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep"));
        QVERIFY(QDir(victimFolder).isEmpty());
    }

    // A target the uploader must refuse fails that file alone (a hard failure, nothing sent
    // to it); an answer that does not decode ends the run before any PUT.
    void hostilePresignAnswers_data() {
        QTest::addColumn<QByteArray>("answer"); // the whole presign answer body
        QTest::addColumn<qint64>("status");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<QString>("expected"); // run:REASON | file:REASON
        // Spoils one part of a good answer for logName(1); an empty url keeps the good one. The
        // test plants two files, so file 2 never has a target in these rows.
        const auto one = [](const QString &url, const QString &headerName, const QString &headerValue) {
            LogUploadResponse response;
            LogUpload upload = target(logName(1));
            if (!url.isEmpty()) {
                upload.url = url;
            }
            // isNull() rather than isEmpty(), so that "no extra header" stays distinct from a
            // header whose name is empty, which is a case of its own.
            if (!headerName.isNull()) {
                upload.headers.append(LogUploadHeader{headerName, headerValue});
            }
            response.uploads = {upload};
            return *response.encode();
        };
        QTest::newRow("uploads not a list") << QByteArray("{\"uploads\":{\"name\":\"x\"}}") << qint64(200) << false << u"run:"_s;
        QTest::newRow("url a number") << QByteArray("{\"uploads\":[{\"name\":\"n\",\"url\":5,\"headers\":[],\"expiresAt\":\"\"}]}") << qint64(200) << false << u"run:"_s;
        QTest::newRow("headers missing") << QByteArray("{\"uploads\":[{\"name\":\"n\",\"url\":\"https://a/\",\"expiresAt\":\"\"}]}") << qint64(200) << false << u"run:"_s;
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>") << qint64(200) << false << u"run:"_s;
        QTest::newRow("2xx over the bound") << QByteArray() << qint64(200) << true << u"run:"_s;
        QTest::newRow("refusal over the bound") << QByteArray() << qint64(403) << true << u"run:http_403"_s;
        QTest::newRow("307 not followed") << QByteArray() << qint64(307) << false << u"run:http_307"_s;
        // The code in the envelope takes the place of the status: the reason is rate_limited, not
        // http_429. The refusals above carry no code and fall back to http_ and the status.
        QTest::newRow("refusal with a code") << QByteArray("{\"error\":{\"code\":\"rate_limited\"}}") << qint64(429) << false << u"run:rate_limited"_s;
        QTest::newRow("http target") << one(u"http://store.invalid/x"_s, {}, {}) << qint64(200) << false << u"file:"_s;
        // The scheme is right and only the host is missing, so checking for https alone would let
        // this through.
        QTest::newRow("target without a host") << one(u"https:///x"_s, {}, {}) << qint64(200) << false << u"file:"_s;
        QTest::newRow("relative target") << one(u"/storage/x"_s, {}, {}) << qint64(200) << false << u"file:"_s;
        QTest::newRow("CR LF in a value") << one({}, u"X-Amz-Meta-A"_s, u"1\r\nX-Injected: yes"_s) << qint64(200) << false << u"file:"_s;
        // Some receivers end a header line at a bare LF, so looking only for the CR LF pair would
        // not be enough.
        QTest::newRow("LF alone in a value") << one({}, u"X-Amz-Meta-A"_s, u"1\nX-Injected: yes"_s) << qint64(200) << false << u"file:"_s;
        // The literal operator knows its length, so the string holds all three characters; one
        // built from a plain C string would stop after the "1".
        QTest::newRow("NUL in a value") << one({}, u"X-Amz-Meta-A"_s, u"1\u0000x"_s) << qint64(200) << false << u"file:"_s;
        QTest::newRow("space in a name") << one({}, u"X Amz"_s, u"1"_s) << qint64(200) << false << u"file:"_s;
        // Written out, this would read "X-A: b: 1" and set a header X-A instead of the one named.
        QTest::newRow("colon in a name") << one({}, u"X-A: b"_s, u"1"_s) << qint64(200) << false << u"file:"_s;
        QTest::newRow("empty name") << one({}, u""_s, u"1"_s) << qint64(200) << false << u"file:"_s;
        QTest::newRow("non-ASCII name") << one({}, u"X-N\u00e4me"_s, u"1"_s) << qint64(200) << false << u"file:"_s;
        // The counterpart to the refusals: a space and a tab inside a value are legal and must
        // arrive unchanged, so a check that rejected all white space would fail here.
        QTest::newRow("ordinary extra header") << one({}, u"x-amz-meta-ok"_s, u"a b\tc"_s) << qint64(200) << false << u"sent"_s;
    }
    // Splits `expected` at the colon: "run:http_403" asks for a failed run with that reason, and
    // "run:" for one whose reason field is empty or absent. The single scripted answer serves the
    // presign that opens the run.
    void hostilePresignAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, status);
        QFETCH(bool, tooLarge);
        QFETCH(QString, expected);
        Bench bench;
        bench.log.plant(logName(1), "{\"a\":1}\n");
        bench.log.plant(logName(2), "{\"b\":2}\n");
        HttpAnswer presigned = test::httpAnswer(status, answer);
        // Set by hand, so the rows need no body that really exceeds the bound.
        presigned.bodyTooLarge = tooLarge;
        bench.transport.script.push_back(test::CannedAnswer{presigned});
        const auto outcome = test::finish(bench.clock, bench.uploader->uploadIfDue());
        const QStringList parts = expected.split(u':');
        if (parts.front() == u"sent") {
            QCOMPARE(outcome.kind(), DiagnosticLogUploader::Outcome::Kind::failed); // file 2 had no target
            QCOMPARE(bench.sent("PUT").size(), 1);
            QCOMPARE(bench.sent("PUT").front()->exchange.request.rawHeader("x-amz-meta-ok"), QByteArray("a b\tc"));
            return;
        }
        QCOMPARE(outcome, DiagnosticLogUploader::Outcome::failed());
        if (parts.front() == u"run") {
            QCOMPARE(bench.sent("PUT").size(), 0);
            const auto failed = bench.log.events(u"upload.failed"_s);
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.front().level, DiagnosticLogLevel::warning);
            QCOMPARE(failed.front().metadata.value(u"reason"_s), parts.at(1));
        } else {
            QCOMPARE(bench.sent("PUT").size(), 0);
            const auto fileFailed = bench.log.events(u"upload.file_failed"_s);
            // One event, although two files were planted: file 2, which got no target at all,
            // counts against the outcome but is not reported here.
            QCOMPARE(fileFailed.size(), 1);
            QCOMPARE(fileFailed.front().level, DiagnosticLogLevel::warning);
            QCOMPARE(fileFailed.front().metadata.value(u"file"_s), logName(1));
            const auto completed = bench.log.events(u"upload.completed"_s);
            // The run went through its files and so logs its completion, at warning level. In the
            // "run" rows it ends with upload.failed instead.
            QCOMPARE(completed.size(), 1);
            QCOMPARE(completed.front().level, DiagnosticLogLevel::warning);
        }
        // Nothing was marked: every file stays pending.
        const QStringList pending = bench.log.store->pendingUploadURLs();
        QVERIFY(pending.contains(bench.log.folder() + u'/' + logName(1)));
        QVERIFY(pending.contains(bench.log.folder() + u'/' + logName(2)));
        QCOMPARE(test::stagingFolders(bench.temporary.path()), QStringList());
    }

    // Targets are renewed once more than 600 s passed, on the wall clock or on the monotonic
    // reading: a wall clock set back does not keep stale targets (one jumped ahead renews early,
    // which costs a request and nothing else).
    void targetsRenewedByElapsedTime_data() {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("wallShiftSeconds"); // on top of the elapsed time
        QTest::addColumn<bool>("renewed");
        QTest::newRow("600.5 s") << qint64(600500) << qint64(0) << true;
        // Exactly 600 s does not renew; the limit has to be passed.
        QTest::newRow("600 s") << qint64(600000) << qint64(0) << false;
        // The wall clock shows 601 - 3600 = -2999 s, but the monotonic 601 s renews. In the next
        // row the wall's 86401 s renews although only 1 s passed. In the last neither reading,
        // -86399 s or 1 s, is over 600.
        QTest::newRow("601 s, wall set back an hour") << qint64(601000) << qint64(-3600) << true;
        QTest::newRow("1 s, wall a day ahead") << qint64(1000) << qint64(86400) << true;
        QTest::newRow("1 s, wall set back a day") << qint64(1000) << qint64(-86400) << false;
    }
    void targetsRenewedByElapsedTime() {
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, wallShiftSeconds);
        QFETCH(bool, renewed);
        Bench bench;
        bench.log.plant(logName(1), "{\"a\":1}\n");
        bench.log.plant(logName(2), "{\"b\":2}\n");
        bench.log.plant(logName(3), "{\"c\":3}\n");
        bench.service.holdPuts = true;
        auto run = test::start(bench.uploader->uploadIfDue());
        QVERIFY(bench.waitForSent(2));
        // The time passes while the first PUT is held, so the second file's PUT is the first to
        // meet old targets. The held PUT outlasts its own 120 s here; it waits for its release.
        bench.clock.advance(milliseconds(elapsedMs));
        bench.clock.setWallTime(bench.clock.wallTime() + seconds(wallShiftSeconds));
        bench.sent("PUT").front()->release.complete(test::httpAnswer(200));
        // Without renewal the exchanges are POST, PUT, PUT; with it they are POST, PUT, POST, PUT.
        QVERIFY(bench.waitForSent(renewed ? 4 : 3));
        const auto posts = bench.sent("POST");
        QCOMPARE(posts.size(), renewed ? 2 : 1);
        if (renewed) {
            // Only the files still to go are presigned again.
            const auto again = LogUploadRequest::decode(posts.at(1)->exchange.body);
            QCOMPARE(again->files.size(), 2);
            QCOMPARE(again->files.front().name, logName(2));
        }
        // Must come before the release below: back() is the second file's PUT, still held, and the
        // third PUT starts after it and has to be answered at once.
        bench.service.holdPuts = false;
        bench.sent("PUT").back()->release.complete(test::httpAnswer(200));
        QVERIFY(QTest::qWaitFor([&] { return run.done(); }, 10000));
        // The byte count is taken from the outcome itself, so this checks the kind and the three
        // files, not the size.
        QCOMPARE(run.value(), DiagnosticLogUploader::Outcome::uploaded(3, run.value().bytes()));
    }

    // Lines appended while the copy is in flight are not counted as uploaded: the mark is the
    // staged length, the file stays pending, and the next run sends it whole.
    void fileGrowsDuringItsPut() {
        Bench bench;
        const QByteArray before = "{\"a\":1}\n";
        const QString path = bench.log.plant(logName(1), before);
        bench.service.holdPuts = true;
        auto run = test::start(bench.uploader->uploadIfDue());
        QVERIFY(bench.waitForSent(2));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // The file is now 16 bytes while the copy in flight holds 8. Marking the size at the end
        // of the PUT would lose the second line for good; with the mark at 8 the file stays
        // pending.
        file.write("{\"b\":2}\n");
        file.close();
        bench.sent("PUT").front()->release.complete(test::httpAnswer(200));
        QVERIFY(QTest::qWaitFor([&] { return run.done(); }, 10000));
        QCOMPARE(bench.log.store->uploadedByteCount(path), qint64(before.size()));
        QVERIFY(bench.log.store->pendingUploadURLs().contains(path));
    }

    // Nothing the log writes about a run carries the presigned signature or the session token,
    // whichever way the PUTs end.
    void secretsStayOutOfTheLog_data() {
        QTest::addColumn<int>("ending"); // 0 refused with a document, 1 connection lost, 2 timed out
        QTest::newRow("403 document") << 0;
        QTest::newRow("connection lost") << 1;
        QTest::newRow("timed out") << 2;
    }
    void secretsStayOutOfTheLog() {
        QFETCH(int, ending);
        Bench bench;
        bench.log.plant(logName(1), "{\"a\":1}\n");
        // The store's refusal repeats the signature, so it could reach the log from the answer
        // body as well as from the URL.
        const QByteArray document = "<Error><Code>SignatureDoesNotMatch</Code><StringToSign>PUT " +
                                    signature.toUtf8() + "</StringToSign></Error>";
        // Replaces the function Bench attached, so the Service takes no part in this test.
        bench.transport.answerFor = [&](const HttpExchange &exchange) {
            if (exchange.method == "POST") {
                LogUploadResponse response;
                response.uploads = {target(logName(1))};
                return test::CannedAnswer{test::httpAnswer(200, *response.encode())};
            }
            if (ending == 0) {
                return test::CannedAnswer{test::httpAnswer(403, document)};
            }
            return test::CannedAnswer{HttpTransportFailure{ending == 1 ? -1005 : -1001, u"dz::Review"_s, {}}};
        };
        const auto outcome = test::finish(bench.clock, bench.uploader->uploadIfDue());
        QCOMPARE(outcome, DiagnosticLogUploader::Outcome::failed());
        QCOMPARE(bench.log.events(u"upload.file_failed"_s).size(), 1);
        const QByteArray lines = bench.log.writtenLines();
        // Shows first that the event's text was collected. Without it, the checks below would also
        // pass on an empty log.
        QVERIFY(lines.contains("upload.file_failed"));
        QVERIFY(!lines.contains(signature.toUtf8()));
        // Catches a logged URL even when the signature's value was cut out of it.
        QVERIFY(!lines.contains("X-Amz-Signature"));
        QVERIFY(!lines.contains(token.toUtf8()));
    }

    // The uploader goes away while a presign or a PUT is in flight: the exchange is cancelled,
    // nothing is marked, the staging folder is removed and no callback reaches the dead object.
    void destroyedMidRun_data() {
        QTest::addColumn<QByteArray>("heldMethod");
        QTest::newRow("during the presign") << QByteArray("POST");
        QTest::newRow("during a PUT") << QByteArray("PUT");
    }
    void destroyedMidRun() {
        QFETCH(QByteArray, heldMethod);
        Bench bench;
        const QString path = bench.log.plant(logName(1), "{\"a\":1}\n");
        bench.service.holdPuts = true;
        if (heldMethod == "POST") {
            // Held, so the presign stays unanswered while the uploader is destroyed. For the PUT
            // row the Service answers the presign and holds the PUT.
            bench.transport.script.push_back(test::CannedAnswer{test::httpAnswer(200), {}, true});
        }
        auto run = test::start(bench.uploader->uploadIfDue());
        QVERIFY(bench.waitForSent(heldMethod == "POST" ? 1 : 2));
        // Holds in both rows: the staging folder is already there when the presign goes out, so a
        // run cut short that early has something to remove too.
        QCOMPARE(test::stagingFolders(bench.temporary.path()).size(), 1);
        bench.uploader.reset();
        // Checked before the event loop turns again: the cancelling is part of the destruction and
        // not left for later.
        QVERIFY(bench.transport.sent.back()->cancelled);
        test::settle();
        // Ten minutes pass both the presign's 30 s and the PUT's 120 s, so a deadline still
        // waiting on the clock would fire now, with the uploader gone. The settle() calls on
        // either side let queued callbacks run.
        bench.clock.advance(minutes(10));
        test::settle();
        QVERIFY(QTest::qWaitFor([&] { return test::stagingFolders(bench.temporary.path()).isEmpty(); }, 5000));
        QCOMPARE(bench.log.store->uploadedByteCount(path), qint64(0));
        QVERIFY(bench.log.store->pendingUploadURLs().contains(path));
    }
};

DZ_TEST_MAIN(LogUploadRunReviewTest)
#include "tst_log_upload_run_review.moc"
