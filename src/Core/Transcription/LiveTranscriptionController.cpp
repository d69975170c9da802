// The run's status machine: start, stop, cancel, the announcement of every status, the one
// failure of a run, the release of everything a run holds, and the start-up task.
#include "Core/Transcription/LiveTranscriptionController.h"

#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"

namespace dz {

namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The socket closes on its own; the run does not wait for it.
QCoro::Task<> closeSocket(std::shared_ptr<TranscriptionSocket> socket) { co_await socket->cancel(); }

} // namespace

// The two time marks read the clock from `dependencies` and not from m_clock, so they do not
// depend on the order in which the members are initialised.
LiveTranscriptionController::LiveTranscriptionController(Dependencies dependencies)
    : listeningStartedAt(dependencies.clock.monotonic()),
      lastVoiceAt(dependencies.clock.monotonic()),
      m_configuration(dependencies.configuration),
      m_accessibility(dependencies.accessibility),
      m_actor(dependencies.actor),
      m_writer(dependencies.writer),
      m_log(std::move(dependencies.diagnosticLog)),
      m_clock(dependencies.clock),
      m_pasteboard(dependencies.pasteboard),
      m_statusChanged(std::move(dependencies.statusChanged)) {}

LiveTranscriptionController::~LiveTranscriptionController() {
    // Cancelled first: the coroutines woken by the cancels below then see that the controller is
    // going away and leave without touching its members. No status is announced from here.
    m_lifetime.cancel();
    for (std::optional<TaskHandle> *slot :
         {&runTask, &audioTask, &silenceTask, &finalizationTimeoutTask, &previewRenderTask, &completionTask}) {
        cancelTask(*slot);
    }
    if (capture) {
        capture->stop();
    }
    // Dropping a socket does not close its connection: the gateway would go on waiting for
    // audio from a run that no longer exists.
    if (std::shared_ptr<TranscriptionSocket> taken = std::exchange(socket, nullptr)) {
        closeSocket(std::move(taken));
    }
}

// Does not itself cancel a task already in the slot; start() clears the slots through
// resetResources() first, and startSpeechEndMonitor() calls cancelTask(). The generation rises
// with each start, so two tasks that used the same slot can be told apart. The returned reference
// is good only until the slot is changed.
LiveTranscriptionController::TaskHandle &LiveTranscriptionController::startTask(std::optional<TaskHandle> &slot) {
    slot.emplace();
    slot->generation = ++m_lastTaskGeneration;
    return *slot;
}

void LiveTranscriptionController::cancelTask(std::optional<TaskHandle> &slot) {
    if (slot) {
        // Taken out first: a waiter resumed by the cancel may start the next task in this slot.
        std::optional<TaskHandle> cancelled = std::exchange(slot, std::nullopt);
        cancelled->source.cancel();
    }
}

// Fills in the target session when none is given, and the run id as it is at this moment. Events
// about a run must therefore be recorded before resetResources() clears the id: in fail(),
// run.failed carries the run id, while the status.changed that follows carries none.
void LiveTranscriptionController::record(DiagnosticLogLevel level, const QString &name,
                                         const std::optional<QUuid> &sessionID, DiagnosticFields metadata,
                                         DiagnosticFields content) const {
    if (!m_log) {
        return;
    }
    std::optional<QUuid> session = sessionID;
    if (!session && targetSession) {
        session = targetSession->id;
    }
    m_log->record(level, subsystem, name, std::nullopt, session, runID, std::move(metadata), std::move(content));
}

DiagnosticFields LiveTranscriptionController::audioMetadata() const {
    DiagnosticFields metadata{
        {QStringLiteral("audioChunkCount"), QString::number(audioChunkCount)},
        {QStringLiteral("audioByteCount"), QString::number(audioByteCount)},
    };
    if (runStartedAt) {
        metadata.insert(QStringLiteral("elapsedMs"),
                        QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            m_clock.wallTime() - *runStartedAt)
                                            .count()));
    }
    return metadata;
}

// The first voice of a run is logged with the detector's values at that time; later ones only move
// lastVoiceAt, from which the speech-end monitor measures silence. A first voice in a chunk
// drained after the stop sets the flag without a log entry.
void LiveTranscriptionController::noteVoice() {
    if (!hasDetectedVoice && m_status.kind == LiveTranscriptionStatus::Kind::listening) {
        record(DiagnosticLogLevel::info, QStringLiteral("speech.voice_detected"), std::nullopt,
               {{QStringLiteral("sinceListeningMs"), millisecondsSince(listeningStartedAt)},
                {QStringLiteral("transcriptCharacterCount"), QString::number(accumulator.preview().size())},
                {QStringLiteral("voiceThreshold"), voiceDetector.thresholdText()},
                {QStringLiteral("noiseFloor"), voiceDetector.noiseFloorText()}});
    }
    hasDetectedVoice = true;
    lastVoiceAt = m_clock.monotonic();
}

void LiveTranscriptionController::start(const std::shared_ptr<FieldSession> &session) {
    if (!session) {
        return;
    }
    // Signed out comes first, before the status is looked at; a current run is not touched.
    if (!m_configuration.isSignedIn()) {
        record(DiagnosticLogLevel::warning, QStringLiteral("start.rejected"), session->id,
               {{QStringLiteral("reason"), QStringLiteral("signed_out")}});
        update(LiveTranscriptionStatus::error(TranscriptionTexts::signInRequired()), {});
        return;
    }
    // The running run goes on unchanged and no status is announced. The entry names the field that
    // was refused, together with the id of the run that is in the way.
    if (m_status.isActive()) {
        record(DiagnosticLogLevel::warning, QStringLiteral("start.rejected"), session->id,
               {{QStringLiteral("reason"), QStringLiteral("already_active")},
                {QStringLiteral("status"), m_status.diagnosticName()}});
        return;
    }

    // Must come before the new values are set: it clears runID, and if a reservation is still held
    // it needs the old stopRequestedAt to work out the used time.
    resetResources();
    targetSession = session;
    runID = QUuid::createUuid();
    runStartedAt = m_clock.wallTime();
    audioChunkCount = 0;
    audioByteCount = 0;
    stopRequestedAt.reset();
    receivedFirstTranscript = false;
    // The detector, the accumulator and the level window are replaced whole, so neither text nor a
    // noise floor learned in one run carries over into the next.
    accumulator = TranscriptionAccumulator();
    hasDetectedVoice = false;
    voiceDetector = VoiceActivityDetector();
    levelWindow = AudioLevelWindow();

    record(DiagnosticLogLevel::info, QStringLiteral("start.requested"), std::nullopt,
           {
               {QStringLiteral("fieldRole"), session->elementRole},
               {QStringLiteral("bundleIdentifier"), session->bundleIdentifier},
               {QStringLiteral("audioFormat"), QStringLiteral("pcm_s16le_mono")},
               {QStringLiteral("audioSampleRate"), QStringLiteral("16000")},
               {QStringLiteral("microphoneAuthorization"),
                microphoneAuthorization ? microphoneAuthorization()
                : microphoneAccess      ? MicrophoneAuthorization::statusName(microphoneAccess->status())
                                        : QStringLiteral("unknown")},
               {QStringLiteral("fieldUsesPlaceholderCandidate"), flag(transcript::isBlank(session->sourceText))},
           },
           {{QStringLiteral("sessionSourceText"), session->sourceText}});
    // The status is set before the task starts, because runStart() runs straight on until its
    // first wait. runBegin() gives up unless it finds requesting, and fail() ignores errors while
    // no run is active.
    update(LiveTranscriptionStatus::requesting(), {});

    TaskHandle &handle = startTask(runTask);
    // Not kept: the frame frees itself when it ends; cancelling the handle ends it.
    runStart(session, handle.source.token());
}

QCoro::Task<> LiveTranscriptionController::runStart(std::shared_ptr<FieldSession> session,
                                                    CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    const bool prepared = co_await prepareField(std::move(session), cancellation);
    // The lifetime token is tested first, since after the wait the controller may no longer exist.
    // A field that could not be prepared ends the task here, before any credentials are asked for.
    if (alive.isCancelled() || !prepared || cancellation.isCancelled()) {
        co_return;
    }
    co_await begin(std::move(cancellation));
}

QCoro::Task<> LiveTranscriptionController::begin(CancellationToken cancellation) {
    if (beginSequence) {
        // Copied: the sequence may run on after this controller's seam is replaced.
        const BeginSequence sequence = beginSequence;
        co_await sequence(std::move(cancellation));
        co_return;
    }
    if (gateway && microphone && microphoneAccess) {
        co_await runBegin(std::move(cancellation));
        co_return;
    }
    // No gateway or microphone to start with: the run ends with the general message.
    fail(TranscriptionTexts::transcriptionUnavailable(), runID, DiagnosticLogLevel::error);
}

// A run still requesting has no audio to finish and goes straight to idle. A listening one moves
// to transcribing and keeps its socket, session, run id and reservation, so that the remaining
// text can still arrive. In any other state the call is only logged, so a second stop during
// transcribing changes nothing.
void LiveTranscriptionController::stop(const QString &reason) {
    const auto kind = m_status.kind;
    if (kind != LiveTranscriptionStatus::Kind::requesting && kind != LiveTranscriptionStatus::Kind::listening) {
        record(DiagnosticLogLevel::warning, QStringLiteral("stop.rejected"), std::nullopt,
               {{QStringLiteral("status"), m_status.diagnosticName()}, {QStringLiteral("reason"), reason}});
        return;
    }
    DiagnosticFields metadata = audioMetadata();
    metadata.insert(QStringLiteral("reason"), reason);
    const QString preview = accumulator.preview();
    record(DiagnosticLogLevel::info, QStringLiteral("stop.requested"), std::nullopt, std::move(metadata),
           {{QStringLiteral("transcriptPreview"), preview}});

    if (kind == LiveTranscriptionStatus::Kind::requesting) {
        // Cancels the start-up task's token and clears the run id; runBegin() notices at its next
        // check and hands back credentials that arrive later.
        resetResources();
        targetSession.reset();
        update(LiveTranscriptionStatus::idle(), {});
        return;
    }
    stopRequestedAt = m_clock.monotonic();
    // The status must be transcribing before the stream is finished below. The audio loop tells
    // the socket that the audio is complete only in that state; woken while still listening with
    // an empty queue, it would end without doing so.
    update(LiveTranscriptionStatus::transcribing(), preview);
    // The device is stopped before the stream is finished, because chunks pushed after the finish
    // are dropped. What is queued by then is still sent.
    if (capture) {
        capture->stop();
        capture.reset();
    }
    if (audioContinuation) {
        const std::function<void()> finish = std::exchange(audioContinuation, nullptr);
        finish();
    }
    cancelTask(silenceTask);
    startFinalizationTimeout();
}

// Also clears a status that is neither idle nor active, such as a shown error, without logging a
// cancelled run. Unlike stop(), it drops a listening run at once and does not wait for the rest of
// the transcript. dictationFinished is not called.
void LiveTranscriptionController::cancel() {
    if (m_status.kind == LiveTranscriptionStatus::Kind::idle) {
        return;
    }
    if (m_status.isActive()) {
        DiagnosticFields metadata = audioMetadata();
        metadata.insert(QStringLiteral("status"), m_status.diagnosticName());
        record(DiagnosticLogLevel::info, QStringLiteral("run.cancelled"), std::nullopt, std::move(metadata),
               {{QStringLiteral("transcriptPreview"), accumulator.preview()},
                {QStringLiteral("renderedFieldText"), renderedFieldText}});
    }
    resetResources();
    targetSession.reset();
    update(LiveTranscriptionStatus::idle(), {});
}

void LiveTranscriptionController::update(const LiveTranscriptionStatus &status, const QString &preview) {
    // The new status is stored before the callback runs, so a callback that calls stop() or
    // cancel() acts on the new state. Nothing compares old and new: an update to the same status
    // is logged and announced again.
    const LiveTranscriptionStatus previous = std::exchange(m_status, status);
    record(DiagnosticLogLevel::info, QStringLiteral("status.changed"), std::nullopt,
           {{QStringLiteral("previousStatus"), previous.diagnosticName()},
            {QStringLiteral("nextStatus"), status.diagnosticName()}},
           {{QStringLiteral("preview"), preview}});
    if (m_statusChanged) {
        m_statusChanged(m_status, preview);
    }
}

void LiveTranscriptionController::fail(const QString &message, const std::optional<QUuid> &expectedRunID,
                                       DiagnosticLogLevel level) {
    // The first failure of a run wins. If the socket reports a failure and connect() then returns
    // an error too, the second finds the status no longer active, or another run's id, and is
    // dropped. Without an expected id the failure applies to whichever run is active.
    if (!m_status.isActive() || (expectedRunID && expectedRunID != runID)) {
        return;
    }
    DiagnosticFields metadata = audioMetadata();
    metadata.insert(QStringLiteral("status"), m_status.diagnosticName());
    record(level, QStringLiteral("run.failed"), std::nullopt, std::move(metadata),
           {{QStringLiteral("errorDescription"), message},
            {QStringLiteral("transcriptPreview"), accumulator.preview()}});
    resetResources();
    targetSession.reset();
    update(LiveTranscriptionStatus::error(message), {});
    // Called last, when the resources are released and the error status is announced, so the
    // receiver finds the controller ready for a new start().
    if (dictationFinished) {
        dictationFinished(LiveTranscriptionCompletion::failed());
    }
}

// Releases what a run holds at whatever stage it is; parts that were never set up are skipped, and
// a second call finds nothing left. The status and targetSession are not touched here, so each
// caller has to set them afterwards.
void LiveTranscriptionController::resetResources() {
    // First, while the run id still names the run the release belongs to.
    releaseReservation();
    // Cleared before the tasks are cancelled, so that anything they wake which still carries the
    // old id no longer matches and cannot fail or log against a later run.
    runID.reset();
    cancelTask(completionTask);
    cancelTask(runTask);
    // The stream is finished before the device is stopped, the reverse of stop(): this run's audio
    // is no longer wanted, so chunks that still come in are dropped.
    if (audioContinuation) {
        const std::function<void()> finish = std::exchange(audioContinuation, nullptr);
        finish();
    }
    cancelTask(audioTask);
    cancelTask(silenceTask);
    cancelTask(finalizationTimeoutTask);
    cancelTask(previewRenderTask);
    if (capture) {
        const std::unique_ptr<TranscriptionCapture> stopped = std::move(capture);
        stopped->stop();
    }
    // The member is emptied first, then the socket closes by itself; the closing coroutine holds
    // its own pointer, so the socket lives until its cancel has finished.
    if (std::shared_ptr<TranscriptionSocket> taken = std::exchange(socket, nullptr)) {
        closeSocket(std::move(taken));
    }
}

} // namespace dz
