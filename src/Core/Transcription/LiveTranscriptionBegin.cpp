// The run's start-up after the field check (credentials while the microphone permission is
// asked, the socket, the capture, listening), the audio loop that forwards the microphone's
// chunks to the gateway, the speech-end monitor, and the reservation's release.
#include "Core/Transcription/LiveTranscriptionController.h"

#include "DazEvizaCore/Generated/TranscriptionTokenResponse.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionFrame.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

// Truncates toward zero, so a wait of 1.9 ms is logged as 1 and one under a millisecond as 0.
qint64 wholeMilliseconds(Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

constexpr qint64 cancelledURLCode = -999;

} // namespace

// Chunks that arrive after finish() are dropped, while those queued before it stay in the queue
// for the audio loop to drain.
void AudioChunkStream::push(CapturedAudioChunk chunk) {
    if (finished) {
        return;
    }
    queued.push_back(std::move(chunk));
    wake();
}

void AudioChunkStream::finish() {
    finished = true;
    wake();
}

// The waiter is taken out of the stream before it is completed, so a loop that resumes at once can
// store its next waiter here without having it overwritten. With nobody waiting the call does
// nothing, which is why the loop looks at the queue before it waits.
void AudioChunkStream::wake() {
    if (waiter) {
        std::exchange(waiter, std::nullopt)->complete(true);
    }
}

// The credentials task's result, for whichever of begin() and the discard task awaits it.
struct LiveTranscriptionController::PendingCredentials {
    std::optional<TranscriptionGateway::MintResult> result;
    OneShot<bool> arrived;
};

QCoro::Task<> LiveTranscriptionController::awaitMint(TranscriptionGateway gateway, QUrl baseURL,
                                                     std::shared_ptr<PendingCredentials> pending) {
    // The result is stored before the signal, because whoever waits on `arrived` dereferences
    // `result` as soon as it resumes. `model` is read before the first wait; after it the body
    // touches only its own parameters, so the controller may be gone by then.
    pending->result = co_await gateway.mint(baseURL, model);
    pending->arrived.complete(true);
}

// Runs detached from the run that gave up: it waits for the mint if that is still under way, then
// hands the reservation back with 0 used seconds. The body uses its parameters and no member, so
// it can be started, and can go on, after the controller is destroyed.
QCoro::Task<> LiveTranscriptionController::discardCredentials(TranscriptionGateway gateway, QUrl baseURL,
                                                              std::shared_ptr<PendingCredentials> pending) {
    if (!pending->result) {
        co_await pending->arrived;
    }
    // There are two layers to look through: the outer optional is filled by now, but the mint
    // itself may have failed, or may have succeeded without a reservation id. In both cases there
    // is nothing to give back.
    if (!*pending->result || !(*pending->result)->reservationId) {
        co_return;
    }
    // A reservation the run will never use goes back unused.
    co_await gateway.release(*(*pending->result)->reservationId, 0, baseURL);
}

// Without a microphoneAccess object the permission counts as granted. With one, the user is asked
// when the status is still notDetermined; any other status except authorized gives false with no
// prompt.
QCoro::Task<bool> LiveTranscriptionController::microphoneIsAvailable() {
    const CancellationToken alive = m_lifetime.token();
    const auto status = microphoneAccess ? microphoneAccess->status() : MicrophoneAuthorization::Status::authorized;
    const Duration startedAt = m_clock.monotonic();
    bool granted = false;
    const bool prompted = status == MicrophoneAuthorization::Status::notDetermined;
    if (status == MicrophoneAuthorization::Status::authorized) {
        granted = true;
    } else if (prompted) {
        // The pointer cannot be null here: notDetermined can only have come from microphoneAccess
        // itself, since the fallback status is authorized.
        granted = co_await microphoneAccess->requestAccess();
        // Leaves before record(), which reads members. The false returned here is not taken for a
        // denial, because runBegin() tests its own lifetime token before it looks at the answer.
        if (alive.isCancelled()) {
            co_return false;
        }
    }
    // The status logged is the one from before the prompt, so a user who agrees when asked gives
    // status notDetermined, prompted true, granted true, and durationMs covers the time the prompt
    // was open.
    record(DiagnosticLogLevel::info, u"microphone.permission_checked"_s, std::nullopt,
           {{u"status"_s, MicrophoneAuthorization::statusName(status)},
            {u"prompted"_s, flag(prompted)},
            {u"granted"_s, flag(granted)},
            {u"durationMs"_s, QString::number(wholeMilliseconds(m_clock.monotonic() - startedAt))}});
    co_return granted;
}

// Sorts a start-up error into a cancellation, which is logged and changes no status, or a failure,
// which goes on to fail(). A failure of a run that is no longer current may still be logged here,
// but fail() ignores it because the run id differs or no run is active.
void LiveTranscriptionController::beginFailed(const TranscriptionRunError &error, const CancellationToken &cancellation,
                                              const std::optional<QUuid> &expectedRunID) {
    if (std::holds_alternative<Cancelled>(error)) {
        record(DiagnosticLogLevel::info, u"begin.cancelled"_s);
        return;
    }
    // The cancelled code alone is not enough. It counts as a cancellation if this run's token was
    // cancelled or the status is already idle; if the run is still requesting and nobody cancelled
    // it, the same code is reported as a failure, so the status does not stay at requesting.
    if (const auto *url = std::get_if<URLLoadingError>(&error);
        url && url->code == cancelledURLCode &&
        (cancellation.isCancelled() || m_status.kind == LiveTranscriptionStatus::Kind::idle)) {
        record(DiagnosticLogLevel::info, u"begin.cancelled"_s, std::nullopt,
               {{u"errorCode"_s, QString::number(url->code)}});
        return;
    }
    // A denied microphone is logged at info level instead of error. The same level is passed on,
    // so begin.failed and run.failed agree.
    const auto *own = std::get_if<LiveTranscriptionError>(&error);
    const DiagnosticLogLevel level = own && own->kind == LiveTranscriptionError::Kind::microphoneDenied
                                         ? DiagnosticLogLevel::info
                                         : DiagnosticLogLevel::error;
    record(level, u"begin.failed"_s, std::nullopt, LiveTranscriptionError::diagnosticMetadata(error),
           {{u"errorDescription"_s, debugDescription(error)}});
    fail(LiveTranscriptionError::message(error), expectedRunID, level);
}

QCoro::Task<> LiveTranscriptionController::runBegin(CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    // The run id, the gateway and the base URL are copied before the first wait. resetResources()
    // clears runID and start() sets a new one, so later steps compare against this copy to tell
    // whether they still speak for the current run, and the copied gateway can release a
    // reservation after the controller is gone.
    const std::optional<QUuid> expectedRunID = runID;
    const TranscriptionGateway connection = *gateway;
    const QUrl baseURL = m_configuration.configuration().serviceBaseURL;
    // Checked right after each wait; `alive` first, so nothing of a destroyed controller is read.
    const auto stillCurrent = [&] {
        return !alive.isCancelled() && !cancellation.isCancelled() &&
               m_status.kind == LiveTranscriptionStatus::Kind::requesting;
    };

    record(DiagnosticLogLevel::info, u"begin.started"_s);
    const WallTime credentialStart = m_clock.wallTime();
    // What is logged as the request body is the service contract's description of the grant,
    // not the two bytes the mint sends.
    record(DiagnosticLogLevel::info, u"credentials.request_started"_s, std::nullopt,
           {{u"method"_s, u"POST"_s}, {u"path"_s, u"/v2/transcription/token"_s}, {u"model"_s, model}},
           {{u"requestBody"_s,
             uR"({"model":"google/gemini-3.5-transcribe-live","routeKind":"transcription","expiresIn":300})"_s}});
    // Not a child of the run: its result always arrives and is always accounted for.
    auto pending = std::make_shared<PendingCredentials>();
    // Started before the microphone question so that the two waits overlap: with a mint of 300 ms
    // and a prompt answered after 2 s, the credentials are already there when the user agrees.
    // From here on, each early return has to account for `pending`, or a reservation would stay
    // open.
    awaitMint(connection, baseURL, pending);

    const bool available = co_await microphoneIsAvailable();
    if (alive.isCancelled()) {
        discardCredentials(connection, baseURL, pending);
        co_return;
    }
    if (!available) {
        discardCredentials(connection, baseURL, pending);
        beginFailed(LiveTranscriptionError::microphoneDenied(), cancellation, expectedRunID);
        co_return;
    }
    record(DiagnosticLogLevel::info, u"microphone.authorized"_s);
    // The run may have been stopped or cancelled while the prompt was open. Going on would open a
    // socket for a run whose resources are already released.
    if (!stillCurrent()) {
        discardCredentials(connection, baseURL, pending);
        co_return;
    }

    if (!pending->result) {
        co_await pending->arrived;
    }
    if (alive.isCancelled()) {
        // No run is left to keep the reservation, so it is given back directly through the copied
        // gateway, without storing it in the controller.
        if (*pending->result && (*pending->result)->reservationId) {
            connection.release(*(*pending->result)->reservationId, 0, baseURL);
        }
        co_return;
    }
    const TranscriptionGateway::MintResult minted = *pending->result;
    if (!minted) {
        beginFailed(minted.error(), cancellation, expectedRunID);
        co_return;
    }
    // A reference into `minted`, which lives in this coroutine's frame and so stays valid across
    // the waits below.
    const GatewayTranscriptionCredentials &credentials = *minted;
    // latencyMs runs from before the mint was sent until both the permission and the credentials
    // are in. If the mint takes 300 ms and the user answers the prompt after 4 s, it shows about
    // 4000.
    record(DiagnosticLogLevel::info, u"credentials.request_completed"_s, std::nullopt,
           {{u"latencyMs"_s, QString::number(wholeMilliseconds(m_clock.wallTime() - credentialStart))},
            {u"webSocketHost"_s, credentials.webSocketURL.host().isEmpty() ? u"unknown"_s
                                                                           : credentials.webSocketURL.host()},
            {u"webSocketPath"_s, credentials.webSocketURL.path()}});
    maximumListening = credentials.listeningAllowance();
    if (credentials.reservationId) {
        reservation = Reservation{*credentials.reservationId, baseURL, std::nullopt};
    } else {
        reservation.reset();
    }
    if (!stillCurrent()) {
        releaseReservation();
        co_return;
    }

    TranscriptionSocketParameters parameters;
    parameters.url = credentials.webSocketURL;
    parameters.token = credentials.token;
    // The socket can outlive both the run and the controller. The lifetime token is tested before
    // `this` is used, and the run id goes along so that the receiver can tell which run the event
    // belongs to.
    parameters.onEvent = [this, alive, expectedRunID](GatewayTranscriptionEvent event) -> QCoro::Task<> {
        if (!alive.isCancelled()) {
            receive(event, expectedRunID);
        }
        co_return;
    };
    parameters.onFailure = [this, alive, expectedRunID](QString message) -> QCoro::Task<> {
        if (!alive.isCancelled()) {
            fail(message, expectedRunID, DiagnosticLogLevel::error);
        }
        co_return;
    };
    parameters.runID = expectedRunID;
    parameters.sessionID = targetSession ? std::optional<QUuid>(targetSession->id) : std::nullopt;
    const std::shared_ptr<TranscriptionSocket> opening = connection.makeSocket(std::move(parameters));
    // Stored before connecting, so that resetResources() or the destructor can close a socket that
    // is still opening. The local pointer keeps it alive for the checks after the wait, even when
    // the member has been emptied.
    socket = opening;
    const WallTime connectStart = m_clock.wallTime();
    record(DiagnosticLogLevel::info, u"socket.connect_started"_s, std::nullopt,
           {{u"audioFormat"_s, u"pcm_s16le_mono"_s}, {u"audioSampleRate"_s, u"16000"_s}},
           {{u"startMessage"_s, GatewayTranscriptionFrame::startMessage()}});
    const auto opened = co_await opening->connect();
    if (alive.isCancelled()) {
        co_await opening->cancel();
        co_return;
    }
    if (!opened) {
        beginFailed(opened.error(), cancellation, expectedRunID);
        co_return;
    }
    record(DiagnosticLogLevel::info, u"socket.connect_completed"_s, std::nullopt,
           {{u"latencyMs"_s, QString::number(wholeMilliseconds(m_clock.wallTime() - connectStart))}});
    // A stop during the connect has already taken the socket out of the controller and asked it to
    // cancel, so the cancel below can reach the same socket a second time. Ending here keeps the
    // microphone from being opened for a run that is over.
    if (!stillCurrent()) {
        record(DiagnosticLogLevel::info, u"socket.cancelled_before_capture"_s);
        co_await opening->cancel();
        co_return;
    }

    // From here to listening there is no wait: the loop's first chunk must find listening.
    auto stream = std::make_shared<AudioChunkStream>();
    auto device = microphone->makeCapture();
    // Ownership moves into `capture` a few lines below; this plain pointer is how the device is
    // still reached for start() and inputDescription(). It is valid only as long as `capture`
    // holds the device.
    AudioCapture *started = device.get();
    // Holds the stream and not the controller, so a late chunk lands in a queue that still exists
    // even if the run has ended.
    device->onAudio = [stream](CapturedAudioChunk chunk) { stream->push(std::move(chunk)); };
    device->onConfigurationChange = [this, alive, expectedRunID](AudioInputDescription description) {
        if (!alive.isCancelled()) {
            configurationChanged(description, expectedRunID);
        }
    };
    capture = std::make_unique<PlatformTranscriptionCapture>(std::move(device));
    // This is how stop() and resetResources() end the stream without knowing about it; both empty
    // the member before calling it, so it runs once.
    audioContinuation = [stream] { stream->finish(); };
    TaskHandle &loop = startTask(audioTask);
    // The loop is started before the device and goes at once to its wait on the empty queue. If it
    // handled a chunk while the status was still requesting, it would return for good and the run
    // would send no audio.
    runAudioLoop(stream, loop.source.token());
    const auto captureStarted = started->start();
    if (!captureStarted) {
        beginFailed(captureStarted.error(), cancellation, expectedRunID);
        co_return;
    }
    DiagnosticFields description;
    const AudioInputDescription input = started->inputDescription();
    for (auto it = input.cbegin(); it != input.cend(); ++it) {
        description.insert(it.key(), it.value());
    }
    record(DiagnosticLogLevel::info, u"microphone.capture_started"_s, std::nullopt, description);
    // These times are set before the status is announced, because the announcement may lead
    // straight to a stop. `listened` marks the start of the used time; while it is empty,
    // releaseReservation() reports that the run never listened.
    listeningStartedAt = m_clock.monotonic();
    lastVoiceAt = listeningStartedAt;
    if (reservation) {
        reservation->listened = listeningStartedAt;
    }
    update(LiveTranscriptionStatus::listening(), {});
    // If the status callback already stopped the run during update(), the monitor still starts
    // here, but ends at its first tick because the status is no longer listening.
    startSpeechEndMonitor();
}

// Only logs the change; the capture and the run go on as they are. A notice from a device of an
// earlier run is dropped by the run id.
void LiveTranscriptionController::configurationChanged(const AudioInputDescription &description,
                                                       const std::optional<QUuid> &expectedRunID) {
    if (runID != expectedRunID) {
        return;
    }
    DiagnosticFields metadata = audioMetadata();
    for (auto it = description.cbegin(); it != description.cend(); ++it) {
        metadata.insert(it.key(), it.value());
    }
    metadata.insert(u"reason"_s, u"engine_configuration_change"_s);
    metadata.insert(u"status"_s, m_status.diagnosticName());
    record(DiagnosticLogLevel::warning, u"audio.configuration_changed"_s, std::nullopt, metadata);
}

// The single consumer of the stream. It wakes for a chunk, for the end of the stream or for a
// cancellation, and sends one chunk at a time, so the audio reaches the socket in the order it was
// captured while new chunks queue up.
QCoro::Task<> LiveTranscriptionController::runAudioLoop(std::shared_ptr<AudioChunkStream> stream,
                                                        CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    // The destructor cancels this task without finishing the stream. Without this callback a loop
    // waiting on an empty queue would then stay suspended.
    const CancellationRegistration wakeOnCancel = cancellation.onCancel([stream] { stream->wake(); });
    using Kind = LiveTranscriptionStatus::Kind;
    while (true) {
        // Chunks may have been pushed while the loop was busy sending, when no waiter was set and
        // wake() did nothing. Waiting without looking at the queue first would leave them lying
        // until the next push.
        if (stream->queued.empty() && !stream->finished && !cancellation.isCancelled()) {
            OneShot<bool> next;
            stream->waiter = next;
            co_await next;
        }
        if (cancellation.isCancelled() || alive.isCancelled()) {
            co_return;
        }
        // The queue is looked at before `finished`, so with three chunks queued when the stream
        // ends, all three are handled before the end is. A cancellation, checked above, leaves
        // them unsent.
        if (stream->queued.empty()) {
            if (!stream->finished) {
                continue;
            }
            // End of the stream: the audio is complete.
            if (m_status.kind == Kind::transcribing && socket) {
                const std::shared_ptr<TranscriptionSocket> open = socket;
                co_await open->finishAudio();
            }
            co_return;
        }
        const CapturedAudioChunk chunk = std::move(stream->queued.front());
        stream->queued.pop_front();
        const Kind kind = m_status.kind;
        // Chunks are accepted after a stop too, while the status is transcribing, so the last
        // words still go out. The other states here mean the run is over or not yet listening, and
        // the loop ends.
        if (kind == Kind::idle || kind == Kind::requesting || kind == Kind::error) {
            co_return;
        }
        const bool voice = voiceDetector.observe(chunk.level);
        if (voice) {
            noteVoice();
        }
        if (kind == Kind::listening && levelChanged) {
            levelChanged(chunk.level);
        }
        ++audioChunkCount;
        audioByteCount += chunk.data.size();
        // Logs chunks 1, 10, 20, 30 and so on, to keep the log small.
        if (m_log && m_log->isFullFidelityEnabled() && (audioChunkCount == 1 || audioChunkCount % 10 == 0)) {
            record(DiagnosticLogLevel::debug, u"audio.chunk_sent"_s, std::nullopt,
                   {{u"chunk"_s, QString::number(audioChunkCount)},
                    {u"byteCount"_s, QString::number(chunk.data.size())},
                    {u"containsVoice"_s, flag(voice)},
                    {u"level"_s, QString::asprintf("%.4f", double(chunk.level))},
                    {u"voiceThreshold"_s, voiceDetector.thresholdText()}});
        }
        if (auto statistics = levelWindow.add(chunk, voice, m_clock.monotonic())) {
            DiagnosticFields metadata;
            for (auto it = statistics->cbegin(); it != statistics->cend(); ++it) {
                metadata.insert(it.key(), it.value());
            }
            metadata.insert(u"voiceThreshold"_s, voiceDetector.thresholdText());
            metadata.insert(u"noiseFloor"_s, voiceDetector.noiseFloorText());
            metadata.insert(u"hasDetectedVoice"_s, flag(hasDetectedVoice));
            metadata.insert(u"status"_s, m_status.diagnosticName());
            record(DiagnosticLogLevel::debug, u"audio.level_window"_s, std::nullopt, metadata);
        }
        if (socket) {
            // The local pointer keeps the socket alive through the send if the run is reset
            // meanwhile. After the wait the loop returns to the cancellation and lifetime checks
            // before it reads a member again.
            const std::shared_ptr<TranscriptionSocket> open = socket;
            co_await open->sendAudio(chunk.data);
        }
    }
}

void LiveTranscriptionController::startSpeechEndMonitor() {
    cancelTask(silenceTask);
    TaskHandle &handle = startTask(silenceTask);
    runSpeechEndMonitor(handle.source.token());
}

// Looks at the clock once per tick, so a stop can come up to about one tick after its limit: with
// a tick of 1 s and a limit of 2.5 s it would come at 3 s.
QCoro::Task<> LiveTranscriptionController::runSpeechEndMonitor(CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    while (!cancellation.isCancelled()) {
        co_await m_clock.sleep(speechEndTick, cancellation);
        if (cancellation.isCancelled() || alive.isCancelled()) {
            co_return;
        }
        if (m_status.kind != LiveTranscriptionStatus::Kind::listening) {
            co_return;
        }
        const Duration now = m_clock.monotonic();
        // Tested before the silence, so a tick at which both limits are reached is logged as
        // maximum_duration.
        if (now - listeningStartedAt >= maximumListening) {
            // stop() cancels the silence task, which is this very coroutine, so it returns right
            // after the call.
            stop(u"maximum_duration"_s);
            co_return;
        }
        // Until a voice is heard, silence counts from the start of listening and has its own
        // limit. After that it counts from the last voice: listening since 10 s, last voice at 18
        // s and now 21 s make 3 s of silence, not 11.
        const Duration silence = hasDetectedVoice ? now - lastVoiceAt : now - listeningStartedAt;
        const Duration limit = hasDetectedVoice ? silenceAfterVoice : silenceWithoutVoice;
        if (silence >= limit) {
            DiagnosticFields metadata = audioMetadata();
            metadata.insert(u"hasDetectedVoice"_s, flag(hasDetectedVoice));
            metadata.insert(u"voiceThreshold"_s, voiceDetector.thresholdText());
            record(DiagnosticLogLevel::info, u"speech_end.detected"_s, std::nullopt, metadata);
            stop(u"silence_timeout"_s);
            co_return;
        }
    }
}

void LiveTranscriptionController::releaseReservation() {
    if (!reservation) {
        return;
    }
    // Emptied before anything else, so a second call for the same run finds nothing and the
    // reservation is released once.
    const Reservation released = *std::exchange(reservation, std::nullopt);
    std::optional<Duration> listened;
    if (released.listened) {
        // Used time ends when the stop was requested, not when the transcript was complete:
        // listening from 10 s, stop at 25 s and release at 31 s count as 15 s, not 21.
        const Duration end = stopRequestedAt.value_or(m_clock.monotonic());
        listened = end - *released.listened;
    }
    const qint64 usedSeconds = TranscriptionReleaseRequest::usedSecondsFor(listened);
    record(DiagnosticLogLevel::info, u"reservation.released"_s, std::nullopt,
           {{u"usedSeconds"_s, QString::number(usedSeconds)}});
    if (gateway && gateway->release) {
        // Nothing keeps, awaits or cancels the release.
        gateway->release(released.id, usedSeconds, released.baseURL);
    }
}

} // namespace dz
