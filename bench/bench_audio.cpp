// The microphone's audio path. Goals: one 2400-frame 48 kHz stereo block (50 ms of sound) to a
// 16 kHz mono chunk with its level and peak under 0.2 ms, 0.4 % of the time the block spans;
// 300 s of audio through the converter, the voice detector, the level window and the chunk
// hand-over grows resident memory by under 12 MB (the run's whole audio is 9.6 MB, and none of
// it is kept once sent). The run below stands in for a 300 s dictation without the gateway: the
// chunks are taken off the stream as the audio loop takes them.
// With the audio fixture and the peer (scripts/bench starts both): a loud block written into the
// microphone's pipe to its frame at the peer's gateway, p95 under 150 ms (one block, one
// sound-server fragment, one main-thread turn). The peer stamps each audio frame's arrival on
// the machine's monotonic clock, the clock the writer reads here.
#include "BenchMain.h"
#include "DazEvizaCore/Transcription/AudioLevelWindow.h"
#include "DazEvizaCore/Transcription/PCM16Converter.h"
#include "DazEvizaCore/Transcription/VoiceActivityDetector.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Network/TlsTrust.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionCredentials.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionSocket.h"
#include "Platform/Linux/QtMultimediaMicrophone.h"
#include "../tests/support/audio/AudioPipe.h"

#include <QFile>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtEndian>

#include <QCoro/QCoroNetworkReply>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using dz::AudioInputFormat;
using dz::PCM16Converter;

QByteArray block(AudioInputFormat::SampleFormat format, int offset) {
    const int frames = 2400;
    QByteArray bytes;
    bytes.resize(frames * 2 * (format == AudioInputFormat::SampleFormat::int16 ? 2 : 4));
    for (int frame = 0; frame < frames; ++frame) {
        const double value = 0.3 * std::sin(2 * M_PI * 220.0 * (frame + offset) / 48000.0);
        for (int channel = 0; channel < 2; ++channel) {
            const int index = frame * 2 + channel;
            if (format == AudioInputFormat::SampleFormat::int16) {
                qToLittleEndian<std::int16_t>(std::int16_t(value * 32767), bytes.data() + 2 * index);
            } else {
                const float sample = float(value);
                std::memcpy(bytes.data() + 4 * index, &sample, 4);
            }
        }
    }
    return bytes;
}

void BM_BlockToChunk(benchmark::State &state) {
    const auto format = static_cast<AudioInputFormat::SampleFormat>(state.range(0));
    auto converter = PCM16Converter::make({48000, 2, format, true});
    const QByteArray input = block(format, 0);
    for (auto _ : state) {
        auto chunk = converter->convert(input);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetLabel(format == AudioInputFormat::SampleFormat::int16 ? "int16" : "float32");
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_ThreeHundredSeconds(benchmark::State &state) {
    const QByteArray input = block(AudioInputFormat::SampleFormat::float32, 0);
    double growth = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        auto converter = PCM16Converter::make({48000, 2, AudioInputFormat::SampleFormat::float32, true});
        dz::VoiceActivityDetector detector;
        dz::AudioLevelWindow window;
        std::deque<dz::CapturedAudioChunk> stream;
        qint64 sent = 0;
        for (int i = 0; i < 6000; ++i) {
            if (auto chunk = converter->convert(input)) {
                stream.push_back(std::move(*chunk));
            }
            // The loop takes what arrived; every tenth block it falls behind by a few.
            if (i % 10 != 0) {
                while (!stream.empty()) {
                    const auto &next = stream.front();
                    const bool voice = detector.observe(next.level);
                    benchmark::DoNotOptimize(window.add(next, voice, std::chrono::milliseconds(50) * i));
                    sent += next.data.size();
                    stream.pop_front();
                }
            }
        }
        growth = double(residentBytes() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(sent);
    }
    state.counters["rssGrowthMB"] = growth;
}

// MARK: the pipe to the peer

class StoredToken final : public dz::SessionCredentials {
public:
    QCoro::Task<dz::SessionCredentialResult<std::optional<QString>>> token() override {
        co_return std::optional<QString>(QStringLiteral("bench-audio-token"));
    }
    QCoro::Task<dz::SessionCredentialResult<void>> save(QString) override { co_return dz::SessionCredentialResult<void>{}; }
    QCoro::Task<dz::SessionCredentialResult<void>> remove() override { co_return dz::SessionCredentialResult<void>{}; }
};

struct TranscriptionPeer {
    int controlPort = 0;
    int tenantPort = 0;
    QString tenant;
};

// A tenant of the peer named by DZ_PEER_READY_FILE with a port of its own (its gateway's).
std::optional<TranscriptionPeer> transcriptionPeer(QNetworkAccessManager &manager) {
    QFile file(qEnvironmentVariable("DZ_PEER_READY_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    dz::installTrustedCertificates();
    TranscriptionPeer peer;
    peer.controlPort = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
    peer.tenant = QStringLiteral("bench-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QNetworkRequest control(QUrl(QStringLiteral("https://127.0.0.1:%1/__peer/tenant").arg(peer.controlPort)));
    control.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray order = QJsonDocument(QJsonObject{{QStringLiteral("tenant"), peer.tenant},
                                                       {QStringLiteral("token"), QStringLiteral("bench-audio-token")},
                                                       {QStringLiteral("port"), true}})
                                 .toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(manager.post(control, order));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    peer.tenantPort = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("port")).toInt();
    return peer.tenantPort > 0 ? std::optional(peer) : std::nullopt;
}

// The arrival times of the audio frames of the tenant's gateway connection, in order.
std::vector<double> audioFrameArrivals(QNetworkAccessManager &manager, const TranscriptionPeer &peer) {
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/__peer/journal?tenant=%2").arg(peer.controlPort).arg(peer.tenant)));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    std::vector<double> arrivals;
    for (const QJsonValue &entry : QJsonDocument::fromJson(reply->readAll()).array()) {
        for (const QJsonValue &frame : entry.toObject().value(QStringLiteral("frames")).toArray()) {
            if (frame.toObject().value(QStringLiteral("type")).toString() == QLatin1String("binary")) {
                arrivals.push_back(frame.toObject().value(QStringLiteral("at")).toDouble());
            }
        }
    }
    return arrivals;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void pump(int milliseconds) {
    const double until = monotonicSeconds() + milliseconds / 1000.0;
    while (monotonicSeconds() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void BM_PipeToPeer(benchmark::State &state) {
    if (!dz::test::useAudioFixture()) {
        state.SkipWithError("no audio fixture: run through scripts/bench");
        return;
    }
    const std::unique_ptr<QNetworkAccessManager> manager = dz::makeServiceNetworkManager();
    const auto peer = transcriptionPeer(*manager);
    if (!peer) {
        state.SkipWithError("no peer: run through scripts/bench");
        return;
    }
    dz::SystemClock clock;
    const QUrl base(QStringLiteral("https://127.0.0.1:%1/").arg(peer->tenantPort));
    dz::QNetworkHttpTransport http(*manager, clock);
    StoredToken token;
    dz::TranscriptionTransport transport{http, token, base};
    const auto credentials = QCoro::waitFor(
        dz::GatewayTranscriptionCredentials::mint(base, dz::GatewayTranscriptionCredentials::defaultModel, transport));
    if (!credentials) {
        state.SkipWithError("the peer minted no gateway token");
        return;
    }
    const auto socket = dz::GatewayTranscriptionSocket::make(
        {credentials->webSocketURL, credentials->token,
         [](dz::GatewayTranscriptionEvent) -> QCoro::Task<> { co_return; },
         [](QString) -> QCoro::Task<> { co_return; }, nullptr, QUuid::createUuid(), QUuid::createUuid(), clock});
    if (!QCoro::waitFor(socket->connect())) {
        state.SkipWithError("the gateway refused the socket");
        return;
    }

    constexpr int bursts = 30;
    constexpr int piecesPerBurst = 10; // a loud 50 ms block every 0.5 s, silence between
    // From the write of the block to the frame that holds its end, and to the first frame with
    // any of its sound (which depends on where the capture's blocks happen to split it).
    std::vector<double> latencies;
    std::vector<double> firstSound;
    for (auto _ : state) {
        // Which frames carry sound: the frame index is the peer's order of audio frames.
        std::vector<bool> loud;
        dz::QtMultimediaMicrophone microphone;
        std::unique_ptr<dz::AudioCapture> capture = microphone.makeCapture();
        capture->onAudio = [&](dz::CapturedAudioChunk chunk) {
            loud.push_back(chunk.peak > 0.1F);
            (void)socket->sendAudio(std::move(chunk.data));
        };
        if (!capture->start()) {
            state.SkipWithError("no microphone");
            return;
        }
        std::vector<double> written;
        std::atomic<bool> finished = false;
        std::thread writer([&written, &finished] {
            const auto done = qScopeGuard([&finished] { finished = true; });
            const int pipe = ::open(qgetenv("DZ_AUDIO_PIPE").constData(), O_WRONLY);
            if (pipe < 0) {
                return;
            }
            QByteArray silence(9600, '\0');
            std::vector<double> tone(2400);
            for (std::size_t i = 0; i < tone.size(); ++i) {
                tone[i] = 0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0);
            }
            const QByteArray sound = dz::test::toPipeFormat(tone, 48000);
            // At the pace of the sound itself, so nothing waits in the pipe ahead of the block.
            const auto start = std::chrono::steady_clock::now();
            for (int piece = 0; piece < bursts * piecesPerBurst; ++piece) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(50) * piece);
                const bool isSound = piece % piecesPerBurst == piecesPerBurst / 2;
                if (isSound) {
                    written.push_back(monotonicSeconds());
                }
                const QByteArray &bytes = isSound ? sound : silence;
                if (::write(pipe, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
                    break;
                }
            }
            ::close(pipe);
        });
        while (!finished) {
            pump(100);
        }
        writer.join();
        pump(1000);
        capture->stop();
        QCoro::waitFor(socket->finishAudio());
        pump(500);

        const std::vector<double> arrivals = audioFrameArrivals(*manager, *peer);
        // A burst's first loud frame carries the block's start, its last one the block's end.
        std::vector<double> firstArrivals;
        std::vector<double> lastArrivals;
        for (std::size_t i = 0; i < loud.size() && i < arrivals.size(); ++i) {
            if (loud[i] && (i == 0 || !loud[i - 1])) {
                firstArrivals.push_back(arrivals[i]);
            }
            if (loud[i] && (i + 1 == loud.size() || !loud[i + 1])) {
                lastArrivals.push_back(arrivals[i]);
            }
        }
        if (firstArrivals.size() != written.size() || lastArrivals.size() != written.size()) {
            state.SkipWithError("the bursts heard do not match the bursts written");
            return;
        }
        for (std::size_t k = 0; k < written.size(); ++k) {
            latencies.push_back((lastArrivals[k] - written[k]) * 1000.0);
            firstSound.push_back((firstArrivals[k] - written[k]) * 1000.0);
        }
    }
    socket->cancel();
    std::sort(latencies.begin(), latencies.end());
    std::sort(firstSound.begin(), firstSound.end());
    const auto at = [](const std::vector<double> &sorted, double q) {
        return sorted[std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())))];
    };
    state.counters["p50Ms"] = at(latencies, 0.5);
    state.counters["p95Ms"] = at(latencies, 0.95);
    state.counters["maxMs"] = latencies.back();
    state.counters["firstSoundP50Ms"] = at(firstSound, 0.5);
    state.counters["blocks"] = double(latencies.size());
    state.SetLabel("goal: p95 < 150 ms");
}

} // namespace

BENCHMARK(BM_BlockToChunk)->Arg(int(AudioInputFormat::SampleFormat::int16))
    ->Arg(int(AudioInputFormat::SampleFormat::float32))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeHundredSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeToPeer)->Iterations(1)->Unit(benchmark::kMillisecond);

DZ_BENCHMARK_MAIN();
