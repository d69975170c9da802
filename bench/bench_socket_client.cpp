// What the correction socket client costs per incoming frame in process (a streamed correction,
// a completion of 100 corrections on 12,000 units, each with 10 to 1,000 checks waiting), and,
// against the local service peer (scripts/bench starts it), a check over the open socket next to
// a bare QWebSocket exchanging the same frames.
#include "BenchMain.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaServices/Network/TlsTrust.h"
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <QCoro/QCoroNetworkReply>

#include <benchmark/benchmark.h>

namespace {

using namespace dz;

// Times the correction socket client in two settings. In process, InProcess opens a client on a
// connection that stays silent, registers a number of waiting checks, and the benchmarks pass
// encoded event frames straight to handle(). Against a peer, peerFromEnvironment reads a port and
// registers a fresh tenant, then one benchmark sends checks through the client and the other
// through a bare QWebSocket driven by its own event loop. Both peer benchmarks skip with an error
// when no peer can be prepared.
class StoredToken final : public SessionCredentials {
public:
    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
        co_return std::optional<QString>(QStringLiteral("bench-token"));
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>{}; }
    QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>{}; }
};

// Takes every frame and never answers.
class SilentConnection final : public CorrectionSocketConnection {
public:
    QCoro::Task<SocketResult<void>> send(QString) override { co_return SocketResult<void>{}; }
    // The reader suspends here, so the client sees an open socket with nothing arriving.
    QCoro::Task<SocketResult<QString>> receive() override { co_return co_await m_never; }
    QCoro::Task<SocketResult<void>> ping() override { co_return SocketResult<void>{}; }
    // Completing the one-shot with an error resumes the pending receive(); without it the reader
    // would stay suspended after the close.
    void close() override { m_never.complete(tl::unexpected(CorrectionAPIError::transport(-1005))); }

private:
    OneShot<SocketResult<QString>> m_never;
};

// A named function: g++ 12 emits some coroutine lambdas twice.
QCoro::Task<CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>> openSilently(QNetworkRequest,
                                                                                              CancellationToken) {
    co_return std::shared_ptr<CorrectionSocketConnection>(std::make_shared<SilentConnection>());
}

// Events handled in one pass may queue others, for instance when a resumed coroutine reaches its
// next step. Four passes let such a chain advance while keeping the work bounded.
void turn() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

QString textOf(int units) {
    static const QString sentence = QStringLiteral("Ths is a sentance with teh usual typos in it. ");
    QString text;
    // The sentence is 46 units long, so 200 units take five copies (230), which are then cut to
    // exactly 200.
    while (text.size() < units) {
        text += sentence;
    }
    text.truncate(units);
    return text;
}

CorrectionRequest requestOf(const QString &text) {
    // The new UUID keeps requests with identical text apart, so many checks can wait on the same
    // text.
    return makeCorrectionRequest(QUuid::createUuid(), text, std::nullopt, std::nullopt, QStringLiteral("en-US"), {}, {},
                                 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

Correction correctionAt(const CorrectionRequest &request, qsizetype at, int index) {
    Correction c;
    c.id = QStringLiteral("c%1").arg(index);
    c.rangeUTF16 = {at, 1};
    c.original = request.text.mid(at, 1);
    // The replacement has to differ from the unit it replaces: "T" becomes "x", while an "x"
    // becomes "y".
    c.replacement = c.original == QStringLiteral("x") ? QStringLiteral("y") : QStringLiteral("x");
    c.category = CorrectionCategory::spelling;
    c.severity = CorrectionSeverity::low;
    c.title = QStringLiteral("Spelling");
    c.explanation = QStringLiteral("A likely typo.");
    c.confidence = 0.9;
    c.ruleID = QStringLiteral("BENCH");
    return c;
}

QString frameOf(const CorrectionSocketEvent &event) { return QString::fromUtf8(*event.encode()); }

// A client on an open silent socket with `waiting` checks registered.
struct InProcess {
    ManualClock clock;
    // Declared after the clock it uses, so it is destroyed before it.
    std::unique_ptr<CorrectionSocketClient> client;
    QList<CorrectionRequest> requests;

    explicit InProcess(int waiting, int textUnits = 200) {
        client = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://service.test/")),
            .credentials = std::make_shared<StoredToken>(),
            .connector = &openSilently,
            .clock = clock,
        });
        const QString text = textOf(textUnits);
        for (int i = 0; i < waiting; ++i) {
            add(text);
        }
        // Lets the queued work of opening the socket and starting the checks run before a
        // benchmark begins to measure.
        turn();
    }
    // Returns a reference into the list. A later add() may move the elements, so the reference
    // must not be used after the next call.
    const CorrectionRequest &add(const QString &text) {
        requests.append(requestOf(text));
        // The task is deliberately not awaited. A QCoro coroutine starts at once and carries on
        // after its Task object is gone, so the check stays registered with the client.
        [[maybe_unused]] auto running = client->corrections(requests.last(), 3600.0);
        return requests.last();
    }
};

void BM_HandleStreamedCorrection(benchmark::State &state) {
    InProcess bench(int(state.range(0)));
    // Takes a check from the middle, index 5 of 10 or 500 of 1,000, so that a search through the
    // waiting checks would show in the figures. The reference stays valid because this benchmark
    // adds no more requests.
    const CorrectionRequest &target = bench.requests.at(bench.requests.size() / 2);
    CorrectionSocketEvent event;
    event.type = CorrectionSocketEventType::correction;
    event.requestId = target.requestId;
    event.correction = correctionAt(target, 0, 0);
    // Encoded once outside the loop, so the loop times the handling alone.
    const QString frame = frameOf(event);
    for (auto _ : state) {
        bench.client->handle(frame);
    }
    state.SetLabel("goal < 20 us, flat in the number of waiting checks");
}
BENCHMARK(BM_HandleStreamedCorrection)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_HandleCompleted_12000Units_100Corrections(benchmark::State &state) {
    InProcess bench(int(state.range(0)));
    const QString text = textOf(12000);
    for (auto _ : state) {
        state.PauseTiming();
        // A completed frame answers one request, so each pass registers a new one to answer, with
        // timing paused.
        const CorrectionRequest &request = bench.add(text);
        CorrectionResponse response;
        response.requestId = request.requestId;
        response.model = QStringLiteral("bench");
        response.snapshotHash = request.snapshotHash;
        response.correctedText = request.text;
        for (int i = 0; i < 100; ++i) {
            // The ranges start at 0, 120 and so on up to 11,880, so they never overlap and the
            // last one still lies inside the 12,000 units.
            response.corrections.append(correctionAt(request, qsizetype(i) * 120, i));
        }
        CorrectionSocketEvent event;
        event.type = CorrectionSocketEventType::completed;
        event.requestId = request.requestId;
        event.response = response;
        const QString frame = frameOf(event);
        state.ResumeTiming();
        bench.client->handle(frame);
        state.PauseTiming();
        // Runs what handle() left queued while timing is paused, so it neither counts here nor
        // builds up into the next pass.
        turn();
        state.ResumeTiming();
    }
    state.SetLabel("goal < 1 ms, flat in the number of waiting checks");
}
BENCHMARK(BM_HandleCompleted_12000Units_100Corrections)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// MARK: against the peer

struct PeerInfo {
    int port = 0;
    QString tenant;
};

std::optional<PeerInfo> peerFromEnvironment() {
    QFile file(qEnvironmentVariable("DZ_PEER_READY_FILE"));
    // With the variable unset the file name is empty and the open fails, which the callers report
    // as a missing peer.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // A static initialiser runs once per process, so the certificates are installed a single time
    // however many benchmarks and repetitions come through here.
    static const bool trusted = [] {
        installTrustedCertificates();
        return true;
    }();
    Q_UNUSED(trusted);
    PeerInfo info;
    // Malformed JSON or a missing port yields 0, which the range test below turns into no peer.
    info.port = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
    // A new tenant for each call keeps one benchmark or repetition from sharing a tenant with
    // another.
    info.tenant = QStringLiteral("bench-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (info.port <= 0) {
        return std::nullopt;
    }
    QNetworkAccessManager manager;
    QNetworkRequest control(QUrl(QStringLiteral("https://127.0.0.1:%1/__peer/tenant").arg(info.port)));
    control.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The token must equal the one StoredToken returns and the one in the Authorization header of
    // BM_PeerBareSocket; change the three together.
    const QByteArray order = QJsonDocument(QJsonObject{{QStringLiteral("tenant"), info.tenant},
                                                       {QStringLiteral("token"), QStringLiteral("bench-token")}})
                                 .toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(manager.post(control, order));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    return reply->error() == QNetworkReply::NoError ? std::optional<PeerInfo>(info) : std::nullopt;
}

QUrl peerBase(const PeerInfo &peer) {
    // The trailing slash matters: BM_PeerBareSocket appends its path directly, so "/t/bench-1/"
    // becomes "/t/bench-1/v2/corrections/socket".
    return QUrl(QStringLiteral("https://127.0.0.1:%1/t/%2/").arg(peer.port).arg(peer.tenant));
}

void BM_PeerSocketCheck(benchmark::State &state) {
    const auto peer = peerFromEnvironment();
    if (!peer) {
        state.SkipWithError("no peer: run through scripts/bench");
        return;
    }
    SystemClock clock;
    CorrectionSocketClient client(CorrectionSocketClient::Dependencies{
        .baseURL = peerBase(*peer),
        .credentials = std::make_shared<StoredToken>(),
        .connector = QtWebSocketConnection::connector(clock),
        .clock = clock,
    });
    // Connecting before the loop keeps the handshake out of the measured checks.
    QCoro::waitFor(client.connect());
    if (!client.isOpen()) {
        state.SkipWithError("the socket did not open");
        return;
    }
    const QString text = textOf(200);
    for (auto _ : state) {
        // Building the request is inside the timed part, as it is in BM_PeerBareSocket, so the
        // difference between the two leaves that cost out.
        const auto result = QCoro::waitFor(client.corrections(requestOf(text), 30.0));
        if (!result) {
            state.SkipWithError("the check failed");
            break;
        }
    }
    state.SetLabel("compare with BM_PeerBareSocket: goal < 0.5 ms more");
}
BENCHMARK(BM_PeerSocketCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeerBareSocket(benchmark::State &state) {
    const auto peer = peerFromEnvironment();
    if (!peer) {
        state.SkipWithError("no peer: run through scripts/bench");
        return;
    }
    QUrl url = peerBase(*peer);
    url.setScheme(QStringLiteral("wss"));
    url.setPath(url.path() + QStringLiteral("v2/corrections/socket"));
    QNetworkRequest upgrade(url);
    upgrade.setRawHeader("Authorization", "Bearer bench-token");
    QWebSocket socket;
    bool completed = false;
    QEventLoop loop;
    // Looks for the quoted event name in the raw text instead of decoding the frame, which keeps
    // the baseline light. "ready" ends the wait after opening, and "completed" ends the wait for a
    // check.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&](const QString &message) {
        if (message.contains(QLatin1String("\"completed\"")) || message.contains(QLatin1String("\"ready\""))) {
            completed = true;
            loop.quit();
        }
    });
    socket.open(upgrade);
    loop.exec();
    const QString text = textOf(200);
    for (auto _ : state) {
        // The same frame the client sends: a check command with the transmitted request.
        const auto request = requestOf(text);
        CorrectionSocketCommand command;
        command.requestId = request.requestId;
        command.request = transmitted(request);
        // Cleared before sending, so the flag speaks for this check and not the previous one.
        completed = false;
        socket.sendTextMessage(QString::fromUtf8(*command.encode()));
        // If the answer has already come in, its quit() had no running loop to stop, and entering
        // the loop now would wait for a frame that is not coming.
        if (!completed) {
            loop.exec();
        }
    }
    socket.close();
}
BENCHMARK(BM_PeerBareSocket)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

DZ_BENCHMARK_MAIN()
