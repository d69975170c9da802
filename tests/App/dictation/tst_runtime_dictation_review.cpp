// The dictation control's press at the composition root, tried from outside: signed out twice,
// signing in or out while the refusal shows, a press while a run is ending, and the root
// destroyed while a start waits on the microphone prompt.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedMicrophone.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "support/GuiTestMain.h"

#include <QTcpServer>
#include <QtTest>

#include <future>
#include <mutex>

using namespace std::chrono;
using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int32_t editorProcessID = 501;
// When set, the token mint and release go there (a server that never answers).
std::optional<QUrl> transcriptionBase;

struct RuntimeFixture {
    RuntimeFixture() {
        PlatformServices platform = makeSimulatedPlatform(clock);
        desktop = platform.simulatedDesktop;
        secretStore = std::dynamic_pointer_cast<SimulatedSecretStore>(platform.secretStore);
        // A session token, so the mint reads it and goes on to the service.
        QCoro::waitFor(SessionCredentialStore(u"session"_s, platform.secretStore, nullptr).save(u"session-token"_s));
        microphoneAccess = std::dynamic_pointer_cast<SimulatedMicrophoneAuthorization>(platform.microphoneAuthorization);
        desktop->setOwnProcessID(100);
        desktop->setTrusted(true);
        const AXElement editor = desktop->addApplication({.processID = editorProcessID,
                                                          .bundleIdentifier = u"com.example.editor"_s,
                                                          .bundleLocation = u"/Applications/Editor.app"_s,
                                                          .title = u"Editor"_s});
        const AXElement window = desktop->addWindow(editor, u"Draft"_s, QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.frame = QRectF(120, 140, 400, 200);
        field = desktop->addTextField(window, setup);
        desktop->setFocusedElement(field);
        desktop->setFrontmost(editorProcessID);

        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.transcriptionBaseURL = transcriptionBase;
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        runtime->aiConfiguration().setSignedIn(true);
        runtime->transcription().beginSequence = [this](CancellationToken) -> QCoro::Task<> {
            ++begun;
            runtime->transcription().update(LiveTranscriptionStatus::listening(), {});
            co_return;
        };
    }
    ~RuntimeFixture() {
        runtime.reset();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<FieldSession> session() const {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = editorProcessID;
        snapshot.bundleIdentifier = u"com.example.editor"_s;
        snapshot.compatibility = AppCompatibility{snapshot.bundleIdentifier, TextEngine::native, false,
                                                  PasteDelivery::keyboardShortcut};
        snapshot.fieldHandle.processID = editorProcessID;
        snapshot.fieldHandle.elementIdentity = field.identity();
        snapshot.elementIdentity = field.identity();
        snapshot.element = field;
        snapshot.mutationCapabilities = MutationCapabilities::selectedRange() | MutationCapabilities::selectedText();
        return std::make_shared<FieldSession>(snapshot, TextSegment{{}, 0, {}, {}}, clock.wallTime());
    }
    // Runs the executor and the main loop, and the clock to each deadline, until `done` holds.
    bool settle(const std::function<bool()> &done) {
        for (int step = 0; step < 200 && !done(); ++step) {
            for (int round = 0; round < 4 && !done(); ++round) {
                std::promise<void> reached;
                auto future = reached.get_future();
                runtime->accessibility().actor().post([&reached] { reached.set_value(); });
                future.wait();
                QCoreApplication::processEvents();
            }
            if (done()) {
                break;
            }
            const auto next = clock.nextDeadline();
            if (!next) {
                break;
            }
            clock.advance(std::max(Duration::zero(), *next - clock.monotonic()));
        }
        return done();
    }
    qsizetype eventIndex(const QString &name) {
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        for (qsizetype i = 0; i < events->list.size(); ++i) {
            if (events->list.at(i).name == name) {
                return i;
            }
        }
        return -1;
    }
    std::optional<DiagnosticEvent> event(const QString &name) {
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        for (const auto &event : events->list) {
            if (event.name == name) {
                return event;
            }
        }
        return std::nullopt;
    }

    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<SimulatedDesktop> desktop;
    AXElement field;
    std::unique_ptr<AppRuntime> runtime;
    int begun = 0;
    std::shared_ptr<SimulatedMicrophoneAuthorization> microphoneAccess;
    std::shared_ptr<SimulatedSecretStore> secretStore;

    qsizetype count(const QString &name) {
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        return std::count_if(events->list.cbegin(), events->list.cend(),
                             [&](const DiagnosticEvent &event) { return event.name == name; });
    }
    // The field presented with its control, as the overlay presenter does.
    std::shared_ptr<FieldSession> present() {
        auto presented = session();
        runtime->dictationControl().present(presented, QRectF(120, 140, 400, 200));
        return presented;
    }
    void press() { runtime->dictationControl().controlActivated(); }
};

} // namespace

class RuntimeDictationReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each press while signed out is logged and refused on its own; no run is made, and the
    // refusal stays on the control as an error with its retry.
    void signedOutPressedTwice() {
        RuntimeFixture fixture;
        fixture.runtime->aiConfiguration().setSignedIn(false);
        fixture.present();
        for (int press = 1; press <= 2; ++press) {
            fixture.press();
            QCOMPARE(fixture.count(u"start.blocked"_s), press);
            QCOMPARE(fixture.count(u"start.rejected"_s), press);
            QCOMPARE(fixture.count(u"start.requested"_s), 0);
            const LiveTranscriptionStatus status = fixture.runtime->transcription().status();
            QCOMPARE(status.kind, LiveTranscriptionStatus::Kind::error);
            QCOMPARE(status.message, TranscriptionTexts::signInRequired());
            QVERIFY(fixture.runtime->dictation().isControlShown());
            QCOMPARE(fixture.runtime->dictation().shownStatus()->message, TranscriptionTexts::signInRequired());
        }
        QCOMPARE(fixture.begun, 0);
        const auto blocked = fixture.event(u"start.blocked"_s);
        QVERIFY(blocked);
        QCOMPARE(blocked->metadata.value(u"reason"_s), u"signed_out"_s);
        QVERIFY(blocked->metadata.contains(u"accessState"_s));
        QCOMPARE(fixture.event(u"start.rejected"_s)->metadata.value(u"reason"_s), u"signed_out"_s);
    }

    // Signing in while the refusal shows: the next press starts a run at once.
    void signedInWhileRefusalShows() {
        RuntimeFixture fixture;
        fixture.runtime->aiConfiguration().setSignedIn(false);
        fixture.present();
        fixture.press();
        fixture.runtime->aiConfiguration().setSignedIn(true);
        fixture.press();
        QVERIFY(fixture.settle([&] { return fixture.begun == 1; }));
        QCOMPARE(fixture.runtime->transcription().status().kind, LiveTranscriptionStatus::Kind::listening);
        QCOMPARE(fixture.count(u"start.blocked"_s), 1);
        QCOMPARE(fixture.runtime->dictation().shownStatus()->kind, LiveTranscriptionStatus::Kind::listening);
    }

    // The refusal is dismissed after its 8 s like any error; the run controller stays refused
    // until the next press, which is refused again while still signed out.
    void refusalDismissedThenPressedAgain() {
        RuntimeFixture fixture;
        fixture.runtime->aiConfiguration().setSignedIn(false);
        fixture.present();
        fixture.press();
        QVERIFY(fixture.settle([&] { return fixture.runtime->dictation().status.kind == LiveTranscriptionStatus::Kind::idle; }));
        QCOMPARE(fixture.runtime->dictation().shownStatus()->kind, LiveTranscriptionStatus::Kind::idle);
        fixture.press();
        QCOMPARE(fixture.count(u"start.blocked"_s), 2);
        QCOMPARE(fixture.runtime->dictation().shownStatus()->message, TranscriptionTexts::signInRequired());
        QCOMPARE(fixture.begun, 0);
    }

    // Signed out while the run is ending: the press cannot interrupt the final transcription,
    // so nothing is blocked, nothing refused, and the run is not turned into an error.
    void signedOutPressWhileEnding() {
        RuntimeFixture fixture;
        fixture.present();
        fixture.press();
        QVERIFY(fixture.settle([&] { return fixture.begun == 1; }));
        fixture.press(); // listening: the stop
        QCOMPARE(fixture.runtime->transcription().status().kind, LiveTranscriptionStatus::Kind::transcribing);
        fixture.runtime->aiConfiguration().setSignedIn(false);
        fixture.press();
        QCOMPARE(fixture.count(u"start.blocked"_s), 0);
        QCOMPARE(fixture.count(u"start.rejected"_s), 0);
        QCOMPARE(fixture.runtime->transcription().status().kind, LiveTranscriptionStatus::Kind::transcribing);
    }

    // The root goes away while the start waits on the microphone prompt; the prompt answered
    // afterwards resumes nothing of the root. Both answers.
    void destroyedWhilePromptShows_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("mintPending");
        QTest::newRow("allowed") << true << false;
        QTest::newRow("refused") << false << false;
        QTest::newRow("allowed, the mint still waiting") << true << true;
        QTest::newRow("refused, the mint still waiting") << false << true;
    }
    void destroyedWhilePromptShows() {
        QFETCH(bool, granted);
        QFETCH(bool, mintPending);
        QTcpServer silent;
        if (mintPending) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            transcriptionBase = QUrl(u"https://127.0.0.1:%1/"_s.arg(silent.serverPort()));
        }
        const auto restore = qScopeGuard([] { transcriptionBase.reset(); });
        std::shared_ptr<SimulatedMicrophoneAuthorization> access;
        {
            RuntimeFixture fixture;
            access = fixture.microphoneAccess;
            QVERIFY(access);
            access->current = MicrophoneAuthorization::Status::notDetermined;
            access->promptAnswer = std::nullopt;
            fixture.runtime->transcription().beginSequence = nullptr;
            fixture.present();
            fixture.press();
            QVERIFY(fixture.settle([&] { return access->prompts == 1; }));
            if (mintPending) {
                QTRY_VERIFY(silent.hasPendingConnections());
                QCOMPARE(fixture.count(u"reservation.released"_s), 0);
            }
            QCOMPARE(fixture.runtime->transcription().status().kind, LiveTranscriptionStatus::Kind::requesting);
        }
        access->answer(granted);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The root goes away while the mint still reads the session token (a keyring that asks to
    // be unlocked); the read ends afterwards and the mint goes on without the root's transport.
    void destroyedWhileTheTokenIsRead() {
        RuntimeFixture fixture;
        fixture.runtime->transcription().beginSequence = nullptr;
        fixture.secretStore->setFault(SimulatedSecretStore::Operation::copyMatching,
                                      SecretStoreFault::delayed(seconds(5)));
        fixture.present();
        fixture.press();
        QVERIFY(fixture.settle([&] { return fixture.count(u"credentials.request_started"_s) == 1; }));
        QCOMPARE(fixture.runtime->transcription().status().kind, LiveTranscriptionStatus::Kind::requesting);
        fixture.runtime.reset();
        fixture.clock.advance(seconds(6));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

DZ_TEST_GUI_MAIN(RuntimeDictationReviewTest)
#include "tst_runtime_dictation_review.moc"
