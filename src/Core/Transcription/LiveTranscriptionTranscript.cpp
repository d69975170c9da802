// What the run does with the gateway's events: each one applied to the transcript in arrival
// order, the live preview shown at most once per window, the transcript written into the field
// once when the gateway finishes (or put on the pasteboard when it cannot be), and the wait for
// that finish after listening stopped.
#include "Core/Transcription/LiveTranscriptionController.h"

#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaCore/Transcription/LiveTranscriptRenderPolicy.h"
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

qint64 wholeMilliseconds(Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

QString characterCount(const QString &text) {
    GraphemeClusters clusters(text);
    return QString::number(clusters.count());
}

} // namespace

bool LiveTranscriptionController::isCurrent(const std::optional<QUuid> &expectedRunID) const {
    return m_status.isActive() && runID == expectedRunID;
}

QString LiveTranscriptionController::millisecondsSince(Duration instant) const {
    return QString::number(wholeMilliseconds(m_clock.monotonic() - instant));
}

DiagnosticFields LiveTranscriptionController::transcriptLatencyMetadata(const QString &text) const {
    return {
        {u"sinceListeningMs"_s, millisecondsSince(listeningStartedAt)},
        {u"sinceStopMs"_s, stopRequestedAt ? millisecondsSince(*stopRequestedAt) : u"not_stopped"_s},
        {u"characterCount"_s, characterCount(text)},
        {u"status"_s, m_status.diagnosticName()},
    };
}

void LiveTranscriptionController::receive(const GatewayTranscriptionEvent &event,
                                          const std::optional<QUuid> &expectedRunID) {
    using Kind = GatewayTranscriptionEvent::Kind;
    if (!isCurrent(expectedRunID)) {
        record(DiagnosticLogLevel::warning, u"socket.event_dropped"_s, std::nullopt, {{u"reason"_s, u"inactive"_s}});
        return;
    }
    if (!receivedFirstTranscript && event.carriesTranscript()) {
        receivedFirstTranscript = true;
        const bool requesting = m_status.kind == LiveTranscriptionStatus::Kind::requesting;
        record(DiagnosticLogLevel::info, u"transcript.first_received"_s, std::nullopt,
               {{u"kind"_s, event.caseName()},
                {u"sinceListeningMs"_s, requesting ? u"0"_s : millisecondsSince(listeningStartedAt)},
                {u"sinceRunStartMs"_s,
                 runStartedAt ? QString::number(wholeMilliseconds(m_clock.wallTime() - *runStartedAt))
                              : u"unknown"_s}});
    }

    switch (event.kind) {
    case Kind::delta:
    case Kind::partial: {
        const bool delta = event.kind == Kind::delta;
        record(DiagnosticLogLevel::debug, delta ? u"socket.delta_received"_s : u"socket.partial_received"_s,
               std::nullopt, {}, {{delta ? u"delta"_s : u"partial"_s, event.text}});
        const QString before = accumulator.preview();
        if (delta) {
            accumulator.appendDelta(event.text);
        } else {
            accumulator.replacePartial(event.text);
        }
        if (m_status.kind == LiveTranscriptionStatus::Kind::listening && accumulator.preview() != before) {
            noteVoice();
        }
        scheduleLiveTranscriptPresentation();
        return;
    }
    case Kind::final: {
        record(DiagnosticLogLevel::info, u"socket.final_received"_s, std::nullopt,
               transcriptLatencyMetadata(event.text), {{u"final"_s, event.text}});
        // After listening stopped, a final is the final of the whole run.
        if (m_status.kind == LiveTranscriptionStatus::Kind::transcribing) {
            accumulator.replaceFinal(event.text);
        } else {
            accumulator.commitFinal(event.text);
        }
        cancelTask(previewRenderTask);
        presentLiveTranscript();
        if (m_status.kind == LiveTranscriptionStatus::Kind::listening) {
            stop(u"server_final"_s);
        }
        return;
    }
    case Kind::finished: {
        DiagnosticFields metadata = transcriptLatencyMetadata(event.finishedText.value_or(QString()));
        metadata.insert(u"hasAuthoritative"_s, flag(event.finishedText.has_value()));
        record(DiagnosticLogLevel::info, u"socket.finished_received"_s, std::nullopt, std::move(metadata),
               {{u"authoritative"_s, event.finishedText.value_or(QString())}});
        const QString finalText =
            event.finishedText ? accumulator.repaired(*event.finishedText) : accumulator.preview();
        // The gateway has finished, so the wait for it is over: a write still running when the
        // wait would have ended must not fail a run whose words are landing in the field.
        cancelTask(finalizationTimeoutTask);
        cancelTask(completionTask);
        TaskHandle &handle = startTask(completionTask);
        // Not kept: the frame frees itself when it ends.
        complete(finalText, expectedRunID, handle.source.token());
        return;
    }
    case Kind::error:
        record(DiagnosticLogLevel::error, u"socket.error_received"_s, std::nullopt, {},
               {{u"errorDescription"_s, event.text}});
        fail(event.text, std::nullopt, DiagnosticLogLevel::error);
        return;
    case Kind::unrecognized:
        record(DiagnosticLogLevel::warning, u"socket.event_unrecognized"_s, std::nullopt,
               {{u"type"_s, event.type},
                {u"payloadHash"_s, sha256(event.payload())},
                {u"payloadUTF16Count"_s, QString::number(event.payload().size())}},
               {{u"payload"_s, event.payload()}});
        return;
    case Kind::started:
        record(DiagnosticLogLevel::info, u"socket.started_received"_s);
        return;
    }
}

void LiveTranscriptionController::scheduleLiveTranscriptPresentation() {
    // The waiting presentation will show the newest state.
    if (previewRenderTask) {
        return;
    }
    TaskHandle &handle = startTask(previewRenderTask);
    runPresentation(handle.generation, handle.source.token());
}

QCoro::Task<> LiveTranscriptionController::runPresentation(std::uint64_t generation, CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    co_await m_clock.sleep(presentationWindow, cancellation);
    if (alive.isCancelled() || cancellation.isCancelled()) {
        co_return;
    }
    if (!previewRenderTask || previewRenderTask->generation != generation) {
        co_return;
    }
    previewRenderTask.reset();
    presentLiveTranscript();
}

void LiveTranscriptionController::presentLiveTranscript() {
    const QString preview = accumulator.preview();
    record(DiagnosticLogLevel::debug, u"render.completed"_s, std::nullopt, {},
           {{u"transcriptPreview"_s, preview}, {u"renderedFieldText"_s, renderedFieldText}});
    update(m_status, preview);
}

QCoro::Task<bool> LiveTranscriptionController::render(QString text) {
    const CancellationToken alive = m_lifetime.token();
    // A field that shows only its placeholder holds no text: a transcript that reads like the
    // placeholder is not "already shown", and must still be written.
    const bool showsPlaceholder =
        initialFieldUsesPlaceholder && transcript::equals(renderedFieldText, initialFieldText);
    const std::optional<QString> replacement =
        showsPlaceholder ? LiveTranscriptRenderPolicy::replacement(text, QString(), QString())
                         : LiveTranscriptRenderPolicy::replacement(text, initialFieldText, renderedFieldText);
    if (!replacement) {
        co_return true;
    }
    if (!targetSession) {
        co_return false;
    }
    const std::shared_ptr<FieldSession> session = targetSession;
    const QString &r = *replacement;

    // One edit at 0. Before this run wrote anything: a placeholder is typed over (the field's
    // value is only its placeholder), text is replaced whole, and white space the field held
    // stays after the transcript; afterwards the run's own text is replaced whole.
    FieldEdit edit;
    edit.range = {0, 0};
    edit.replacement = r;
    QString expectedResult = r;
    if (transcript::equals(renderedFieldText, initialFieldText)) {
        if (initialFieldUsesPlaceholder) {
            // An insertion into what is really an empty field.
        } else if (!transcript::isBlank(initialFieldText)) {
            edit.range = {0, renderedFieldText.size()};
            edit.original = renderedFieldText;
        } else {
            expectedResult = r + initialFieldText;
        }
    } else {
        edit.range = {0, renderedFieldText.size()};
        edit.original = renderedFieldText;
    }

    const QString fieldTextBefore = renderedFieldText;
    const bool usedPlaceholder = initialFieldUsesPlaceholder;
    const WallTime writeStartedAt = m_clock.wallTime();
    // The write hears only of the controller's end: a run cancelled meanwhile keeps what lands.
    std::vector<FieldEdit> edits{edit};
    auto writing = m_writer.apply(std::move(edits), fieldTextBefore, expectedResult,
                                  FieldWriteTarget{session->element, session->compatibility,
                                                   session->mutationCapabilities},
                                  std::nullopt, true, alive);
    const FieldWriteOutcome outcome = co_await std::move(writing);
    if (alive.isCancelled()) {
        co_return false;
    }

    DiagnosticFields metadata{
        {u"bundleIdentifier"_s, session->bundleIdentifier},
        {u"fieldRole"_s, session->elementRole},
        {u"editKind"_s, edit.range.length > 0 ? u"replacement"_s : u"insertion"_s},
        {u"replacedUTF16Count"_s, QString::number(edit.range.length)},
        {u"insertedUTF16Count"_s, QString::number(r.size())},
        {u"usesPlaceholder"_s, flag(usedPlaceholder)},
        {u"capabilities"_s,
         u"MutationCapabilities(rawValue: %1)"_s.arg(session->mutationCapabilities.rawValue)},
        {u"durationMs"_s, QString::number(wholeMilliseconds(m_clock.wallTime() - writeStartedAt))},
    };
    if (outcome.kind != FieldWriteOutcome::Kind::applied) {
        metadata.insert(u"outcome"_s, outcome.diagnosticName());
        record(DiagnosticLogLevel::warning, u"render.failed"_s, std::nullopt, std::move(metadata),
               {{u"fieldTextBefore"_s, fieldTextBefore},
                {u"replacement"_s, r},
                {u"expectedResult"_s, expectedResult}});
        co_return false;
    }
    metadata.insert(u"matchedExpected"_s, flag(transcript::equals(outcome.text, expectedResult)));
    record(DiagnosticLogLevel::info, u"insertion.applied"_s, std::nullopt, std::move(metadata),
           {{u"fieldTextBefore"_s, fieldTextBefore}, {u"fieldTextAfter"_s, outcome.text}, {u"replacement"_s, r}});
    initialFieldUsesPlaceholder = false;
    renderedFieldText = outcome.text;
    co_return true;
}

QCoro::Task<> LiveTranscriptionController::complete(QString text, std::optional<QUuid> expectedRunID,
                                                    CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    if (!isCurrent(expectedRunID)) {
        co_return;
    }
    const QString t = transcript::trimmed(text);
    const bool rendered = co_await render(t);
    // Cancelled, failed or replaced while the writer worked: what it wrote stays, nothing more.
    if (alive.isCancelled() || cancellation.isCancelled() || !isCurrent(expectedRunID)) {
        co_return;
    }

    if (rendered) {
        if (!targetSession) {
            fail(TranscriptionTexts::fieldUnidentified(), std::nullopt, DiagnosticLogLevel::error);
            co_return;
        }
        record(DiagnosticLogLevel::info, u"run.completed"_s, std::nullopt, audioMetadata(),
               {{u"transcript"_s, t}, {u"renderedFieldText"_s, renderedFieldText}});
        const FieldHandle field = targetSession->fieldHandle;
        const QString digest = sha256(renderedFieldText);
        resetResources();
        targetSession.reset();
        update(LiveTranscriptionStatus::idle(), {});
        if (dictationFinished) {
            dictationFinished(LiveTranscriptionCompletion::completed(field, digest));
        }
        co_return;
    }

    const std::optional<QString> cleaned = LiveTranscriptRenderPolicy::replacement(t, QString(), QString());
    if (cleaned && !cleaned->isEmpty()) {
        // Plain text only: the user is asked to paste it, so a clipboard manager may keep it.
        const bool copied = m_pasteboard.clearAndWrite({{{QString(Pasteboard::plainTextType), cleaned->toUtf8()}}});
        if (copied) {
            record(DiagnosticLogLevel::info, u"transcript.copied_after_render_failure"_s, std::nullopt,
                   {{u"utf16Count"_s, QString::number(cleaned->size())}}, {{u"transcript"_s, *cleaned}});
            fail(TranscriptionTexts::pasteInstead(), std::nullopt, DiagnosticLogLevel::error);
            co_return;
        }
        // The message must not say the words are copied when they are not.
        record(DiagnosticLogLevel::warning, u"transcript.copy_failed"_s, std::nullopt,
               {{u"utf16Count"_s, QString::number(cleaned->size())}});
    }
    fail(TranscriptionTexts::insertFailed(), std::nullopt, DiagnosticLogLevel::error);
}

void LiveTranscriptionController::startFinalizationTimeout() {
    cancelTask(finalizationTimeoutTask);
    TaskHandle &handle = startTask(finalizationTimeoutTask);
    runFinalizationTimeout(handle.source.token());
}

QCoro::Task<> LiveTranscriptionController::runFinalizationTimeout(CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    co_await m_clock.sleep(finalizationTimeout, cancellation);
    if (alive.isCancelled() || cancellation.isCancelled() ||
        m_status.kind != LiveTranscriptionStatus::Kind::transcribing) {
        co_return;
    }
    record(DiagnosticLogLevel::info, u"finalization.timed_out"_s, std::nullopt, audioMetadata(),
           {{u"transcriptPreview"_s, accumulator.preview()}});
    fail(TranscriptionTexts::timedOut(), std::nullopt, DiagnosticLogLevel::error);
}

} // namespace dz
