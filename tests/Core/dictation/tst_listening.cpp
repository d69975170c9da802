// A run's start-up, listening and speech end with the simulated microphone on virtual time and a
// scripted gateway: every way the start-up gives up (a refused microphone, a stop while the
// prompt shows, a cancel while the credentials or the socket are awaited, a capture that does
// not start, a cancelled URL error while the run is still current), the voice and silence that
// end listening, the allowance, the order of the last chunks and the audio-done message, and the
// reservation's release.
#include "DictationTestSupport.h"
#include "GatewayTestSupport.h"
#include "Platform/Simulated/SimulatedMicrophone.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;
using namespace dz::test;
using Kind = LiveTranscriptionStatus::Kind;
using Access = MicrophoneAuthorization::Status;

namespace {

// The fixture with its scripted start-up taken out and the controller's own one wired to fakes for
// the microphone, its permission and the gateway. The fakes are built on the clock of the base
// class, which exists before the members here, so a tone, a network delay and a timeout share one
// virtual time.
struct Run : DictationFixture {
    SimulatedMicrophone microphone{clock};
    SimulatedMicrophoneAuthorization access;
    FakeGateway fake{clock};
    QList<float> levels;

    Run() {
        // With a null sequence start() runs the controller's own start-up. A sequence left here
        // would replace it, and the gateway and microphone set below would not be exercised.
        controller->beginSequence = nullptr;
        controller->gateway = fake.gateway();
        controller->microphone = &microphone;
        controller->microphoneAccess = &access;
        controller->levelChanged = [this](float level) { levels.append(level); };
    }
    // The members here are destroyed before the base, which owns the controller. Dropping it now
    // ends it while the microphone, the permission and the gateway it points to still exist;
    // otherwise its release could reach destroyed objects.
    ~Run() { controller.reset(); }

    Kind kind() const { return controller->status().kind; }
    // Lets virtual time run until the status has the wanted kind, and returns false when the limit
    // passes first. The 60 s leave room for the longest wait in these tests, 10 s of silence.
    bool waitFor(Kind wanted, Duration limit = 60s) {
        return settle([&] { return kind() == wanted; }, limit);
    }
    QString stopReason() {
        const auto stops = named(u"stop.requested"_s);
        return stops.isEmpty() ? QString() : stops.last().metadata.value(u"reason"_s);
    }
    int count(const QString &name) { return named(name).size(); }
};

} // namespace

class ListeningTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reachesListeningAndStreams() {
        Run run;
        run.microphone.play(SimulatedMicrophone::tone(1s, 0.2));
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        // Cutting the list at begin.started leaves out what start() logs before it. The expected
        // order shows the overlap: the credentials are requested before the permission is checked
        // and come back after it, the socket is opened once both are there, and capture starts on
        // a connected socket, just ahead of the change to listening.
        QCOMPARE(run.transcriptionEventNames().mid(run.transcriptionEventNames().indexOf(u"begin.started"_s)),
                 (QStringList{u"begin.started"_s, u"credentials.request_started"_s, u"microphone.permission_checked"_s,
                              u"microphone.authorized"_s, u"credentials.request_completed"_s,
                              u"socket.connect_started"_s, u"socket.connect_completed"_s,
                              u"microphone.capture_started"_s, u"status.changed"_s}));
        QCOMPARE(run.named(u"microphone.permission_checked"_s).first().metadata.value(u"prompted"_s), u"false"_s);
        QCOMPARE(run.named(u"microphone.capture_started"_s).first().metadata.size(), 9);
        QCOMPARE(run.named(u"credentials.request_started"_s).first().content.value(u"requestBody"_s),
                 uR"({"model":"google/gemini-3.5-transcribe-live","routeKind":"transcription","expiresIn":300})"_s);
        QVERIFY(run.settle([&] { return run.fake.sockets.first()->audio.size() >= 10; }));
        // At 16000 samples a second, two bytes each and one channel, 1600 bytes are 800 samples or
        // 50 ms. Ten chunks are thus 0.5 s of sound, still inside the 1 s tone.
        QCOMPARE(run.fake.sockets.first()->audio.first().size(), 1600);
        QVERIFY(run.count(u"speech.voice_detected"_s) == 1);
        QVERIFY(!run.levels.isEmpty());
    }

    // What the start-up does when it is refused, abandoned or fails at each of its waits.
    void startUpEdges_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("finalStatus");
        QTest::addColumn<QStringList>("events");     // must be logged
        QTest::addColumn<QStringList>("absent");     // must not be logged
        // An empty list means that nothing was released. A list holding 0 differs: there the
        // credentials brought a reservation, and it was given back without any listening time.
        QTest::addColumn<QList<qint64>>("releases"); // used seconds of each release
        QTest::addColumn<int>("sockets");
        QTest::addColumn<int>("failures");
        QTest::addRow("microphone refused, credentials arrive")
            << u"refused"_s << u"error"_s << QStringList{u"begin.failed"_s, u"run.failed"_s}
            << QStringList{u"microphone.authorized"_s} << QList<qint64>{0} << 0 << 1;
        QTest::addRow("microphone refused, credentials fail")
            << u"refused-mint-fails"_s << u"error"_s << QStringList{u"begin.failed"_s}
            << QStringList{u"microphone.authorized"_s} << QList<qint64>{} << 0 << 1;
        // The answer comes after the run is gone. It is still logged as authorized, but the
        // start-up goes no further: no socket is opened, and the reservation goes back with 0
        // seconds.
        QTest::addRow("stop while the prompt shows, then allowed")
            << u"prompt-stop-allow"_s << u"idle"_s << QStringList{u"microphone.authorized"_s}
            << QStringList{u"begin.cancelled"_s, u"begin.failed"_s} << QList<qint64>{0} << 0 << 0;
        QTest::addRow("stop while the prompt shows, then refused")
            << u"prompt-stop-refuse"_s << u"idle"_s << QStringList{u"begin.failed"_s}
            << QStringList{u"microphone.authorized"_s, u"run.failed"_s} << QList<qint64>{0} << 0 << 0;
        // The reply still arrives after the cancel, and the reservation it carries is released
        // even though no run waits for it.
        QTest::addRow("cancel while the credentials are awaited")
            << u"cancel-credentials"_s << u"idle"_s
            << QStringList{u"credentials.request_completed"_s, u"reservation.released"_s}
            << QStringList{u"socket.connect_started"_s} << QList<qint64>{0} << 0 << 0;
        // Here the cancel does not break the connect, so a working socket turns up for a run that
        // has ended. The start-up has to look again after the wait and cancel that socket instead
        // of starting the microphone.
        QTest::addRow("cancel while connecting, the connection completes")
            << u"cancel-connecting"_s << u"idle"_s
            << QStringList{u"socket.connect_completed"_s, u"socket.cancelled_before_capture"_s}
            << QStringList{u"microphone.capture_started"_s, u"begin.failed"_s} << QList<qint64>{0} << 1 << 0;
        QTest::addRow("cancel while connecting, the connect is cut short")
            << u"cancel-connecting-cut"_s << u"idle"_s << QStringList{u"begin.cancelled"_s}
            << QStringList{u"microphone.capture_started"_s, u"begin.failed"_s} << QList<qint64>{0} << 1 << 0;
        // The one row that ends in listening. Credentials without a reservation are enough to run;
        // they just leave nothing to release.
        QTest::addRow("no reservation") << u"unreserved"_s << u"listening"_s << QStringList{}
                                        << QStringList{u"reservation.released"_s} << QList<qint64>{} << 1 << 0;
        QTest::addRow("capture does not start")
            << u"no-microphone"_s << u"error"_s << QStringList{u"begin.failed"_s, u"run.failed"_s}
            << QStringList{u"microphone.capture_started"_s} << QList<qint64>{0} << 1 << 1;
        // The code of a cancelled request alone does not make a cancellation. Nobody stopped this
        // run, so the error counts as a failure and the run ends in error instead of going quietly
        // idle.
        QTest::addRow("cancelled URL error while current")
            << u"mint-cancelled-url"_s << u"error"_s << QStringList{u"begin.failed"_s}
            << QStringList{u"begin.cancelled"_s} << QList<qint64>{} << 0 << 1;
        QTest::addRow("refused upgrade") << u"upgrade-refused"_s << u"error"_s << QStringList{u"begin.failed"_s}
                                         << QStringList{u"microphone.capture_started"_s} << QList<qint64>{0} << 1 << 1;
    }
    void startUpEdges() {
        QFETCH(QString, scenario);
        QFETCH(QString, finalStatus);
        QFETCH(QStringList, events);
        QFETCH(QStringList, absent);
        QFETCH(QList<qint64>, releases);
        QFETCH(int, sockets);
        QFETCH(int, failures);
        Run run;
        if (scenario.startsWith(u"refused"_s)) {
            run.access.current = Access::denied;
        }
        if (scenario == u"refused-mint-fails"_s) {
            run.fake.mintResult = tl::unexpected(TranscriptionRunError(LiveTranscriptionError::gatewayRejected(500, {})));
        }
        if (scenario == u"mint-cancelled-url"_s) {
            run.fake.mintResult = tl::unexpected(TranscriptionRunError(URLLoadingError{-999, u"cancelled"_s}));
        }
        if (scenario == u"unreserved"_s) {
            run.fake.mintResult = FakeGateway::credentials(300, false);
        }
        if (scenario == u"no-microphone"_s) {
            run.microphone.available = false;
        }
        if (scenario == u"upgrade-refused"_s) {
            run.fake.prepareSocket = [](FakeGateway::Socket &socket) {
                socket.connectError = URLLoadingError{-1011, u"upgrade"_s};
            };
        }
        // The 1 s latency holds the run at the connect long enough for the cancel to land there.
        // The ending of the scenario's name picks what the cancel does to that connect: fail it or
        // let it finish.
        if (scenario.startsWith(u"cancel-connecting"_s)) {
            const bool cut = scenario.endsWith(u"cut"_s);
            run.fake.prepareSocket = [cut](FakeGateway::Socket &socket) {
                socket.connectLatency = 1s;
                socket.cancelFailsConnect = cut;
            };
        }
        if (scenario == u"cancel-credentials"_s) {
            run.fake.mintLatency = 2s;
        }
        if (scenario.startsWith(u"prompt-stop"_s)) {
            run.access.current = Access::notDetermined;
            // Without a prepared answer the prompt stays open until the test calls answer(), so
            // the stop can come first.
            run.access.promptAnswer.reset();
        }

        run.controller->start(run.session());
        if (scenario.startsWith(u"prompt-stop"_s)) {
            QVERIFY(run.settle([&] { return run.access.prompts == 1; }));
            run.controller->stop(u"user_control"_s);
            QVERIFY(run.isIdle());
            run.access.answer(scenario.endsWith(u"allow"_s));
        } else if (scenario == u"cancel-credentials"_s) {
            QVERIFY(run.settle([&] { return run.count(u"microphone.authorized"_s) == 1; }));
            run.controller->cancel();
        } else if (scenario.startsWith(u"cancel-connecting"_s)) {
            QVERIFY(run.settle([&] { return run.count(u"socket.connect_started"_s) == 1; }));
            run.controller->cancel();
        }
        // The condition is never met, so this just lets 5 s pass. That covers the 2 s for the
        // credentials and the 1 s for the connect, so late replies are in before the checks, and
        // it stays below the 10 s of silence that would end the run without a reservation.
        run.settle([&] { return false; }, 5s);

        QCOMPARE(run.controller->status().diagnosticName(), finalStatus);
        const QStringList names = run.transcriptionEventNames();
        for (const QString &event : events) {
            QVERIFY2(names.contains(event), qPrintable(event));
        }
        for (const QString &event : absent) {
            QVERIFY2(!names.contains(event), qPrintable(event));
        }
        QList<qint64> used;
        for (const auto &release : run.fake.releases) {
            used.append(release.second);
        }
        QCOMPARE(used, releases);
        QCOMPARE(run.fake.sockets.size(), sockets);
        // A socket of a run that ended must have been cancelled, and more than one cancel is
        // accepted. The row still listening is left out because its socket is in use.
        for (const auto &socket : run.fake.sockets) {
            if (finalStatus != u"listening"_s) {
                QVERIFY(socket->cancels >= 1);
            }
        }
        int failed = 0;
        for (const auto &completion : run.completions) {
            failed += completion.kind == LiveTranscriptionCompletion::Kind::failed ? 1 : 0;
        }
        QCOMPARE(failed, failures);
        // In the row where the credentials fail too, the text is still the microphone's and not
        // the general one for the gateway's 500, so the refusal decides what the user reads.
        if (scenario.startsWith(u"refused"_s)) {
            QCOMPARE(run.named(u"begin.failed"_s).first().level, DiagnosticLogLevel::info);
            QCOMPARE(run.named(u"run.failed"_s).first().level, DiagnosticLogLevel::info);
            QCOMPARE(run.controller->status().message, u"Allow microphone access for DazEviza in System Settings."_s);
        }
        if (scenario == u"no-microphone"_s) {
            QCOMPARE(run.controller->status().message, u"No microphone is available."_s);
        }
        // The same code as in the "mint-cancelled-url" row with the other outcome: by now the run
        // is no longer current, so -999 is logged as a cancellation and not as a failure.
        if (scenario == u"cancel-connecting-cut"_s) {
            QCOMPARE(run.named(u"begin.cancelled"_s).first().metadata.value(u"errorCode"_s), u"-999"_s);
        }
    }

    void promptAllowedLogsTheCheck() {
        Run run;
        run.access.current = Access::notDetermined;
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        const auto checked = run.named(u"microphone.permission_checked"_s).first().metadata;
        // The logged status is the one found before asking, so not_determined stands beside a
        // granted value of true.
        QCOMPARE(checked.value(u"status"_s), u"not_determined"_s);
        QCOMPARE(checked.value(u"prompted"_s), u"true"_s);
        QCOMPARE(checked.value(u"granted"_s), u"true"_s);
    }

    // When listening ends, and why.
    void speechEnd_data() {
        QTest::addColumn<QByteArray>("heard");
        QTest::addColumn<qint64>("maxSeconds");
        QTest::addColumn<int>("partialAtMs"); // a preview change from the gateway; -1: none
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("endsAtMs");
        QTest::addColumn<bool>("voice");
        QTest::addRow("no voice: 10 s") << QByteArray() << qint64(300) << -1 << u"silence_timeout"_s << 10000 << false;
        QTest::addRow("voice, then 2 s of silence")
            << SimulatedMicrophone::tone(1s, 0.2) << qint64(300) << -1 << u"silence_timeout"_s << 3000 << true;
        // The 1 s tone alone would end listening at 3000 ms. The partial at 2500 ms comes before
        // that and starts the 2 s of silence anew: 2500 + 2000 = 4500.
        QTest::addRow("a transcript change postpones the end")
            << SimulatedMicrophone::tone(1s, 0.2) << qint64(300) << 2500 << u"silence_timeout"_s << 4500 << true;
        // The limit is checked on a tick, so even an allowance of 0 lets listening begin and ends
        // it 100 ms later. The 5 s tone keeps silence from ending it first.
        QTest::addRow("allowance 0: the first tick") << SimulatedMicrophone::tone(5s, 0.2) << qint64(0) << -1
                                                     << u"maximum_duration"_s << 100 << true;
        QTest::addRow("allowance of 3 s while speaking") << SimulatedMicrophone::tone(5s, 0.2) << qint64(3) << -1
                                                         << u"maximum_duration"_s << 3000 << true;
    }
    void speechEnd() {
        QFETCH(QByteArray, heard);
        QFETCH(qint64, maxSeconds);
        QFETCH(int, partialAtMs);
        QFETCH(QString, reason);
        QFETCH(int, endsAtMs);
        QFETCH(bool, voice);
        Run run;
        run.fake.mintResult = FakeGateway::credentials(maxSeconds);
        run.microphone.play(heard);
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        const Duration listening = run.clock.monotonic();
        if (partialAtMs >= 0) {
            QVERIFY(run.settle([&] { return run.clock.monotonic() - listening >= std::chrono::milliseconds(partialAtMs); }));
            run.controller->receive(GatewayTranscriptionEvent::partial(u"hello there"_s), run.controller->runID);
        }
        QVERIFY(run.waitFor(Kind::transcribing));
        QCOMPARE(run.stopReason(), reason);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(run.clock.monotonic() - listening);
        // One tick of 100 ms either way is accepted: the 10 s row passes from 9900 to 10100 ms.
        QVERIFY2(std::abs(elapsed.count() - endsAtMs) <= 100, qPrintable(QString::number(elapsed.count())));
        const auto detected = run.named(u"speech_end.detected"_s);
        if (reason == u"silence_timeout"_s) {
            QCOMPARE(detected.size(), 1);
            QCOMPARE(detected.first().metadata.value(u"hasDetectedVoice"_s), voice ? u"true"_s : u"false"_s);
        } else {
            QVERIFY(detected.isEmpty());
        }
    }

    // Chunks still queued when listening stops go out before the audio-done message; a cancel
    // drops them. The level reaches the panel only while listening.
    void queuedChunksAtTheEnd_data() {
        QTest::addColumn<bool>("cancels");
        QTest::addRow("stop: sent, then audio-done") << false;
        QTest::addRow("cancel: dropped") << true;
    }
    void queuedChunksAtTheEnd() {
        QFETCH(bool, cancels);
        Run run;
        // A chunk holds 50 ms of sound but takes 120 ms to send, so a queue builds up. After 20
        // chunks, 1 s of sound, about 8 have gone out.
        run.fake.prepareSocket = [](FakeGateway::Socket &socket) { socket.sendLatency = 120ms; };
        run.microphone.play(SimulatedMicrophone::tone(3s, 0.2));
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        QVERIFY(run.settle([&] { return run.microphone.chunksDelivered >= 20; }));
        const auto socket = run.fake.sockets.first();
        // At least three chunks must still wait here, or the rest of the test would pass without a
        // queue to empty.
        QVERIFY(socket->audio.size() < run.microphone.chunksDelivered - 2);
        const int delivered = run.microphone.chunksDelivered;
        const int levelsWhileListening = run.levels.size();
        if (cancels) {
            run.controller->cancel();
        } else {
            run.controller->stop(u"user_control"_s);
        }
        // After a stop this returns once the audio-done message is out. After a cancel the
        // condition stays false and the full 10 s pass, so that a chunk or message sent late would
        // show up.
        run.settle([&] { return socket->audioDone > 0; }, 10s);
        QCOMPARE(run.microphone.chunksDelivered, delivered);
        if (cancels) {
            QVERIFY(socket->audio.size() < delivered);
            QCOMPARE(socket->audioDone, 0);
        } else {
            QCOMPARE(socket->audio.size(), delivered);
            QCOMPARE(socket->audioDone, 1);
            QCOMPARE(run.controller->audioChunkCount, delivered);
            QCOMPARE(run.levels.size(), levelsWhileListening);
        }
    }

    // Used time is rounded up to whole seconds. Rounding to the nearest would give 0 and 4 for
    // these rows instead of 1 and 5.
    void usedSecondsOfTheRelease_data() {
        QTest::addColumn<int>("listenMs");
        QTest::addColumn<qint64>("usedSeconds");
        QTest::addRow("0.4 s") << 400 << qint64(1);
        QTest::addRow("4.3 s") << 4300 << qint64(5);
    }
    void usedSecondsOfTheRelease() {
        QFETCH(int, listenMs);
        QFETCH(qint64, usedSeconds);
        Run run;
        run.microphone.play(SimulatedMicrophone::tone(10s, 0.2));
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        const Duration listening = run.clock.monotonic();
        QVERIFY(run.settle([&] { return run.clock.monotonic() - listening >= std::chrono::milliseconds(listenMs); }));
        run.controller->stop(u"user_control"_s);
        // The end instant is the stop's, however long the transcription takes.
        run.clock.advance(3s);
        // Had the time been taken at this cancel, 3 s after the stop, the rows would give 4 (from
        // 3.4 s) and 8 (from 7.3 s).
        run.controller->cancel();
        // The cancel has given the reservation up already; asking again must not send a second
        // release, which the size check below shows.
        run.controller->releaseReservation();
        run.settle([&] { return false; }, 1s);
        QCOMPARE(run.fake.releases.size(), 1);
        QCOMPARE(run.fake.releases.first().second, usedSeconds);
        QCOMPARE(run.named(u"reservation.released"_s).first().metadata.value(u"usedSeconds"_s),
                 QString::number(usedSeconds));
    }

    void aConfigurationChangeIsLoggedOnly() {
        Run run;
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        // The description changes before the callback, so the log shows the new device only if the
        // controller reads it when the callback runs, and not from a copy kept since the start of
        // capture.
        run.microphone.description[u"inputDeviceName"_s] = u"Headset"_s;
        run.microphone.configurationChanged();
        const auto changed = run.named(u"audio.configuration_changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().level, DiagnosticLogLevel::warning);
        QCOMPARE(changed.first().metadata.value(u"inputDeviceName"_s), u"Headset"_s);
        QCOMPARE(changed.first().metadata.value(u"reason"_s), u"engine_configuration_change"_s);
        QCOMPARE(run.kind(), Kind::listening);
    }

    void theGatewaysFinishWritesTheField() {
        Run run;
        // The script plays once the audio-done message is out, which here follows the 2 s of
        // silence after the tone. The finished text replaces the deltas: they add up to "Hello
        // world", while the field gets "Hello world." with its full stop.
        run.fake.prepareSocket = [](FakeGateway::Socket &socket) {
            socket.afterAudioDone = {GatewayTranscriptionEvent::delta(u"Hello"_s),
                                     GatewayTranscriptionEvent::delta(u" world"_s),
                                     GatewayTranscriptionEvent::finished(u"Hello world."_s)};
        };
        run.microphone.play(SimulatedMicrophone::tone(1s, 0.2));
        run.controller->start(run.session());
        QVERIFY(run.waitFor(Kind::listening));
        QVERIFY(run.waitFor(Kind::idle));
        QCOMPARE(run.text(), u"Hello world."_s);
        QCOMPARE(run.statusNames(), (QStringList{u"requesting"_s, u"listening"_s, u"transcribing"_s, u"idle"_s}));
        QCOMPARE(run.fake.releases.size(), 1);
    }
};

// Q_OBJECT stands in a .cpp file, so the generated moc file has to be included after the class;
// without it the test does not link.
DZ_TEST_MAIN(ListeningTest)
#include "tst_listening.moc"
