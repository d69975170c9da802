// test-needs: peer
// Whole runs of the log upload over the real network step against the local peer, with a real
// diagnostic log in the test's folder: batches and presigns, what the object store received
// against the log files, refusals and failures of single PUTs (object-store codes, HTML, a
// redirect, unsafe or missing targets, drops and stalls on virtual time), refusals of the
// presign, the metered path, re-presigning, future-dated and grown files, and the staging folder.
#include "support/LogRecorder.h"
#include "support/Peer.h"
#include "support/TestMain.h"
#include "../services/ServiceTestSupport.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "UploadTestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using Outcome = DiagnosticLogUploader::Outcome;
const QString sessionToken = QStringLiteral("upload-secret-token-51c2");
const QString presignPath = QStringLiteral("/v2/diagnostics/log-uploads");

struct Fixture {
    Peer peer;
    ManualClock clock;
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport transport{*manager, clock};
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    LogRecorder recorder{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    SimulatedNetworkPathMonitor path;
    QTemporaryDir temporary;
    std::unique_ptr<DiagnosticLogUploader> uploader;

    explicit Fixture(Peer p, std::optional<QUrl> base = std::nullopt) : peer(std::move(p)) {
        credentials->stored = std::optional<QString>(sessionToken);
        peer.setToken(sessionToken);
        uploader = std::make_unique<DiagnosticLogUploader>(DiagnosticLogUploader::Dependencies{
            .store = recorder.log,
            .baseURL = base.value_or(peer.baseUrl()),
            .credentials = credentials,
            .transport = transport,
            .defaults = defaults,
            .clock = clock,
            .correlate = [](QNetworkRequest &request, const QUuid &id) {
                request.setRawHeader("X-Request-ID", id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
                request.setRawHeader("X-DazEviza-Client", "dazeviza.tests");
            },
            .networkPath = &path,
            .includes = isPlanted,
            .temporaryDirectory = temporary.path(),
        });
    }

    QStringList plant(int count, const QString &stamp = QStringLiteral("20260101T000000000Z")) {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths.append(plantLog(*recorder.log, stamp, i, logLines(3 + i % 5, i)));
        }
        return paths;
    }

    Outcome run(Running<Outcome> &running) {
        if (!QTest::qWaitFor([&] { return running.done(); }, 60000)) {
            qFatal("the run did not end");
        }
        return running.value();
    }
    Outcome run() {
        auto running = start(uploader->uploadIfDue());
        return run(running);
    }

    QList<PeerRequest> requests(const QString &method) {
        QList<PeerRequest> found;
        for (const auto &request : peer.journal()) {
            if (request.method == method) {
                found.append(request);
            }
        }
        return found;
    }
    QStringList pending() {
        QStringList planted;
        for (const QString &path : recorder.log->pendingUploadURLs()) {
            if (isPlanted(path)) {
                planted.append(path);
            }
        }
        return planted;
    }
    QStringList stagingFolders() const { return QDir(temporary.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
};

QStringList offeredNames(const PeerRequest &presign) {
    QStringList names;
    for (const auto &file : QJsonDocument::fromJson(presign.body).object().value(QStringLiteral("files")).toArray()) {
        names.append(file.toObject().value(QStringLiteral("name")).toString());
    }
    return names;
}

QByteArray readAllOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the object store received for the log file at `path`, last upload first.
std::optional<QJsonObject> receivedFor(const QJsonArray &uploads, const QString &path) {
    for (qsizetype i = uploads.size() - 1; i >= 0; --i) {
        const auto upload = uploads.at(i).toObject();
        if (upload.value(QStringLiteral("name")).toString() == QFileInfo(path).fileName()) {
            return upload;
        }
    }
    return std::nullopt;
}

void verifyReceivedWhole(const QJsonArray &uploads, const QString &path) {
    const auto received = receivedFor(uploads, path);
    QVERIFY2(received, qPrintable(path));
    const QByteArray bytes = readAllOf(path);
    QCOMPARE(received->value(QStringLiteral("length")).toInteger(), bytes.size());
    QCOMPARE(received->value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

mode_t modeOf(const QString &path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

QJsonObject plan(const QJsonObject &targets, const QJsonArray &omit = {}) {
    return QJsonObject{{QStringLiteral("targets"), targets}, {QStringLiteral("omit"), omit}};
}

} // namespace

// A fault on the second of three files: what that file's record says.
struct PutFault {
    QJsonObject target;
    DiagnosticLogLevel level = DiagnosticLogLevel::warning;
    QString errorType;
    QString errorCode;
    QString statusCode; // empty: no refusal metadata
    QString reason;
    bool putSent = true;
};
Q_DECLARE_METATYPE(PutFault)

struct PresignFault {
    QJsonArray answers;
    QString token;
    DiagnosticLogLevel level = DiagnosticLogLevel::warning;
    QString errorType;
    QString statusCode;
    QString reason;
};
Q_DECLARE_METATYPE(PresignFault)

class LogUploadPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fortyFiveFilesGoUpInThreeBatchesAndArriveAsTheLogHoldsThem() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        const QStringList paths = f.plant(45);
        const Outcome outcome = f.run();

        const QJsonArray uploads = f.peer.logUploads();
        QCOMPARE(uploads.size(), 45);
        qint64 gzipBytes = 0;
        for (const QString &path : paths) {
            verifyReceivedWhole(uploads, path);
            QCOMPARE(f.recorder.log->uploadedByteCount(path), QFileInfo(path).size());
            gzipBytes += receivedFor(uploads, path)->value(QStringLiteral("gzipBytes")).toInteger();
        }
        QCOMPARE(outcome, Outcome::uploaded(45, gzipBytes));
        QVERIFY(f.pending().isEmpty());

        const auto presigns = f.requests(QStringLiteral("POST"));
        QCOMPARE(presigns.size(), 3);
        QCOMPARE(offeredNames(presigns.at(0)).size(), 20);
        QCOMPARE(offeredNames(presigns.at(1)).size(), 20);
        QCOMPARE(offeredNames(presigns.at(2)).size(), 5);
        QCOMPARE(offeredNames(presigns.at(0)).first(), QFileInfo(paths.first()).fileName());
        for (const auto &presign : presigns) {
            QCOMPARE(presign.path, presignPath);
            QCOMPARE(presign.header(QStringLiteral("X-DazEviza-Platform")), QStringLiteral("linux"));
            QCOMPARE(presign.header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + sessionToken);
            QCOMPARE(presign.header(QStringLiteral("Accept")), QStringLiteral("application/json"));
            QCOMPARE(presign.header(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
            QCOMPARE(presign.header(QStringLiteral("X-Request-ID")).size(), 36);
        }
        QVERIFY(presigns.at(0).header(QStringLiteral("X-Request-ID")) != presigns.at(1).header(QStringLiteral("X-Request-ID")));
        const auto puts = f.requests(QStringLiteral("PUT"));
        QCOMPARE(puts.size(), 45);
        for (const auto &put : puts) {
            QCOMPARE(put.header(QStringLiteral("Authorization")), QString());
            QCOMPARE(put.header(QStringLiteral("X-Request-ID")), QString());
            QCOMPARE(put.header(QStringLiteral("X-DazEviza-Client")), QString());
            QCOMPARE(put.header(QStringLiteral("Content-Type")), QStringLiteral("application/gzip"));
        }

        const auto started = f.recorder.named(QStringLiteral("upload.started"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().metadata.value(QStringLiteral("fileCount")), QStringLiteral("45"));
        const auto completed = f.recorder.named(QStringLiteral("upload.completed"));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(completed.first().metadata.value(QStringLiteral("fileCount")), QStringLiteral("45"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("failedFileCount")), QStringLiteral("0"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("gzipByteCount")), QString::number(gzipBytes));
        QVERIFY(completed.first().metadata.contains(QStringLiteral("durationMs")));
        QVERIFY(f.stagingFolders().isEmpty());
        QCOMPARE(f.defaults->date(DiagnosticLogUploader::lastSucceededAtKey()), std::optional<WallTime>(f.clock.wallTime()));
    }

    void aBatchWithTargetsFor19Of20FailsOnlyTheTwentieth() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QStringList paths = f.plant(20);
        QVERIFY(f.peer.planLogUploads(QJsonArray{plan({}, QJsonArray{19})}));
        QCOMPARE(f.run(), Outcome::failed());
        QCOMPARE(f.peer.logUploads().size(), 19);
        QCOMPARE(f.requests(QStringLiteral("PUT")).size(), 19);
        QCOMPARE(f.pending(), QStringList{paths.last()});
        QVERIFY(f.recorder.named(QStringLiteral("upload.file_failed")).isEmpty());
        const auto completed = f.recorder.named(QStringLiteral("upload.completed"));
        QCOMPARE(completed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(completed.first().metadata.value(QStringLiteral("fileCount")), QStringLiteral("19"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("failedFileCount")), QStringLiteral("1"));
    }

    void aFailedPutFailsThatFileAndTheOthersGoOn_data() {
        QTest::addColumn<PutFault>("fault");
        const auto put = [](QJsonObject answer) {
            return QJsonObject{{QStringLiteral("put"), QJsonArray{answer}}};
        };
        const auto errorDocument = [](const QString &code) {
            return QStringLiteral("<?xml version=\"1.0\"?><Error><Code>%1</Code><Message>m</Message></Error>").arg(code);
        };
        const QString apiError = QStringLiteral("dz::CorrectionAPIError");
        const QString refusal = QStringLiteral("dz::LogUploadRefusal");
        const QString urlError = QStringLiteral("dz::URLLoadingError");
        QTest::addRow("403 with AccessDenied")
            << PutFault{put({{QStringLiteral("status"), 403}, {QStringLiteral("body"), errorDocument(QStringLiteral("AccessDenied"))}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QStringLiteral("AccessDenied")};
        QTest::addRow("403 with an HTML page")
            << PutFault{put({{QStringLiteral("status"), 403}, {QStringLiteral("body"), QStringLiteral("<html><body>Forbidden</body></html>")}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QStringLiteral("http_403")};
        QTest::addRow("403 with a 65-character code")
            << PutFault{put({{QStringLiteral("status"), 403}, {QStringLiteral("body"), errorDocument(QString(65, QLatin1Char('A')))}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QStringLiteral("http_403")};
        QTest::addRow("403 with a 64-character code")
            << PutFault{put({{QStringLiteral("status"), 403}, {QStringLiteral("body"), errorDocument(QString(64, QLatin1Char('A')))}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QString(64, QLatin1Char('A'))};
        QTest::addRow("403 with a hyphenated code")
            << PutFault{put({{QStringLiteral("status"), 403}, {QStringLiteral("body"), errorDocument(QStringLiteral("Access-Denied"))}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QStringLiteral("http_403")};
        QTest::addRow("403 with AccessDenied in an answer far over 64 KiB")
            << PutFault{put({{QStringLiteral("status"), 403},
                             {QStringLiteral("body"), QString(errorDocument(QStringLiteral("AccessDenied")) + QString(3 * 1024 * 1024, QLatin1Char(' ')))}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QStringLiteral("AccessDenied")};
        QTest::addRow("403 with an answer far over 64 KiB: the status decides")
            << PutFault{put({{QStringLiteral("status"), 403}, {QStringLiteral("bodyBytes"), 3 * 1024 * 1024}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("403"), QStringLiteral("403"), QStringLiteral("http_403")};
        QTest::addRow("a 307 with a Location is not followed")
            << PutFault{put({{QStringLiteral("status"), 307},
                             {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), QStringLiteral("https://127.0.0.1:1/elsewhere")}}}}),
                        DiagnosticLogLevel::warning, refusal, QStringLiteral("307"), QStringLiteral("307"), QStringLiteral("http_307")};
        const QJsonObject dropped{{QStringLiteral("drop"), QStringLiteral("before")}};
        QTest::addRow("the connection drops mid-upload")
            << PutFault{QJsonObject{{QStringLiteral("put"), QJsonArray{dropped, dropped, dropped, dropped, dropped}}},
                        DiagnosticLogLevel::info, urlError, QStringLiteral("-1005"), {}, {}};
        QTest::addRow("a target that is not https")
            << PutFault{QJsonObject{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/storage/x")}},
                        DiagnosticLogLevel::warning, apiError, QStringLiteral("3"), {}, {}, false};
        QTest::addRow("a malformed target")
            << PutFault{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://[::1/storage")}},
                        DiagnosticLogLevel::warning, apiError, QStringLiteral("3"), {}, {}, false};
        QTest::addRow("a header value with CR and LF")
            << PutFault{QJsonObject{{QStringLiteral("headers"),
                                     QJsonArray{QJsonArray{QStringLiteral("X-Amz-Meta-Note"), QStringLiteral("a\r\nX-Injected: 1")}}}},
                        DiagnosticLogLevel::warning, apiError, QStringLiteral("3"), {}, {}, false};
        QTest::addRow("a header value with NUL")
            << PutFault{QJsonObject{{QStringLiteral("headers"),
                                     QJsonArray{QJsonArray{QStringLiteral("X-Amz-Meta-Note"), QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))}}}},
                        DiagnosticLogLevel::warning, apiError, QStringLiteral("3"), {}, {}, false};
        QTest::addRow("a header name that is not a token")
            << PutFault{QJsonObject{{QStringLiteral("headers"), QJsonArray{QJsonArray{QStringLiteral("X Note:"), QStringLiteral("b")}}}},
                        DiagnosticLogLevel::warning, apiError, QStringLiteral("3"), {}, {}, false};
    }
    void aFailedPutFailsThatFileAndTheOthersGoOn() {
        QFETCH(PutFault, fault);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QStringList paths = f.plant(3);
        QVERIFY(f.peer.planLogUploads(QJsonArray{plan({{QStringLiteral("1"), fault.target}})}));
        QCOMPARE(f.run(), Outcome::failed());

        const QJsonArray uploads = f.peer.logUploads();
        QCOMPARE(uploads.size(), 2);
        verifyReceivedWhole(uploads, paths.at(0));
        verifyReceivedWhole(uploads, paths.at(2));
        QCOMPARE(f.pending(), QStringList{paths.at(1)});
        const auto puts = f.requests(QStringLiteral("PUT"));
        QCOMPARE(puts.size() > 2, fault.putSent);
        for (const auto &request : puts) {
            QCOMPARE(request.header(QStringLiteral("X-Injected")), QString());
        }

        const auto failed = f.recorder.named(QStringLiteral("upload.file_failed"));
        QCOMPARE(failed.size(), 1);
        const auto &record = failed.first();
        QCOMPARE(record.level, fault.level);
        QCOMPARE(record.metadata.value(QStringLiteral("error.type")), fault.errorType);
        QCOMPARE(record.metadata.value(QStringLiteral("error.code")), fault.errorCode);
        QCOMPARE(record.metadata.value(QStringLiteral("file")), QFileInfo(paths.at(1)).fileName());
        QVERIFY(record.metadata.value(QStringLiteral("byteCount")).toLongLong() > 0);
        QCOMPARE(record.metadata.value(QStringLiteral("statusCode")), fault.statusCode);
        QCOMPARE(record.metadata.value(QStringLiteral("reason")), fault.reason);
        const auto completed = f.recorder.named(QStringLiteral("upload.completed"));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().level, fault.level);
        QCOMPARE(completed.first().metadata.value(QStringLiteral("failedFileCount")), QStringLiteral("1"));
        QVERIFY(f.stagingFolders().isEmpty());
    }

    void aTargetOnTheUntrustedListenerFailsAsATlsError() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QStringList paths = f.plant(2);
        const QString url = peer->untrustedUrl(QStringLiteral("/t/%1/storage/x").arg(peer->tenant())).toString();
        QVERIFY(f.peer.planLogUploads(QJsonArray{plan({{QStringLiteral("0"), QJsonObject{{QStringLiteral("url"), url}}}})}));
        QCOMPARE(f.run(), Outcome::failed());
        const auto failed = f.recorder.named(QStringLiteral("upload.file_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, DiagnosticLogLevel::warning);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("error.code")), QStringLiteral("-1202"));
        QCOMPARE(f.pending(), QStringList{paths.at(0)});
        QCOMPARE(f.peer.logUploads().size(), 1);
    }

    void aRefusedPresignEndsTheRunAndKeepsEveryFile_data() {
        QTest::addColumn<PresignFault>("fault");
        const auto envelope = [](const char *code) {
            return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QString::fromLatin1(code)},
                                                                     {QStringLiteral("message"), QStringLiteral("m")}}}};
        };
        const QString refusal = QStringLiteral("dz::LogUploadRefusal");
        QTest::addRow("401 with a code") << PresignFault{{}, QStringLiteral("wrong-token"), DiagnosticLogLevel::warning, refusal,
                                                         QStringLiteral("401"), QStringLiteral("unauthorized")};
        QTest::addRow("401 without a decodable body")
            << PresignFault{{QJsonObject{{QStringLiteral("status"), 401}, {QStringLiteral("body"), QStringLiteral("<html>no</html>")}}},
                            sessionToken, DiagnosticLogLevel::warning, refusal, QStringLiteral("401"), QStringLiteral("http_401")};
        QTest::addRow("a platform the service does not know")
            << PresignFault{{QJsonObject{{QStringLiteral("status"), 400}, {QStringLiteral("json"), envelope("unsupported_platform")}}},
                            sessionToken, DiagnosticLogLevel::warning, refusal, QStringLiteral("400"), QStringLiteral("unsupported_platform")};
        QTest::addRow("a 307 is not followed")
            << PresignFault{{QJsonObject{{QStringLiteral("status"), 307},
                                         {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), QStringLiteral("https://127.0.0.1:1/x")}}}}},
                            sessionToken, DiagnosticLogLevel::warning, refusal, QStringLiteral("307"), QStringLiteral("http_307")};
        // Valid JSON padded past 1 MiB: only the bound keeps it from being read.
        const auto padded = [](const QString &json, qsizetype size) -> QString {
            return json + QString(size - json.size(), QLatin1Char(' '));
        };
        QTest::addRow("an error envelope over 1 MiB has no code")
            << PresignFault{{QJsonObject{{QStringLiteral("status"), 500},
                                         {QStringLiteral("body"), padded(QStringLiteral("{\"error\":{\"code\":\"busy\"}}"), 1024 * 1024 + 1)}}},
                            sessionToken, DiagnosticLogLevel::warning, refusal, QStringLiteral("500"), QStringLiteral("http_500")};
        QTest::addRow("an error envelope of exactly 1 MiB is read")
            << PresignFault{{QJsonObject{{QStringLiteral("status"), 500},
                                         {QStringLiteral("body"), padded(QStringLiteral("{\"error\":{\"code\":\"busy\"}}"), 1024 * 1024)}}},
                            sessionToken, DiagnosticLogLevel::warning, refusal, QStringLiteral("500"), QStringLiteral("busy")};
        QTest::addRow("a 2xx over 1 MiB does not decode")
            << PresignFault{{QJsonObject{{QStringLiteral("body"), padded(QStringLiteral("{\"uploads\":[]}"), 1024 * 1024 + 1)}}},
                            sessionToken, DiagnosticLogLevel::warning, QStringLiteral("dz::DecodeError"), {}, {}};
        QTest::addRow("a 2xx of another shape does not decode")
            << PresignFault{{QJsonObject{{QStringLiteral("json"), QJsonObject{{QStringLiteral("uploads"), 5}}}}}, sessionToken,
                            DiagnosticLogLevel::warning, QStringLiteral("dz::DecodeError"), {}, {}};
        const QJsonObject dropped{{QStringLiteral("drop"), QStringLiteral("before")}};
        QTest::addRow("the connection drops")
            << PresignFault{{dropped, dropped, dropped, dropped, dropped}, sessionToken, DiagnosticLogLevel::info,
                            QStringLiteral("dz::URLLoadingError"), {}, {}};
    }
    void aRefusedPresignEndsTheRunAndKeepsEveryFile() {
        QFETCH(PresignFault, fault);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        f.credentials->stored = std::optional<QString>(fault.token);
        const QStringList paths = f.plant(2);
        if (!fault.answers.isEmpty()) {
            QVERIFY(f.peer.script(QStringLiteral("POST"), presignPath, fault.answers));
        }
        QCOMPARE(f.run(), Outcome::failed());
        QVERIFY(f.requests(QStringLiteral("PUT")).isEmpty());
        QCOMPARE(f.pending(), paths);
        for (const QString &path : paths) {
            QCOMPARE(f.recorder.log->uploadedByteCount(path), qint64(0));
        }
        const auto failed = f.recorder.named(QStringLiteral("upload.failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, fault.level);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("error.type")), fault.errorType);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("uploadedFileCount")), QStringLiteral("0"));
        QCOMPARE(failed.first().metadata.value(QStringLiteral("statusCode")), fault.statusCode);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("reason")), fault.reason);
        QVERIFY(failed.first().metadata.contains(QStringLiteral("durationMs")));
        QVERIFY(f.recorder.named(QStringLiteral("upload.completed")).isEmpty());
        QVERIFY(f.stagingFolders().isEmpty());
        QVERIFY(!f.defaults->contains(DiagnosticLogUploader::lastSucceededAtKey()));
    }

    void withoutATokenThePresignCarriesNoAuthorization() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        f.peer.reset(); // the tenant asks for no token
        f.credentials->stored = std::optional<QString>();
        const QStringList paths = f.plant(2);
        QCOMPARE(f.run().kind(), Outcome::Kind::uploaded);
        const auto presigns = f.requests(QStringLiteral("POST"));
        QCOMPARE(presigns.size(), 1);
        QVERIFY(!presigns.first().headers.contains({QStringLiteral("Authorization"), QString()}));
        QCOMPARE(presigns.first().header(QStringLiteral("Authorization")), QString());
        QCOMPARE(f.peer.logUploads().size(), 2);
    }

    void anHttpBaseSendsNothing() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, QUrl(QStringLiteral("http://127.0.0.1:%1/t/%2/").arg(peer->port()).arg(peer->tenant())));
        const QStringList paths = f.plant(2);
        QCOMPARE(f.run(), Outcome::failed());
        QVERIFY(f.peer.journal().isEmpty());
        const auto failed = f.recorder.named(QStringLiteral("upload.failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, DiagnosticLogLevel::warning);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("error.type")), QStringLiteral("dz::CorrectionAPIError"));
        QCOMPARE(f.pending(), paths);
    }

    void theMeteredPathSendsNothing() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        NetworkPath metered;
        metered.status = NetworkPath::Status::satisfied;
        metered.usedInterfaceTypes = {NetworkPath::InterfaceType::wifi};
        metered.isExpensive = true;
        f.path.setPath(metered);
        const QStringList paths = f.plant(2);
        QCOMPARE(f.run(), Outcome::failed());
        QVERIFY(f.peer.journal().isEmpty());
        const auto failed = f.recorder.named(QStringLiteral("upload.failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("error.code")), QStringLiteral("-1009"));
        QCOMPARE(f.pending(), paths);
    }

    void aPresignStalledPast30SecondsTimesOut() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        f.plant(1);
        QVERIFY(f.peer.script(QStringLiteral("POST"), presignPath,
                              QJsonArray{QJsonObject{{QStringLiteral("stall"), QStringLiteral("beforeHeaders")}}}));
        auto running = start(f.uploader->uploadIfDue());
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().size() == 1; }, 20000));
        f.clock.advance(seconds(29));
        QTest::qWait(300); // long enough for the peer to see a connection that was closed
        QVERIFY(!running.done());
        QVERIFY(!f.peer.journal().first().clientClosed);
        f.clock.advance(seconds(1));
        QCOMPARE(f.run(running), Outcome::failed());
        const auto failed = f.recorder.named(QStringLiteral("upload.failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("error.code")), QStringLiteral("-1001"));
    }

    void aPutStalledPast120SecondsTimesOutWhileTheCopiesArePrivate() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QStringList paths = f.plant(2);
        QVERIFY(f.peer.planLogUploads(QJsonArray{plan(
            {{QStringLiteral("0"), QJsonObject{{QStringLiteral("put"), QJsonArray{QJsonObject{{QStringLiteral("stall"), QStringLiteral("beforeHeaders")}}}}}}})}));
        auto running = start(f.uploader->uploadIfDue());
        QVERIFY(QTest::qWaitFor([&] { return f.requests(QStringLiteral("PUT")).size() == 1; }, 20000));

        // During the run: one fresh private folder holding private copies.
        const QStringList folders = f.stagingFolders();
        QCOMPARE(folders.size(), 1);
        QVERIFY(folders.first().startsWith(QStringLiteral("DazEvizaLogUploads-")));
        const QString folder = f.temporary.path() + QLatin1Char('/') + folders.first();
        QCOMPARE(modeOf(folder), mode_t(0700));
        const QStringList copies = QDir(folder).entryList(QDir::Files);
        QCOMPARE(copies.size(), 2);
        for (const QString &copy : copies) {
            QCOMPARE(modeOf(folder + QLatin1Char('/') + copy), mode_t(0600));
        }

        f.clock.advance(seconds(119));
        QTest::qWait(300); // long enough for the peer to see a connection that was closed
        QVERIFY(!running.done());
        QVERIFY(!f.requests(QStringLiteral("PUT")).first().clientClosed);
        f.clock.advance(seconds(1));
        QCOMPARE(f.run(running), Outcome::failed());
        const auto failed = f.recorder.named(QStringLiteral("upload.file_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("error.code")), QStringLiteral("-1001"));
        QCOMPARE(f.pending(), QStringList{paths.at(0)});
        QCOMPARE(f.peer.logUploads().size(), 1);
        QVERIFY(f.stagingFolders().isEmpty());
    }

    void targetsOlderThan600SecondsArePresignedAgain_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("presignedAgain");
        QTest::addRow("600 s") << 600.0 << false;
        QTest::addRow("600.5 s") << 600.5 << true;
    }
    void targetsOlderThan600SecondsArePresignedAgain() {
        QFETCH(double, elapsed);
        QFETCH(bool, presignedAgain);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QStringList paths = f.plant(3);
        // The first PUT is held a moment, long enough to move the clock under it.
        QVERIFY(f.peer.planLogUploads(QJsonArray{plan({{QStringLiteral("0"),
            QJsonObject{{QStringLiteral("put"), QJsonArray{QJsonObject{{QStringLiteral("delay"), 0.5}}}}}}})}));
        auto running = start(f.uploader->uploadIfDue());
        QVERIFY(QTest::qWaitFor([&] { return f.requests(QStringLiteral("PUT")).size() == 1; }, 20000));
        f.clock.setWallTime(f.clock.wallTime() + duration_cast<Duration>(duration<double>(elapsed)));
        QCOMPARE(f.run(running).kind(), Outcome::Kind::uploaded);
        const auto presigns = f.requests(QStringLiteral("POST"));
        QCOMPARE(presigns.size(), presignedAgain ? 2 : 1);
        if (presignedAgain) {
            QCOMPARE(offeredNames(presigns.at(1)), (QStringList{QFileInfo(paths.at(1)).fileName(), QFileInfo(paths.at(2)).fileName()}));
        }
        QCOMPARE(f.peer.logUploads().size(), 2); // the first PUT was answered by the script
        QVERIFY(f.pending().isEmpty());
    }

    void futureDatedFilesWait() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer); // the clock reads 2026-01-01
        const QString tomorrow = plantLog(*f.recorder.log, QStringLiteral("20260102T000000000Z"), 1, "t\n");
        const QString later = plantLog(*f.recorder.log, QStringLiteral("20260103T000000000Z"), 2, "l\n");
        const QString notADate = plantLog(*f.recorder.log, QStringLiteral("2026XX03T000000000Z"), 3, "n\n");
        const QString impossible = plantLog(*f.recorder.log, QStringLiteral("20261332T000000000Z"), 4, "i\n");
        QCOMPARE(f.run().kind(), Outcome::Kind::uploaded);
        QCOMPARE(f.recorder.named(QStringLiteral("upload.started")).first().metadata.value(QStringLiteral("fileCount")),
                 QStringLiteral("3"));
        const QJsonArray uploads = f.peer.logUploads();
        QCOMPARE(uploads.size(), 3);
        verifyReceivedWhole(uploads, tomorrow);
        verifyReceivedWhole(uploads, notADate);
        verifyReceivedWhole(uploads, impossible);
        QCOMPARE(f.pending(), QStringList{later});
    }

    void contentLengthIsLeftToTheTransportAndOtherHeadersGoAsGiven() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QStringList paths = f.plant(2);
        QVERIFY(f.peer.planLogUploads(QJsonArray{plan({{QStringLiteral("0"),
            QJsonObject{{QStringLiteral("headers"), QJsonArray{QJsonArray{QStringLiteral("content-LENGTH"), QStringLiteral("1")},
                                                               QJsonArray{QStringLiteral("x-amz-META-extra"), QStringLiteral("v  a\tl")}}}}}})}));
        QCOMPARE(f.run().kind(), Outcome::Kind::uploaded);
        const auto puts = f.requests(QStringLiteral("PUT"));
        QCOMPARE(puts.size(), 2);
        const QJsonArray uploads = f.peer.logUploads();
        QCOMPARE(puts.at(0).header(QStringLiteral("Content-Length")),
                 QString::number(receivedFor(uploads, paths.at(0))->value(QStringLiteral("gzipBytes")).toInteger()));
        QVERIFY(puts.at(0).headers.contains({QStringLiteral("x-amz-META-extra"), QStringLiteral("v  a\tl")}));
        QVERIFY(puts.at(1).headers.contains({QStringLiteral("X-Amz-Meta-Log-Name"), QFileInfo(paths.at(1)).fileName()}));
        verifyReceivedWhole(uploads, paths.at(0));
        verifyReceivedWhole(uploads, paths.at(1));
    }

    void aFileThatGrewGoesUpWholeAndItsMarkIsRaised() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const QString path = plantLog(*f.recorder.log, QStringLiteral("20260101T000000000Z"), 1, logLines(2));
        QCOMPARE(f.run().kind(), Outcome::Kind::uploaded);
        QCOMPARE(f.recorder.log->uploadedByteCount(path), QFileInfo(path).size());
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(logLines(3, 9) + "partial");
        }
        const qint64 complete = QFileInfo(path).size() - 7;
        f.clock.advance(hours(24)); // the next day
        QCOMPARE(f.run().kind(), Outcome::Kind::uploaded);
        const QJsonArray uploads = f.peer.logUploads();
        QCOMPARE(uploads.size(), 2);
        const QByteArray whole = readAllOf(path).left(complete);
        QCOMPARE(uploads.at(1).toObject().value(QStringLiteral("length")).toInteger(), complete);
        QCOMPARE(uploads.at(1).toObject().value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(uploads.at(1).toObject().value(QStringLiteral("name")), uploads.at(0).toObject().value(QStringLiteral("name")));
        QCOMPARE(f.recorder.log->uploadedByteCount(path), complete);
        QCOMPARE(f.pending(), QStringList{path}); // "partial" is not uploaded yet
    }

    void withNothingPendingTheRunSucceedsWithoutARequest() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        QCOMPARE(f.run(), Outcome::uploaded(0, 0));
        QVERIFY(f.peer.journal().isEmpty());
        QCOMPARE(f.recorder.named(QStringLiteral("upload.started")).first().metadata.value(QStringLiteral("fileCount")),
                 QStringLiteral("0"));
        const auto completed = f.recorder.named(QStringLiteral("upload.completed"));
        QCOMPARE(completed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(completed.first().metadata.value(QStringLiteral("fileCount")), QStringLiteral("0"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("failedFileCount")), QStringLiteral("0"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("gzipByteCount")), QStringLiteral("0"));
        QVERIFY(f.defaults->contains(DiagnosticLogUploader::lastSucceededAtKey()));
        QVERIFY(f.stagingFolders().isEmpty());
    }
};

DZ_TEST_MAIN(LogUploadPeerTest)
#include "tst_log_upload_peer.moc"
