// test-needs: peer
// The field session coordinator with the real correction clients against the local service
// peer: text typed into a simulated field is checked once over the socket and its corrections
// reach the app state; an answer the peer holds back while the user types one more letter (the
// clock standing still, so no poll runs) is dropped as stale and a new check goes out. The
// network runs in real time; the coordinator's waits and the clients' deadlines run on the
// manual clock.
#include "Core/session/SessionTestSupport.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

const QString sessionToken = QStringLiteral("field-session-peer-token-51c2");

// The coordinator of a SessionFixture, rebuilt over the real clients of the peer's tenant.
struct PeerSession {
    Peer peer;
    SessionFixture f{QString(), stoppedOptions()};
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport http{*manager, f.clock};
    std::unique_ptr<CorrectionAPIClient> client;
    std::unique_ptr<ServiceAnalysisTransport> transport;

    static SessionFixture::Options stoppedOptions() {
        SessionFixture::Options options;
        options.start = false;
        return options;
    }

    explicit PeerSession(Peer p, const QJsonObject &socketScript = {}) : peer(std::move(p)) {
        f.credentials->stored = std::optional<QString>(sessionToken);
        peer.setToken(sessionToken);
        if (!peer.post(QStringLiteral("socket"), socketScript)) {
            qFatal("the peer refused the socket script");
        }
        client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
            .baseURL = peer.baseUrl(), .credentials = f.credentials, .transport = http,
            .diagnosticLog = f.recorder.log.get(), .clock = f.clock});
        f.coordinator.reset();
        f.socket = std::make_shared<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = peer.baseUrl(), .credentials = f.credentials,
            .connector = QtWebSocketConnection::connector(f.clock), .clock = f.clock,
            .diagnosticLog = f.recorder.log.get()});
        transport = std::make_unique<ServiceAnalysisTransport>(*client, f.socket.get());
        f.analysisTransport = transport.get();
        f.build();
        f.start();
    }
    ~PeerSession() {
        f.coordinator.reset();
        f.drain();
    }
    PeerSession(const PeerSession &) = delete;
    PeerSession &operator=(const PeerSession &) = delete;

    // Turns the loop (without moving the clock) until `condition` holds.
    bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(
            [&] {
                f.drain();
                return condition();
            },
            20000);
    }
    // The "check" commands the client sent on its sockets, decoded.
    QList<QJsonObject> checks() const {
        QList<QJsonObject> found;
        for (const auto &request : peer.journal()) {
            if (request.path != QStringLiteral("/v2/corrections/socket")) {
                continue;
            }
            for (const auto &frame : request.entry.value(QStringLiteral("frames")).toArray()) {
                const auto command =
                    QJsonDocument::fromJson(frame.toObject().value(QStringLiteral("data")).toString().toUtf8()).object();
                if (command.value(QStringLiteral("type")).toString() == QStringLiteral("check")) {
                    found.append(command);
                }
            }
        }
        return found;
    }
    qsizetype httpChecks() const {
        qsizetype count = 0;
        for (const auto &request : peer.journal()) {
            count += request.path == QStringLiteral("/v2/corrections") ? 1 : 0;
        }
        return count;
    }
};

} // namespace

class FieldSessionPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typedTextIsCheckedOnceAndItsCorrectionsReachTheStore() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        PeerSession s(*peer);
        s.f.type(QStringLiteral("Ths is a tset."));
        s.f.runFor(1s); // the poll after the burst, then the debounce
        QVERIFY(s.waitFor([&] { return s.f.store->state().kind() == AssistantState::Kind::presentingCorrections; }));
        QCOMPARE(s.checks().size(), 1);
        QCOMPARE(s.httpChecks(), 0);
        const auto corrections = s.f.store->corrections();
        QCOMPARE(corrections.size(), 2);
        QCOMPARE(corrections.at(0).original, QStringLiteral("Ths"));
        QCOMPARE(corrections.at(1).original, QStringLiteral("tset"));
        QCOMPARE(corrections.at(1).rangeUTF16.location, qint64(9));
        QVERIFY(s.f.presenter.lastPresentation);
        QCOMPARE(s.f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
        QCOMPARE(s.f.count(QStringLiteral("ai.analysis_completed")), 1);
    }

    void aLetterTypedWhileTheAnswerIsHeldDropsIt() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        PeerSession s(*peer, QJsonObject{{QStringLiteral("answer"), QStringLiteral("silent")}});
        s.f.type(QStringLiteral("Ths is a tset"));
        s.f.runFor(1s);
        QVERIFY(s.waitFor([&] { return s.checks().size() == 1; }));
        const QJsonObject request = s.checks().first().value(QStringLiteral("request")).toObject();
        const QString requestID = s.checks().first().value(QStringLiteral("requestId")).toString();

        // One letter inside the checked text; the clock stands still, so the observer's poll
        // does not run.
        s.f.setText(QStringLiteral("This is a tset"));
        const QJsonObject completed{
            {QStringLiteral("type"), QStringLiteral("completed")},
            {QStringLiteral("requestId"), requestID},
            {QStringLiteral("response"),
             QJsonObject{{QStringLiteral("requestId"), requestID},
                         {QStringLiteral("model"), QStringLiteral("peer-model")},
                         {QStringLiteral("snapshotHash"), request.value(QStringLiteral("snapshotHash"))},
                         {QStringLiteral("corrections"), QJsonArray{}},
                         {QStringLiteral("correctedText"), request.value(QStringLiteral("text"))},
                         {QStringLiteral("usage"), QJsonObject{}},
                         {QStringLiteral("latencyMs"), 3}}}};
        QVERIFY(s.peer.post(QStringLiteral("socket/send"),
                            QJsonObject{{QStringLiteral("text"),
                                         QString::fromUtf8(QJsonDocument(completed).toJson(QJsonDocument::Compact))}}));
        QVERIFY(s.waitFor([&] { return s.f.count(QStringLiteral("ai.response_dropped")) == 1; }));
        const auto dropped = s.f.events(QStringLiteral("ai.response_dropped")).first();
        QCOMPARE(dropped.metadata.value(QStringLiteral("reason")), QStringLiteral("live_text_changed"));
        QCOMPARE(s.f.count(QStringLiteral("ai.analysis_completed")), 0);
        QVERIFY(s.f.store->corrections().isEmpty());

        s.f.runFor(1s); // the poll the drop asked for started a session; its check goes out
        QVERIFY(s.waitFor([&] { return s.checks().size() == 2; }));
        QCOMPARE(s.checks().last().value(QStringLiteral("request")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("This is a tset"));
    }
};

DZ_TEST_MAIN(FieldSessionPeerTest)
#include "tst_field_session_peer.moc"
