// What the correction client costs per check in process (the network replaced by canned bytes:
// building, encoding, records, decoding, validation), a cache hit, and, against the local
// service peer (scripts/bench starts it), a check's round trip next to a bare POST of the same
// bytes through the same network manager.
#include "BenchMain.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Network/TlsTrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <QCoro/QCoroNetworkReply>

#include <benchmark/benchmark.h>

namespace {

using namespace dz;

// Credentials that are ready at once and stay the same: save and remove succeed without storing
// anything. peerFromEnvironment registers the same token value at the peer, so a change here must
// be made there and in BM_PeerBarePost too.
class StoredToken final : public SessionCredentials {
public:
    QCoro::Task<tl::expected<std::optional<QString>, SessionCredentialError>> token() override {
        co_return std::optional<QString>(QStringLiteral("bench-token"));
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>{}; }
    QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>{}; }
};

// Answers every exchange at once with the bytes it was given.
class CannedBytes final : public HttpTransport {
public:
    // Read afresh on every send, so runInProcess can fill it after the client has been built
    // around this transport.
    QByteArray body;
    QCoro::Task<HttpOutcome> send(HttpExchange, CancellationToken) override {
        HttpAnswer answer;
        answer.statusCode = 200;
        answer.body = body;
        answer.headers = {{"Server-Timing", "total;dur=3"}, {"X-Request-ID", "bench"}};
        co_return answer;
    }
};

// One long paragraph, or paragraphs of about 400 units.
QString textOf(int units, bool paragraphs = false) {
    static const QString sentence = QStringLiteral("Ths is a sentance with teh usual typos in it. ");
    QString text;
    while (text.size() < units) {
        text += sentence;
        // The sentence is 46 units long, and a break follows the one that crosses a multiple of
        // 400: nine sentences make 414, and 414 % 400 = 14 is below 46. Steps of 46 land in that
        // window once per multiple, so no paragraph gets two breaks.
        if (paragraphs && text.size() % 400 < sentence.size()) {
            text += QLatin1Char('\n');
        }
    }
    text.truncate(units);
    return text;
}

// An answer with `count` one-letter corrections spread over the text.
QByteArray answerFor(const CorrectionRequest &request, int count) {
    CorrectionResponse response;
    // The id and the snapshot hash are copied from the request, which ties the answer to this one
    // request.
    response.requestId = request.requestId;
    response.model = QStringLiteral("bench");
    response.snapshotHash = request.snapshotHash;
    QString corrected = request.text;
    // 12,000 units and 100 corrections give a step of 120, so the offsets run 0, 120 and on to
    // 11,880. max keeps a count of 0 from dividing by zero. The count must not exceed the text's
    // length, or the step is 0 and the corrections share offset 0.
    const qsizetype step = request.text.size() / std::max(count, 1);
    for (int i = 0; i < count; ++i) {
        Correction c;
        const qsizetype at = i * step;
        c.id = QStringLiteral("c%1").arg(i);
        c.rangeUTF16 = {at, 1};
        c.original = request.text.mid(at, 1);
        // The replacement must differ from the original, hence "y" where the text already has "x".
        c.replacement = c.original == QStringLiteral("x") ? QStringLiteral("y") : QStringLiteral("x");
        c.category = CorrectionCategory::spelling;
        c.severity = CorrectionSeverity::low;
        c.title = QStringLiteral("Spelling");
        c.explanation = QStringLiteral("A typo.");
        c.confidence = 0.9;
        c.ruleID = QStringLiteral("R");
        c.source = CorrectionSource::ai;
        response.corrections.append(c);
        // One unit replaces one unit, so later offsets, computed in the original text, stay right
        // in the corrected one.
        corrected.replace(at, 1, c.replacement);
    }
    response.correctedText = corrected;
    response.latencyMs = 3;
    return *response.encode();
}

// The store is configured to write into the folder, so the folder must outlive it; runInProcess
// declares the two in that order. The clock is static so that it outlives the store returned.
std::unique_ptr<DiagnosticLogStore> benchLog(const QTemporaryDir &folder) {
    DiagnosticLogStore::Options options;
    options.configuration = DiagnosticLogConfiguration{folder.path(), 1 << 24, 10, 1 << 26};
    options.process = QStringLiteral("bench");
    options.fullFidelityEnabled = false;
    options.minimumLevel = DiagnosticLogLevel::info;
    static SystemClock clock;
    return std::make_unique<DiagnosticLogStore>(clock, std::move(options));
}

template <typename T>
T finish(QCoro::Task<T> task) {
    // Blocks and runs the event loop until the task is done, so the coroutine's whole cost falls
    // inside the timed iteration.
    return QCoro::waitFor(std::move(task));
}

// Repeats one and the same request. forceRefresh decides what is measured: true sends the checks
// through the transport, false lets the client answer from its cache.
void runInProcess(benchmark::State &state, int units, int corrections, bool forceRefresh, bool withLog = true,
                  bool paragraphs = false) {
    // Not advanced during the run, so for the client no time passes between checks.
    ManualClock clock;
    CannedBytes transport;
    QTemporaryDir folder;
    auto log = benchLog(folder);
    CorrectionAPIClient client(CorrectionAPIClient::Dependencies{
        .baseURL = QUrl(QStringLiteral("https://bench.test/api")),
        .credentials = std::make_shared<StoredToken>(),
        .transport = transport,
        .diagnosticLog = withLog ? log.get() : nullptr,
        .clock = clock,
    });
    const auto request = makeCorrectionRequest(QUuid::createUuid(), textOf(units, paragraphs), std::nullopt, std::nullopt,
                                               QStringLiteral("en-US"), {}, {}, 0, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt);
    // Must follow the building of the request, whose id and hash the answer repeats.
    transport.body = answerFor(request, corrections);
    // Untimed first check, without a forced refresh: it shows that the canned answer is accepted
    // and leaves the result in the cache for the runs that measure a hit.
    if (!finish(client.corrections(request, 30, false))) {
        state.SkipWithError("the canned check failed");
        return;
    }
    for (auto _ : state) {
        auto result = finish(client.corrections(request, 30, forceRefresh));
        // An answer that lost corrections on the way would make the figure look too good, so the
        // count is compared as well.
        if (!result || result->corrections.size() != corrections) {
            state.SkipWithError("unexpected answer");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckInProcess_12000Units_100Corrections(benchmark::State &state) {
    runInProcess(state, 12000, 100, true);
    state.SetLabel("goal < 1 ms");
}
BENCHMARK(BM_CheckInProcess_12000Units_100Corrections)->Unit(benchmark::kMicrosecond);

// The answer's validation walks each correction's line: in one 12,000-unit paragraph that
// dominates; in paragraphs of a few hundred units the client's own work shows.
void BM_CheckInProcess_12000UnitsInParagraphs_100Corrections(benchmark::State &state) {
    runInProcess(state, 12000, 100, true, true, true);
    state.SetLabel("goal < 1 ms");
}
BENCHMARK(BM_CheckInProcess_12000UnitsInParagraphs_100Corrections)->Unit(benchmark::kMicrosecond);

void BM_CheckInProcess_200Units_NoCorrections(benchmark::State &state) {
    // Without corrections the validation has no lines to walk, which leaves the fixed cost of a
    // check.
    runInProcess(state, 200, 0, true);
    state.SetLabel("goal < 100 us");
}
BENCHMARK(BM_CheckInProcess_200Units_NoCorrections)->Unit(benchmark::kMicrosecond);

void BM_CacheHit_12000Units(benchmark::State &state) {
    // The untimed check in runInProcess has filled the cache, and the timed ones repeat its
    // request without a refresh.
    runInProcess(state, 12000, 100, false);
    state.SetLabel("goal < 50 us");
}
BENCHMARK(BM_CacheHit_12000Units)->Unit(benchmark::kMicrosecond);

void BM_CacheHit_12000Units_NoLog(benchmark::State &state) {
    // Differs from the benchmark above in the null log alone; the gap between the two is the price
    // of the records.
    runInProcess(state, 12000, 100, false, false);
    state.SetLabel("the cache alone, without the request records");
}
BENCHMARK(BM_CacheHit_12000Units_NoLog)->Unit(benchmark::kMicrosecond);

// MARK: against the peer

struct PeerInfo {
    int port = 0;
    QString tenant;
};

// Gives the port and a new tenant that accepts the bench token. The result is empty when the ready
// file cannot be opened, holds no positive port, or the order for the tenant fails; the callers
// then skip.
std::optional<PeerInfo> peerFromEnvironment() {
    QFile file(qEnvironmentVariable("DZ_PEER_READY_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // A static initializer runs once per process, so both peer benchmarks and their repetitions
    // share one installation. It comes before the first network manager is made here.
    static const bool trusted = [] {
        installTrustedCertificates();
        return true;
    }();
    Q_UNUSED(trusted);
    PeerInfo info;
    // Missing or malformed JSON ends as port 0, which the check below turns away.
    info.port = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
    info.tenant = QStringLiteral("bench-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (info.port <= 0) {
        return std::nullopt;
    }
    // The tenant's accepted token.
    auto manager = makeServiceNetworkManager();
    QNetworkRequest control(QUrl(QStringLiteral("https://127.0.0.1:%1/__peer/tenant").arg(info.port)));
    control.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray order = QJsonDocument(QJsonObject{{QStringLiteral("tenant"), info.tenant},
                                                       {QStringLiteral("token"), QStringLiteral("bench-token")}})
                                 .toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(manager->post(control, order));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    return reply->error() == QNetworkReply::NoError ? std::optional<PeerInfo>(info) : std::nullopt;
}

QUrl peerBase(const PeerInfo &peer) {
    // The closing slash matters: BM_PeerBarePost appends "v2/corrections" to the path, which for a
    // tenant bench-1 gives /t/bench-1/v2/corrections.
    return QUrl(QStringLiteral("https://127.0.0.1:%1/t/%2/").arg(peer.port).arg(peer.tenant));
}

CorrectionRequest peerRequest() {
    return makeCorrectionRequest(QUuid::createUuid(), textOf(200), std::nullopt, std::nullopt, QStringLiteral("en-US"),
                                 {}, {}, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void BM_PeerCheckRoundTrip(benchmark::State &state) {
    const auto peer = peerFromEnvironment();
    if (!peer) {
        state.SkipWithError("no peer: run through scripts/bench");
        return;
    }
    SystemClock clock;
    auto manager = makeServiceNetworkManager();
    QNetworkHttpTransport transport(*manager, clock);
    // No diagnostic log is given, so the request records stay out of the comparison with the bare
    // POST.
    CorrectionAPIClient client(CorrectionAPIClient::Dependencies{
        .baseURL = peerBase(*peer),
        .credentials = std::make_shared<StoredToken>(),
        .transport = transport,
        .clock = clock,
    });
    for (auto _ : state) {
        // Built inside the timed part, as in BM_PeerBarePost, so that the building cancels out
        // when the two are compared.
        auto request = peerRequest();
        auto result = finish(client.corrections(request, 30, true));
        if (!result) {
            state.SkipWithError("the check failed");
            break;
        }
    }
    state.SetLabel("compare with BM_PeerBarePost: goal < 1 ms more");
}
BENCHMARK(BM_PeerCheckRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeerBarePost(benchmark::State &state) {
    const auto peer = peerFromEnvironment();
    if (!peer) {
        state.SkipWithError("no peer: run through scripts/bench");
        return;
    }
    auto manager = makeServiceNetworkManager();
    QUrl url = peerBase(*peer);
    url.setPath(url.path() + QStringLiteral("v2/corrections"));
    for (auto _ : state) {
        const auto request = peerRequest();
        QNetworkRequest post(url);
        applyServiceRequestSettings(post);
        post.setRawHeader("Authorization", "Bearer bench-token");
        post.setRawHeader("Content-Type", "application/json");
        post.setRawHeader("Accept", "application/json");
        std::unique_ptr<QNetworkReply> reply(manager->post(post, *transmitted(request).encode()));
        QCoro::waitFor(qCoro(reply.get()).waitForFinished());
        // The body is read before the error is looked at, so taking it in counts towards the time,
        // as it must for a real check.
        benchmark::DoNotOptimize(reply->readAll());
        if (reply->error() != QNetworkReply::NoError) {
            state.SkipWithError("the POST failed");
            break;
        }
    }
}
BENCHMARK(BM_PeerBarePost)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

DZ_BENCHMARK_MAIN()
