// test-needs: peer
// Upload runs over the real network step against the local peer, on virtual time: the PUT's
// deadline to the tenth of a second, PUT answers that are huge or never end, presign answers
// over their bound (refused by their announced length before any body arrives), a target header
// that would split the request, and a streamed PUT that Qt sends again after the connection
// closed before any answer.
#include "support/Peer.h"
#include "support/TestMain.h"

#include "DazEvizaServices/upload/UploadReviewSupport.h"

#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

namespace {

QString logName(int index) { return u"events-20260101T000000000Z-peer-%1.jsonl"_s.arg(index, 3, 10, QLatin1Char('0')); }

QByteArray lines(int index) {
    QByteArray bytes;
    for (int i = 0; i < 50; ++i) {
        bytes += QByteArray("{\"file\":") + QByteArray::number(index) + ",\"line\":" + QByteArray::number(i) + "}\n";
    }
    return bytes;
}

} // namespace

class LogUploadPeerReviewTest : public QObject {
    Q_OBJECT

    std::optional<test::Peer> m_peer;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<QNetworkHttpTransport> m_transport;
    std::unique_ptr<test::UploadLog> m_log;
    std::unique_ptr<QTemporaryDir> m_temporary;
    std::unique_ptr<DiagnosticLogUploader> m_uploader;

    int journalled(const QString &method) const {
        int count = 0;
        for (const auto &request : m_peer->journal()) {
            count += request.method == method ? 1 : 0;
        }
        return count;
    }
    bool waitForJournal(const QString &method, int count) const {
        return QTest::qWaitFor([&] { return journalled(method) >= count; }, 15000);
    }
    static bool finishes(const test::Running<DiagnosticLogUploader::Outcome> &run, int milliseconds = 15000) {
        return QTest::qWaitFor([&] { return run.done(); }, milliseconds);
    }

private Q_SLOTS:
    void init() {
        m_peer = test::Peer::fromEnvironment();
        if (!m_peer) {
            QSKIP("the local service peer is not running");
        }
        m_manager = makeServiceNetworkManager();
        m_clock = std::make_unique<ManualClock>();
        m_transport = std::make_unique<QNetworkHttpTransport>(*m_manager, *m_clock);
        m_log = std::make_unique<test::UploadLog>(*m_clock);
        m_temporary = std::make_unique<QTemporaryDir>();
        auto credentials = std::make_shared<test::MemoryCredentials>();
        credentials->stored = std::optional<QString>(u"peer-token"_s);
        QVERIFY(m_peer->setToken(u"peer-token"_s));
        m_uploader = std::make_unique<DiagnosticLogUploader>(DiagnosticLogUploader::Dependencies{
            .store = m_log->store,
            .baseURL = m_peer->baseUrl(),
            .credentials = credentials,
            .transport = *m_transport,
            .defaults = std::make_shared<InMemoryUserDefaults>(),
            .clock = *m_clock,
            .temporaryDirectory = m_temporary->path(),
        });
    }
    void cleanup() {
        m_uploader.reset();
        m_transport.reset();
        m_log.reset();
        m_clock.reset();
        m_manager.reset();
    }

    // The first file's PUT is answered as scripted; `deadlineMs` of virtual time pass once it
    // reached the peer (in two steps: all but the last 100 ms, then the rest).
    void putAnswers_data() {
        QTest::addColumn<QJsonObject>("put");
        QTest::addColumn<qint64>("deadlineMs"); // 0: no time passes
        QTest::addColumn<QString>("expected");  // uploaded | info:REASON-OR-CODE | warning:REASON
        QTest::newRow("stalled: still waiting at 119.9 s, gone at 120 s")
            << QJsonObject{{u"stall"_s, u"beforeHeaders"_s}} << qint64(120000) << u"info:-1001"_s;
        QTest::newRow("a document that never ends")
            << QJsonObject{{u"status"_s, 403}, {u"stall"_s, u"midBody"_s},
                           {u"body"_s, QString(u"<Error><Code>AccessDenied</Code><Message>"_s + QString(200, u'x') + u"</Message></Error>"_s)}}
            << qint64(120000) << u"info:-1001"_s;
        QTest::newRow("huge 200 body") << QJsonObject{{u"status"_s, 200}, {u"bodyBytes"_s, 5 * 1024 * 1024}}
                                       << qint64(0) << u"uploaded"_s;
        QTest::newRow("huge chunked 200 body")
            << QJsonObject{{u"status"_s, 200}, {u"bodyBytes"_s, 5 * 1024 * 1024}, {u"contentLength"_s, false}}
            << qint64(0) << u"uploaded"_s;
        QTest::newRow("huge 403 body") << QJsonObject{{u"status"_s, 403}, {u"bodyBytes"_s, 5 * 1024 * 1024}}
                                       << qint64(0) << u"warning:http_403"_s;
        QTest::newRow("307 not followed")
            << QJsonObject{{u"status"_s, 307}, {u"headers"_s, QJsonObject{{u"Location"_s, u"/elsewhere"_s}}}}
            << qint64(0) << u"warning:http_307"_s;
    }
    void putAnswers() {
        QFETCH(QJsonObject, put);
        QFETCH(qint64, deadlineMs);
        QFETCH(QString, expected);
        m_log->plant(logName(1), lines(1));
        QVERIFY(m_peer->planLogUploads(QJsonArray{QJsonObject{
            {u"targets"_s, QJsonObject{{u"0"_s, QJsonObject{{u"put"_s, QJsonArray{put}}}}}}}}));
        auto run = test::start(m_uploader->uploadIfDue());
        if (deadlineMs > 0) {
            QVERIFY(waitForJournal(u"PUT"_s, 1));
            QTest::qWait(200); // the head or half the body arrive where they are sent
            m_clock->advance(milliseconds(deadlineMs - 100));
            QTest::qWait(200);
            QVERIFY2(!run.done(), "the PUT ended before its deadline");
            m_clock->advance(milliseconds(100));
        }
        QVERIFY(finishes(run));
        const auto fileFailed = m_log->events(u"upload.file_failed"_s);
        if (expected == u"uploaded") {
            QCOMPARE(run.value().kind(), DiagnosticLogUploader::Outcome::Kind::uploaded);
            QCOMPARE(run.value().files(), 1);
            QCOMPARE(fileFailed.size(), 0);
            QVERIFY(!m_log->store->pendingUploadURLs().contains(m_log->folder() + u'/' + logName(1)));
            return;
        }
        QCOMPARE(run.value(), DiagnosticLogUploader::Outcome::failed());
        QCOMPARE(fileFailed.size(), 1);
        const QStringList parts = expected.split(u':');
        QCOMPARE(fileFailed.front().level,
                 parts.front() == u"info" ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning);
        if (parts.front() == u"info") {
            QCOMPARE(fileFailed.front().metadata.value(u"error.code"_s), parts.at(1));
        } else {
            QCOMPARE(fileFailed.front().metadata.value(u"reason"_s), parts.at(1));
        }
        QVERIFY(m_log->store->pendingUploadURLs().contains(m_log->folder() + u'/' + logName(1)));
        // Only one PUT went out: a refusal or a deadline is never sent again.
        QCOMPARE(journalled(u"PUT"_s), 1);
    }

    // A presign answer over 1 MiB: a 2xx fails as undecodable, a refusal loses its code; one
    // that announces its length is given up at its head, without waiting for the deadline.
    // Qt reads the body of a 401 whole before it shows the answer at all (it parses it for an
    // authentication challenge), so a 401 that never ends is ended by the 30 s deadline.
    void presignAnswersOverTheBound_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("reason"); // empty: no refusal fields
        QTest::addColumn<bool>("atDeadline");
        const int large = 1024 * 1024 + 1;
        QTest::newRow("2xx, announced and held") << QJsonObject{{u"bodyBytes"_s, large}, {u"stall"_s, u"afterHeaders"_s}} << QString() << false;
        QTest::newRow("2xx, chunked") << QJsonObject{{u"bodyBytes"_s, large}, {u"contentLength"_s, false}} << QString() << false;
        QTest::newRow("403, announced and held")
            << QJsonObject{{u"status"_s, 403}, {u"bodyBytes"_s, large}, {u"stall"_s, u"afterHeaders"_s}} << u"http_403"_s << false;
        QTest::newRow("401 with an envelope past the bound")
            << QJsonObject{{u"status"_s, 401}, {u"body"_s, QString(u"{\"error\":{\"code\":\"expired\"}}"_s + QString(large, u' '))}}
            << u"http_401"_s << false;
        QTest::newRow("401, announced and held")
            << QJsonObject{{u"status"_s, 401}, {u"bodyBytes"_s, large}, {u"stall"_s, u"afterHeaders"_s}} << QString() << true;
    }
    void presignAnswersOverTheBound() {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, reason);
        QFETCH(bool, atDeadline);
        m_log->plant(logName(1), lines(1));
        QVERIFY(m_peer->script(u"POST"_s, u"/v2/diagnostics/log-uploads"_s, QJsonArray{answer}));
        auto run = test::start(m_uploader->uploadIfDue());
        if (atDeadline) {
            QVERIFY(waitForJournal(u"POST"_s, 1));
            QTest::qWait(300);
            QVERIFY(!run.done());
            m_clock->advance(seconds(30));
        }
        // Otherwise no virtual time passes: the bound alone ends the exchange.
        QVERIFY(finishes(run, 10000));
        QCOMPARE(run.value(), DiagnosticLogUploader::Outcome::failed());
        const auto failed = m_log->events(u"upload.failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.front().level, atDeadline ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning);
        QCOMPARE(failed.front().metadata.value(u"reason"_s), reason);
        if (atDeadline) {
            QCOMPARE(failed.front().metadata.value(u"error.code"_s), u"-1001"_s);
        }
        QCOMPARE(journalled(u"PUT"_s), 0);
    }

    // A target header that would end the header block early: that file fails before anything
    // is sent to its target; the other file goes up.
    void splittingHeaderRefused() {
        m_log->plant(logName(1), lines(1));
        m_log->plant(logName(2), lines(2));
        QVERIFY(m_peer->planLogUploads(QJsonArray{QJsonObject{
            {u"targets"_s, QJsonObject{{u"0"_s, QJsonObject{{u"headers"_s, QJsonArray{QJsonArray{
                                                  u"X-Amz-Meta-Note"_s, u"1\r\nX-Injected: yes"_s}}}}}}}}}));
        auto run = test::start(m_uploader->uploadIfDue());
        QVERIFY(finishes(run));
        QCOMPARE(run.value(), DiagnosticLogUploader::Outcome::failed());
        QCOMPARE(journalled(u"PUT"_s), 1);
        for (const auto &request : m_peer->journal()) {
            QVERIFY(request.header(u"X-Injected"_s).isEmpty());
        }
        const QJsonArray arrived = m_peer->logUploads();
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.at(0).toObject().value(u"name"_s).toString(), logName(2));
        const auto fileFailed = m_log->events(u"upload.file_failed"_s);
        QCOMPARE(fileFailed.size(), 1);
        QCOMPARE(fileFailed.front().metadata.value(u"file"_s), logName(1));
        QCOMPARE(fileFailed.front().level, DiagnosticLogLevel::warning);
    }

    // The connection closes after the whole PUT body went out but before any answer: Qt's
    // HTTP/1 channel sends the request again on its own, rewinding the file, so the second
    // attempt carries the whole copy from its first byte (a PUT of the same object is safe to
    // repeat). The object store receives the log's complete lines exactly.
    void streamedPutSentAgainAfterAReset() {
        const QByteArray bytes = lines(1) + "{\"partial\":";
        m_log->plant(logName(1), bytes);
        QVERIFY(m_peer->planLogUploads(QJsonArray{QJsonObject{
            {u"targets"_s, QJsonObject{{u"0"_s, QJsonObject{{u"put"_s, QJsonArray{QJsonObject{{u"drop"_s, u"before"_s}}}}}}}}}}));
        auto run = test::start(m_uploader->uploadIfDue());
        QVERIFY(finishes(run));
        QCOMPARE(run.value().kind(), DiagnosticLogUploader::Outcome::Kind::uploaded);
        QCOMPARE(journalled(u"PUT"_s), 2);
        const QJsonArray arrived = m_peer->logUploads();
        QCOMPARE(arrived.size(), 1);
        const QByteArray complete = lines(1);
        QCOMPARE(arrived.at(0).toObject().value(u"length"_s).toInteger(), complete.size());
        QCOMPARE(arrived.at(0).toObject().value(u"sha256"_s).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(complete, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(m_log->store->uploadedByteCount(m_log->folder() + u'/' + logName(1)), qint64(complete.size()));
    }

    // The uploader goes away while the object store holds a streamed PUT: the exchange is
    // aborted (the peer sees the connection close), the copy's file is released with the reply,
    // the staging folder goes, nothing is marked and no deadline is left waiting.
    void destroyedMidPut() {
        const QString path = m_log->plant(logName(1), lines(1));
        QVERIFY(m_peer->planLogUploads(QJsonArray{QJsonObject{
            {u"targets"_s, QJsonObject{{u"0"_s, QJsonObject{{u"put"_s, QJsonArray{QJsonObject{{u"stall"_s, u"beforeHeaders"_s}}}}}}}}}}));
        auto run = test::start(m_uploader->uploadIfDue());
        QVERIFY(waitForJournal(u"PUT"_s, 1));
        QCOMPARE(test::stagingFolders(m_temporary->path()).size(), 1);
        m_uploader.reset();
        QVERIFY(QTest::qWaitFor([&] { return m_peer->journal().back().clientClosed; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return test::stagingFolders(m_temporary->path()).isEmpty(); }, 10000));
        m_clock->advance(seconds(200));
        QTest::qWait(100);
        QCOMPARE(m_clock->pendingSleepers(), std::size_t(0));
        QCOMPARE(m_log->store->uploadedByteCount(path), qint64(0));
        QVERIFY(m_log->store->pendingUploadURLs().contains(path));
        QCOMPARE(m_peer->logUploads().size(), 0);
    }
};

DZ_TEST_MAIN(LogUploadPeerReviewTest)
#include "tst_log_upload_peer_review.moc"
