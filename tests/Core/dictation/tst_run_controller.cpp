// The run controller's status machine on the simulated desktop: which starts are refused, what a
// stop does while starting and while listening, cancellation, the one failure of a run (late
// failures of another run dropped without a trace), the announcement of every status, the
// release of everything a run holds; and the run's errors turned into the user's sentence and
// the log's metadata.
#include "DazEvizaServices/Transcription/LiveTranscriptionError.h"
#include "DictationTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;
using dz::test::DictationFixture;

// Lets the error type serve as a column of a test table, where addColumn and QFETCH look it up as
// a meta type. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(dz::TranscriptionRunError)

namespace {

const QString signInText = u"Sign in to DazEviza to use dictation."_s;
const QString generalText = u"Transcription is unavailable. Try again."_s;

// Records what the run's resources saw when they were released.
struct Releases {
    // Entries are kept in call order. Those of the microphone and the audio stream carry the
    // status at the moment of the call, as in "capture.stop:error", so a test can tell whether the
    // release came before or after a status change.
    QStringList calls;
};

class FakeCapture final : public TranscriptionCapture {
public:
    FakeCapture(Releases &releases, const LiveTranscriptionController &controller)
        : m_releases(releases), m_controller(controller) {}
    void stop() override {
        m_releases.calls.append(u"capture.stop:"_s + m_controller.status().diagnosticName());
    }

private:
    Releases &m_releases;
    const LiveTranscriptionController &m_controller;
};

// Stands in for a connected socket; cancel() is a coroutine that finishes without waiting. Its
// entry has no status, so it shows the place in the order and not the status at that moment.
class FakeSocket final : public TranscriptionSocket {
public:
    explicit FakeSocket(Releases &releases) : m_releases(releases) {}
    QCoro::Task<> cancel() override {
        m_releases.calls.append(u"socket.cancel"_s);
        co_return;
    }

private:
    Releases &m_releases;
};

// Gives the run a microphone, a socket, an audio stream and a speech-end monitor, as the
// start-up would.
void holdResources(DictationFixture &f, Releases &releases) {
    // Fills the fields directly, without a start-up, so it works in any status. Call it after the
    // run has reached the status under test, because a new start() releases what is held. The
    // lambda and the fakes refer to the fixture and the list, so both have to stay in place while
    // the controller holds them.
    f.controller->capture = std::make_unique<FakeCapture>(releases, *f.controller);
    f.controller->socket = std::make_shared<FakeSocket>(releases);
    f.controller->audioContinuation = [&releases, &f] {
        releases.calls.append(u"audio.finish:"_s + f.controller->status().diagnosticName());
    };
    // A monitor with nothing to run; the tests look at whether the optional is still set.
    f.controller->silenceTask.emplace();
    f.controller->reservation = LiveTranscriptionController::Reservation{QUuid::createUuid(), {}, {}};
}

} // namespace

class RunControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The refusal comes before a run exists: no run id, no start-up and no completion. What the
    // user gets is the error status, announced once, while the log entry names the session that
    // asked.
    void startWhileSignedOutShowsTheSignInMessage() {
        DictationFixture f;
        f.configuration->setSignedIn(false);
        const auto session = f.session();
        f.controller->start(session);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(signInText));
        QVERIFY(!f.controller->runID);
        QCOMPARE(f.begins, 0);
        QVERIFY(f.completions.isEmpty());
        const auto rejected = f.named(u"start.rejected"_s);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected.first().level, DiagnosticLogLevel::warning);
        QCOMPARE(rejected.first().metadata, (DiagnosticFields{{u"reason"_s, u"signed_out"_s}}));
        QCOMPARE(rejected.first().sessionID, std::optional(session->id));
        QCOMPARE(f.announcements.size(), 1);
        QCOMPARE(f.announcements.first().preview, QString());
    }

    // Signed out comes before the status: a listening run is not touched.
    void signedOutStartLeavesARunningRunAlone() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        // Taken before the refused start, so that equal ids below show the listening run was not
        // replaced by a new one.
        const auto runID = f.controller->runID;
        f.configuration->setSignedIn(false);
        f.controller->start(f.session());
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(signInText));
        QCOMPARE(f.controller->runID, runID);
        QVERIFY(f.controller->targetSession);
    }

    void startWhileActiveChangesNothing_data() {
        QTest::addColumn<QString>("status");
        QTest::addRow("requesting") << u"requesting"_s;
        QTest::addRow("listening") << u"listening"_s;
        QTest::addRow("transcribing") << u"transcribing"_s;
    }
    // Brings the run into one of the three active statuses, then clears the log so that the
    // refused second start is the sole source of what is compared.
    void startWhileActiveChangesNothing() {
        QFETCH(QString, status);
        DictationFixture f;
        if (status == u"requesting"_s) {
            f.hangOnBegin();
        }
        const auto first = f.session();
        // startListening() comes first in the condition so that the start happens in each row.
        // With the hanging start-up it cannot reach listening, and its false result is accepted
        // for that row alone.
        QVERIFY(f.startListening(first) || status == u"requesting"_s);
        if (status == u"transcribing"_s) {
            f.controller->stop(u"user_control"_s);
        }
        QCOMPARE(f.controller->status().diagnosticName(), status);
        const auto runID = f.controller->runID;
        const auto announced = f.announcements.size();
        f.recorder.clear();

        f.controller->start(f.session());
        QCOMPARE(f.controller->runID, runID);
        QCOMPARE(f.controller->targetSession, first);
        QCOMPARE(f.announcements.size(), announced);
        QCOMPARE(f.transcriptionEventNames(), QStringList{u"start.rejected"_s});
        QCOMPARE(f.named(u"start.rejected"_s).first().metadata,
                 (DiagnosticFields{{u"reason"_s, u"already_active"_s}, {u"status"_s, status}}));
    }

    void startFromErrorBeginsAFreshRun() {
        Releases releases; // outlives the fixture, whose controller may still release
        DictationFixture f;
        f.failOnBegin(u"Broken."_s);
        QVERIFY(f.startListening(f.session()));
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"Broken."_s));
        // The resources are added by hand after the failure, to see that start() itself clears
        // what is left over.
        holdResources(f, releases);
        f.listenOnBegin();
        // Cleared so that the first announcement seen below belongs to the second start. Its empty
        // preview shows that no text of the old run is carried over.
        f.announcements.clear();

        const auto second = f.session();
        f.controller->start(second);
        QVERIFY(f.controller->runID);
        QCOMPARE(f.controller->targetSession, second);
        QCOMPARE(f.announcements.first().status, LiveTranscriptionStatus::requesting());
        QCOMPARE(f.announcements.first().preview, QString());
        // The old run's resources went before the new run began.
        QVERIFY(releases.calls.contains(u"capture.stop:error"_s));
        // The ":error" ending proves the order: had the status changed to requesting first, the
        // entry would end in ":requesting".
        QVERIFY(releases.calls.contains(u"audio.finish:error"_s));
        QVERIFY(!f.controller->reservation);
        QVERIFY(!f.controller->silenceTask);
        QVERIFY(f.settle([&] { return f.controller->status() == LiveTranscriptionStatus::listening(); }));
    }

    void startRecordsWhetherTheFieldMayShowAPlaceholder_data() {
        QTest::addColumn<QString>("sourceText");
        QTest::addColumn<QString>("candidate");
        QTest::addRow("empty") << u""_s << u"true"_s;
        // The line separator U+2028 and the no-break space U+00A0 count as white space too, so a
        // field that holds nothing else is treated as empty.
        QTest::addRow("white space and line breaks") << u" \n\u2028\u00a0"_s << u"true"_s;
        QTest::addRow("text") << u"Search"_s << u"false"_s;
    }
    void startRecordsWhetherTheFieldMayShowAPlaceholder() {
        QFETCH(QString, sourceText);
        QFETCH(QString, candidate);
        DictationFixture f;
        // A start-up that hangs keeps the run in requesting, so the test has to end it with
        // cancel() at the bottom.
        f.hangOnBegin();
        f.controller->start(f.session(sourceText));
        const auto requested = f.named(u"start.requested"_s);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().metadata.value(u"fieldUsesPlaceholderCandidate"_s), candidate);
        QCOMPARE(requested.first().metadata.value(u"audioFormat"_s), u"pcm_s16le_mono"_s);
        QCOMPARE(requested.first().metadata.value(u"audioSampleRate"_s), u"16000"_s);
        // The log's own rules hide every value under an "…Authorization" key.
        QVERIFY(requested.first().metadata.contains(u"microphoneAuthorization"_s));
        QCOMPARE(requested.first().content.value(u"sessionSourceText"_s), sourceText);
        QCOMPARE(requested.first().requestID, f.controller->runID);
        f.controller->cancel();
    }

    void stopWhileRequestingAbandonsTheRun() {
        DictationFixture f;
        bool startUpEnded = false;
        // Replaces the start-up with one that takes a reservation and then sleeps for 24 h of
        // virtual time. Nothing but the cancellation ends that sleep within the test, and the flag
        // records that the code after it ran with the token cancelled.
        f.controller->beginSequence = [&f, &startUpEnded](CancellationToken cancellation) -> QCoro::Task<> {
            f.controller->reservation = LiveTranscriptionController::Reservation{QUuid::createUuid(), {}, {}};
            co_await f.clock.sleep(24h, cancellation);
            startUpEnded = cancellation.isCancelled();
        };
        f.controller->start(f.session());
        // The stop must find the start-up inside its sleep with the reservation already taken, or
        // the check of its release would show nothing.
        QVERIFY(f.settle([&] { return f.controller->reservation.has_value(); }));
        // While requesting, there is no transcript to wait for yet, so the run goes straight to
        // idle and not to transcribing.
        f.controller->stop(u"user_control"_s);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());
        QCOMPARE(f.announcements.last().preview, QString());
        QVERIFY(!f.controller->runID);
        QVERIFY(!f.controller->targetSession);
        QVERIFY(!f.controller->reservation);
        // No time is run between the stop and this check, so the cancellation has woken the
        // sleeping start-up before stop() returned.
        QVERIFY(startUpEnded);
        QVERIFY(f.completions.isEmpty());
        QCOMPARE(f.named(u"stop.requested"_s).first().metadata.value(u"reason"_s), u"user_control"_s);
    }

    void stopWhileListeningWaitsForTheTranscript() {
        Releases releases; // outlives the fixture, whose controller may still release
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        holdResources(f, releases);
        f.controller->receive(GatewayTranscriptionEvent::delta(u"So far"_s), f.controller->runID);
        f.controller->stop(u"silence_timeout"_s);

        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::transcribing());
        QCOMPARE(f.announcements.last().status, LiveTranscriptionStatus::transcribing());
        QCOMPARE(f.announcements.last().preview, u"So far"_s);
        // Announced first, then the microphone, the audio stream and the monitor.
        QCOMPARE(releases.calls, (QStringList{u"capture.stop:transcribing"_s, u"audio.finish:transcribing"_s}));
        // The list above holds no "socket.cancel": the socket stays because the rest of the
        // transcript still comes through it. The microphone, the audio stream and the monitor are
        // done and are dropped.
        QVERIFY(!f.controller->capture);
        QVERIFY(!f.controller->audioContinuation);
        QVERIFY(!f.controller->silenceTask);
        // With the monitor gone, this task takes over and bounds the wait for the final
        // transcript.
        QVERIFY(f.controller->finalizationTimeoutTask);
        // Virtual time has not moved since the stop, so the stored instant equals the clock's
        // present one. The seconds reported for the reservation are counted up to the stop.
        QCOMPARE(f.controller->stopRequestedAt, std::optional(f.clock.monotonic()));
        const auto stop = f.named(u"stop.requested"_s).first();
        QCOMPARE(stop.metadata.value(u"reason"_s), u"silence_timeout"_s);
        QCOMPARE(stop.metadata.value(u"audioChunkCount"_s), u"0"_s);
        QCOMPARE(stop.content.value(u"transcriptPreview"_s), u"So far"_s);
    }

    void stopIsRefusedUnlessStartingOrListening_data() {
        QTest::addColumn<QString>("status");
        QTest::addRow("idle") << u"idle"_s;
        QTest::addRow("transcribing") << u"transcribing"_s;
        QTest::addRow("error") << u"error"_s;
    }
    // A refused stop leaves the status and the announcements as they were, but still logs the
    // reason it was given, beside the status that made it refuse.
    void stopIsRefusedUnlessStartingOrListening() {
        QFETCH(QString, status);
        DictationFixture f;
        if (status == u"error"_s) {
            f.failOnBegin(u"Broken."_s);
        }
        if (status != u"idle"_s) {
            QVERIFY(f.startListening(f.session()));
        }
        if (status == u"transcribing"_s) {
            f.controller->stop(u"user_control"_s);
        }
        const auto before = f.controller->status();
        const auto announced = f.announcements.size();
        f.recorder.clear();
        f.controller->stop(u"focus_changed_during_update"_s);
        QCOMPARE(f.controller->status(), before);
        QCOMPARE(f.announcements.size(), announced);
        QCOMPARE(f.transcriptionEventNames(), QStringList{u"stop.rejected"_s});
        const auto rejected = f.named(u"stop.rejected"_s).first();
        QCOMPARE(rejected.level, DiagnosticLogLevel::warning);
        QCOMPARE(rejected.metadata, (DiagnosticFields{{u"status"_s, status},
                                                      {u"reason"_s, u"focus_changed_during_update"_s}}));
    }

    void cancel_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("logsCancellation");
        QTest::addRow("idle") << u"idle"_s << false;
        QTest::addRow("error") << u"error"_s << false;
        QTest::addRow("requesting") << u"requesting"_s << true;
        QTest::addRow("listening") << u"listening"_s << true;
        QTest::addRow("transcribing") << u"transcribing"_s << true;
    }
    // Runs cancel() from five statuses with the same held resources. From idle it announces and
    // logs nothing; from error it releases and announces idle but logs no run.cancelled, since
    // that run has already ended; from the three active statuses it does both.
    void cancel() {
        QFETCH(QString, status);
        QFETCH(bool, logsCancellation);
        Releases releases; // outlives the fixture, whose controller may still release
        DictationFixture f;
        if (status == u"error"_s) {
            f.failOnBegin(u"Broken."_s);
        } else if (status == u"requesting"_s) {
            f.hangOnBegin();
        }
        if (status != u"idle"_s) {
            f.controller->start(f.session());
            // The result is not checked: the requesting row hangs and uses up the 1 s, while the
            // others leave that status earlier.
            f.settle([&] { return f.controller->status().kind != LiveTranscriptionStatus::Kind::requesting; }, 1s);
        }
        if (status == u"transcribing"_s) {
            f.controller->stop(u"user_control"_s);
        }
        QCOMPARE(f.controller->status().diagnosticName(), status);
        holdResources(f, releases);
        f.recorder.clear();
        f.announcements.clear();
        // The error row already has a completion from its failed start-up, so the count is
        // compared and not whether the list is empty.
        const int completions = int(f.completions.size());

        f.controller->cancel();
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());
        QCOMPARE(int(f.completions.size()), completions);
        if (status == u"idle"_s) {
            QVERIFY(f.announcements.isEmpty());
            QVERIFY(f.transcriptionEventNames().isEmpty());
            return;
        }
        QCOMPARE(f.announcements.size(), 1);
        QCOMPARE(f.announcements.first().preview, QString());
        QVERIFY(!f.controller->targetSession);
        QVERIFY(!f.controller->runID);
        QCOMPARE(f.named(u"run.cancelled"_s).size(), logsCancellation ? 1 : 0);
        if (logsCancellation) {
            QCOMPARE(f.named(u"run.cancelled"_s).first().metadata.value(u"status"_s), status);
        }
        // The one release of everything, in its order.
        f.drain();
        // The audio stream ends before the microphone stops, the reverse of stop(), and the socket
        // goes last. The endings show the old status, so these two are released before the change
        // to idle. The drain before this line lets the socket's asynchronous cancel finish.
        QCOMPARE(releases.calls, (QStringList{u"audio.finish:"_s + status, u"capture.stop:"_s + status,
                                              u"socket.cancel"_s}));
        QVERIFY(!f.controller->socket);
        QVERIFY(!f.controller->reservation);
    }

    void failDropsWhatIsNotTheCurrentRun() {
        DictationFixture f;
        // In idle there is no run to fail, so the call is dropped even though no run id restricts
        // it.
        f.controller->fail(u"Late."_s, std::nullopt, DiagnosticLogLevel::error);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());

        QVERIFY(f.startListening(f.session()));
        const auto announced = f.announcements.size();
        f.recorder.clear();
        // A fresh id stands for a run that ended earlier. It does not match the listening run, so
        // neither the status nor the log shows a trace.
        f.controller->fail(u"From an earlier run."_s, QUuid::createUuid(), DiagnosticLogLevel::error);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::listening());
        QCOMPARE(f.announcements.size(), announced);
        QVERIFY(f.transcriptionEventNames().isEmpty());
        QVERIFY(f.completions.isEmpty());

        // Without a run id the current run ends.
        f.controller->fail(u"Now."_s, std::nullopt, DiagnosticLogLevel::info);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"Now."_s));
        const auto failed = f.named(u"run.failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, DiagnosticLogLevel::info);
        // The log keeps the status the run failed in and not the error status it moves to.
        QCOMPARE(failed.first().metadata.value(u"status"_s), u"listening"_s);
        QCOMPARE(failed.first().content.value(u"errorDescription"_s), u"Now."_s);
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});

        // In error, a failure changes nothing either.
        f.recorder.clear();
        f.controller->fail(u"Again."_s, std::nullopt, DiagnosticLogLevel::error);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"Now."_s));
        QVERIFY(f.transcriptionEventNames().isEmpty());
    }

    void aRunThatFailsTwiceReportsOnce() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        const auto runID = f.controller->runID;
        // The gateway's error event ends the run by itself, and the closing socket then reports a
        // failure for the same run id. That run has failed already, so the second text is dropped
        // and the first stays.
        f.controller->receive(GatewayTranscriptionEvent::error(u"The gateway gave up."_s), runID);
        f.controller->fail(u"The socket closed."_s, runID, DiagnosticLogLevel::error);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"The gateway gave up."_s));
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
        QCOMPARE(f.named(u"run.failed"_s).size(), 1);
    }

    void updateAnnouncesAnUnchangedStatus() {
        DictationFixture f;
        // The status stays idle but the preview is new, and the announcement is how it gets out,
        // so update() must not skip equal statuses. In the log the preview goes into the content
        // and not into the metadata.
        f.controller->update(LiveTranscriptionStatus::idle(), u"preview"_s);
        QCOMPARE(f.announcements.size(), 1);
        QCOMPARE(f.announcements.first().preview, u"preview"_s);
        const auto changed = f.named(u"status.changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().metadata,
                 (DiagnosticFields{{u"previousStatus"_s, u"idle"_s}, {u"nextStatus"_s, u"idle"_s}}));
        QCOMPARE(changed.first().content.value(u"preview"_s), u"preview"_s);
    }

    // Without the start-up that brings the gateway and the microphone, a checked run fails with
    // the general message.
    void withoutAStartUpTheRunFails() {
        DictationFixture f;
        // With no sequence the controller uses its own start-up, which finds no gateway or
        // microphone here, so the run fails after it began. That is why a completion is reported,
        // unlike for a start that is refused.
        f.controller->beginSequence = nullptr;
        f.controller->start(f.session());
        QVERIFY(f.settle([&] { return f.hasEnded(); }));
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(generalText));
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
    }

    // Every event of a run carries its run id and its session.
    void eventsCarryTheRunAndTheSession() {
        DictationFixture f;
        const auto session = f.session();
        QVERIFY(f.startListening(session));
        const auto runID = f.controller->runID;
        f.controller->stop(u"user_control"_s);
        for (const auto &event : f.recorder.events()) {
            if (event.subsystem == u"transcription"_s && event.name != u"status.changed"_s) {
                QCOMPARE(event.requestID, runID);
                QCOMPARE(event.sessionID, std::optional(session->id));
            }
        }
    }

    // MARK: errors

    void errors_data() {
        QTest::addColumn<TranscriptionRunError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<DiagnosticFields>("metadata");
        // Written out instead of computed, so the row for a body of zero bytes does not depend on
        // dz::sha256 as the next row does.
        const QString emptyHash = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
        // The error code is 0 for a rejected request, with a 500 here as with the 429 in the next
        // row; the HTTP status has a field of its own.
        QTest::addRow("rejected, empty body")
            << TranscriptionRunError(LiveTranscriptionError::gatewayRejected(500, {})) << generalText
            << DiagnosticFields{{u"errorType"_s, u"dz::LiveTranscriptionError"_s},
                                {u"errorDomain"_s, u"DazEviza.LiveTranscriptionError"_s},
                                {u"errorCode"_s, u"0"_s},
                                {u"failureKind"_s, u"gatewayRejected"_s},
                                {u"statusCode"_s, u"500"_s},
                                {u"responseBodyHash"_s, emptyHash},
                                {u"responseByteCount"_s, u"0"_s}};
        // The character U+00E9 is one UTF-16 unit but two bytes in UTF-8. The count of 2 shows
        // that the size is taken from the encoded body and not from the string's length.
        QTest::addRow("rejected, two-byte character")
            << TranscriptionRunError(LiveTranscriptionError::gatewayRejected(429, u"\u00e9"_s)) << generalText
            << DiagnosticFields{{u"errorType"_s, u"dz::LiveTranscriptionError"_s},
                                {u"errorDomain"_s, u"DazEviza.LiveTranscriptionError"_s},
                                {u"errorCode"_s, u"0"_s},
                                {u"failureKind"_s, u"gatewayRejected"_s},
                                {u"statusCode"_s, u"429"_s},
                                {u"responseBodyHash"_s, dz::sha256(u"\u00e9"_s)},
                                {u"responseByteCount"_s, u"2"_s}};
        QTest::addRow("invalid gateway URL")
            << TranscriptionRunError(LiveTranscriptionError::invalidGatewayURL()) << generalText
            << DiagnosticFields{{u"errorType"_s, u"dz::LiveTranscriptionError"_s},
                                {u"errorDomain"_s, u"DazEviza.LiveTranscriptionError"_s},
                                {u"errorCode"_s, u"1"_s},
                                {u"failureKind"_s, u"invalidGatewayURL"_s}};
        // A microphone error gets its own sentence in place of the general one; the next row is
        // the other such case.
        QTest::addRow("microphone denied")
            << TranscriptionRunError(LiveTranscriptionError::microphoneDenied())
            << u"Allow microphone access for DazEviza in System Settings."_s
            << DiagnosticFields{{u"errorType"_s, u"dz::LiveTranscriptionError"_s},
                                {u"errorDomain"_s, u"DazEviza.LiveTranscriptionError"_s},
                                {u"errorCode"_s, u"3"_s},
                                {u"failureKind"_s, u"microphoneDenied"_s}};
        QTest::addRow("microphone unavailable")
            << TranscriptionRunError(LiveTranscriptionError::microphoneUnavailable())
            << u"No microphone is available."_s
            << DiagnosticFields{{u"errorType"_s, u"dz::LiveTranscriptionError"_s},
                                {u"errorDomain"_s, u"DazEviza.LiveTranscriptionError"_s},
                                {u"errorCode"_s, u"4"_s},
                                {u"failureKind"_s, u"microphoneUnavailable"_s}};
        // The code appears twice, as the general error code and as the URL code. The domain is the
        // URL loading system's, although the type is this program's own.
        QTest::addRow("transport") << TranscriptionRunError(URLLoadingError{-1009, u"notConnected"_s}) << generalText
                                   << DiagnosticFields{{u"errorType"_s, u"dz::URLLoadingError"_s},
                                                       {u"errorDomain"_s, u"NSURLErrorDomain"_s},
                                                       {u"errorCode"_s, u"-1009"_s},
                                                       {u"failureKind"_s, u"transport"_s},
                                                       {u"urlErrorCode"_s, u"-1009"_s}};
        // The name of the missing key, "token", does not appear in the fields; the domain, the
        // code and the failure kind tell this case from the others.
        QTest::addRow("mint reply that does not decode")
            << TranscriptionRunError(DecodeError{DecodeError::Kind::missing, u"token"_s, {}, -1}) << generalText
            << DiagnosticFields{{u"errorType"_s, u"dz::DecodeError"_s},
                                {u"errorDomain"_s, u"DazEviza.DecodeError"_s},
                                {u"errorCode"_s, u"2"_s},
                                {u"failureKind"_s, u"invalidCredentialResponse"_s}};
        // Type, domain and code are taken from reportedError(), so this row checks that they are
        // passed on unchanged and does not fix their values. The message is the general one and
        // not the sign-in sentence, and the failure kind falls back to unknown.
        const ReportedError signIn = reportedError(SubscriptionAPIError::signInRequired());
        QTest::addRow("no session token") << TranscriptionRunError(SubscriptionAPIError::signInRequired())
                                          << generalText
                                          << DiagnosticFields{{u"errorType"_s, signIn.type},
                                                              {u"errorDomain"_s, signIn.domain},
                                                              {u"errorCode"_s, QString::number(signIn.code)},
                                                              {u"failureKind"_s, u"unknown"_s}};
    }
    void errors() {
        QFETCH(TranscriptionRunError, error);
        QFETCH(QString, message);
        QFETCH(DiagnosticFields, metadata);
        QCOMPARE(LiveTranscriptionError::message(error), message);
        QCOMPARE(LiveTranscriptionError::diagnosticMetadata(error), metadata);
    }

    // The body is the service's: it never reaches the log, whatever it holds.
    void rejectedBodyStaysOutOfTheMetadata() {
        const QString body = u"{\"error\":\"token sk-live-1234 refused\"}"_s;
        const auto metadata =
            LiveTranscriptionError::diagnosticMetadata(LiveTranscriptionError::gatewayRejected(403, body));
        // The search runs over the value of each field, so the body's text would be found under
        // any key.
        for (const QString &value : metadata) {
            QVERIFY(!value.contains(u"sk-live"_s));
        }
        // The hash still lets two equal replies be recognized in the log without showing what they
        // said.
        QCOMPARE(metadata.value(u"responseBodyHash"_s), dz::sha256(body));
    }
};

DZ_TEST_MAIN(RunControllerTest)
#include "tst_run_controller.moc"
