// One dictation run at a time: accepts or refuses a start on a field session, keeps the run's
// status and announces every change of it, checks the target field, assembles the transcript
// from the gateway's events, shows it live (at most once per 0.06 s), writes it into the field
// once when the gateway finishes, and releases everything the run holds in one place,
// resetResources(), whenever a run ends.
//
//   LiveTranscriptionController transcription({configuration, accessibility, actor, writer, log, clock,
//                                              pasteboard, statusChanged});
//   transcription.dictationFinished = [&](const LiveTranscriptionCompletion &c) { ... };
//   transcription.start(session);          // requesting; the field check, then begin()
//   transcription.receive(GatewayTranscriptionEvent::delta(u"Hel"_s), runID);
//   transcription.stop(u"user_control"_s); // transcribing; the gateway's finish completes it
//   transcription.cancel();                // idle at once; what was written stays
//
// Contract:
// - main thread only; statusChanged, dictationFinished and levelChanged are called there,
//   synchronously;
// - every task of a run is a handle (a cancellation source and a generation); the code after
//   each wait checks the controller's lifetime, the task's own token, the status and the run
//   id, so a late result of an earlier run is dropped; destroying the controller ends every
//   wait, and a write still running in the field writer finishes without resuming into it;
// - the start-up after the field check (credentials, microphone, socket, capture) is the
//   `beginSequence` seam: absent, a run that passed the check fails with the general message;
// - a failed run reports `failed` exactly once; a cancelled run, or one stopped while starting,
//   reports nothing and leaves in the field whatever it wrote.
#pragma once

#include "Core/Accessibility/AXActor.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Transcription/LiveTranscriptionStatus.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Transcription/AudioLevelWindow.h"
#include "DazEvizaCore/Transcription/CapturedAudioChunk.h"
#include "DazEvizaCore/Transcription/GatewayTranscriptionEvent.h"
#include "DazEvizaCore/Transcription/TranscriptionAccumulator.h"
#include "DazEvizaCore/Transcription/VoiceActivityDetector.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionCredentials.h"
#include "Models/FieldSession.h"
#include "Platform/AudioCapture.h"
#include "Platform/Pasteboard.h"

#include <deque>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

// The microphone of a run, as the controller releases it; stop() may be called more than once.
class TranscriptionCapture {
public:
    virtual ~TranscriptionCapture() = default;
    virtual void stop() = 0;
};

// The gateway connection of a run; cancel() closes it from this side and may be called more
// than once. connect() opens it and sends the start message; sendAudio() sends one chunk and
// finishAudio() the end of the audio, neither failing toward the caller (a failure reaches the
// run through the socket's failure callback).
class TranscriptionSocket {
public:
    virtual ~TranscriptionSocket() = default;
    virtual QCoro::Task<> cancel() = 0;
    virtual QCoro::Task<tl::expected<void, TranscriptionRunError>> connect() { co_return {}; }
    virtual QCoro::Task<> sendAudio(QByteArray chunk) {
        Q_UNUSED(chunk);
        co_return;
    }
    virtual QCoro::Task<> finishAudio() { co_return; }
};

// What a run's socket is made with: the credentials' address and token, the callbacks into the
// controller (main thread), and the ids its log events carry.
struct TranscriptionSocketParameters {
    QUrl url;
    QString token;
    std::function<QCoro::Task<>(GatewayTranscriptionEvent)> onEvent;
    std::function<QCoro::Task<>(QString)> onFailure;
    std::optional<QUuid> runID;
    std::optional<QUuid> sessionID;
};

// The outside world of a run's start-up: the correction service's token mint and release, and
// the gateway's socket. makeTranscriptionGateway() gives the real ones; tests script them.
struct TranscriptionGateway {
    using MintResult = tl::expected<GatewayTranscriptionCredentials, TranscriptionRunError>;
    std::function<QCoro::Task<MintResult>(QUrl baseURL, QString model)> mint;
    std::function<QCoro::Task<>(QUuid reservationId, qint64 usedSeconds, QUrl baseURL)> release;
    std::function<std::shared_ptr<TranscriptionSocket>(TranscriptionSocketParameters)> makeSocket;
};

// A capture of the platform's microphone as the run holds it.
class PlatformTranscriptionCapture final : public TranscriptionCapture {
public:
    explicit PlatformTranscriptionCapture(std::unique_ptr<AudioCapture> capture) : device(std::move(capture)) {}
    ~PlatformTranscriptionCapture() override { device->stop(); }
    void stop() override { device->stop(); }
    std::unique_ptr<AudioCapture> device;
};

// The unbounded hand-over of chunks from the capture to the audio loop (main thread): nothing is
// dropped for being slow; after finish() nothing more is taken.
struct AudioChunkStream {
    std::deque<CapturedAudioChunk> queued;
    bool finished = false;
    std::optional<OneShot<bool>> waiter;

    void push(CapturedAudioChunk chunk);
    void finish();
    void wake();
};

class LiveTranscriptionController {
public:
    using StatusChanged = std::function<void(const LiveTranscriptionStatus &, const QString &preview)>;
    // The run's start-up after the field check, given the start-up task's token; it ends with the
    // status listening or with the run failed or abandoned, and lets no error escape.
    using BeginSequence = std::function<QCoro::Task<>(CancellationToken)>;

    struct Dependencies {
        AIConfigurationStore &configuration;
        AccessibilityService &accessibility;
        // Where the field check reads the field.
        AXActor &actor;
        FieldWriter &writer;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // The main thread's clock: the run's instants, the presentation and finalization waits.
        Clock &clock;
        // Where a transcript that could not be written goes.
        Pasteboard &pasteboard;
        StatusChanged statusChanged;
    };

    // A run that is still starting, listening or transcribing.
    struct TaskHandle {
        CancellationSource source;
        std::uint64_t generation = 0;
    };

    // The gateway reservation of the run.
    struct Reservation {
        QUuid id;
        QUrl baseURL;
        std::optional<Duration> listened; // monotonic
    };

    static inline const QString subsystem = QStringLiteral("transcription");
    static constexpr Duration presentationWindow = std::chrono::milliseconds(60);
    static constexpr Duration finalizationTimeout = std::chrono::seconds(20);
    static constexpr Duration defaultMaximumListening = std::chrono::seconds(300);

    explicit LiveTranscriptionController(Dependencies dependencies);
    ~LiveTranscriptionController();
    LiveTranscriptionController(const LiveTranscriptionController &) = delete;
    LiveTranscriptionController &operator=(const LiveTranscriptionController &) = delete;

    // MARK: for the rest of the system

    void start(const std::shared_ptr<FieldSession> &session);
    void stop(const QString &reason);
    void cancel();
    [[nodiscard]] const LiveTranscriptionStatus &status() const { return m_status; }

    std::function<void(const LiveTranscriptionCompletion &)> dictationFinished;
    std::function<void(float level)> levelChanged;
    // The start-up seam (see the contract).
    BeginSequence beginSequence;
    // The microphone's authorization as the start's log names it ("not_determined",
    // "restricted", "denied", "authorized"); absent: the microphone access's status, else
    // "unknown".
    std::function<QString()> microphoneAuthorization;
    // The real start-up (used when no beginSequence is set): all three present, else a run that
    // passed the field check fails with the general message.
    std::optional<TranscriptionGateway> gateway;
    Microphone *microphone = nullptr;
    MicrophoneAuthorization *microphoneAccess = nullptr;
    static inline const QString model = GatewayTranscriptionCredentials::defaultModel;

    // MARK: for the parts of the run

    // Sets and announces the status, also when only the preview changed.
    void update(const LiveTranscriptionStatus &status, const QString &preview);
    // Ends the current run with `message`; nothing at all when the run is not active or
    // `expectedRunID` names another run.
    void fail(const QString &message, const std::optional<QUuid> &expectedRunID, DiagnosticLogLevel level);
    // Releases every resource of the run; leaves the status and the target to the caller.
    void resetResources();
    void record(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &sessionID = std::nullopt,
                DiagnosticFields metadata = {}, DiagnosticFields content = {}) const;
    // "audioChunkCount", "audioByteCount" and, once the run has a start date, "elapsedMs".
    [[nodiscard]] DiagnosticFields audioMetadata() const;
    // Voice was heard (from the audio or a transcript that changed while listening).
    void noteVoice();
    // Releases and clears the reservation: at most once, with the seconds listened (at most 300).
    void releaseReservation();
    // Whether the application may record; asks the user when nobody has decided yet.
    QCoro::Task<bool> microphoneIsAvailable();
    // Ends listening after silence or at the run's allowance, ticking every 0.1 s.
    void startSpeechEndMonitor();

    // Checks the target field once more and records what it shows; true when the run may go on.
    QCoro::Task<bool> prepareField(std::shared_ptr<FieldSession> session, CancellationToken cancellation);
    // The start-up after the field check.
    QCoro::Task<> begin(CancellationToken cancellation);

    // One event of the gateway, in arrival order, for the run that opened the socket.
    void receive(const GatewayTranscriptionEvent &event, const std::optional<QUuid> &expectedRunID);
    void startFinalizationTimeout();

    // MARK: the run's state (main thread; the part that owns each field writes it)

    std::shared_ptr<FieldSession> targetSession;
    std::unique_ptr<TranscriptionCapture> capture;
    std::shared_ptr<TranscriptionSocket> socket;
    std::optional<TaskHandle> runTask;
    std::optional<TaskHandle> audioTask;
    // Finishing it ends the audio chunk stream.
    std::function<void()> audioContinuation;
    std::optional<TaskHandle> silenceTask;
    std::optional<TaskHandle> finalizationTimeoutTask;
    std::optional<TaskHandle> previewRenderTask;
    TranscriptionAccumulator accumulator;
    QString initialFieldText;
    bool initialFieldUsesPlaceholder = false;
    QString renderedFieldText;
    bool hasDetectedVoice = false;
    Duration listeningStartedAt{};
    Duration maximumListening = defaultMaximumListening;
    std::optional<Reservation> reservation;
    Duration lastVoiceAt{};
    std::optional<TaskHandle> completionTask;
    std::optional<QUuid> runID;
    std::optional<WallTime> runStartedAt;
    qint64 audioChunkCount = 0;
    qint64 audioByteCount = 0;
    std::optional<Duration> stopRequestedAt;
    bool receivedFirstTranscript = false;
    VoiceActivityDetector voiceDetector;
    AudioLevelWindow levelWindow;

    static constexpr Duration speechEndTick = std::chrono::milliseconds(100);
    static constexpr Duration silenceAfterVoice = std::chrono::seconds(2);
    static constexpr Duration silenceWithoutVoice = std::chrono::seconds(10);

private:
    TaskHandle &startTask(std::optional<TaskHandle> &slot);
    static void cancelTask(std::optional<TaskHandle> &slot);
    QCoro::Task<> runStart(std::shared_ptr<FieldSession> session, CancellationToken cancellation);
    struct PendingCredentials;
    QCoro::Task<> runBegin(CancellationToken cancellation);
    void beginFailed(const TranscriptionRunError &error, const CancellationToken &cancellation,
                     const std::optional<QUuid> &expectedRunID);
    static QCoro::Task<> awaitMint(TranscriptionGateway gateway, QUrl baseURL,
                                   std::shared_ptr<PendingCredentials> pending);
    static QCoro::Task<> discardCredentials(TranscriptionGateway gateway, QUrl baseURL,
                                            std::shared_ptr<PendingCredentials> pending);
    QCoro::Task<> runAudioLoop(std::shared_ptr<AudioChunkStream> stream, CancellationToken cancellation);
    QCoro::Task<> runSpeechEndMonitor(CancellationToken cancellation);
    void configurationChanged(const AudioInputDescription &description, const std::optional<QUuid> &expectedRunID);

    void scheduleLiveTranscriptPresentation();
    QCoro::Task<> runPresentation(std::uint64_t generation, CancellationToken cancellation);
    void presentLiveTranscript();
    QCoro::Task<> complete(QString text, std::optional<QUuid> expectedRunID, CancellationToken cancellation);
    QCoro::Task<bool> render(QString text);
    QCoro::Task<> runFinalizationTimeout(CancellationToken cancellation);
    [[nodiscard]] bool isCurrent(const std::optional<QUuid> &expectedRunID) const;
    [[nodiscard]] DiagnosticFields transcriptLatencyMetadata(const QString &text) const;
    [[nodiscard]] QString millisecondsSince(Duration instant) const;

    AIConfigurationStore &m_configuration;
    AccessibilityService &m_accessibility;
    AXActor &m_actor;
    FieldWriter &m_writer;
    std::shared_ptr<DiagnosticLogStore> m_log;
    Clock &m_clock;
    Pasteboard &m_pasteboard;
    StatusChanged m_statusChanged;
    LiveTranscriptionStatus m_status = LiveTranscriptionStatus::idle();
    std::uint64_t m_lastTaskGeneration = 0;
    // Cancelled first by the destructor: no wait resumes into a destroyed controller.
    CancellationSource m_lifetime;
};

} // namespace dz
