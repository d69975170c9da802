// A scripted outside world for a run's start-up: a token mint that answers after a delay of
// virtual time (or when released by hand), the releases it was sent, and an in-memory gateway
// socket that records the audio and the audio-done message and plays scripted events.
#pragma once

#include "Core/Transcription/LiveTranscriptionController.h"
#include "DazEvizaCore/Concurrency/OneShot.h"

#include <QList>

#include <memory>

namespace dz::test {

// Plays the network side of a dictation run on the manual clock. gateway() returns callbacks that
// mint, release and build sockets, and all of them capture this object, so it must outlive the
// run. A mint sleeps for mintLatency, then returns mintResult. Each socket passes through
// prepareSocket and is kept in sockets, where a test can read what the run sent. Nothing with a
// latency finishes until the clock is advanced.
struct FakeGateway {
    struct Socket final : TranscriptionSocket {
        TranscriptionSocketParameters parameters;
        Clock *clock = nullptr;
        Duration connectLatency{};
        Duration sendLatency{};
        // Whether cancel() makes a connect in flight fail with the cancelled URL error.
        bool cancelFailsConnect = false;
        std::optional<TranscriptionRunError> connectError;
        QList<QByteArray> audio;
        int audioDone = 0;
        int cancels = 0;
        // Played through onEvent right after the audio-done message.
        QList<GatewayTranscriptionEvent> afterAudioDone;
        CancellationSource connecting;

        // Without cancelFailsConnect the call is just counted: a connect in flight sleeps on and
        // can still succeed after the run has cancelled it.
        QCoro::Task<> cancel() override {
            ++cancels;
            if (cancelFailsConnect) {
                connecting.cancel();
            }
            co_return;
        }
        QCoro::Task<tl::expected<void, TranscriptionRunError>> connect() override {
            const SleepResult slept = co_await clock->sleep(connectLatency, connecting.token());
            if (slept == SleepResult::cancelled) {
                co_return tl::expected<void, TranscriptionRunError>(tl::unexpect, URLLoadingError{-999, u"cancelled"_qs});
            }
            // Read after the sleep, so a scripted failure arrives at the end of connectLatency,
            // and a cancelled sleep wins over it.
            if (connectError) {
                co_return tl::expected<void, TranscriptionRunError>(tl::unexpect, *connectError);
            }
            co_return tl::expected<void, TranscriptionRunError>();
        }
        QCoro::Task<> sendAudio(QByteArray chunk) override {
            // With no latency the chunk is recorded without suspending, before the caller goes on.
            if (sendLatency > Duration::zero()) {
                co_await clock->sleep(sendLatency);
            }
            audio.append(chunk);
        }
        QCoro::Task<> finishAudio() override {
            ++audioDone;
            // The copy lives in the coroutine frame, so the callable survives the awaits below
            // even if parameters changes meanwhile.
            const auto onEvent = parameters.onEvent;
            for (const GatewayTranscriptionEvent &event : afterAudioDone) {
                co_await onEvent(event);
            }
        }
    };

    ManualClock &clock;
    TranscriptionGateway::MintResult mintResult;
    Duration mintLatency = std::chrono::milliseconds(200);
    QList<QPair<QUuid, qint64>> releases;
    QList<std::shared_ptr<Socket>> sockets;
    std::function<void(Socket &)> prepareSocket;

    static GatewayTranscriptionCredentials credentials(qint64 maxSeconds = 300, bool reserved = true) {
        return GatewayTranscriptionCredentials{
            u"gw-token"_qs, QUrl(u"wss://gateway.example/v4/ai/transcription-model?ai-model-id=m"_qs), maxSeconds,
            reserved ? std::optional<QUuid>(QUuid(u"{6a1f7a3c-5b44-4c3e-9e0b-0f1b2c3d4e5f}"_qs)) : std::nullopt};
    }

    explicit FakeGateway(ManualClock &c) : clock(c), mintResult(credentials()) {}

    TranscriptionGateway gateway() {
        TranscriptionGateway gateway;
        // The pointer goes to a static coroutine as an argument, so it is held in the coroutine's
        // own frame and not reached through this lambda's closure.
        gateway.mint = [this](QUrl, QString) { return mint(this); };
        gateway.release = [this](QUuid id, qint64 seconds, QUrl) -> QCoro::Task<> {
            releases.append({id, seconds});
            co_return;
        };
        gateway.makeSocket = [this](TranscriptionSocketParameters parameters) {
            auto socket = std::make_shared<Socket>();
            socket->parameters = std::move(parameters);
            socket->clock = &clock;
            // Runs before the socket is returned, so latencies and errors are in place before
            // connect() can be called.
            if (prepareSocket) {
                prepareSocket(*socket);
            }
            sockets.append(socket);
            return socket;
        };
        return gateway;
    }

private:
    static QCoro::Task<TranscriptionGateway::MintResult> mint(FakeGateway *self) {
        co_await self->clock.sleep(self->mintLatency);
        // Read after the sleep, so a test may still change the answer while the mint is waiting.
        co_return self->mintResult;
    }
};

} // namespace dz::test
