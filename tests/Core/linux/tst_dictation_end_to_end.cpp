// test-needs: peer
// test-needs: desktop
// test-needs: audio
// Dictation from the microphone to a real field: the control beside an empty GTK entry starts a
// run; a sentence spoken by espeak-ng into the audio fixture's pipe is heard by the real
// microphone, streamed to the peer's gateway over the real socket, listening ends on the silence
// after it, and the gateway's deltas and finish put the transcript into the entry once. Real
// time is waited here: the sound server, the peer and the window are real processes.
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Transcription/DictationController.h"
#include "Core/Transcription/LiveTranscriptionController.h"
#include "Core/Transcription/TranscriptionGatewayConnection.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/QtMultimediaMicrophone.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/LogRecorder.h"
#include "support/Peer.h"
#include "support/TestMain.h"
#include "support/audio/AudioPipe.h"
#include "support/desktop/TestDesktop.h"

#include <QGuiApplication>

#include <future>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Kind = LiveTranscriptionStatus::Kind;

namespace {

// Given both to the peer and to the credentials of the run; the two must agree for the peer to
// accept the requests.
const QString sessionToken = u"dictation-end-to-end-7c2"_s;
// Plays three parts: the text that is spoken, the transcript the peer is told to answer with, and
// the value expected in the entry. The text comparison therefore says nothing about recognition;
// what was heard is judged by its length.
const QString sentence = u"The quick brown fox jumps over the lazy dog."_s;

} // namespace

// The members are the part of the run that touches the desktop, in an order where each stands
// below what it is built from, since destruction runs in reverse. The network, the microphone and
// the controllers are locals of the test, so they are gone before cleanupTestCase takes the writer
// and the service down.
class DictationEndToEndTest : public QObject {
    Q_OBJECT
private:
    SystemClock m_clock;
    std::shared_ptr<X11Desktop> m_x11 = X11Desktop::connect();
    std::shared_ptr<AtspiAccessibility> m_ax = AtspiAccessibility::create(m_x11);
    LinuxRunningApplications m_applications{m_x11};
    XTestKeyboardEvents m_keyboard{m_x11};
    std::shared_ptr<XkbKeyboardLayout> m_layout = XkbKeyboardLayout::connect();
    std::unique_ptr<X11Clipboard> m_pasteboard;
    std::unique_ptr<TemporaryPasteboard> m_temporary;
    dz::test::LogRecorder m_recorder{m_clock};
    AXActor m_actor;
    std::unique_ptr<AccessibilityService> m_service;
    std::unique_ptr<FieldWriter> m_writer;

    // Polls up to 50 times with a settling pause, because the focus shows up on the bus later than
    // the window does. An empty element is the answer when no focus was reported, and the caller
    // has to check for it.
    AXElement focusedField(std::int32_t pid) {
        const AXElement application = m_ax->createApplication(pid);
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto focused = m_ax->copyAttributeValue(application, u"AXFocusedUIElement"_s);
            if (focused && focused->elementValue()) {
                return *focused->elementValue();
            }
            dz::test::settleDesktop(100);
        }
        return {};
    }
    // The same question put to the service, on the actor where it does its work. This thread
    // blocks until the job has answered, which also keeps the locals the job refers to in place.
    bool focusedEverywhere(const AXElement &field) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::promise<bool> focused;
            auto answer = focused.get_future();
            m_actor.post([&] { focused.set_value(m_service->isFocused(field)); });
            if (answer.get()) {
                return true;
            }
            dz::test::settleDesktop(100);
        }
        return false;
    }
    // What the run logged so far, for a failure's message.
    QString eventNames() {
        QStringList names;
        for (const DiagnosticEvent &event : m_recorder.events()) {
            names.append(event.name);
        }
        return names.join(u", "_s);
    }
    // Describes an empty field: neither a text nor a length is set, and the segment is empty too.
    // That matches the entry, which the test shows with no text; a field with content would need
    // all three filled in.
    std::shared_ptr<FieldSession> session(std::int32_t pid, const AXElement &element) {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = pid;
        snapshot.bundleIdentifier = u"gtk-test-window"_s;
        snapshot.compatibility = AppCompatibility{snapshot.bundleIdentifier, TextEngine::native, false,
                                                  PasteDelivery::keyboardShortcut};
        snapshot.fieldHandle.processID = pid;
        snapshot.fieldHandle.elementIdentity = element.identity();
        snapshot.elementIdentity = element.identity();
        snapshot.element = element;
        snapshot.mutationCapabilities = MutationCapabilities::selectedRange() | MutationCapabilities::selectedText();
        return std::make_shared<FieldSession>(snapshot, TextSegment{{}, 0, {}, {}}, m_clock.wallTime());
    }

private Q_SLOTS:
    void initTestCase() {
        // Checked first, as QTest skips the test function when initTestCase fails: without the
        // fixture there would be no sound to wait for.
        QVERIFY2(dz::test::useAudioFixture(), "the audio fixture did not start");
        QVERIFY(m_x11);
        QVERIFY(m_layout);
        QVERIFY(m_ax->isProcessTrusted());
        m_pasteboard = X11Clipboard::connect();
        QVERIFY(m_pasteboard);
        m_temporary = std::make_unique<TemporaryPasteboard>(*m_pasteboard, m_clock);
        m_service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{m_actor, *m_ax, m_applications, m_keyboard, m_clock, m_recorder.log},
            AccessibilityService::PasteDependencies{m_clock, *m_temporary, *m_layout});
        m_writer = std::make_unique<FieldWriter>(FieldWriter::Dependencies{*m_service, m_actor, m_clock, m_recorder.log});
    }
    void cleanupTestCase() {
        // The writer was built from the service, so it is released before it.
        m_writer.reset();
        m_service.reset();
    }

    void aSpokenSentenceLandsInAnEmptyGtkEntry() {
        auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->setToken(sessionToken));
        // The peer answers with the port it serves this test on. The address made from it goes
        // both to the token transport and to the AI configuration, so the whole run talks to one
        // peer.
        const auto opened = peer->post(u"tenant"_s, {{u"port"_s, true}});
        QVERIFY(opened);
        const QUrl base(u"https://127.0.0.1:%1/"_s.arg(opened->value(u"port"_s).toInt()));
        // Set before the run starts, so the gateway has its answer ready whenever listening ends.
        QVERIFY(peer->post(u"gateway"_s, {{u"transcript"_s, sentence}}));
        // Synthesised ahead of the run, so that the time this takes does not count as silence once
        // the microphone is open.
        const auto spoken = dz::test::speak(sentence);
        QVERIFY(spoken);

        dz::test::TestWindow window(dz::test::TestWindow::Toolkit::gtk);
        AXElement element;
        std::int32_t pid = 0;
        bool focused = false;
        // Showing a window does not guarantee that it gets the focus, so up to three rounds are
        // tried, each with a fresh pid and element.
        for (int round = 0; round < 3 && !focused; ++round) {
            const auto shownBy = window.show(u"entry"_s, QString());
            QVERIFY(shownBy);
            pid = *shownBy;
            element = focusedField(pid);
            QVERIFY(!element.isEmpty());
            focused = focusedEverywhere(element);
        }
        QVERIFY(focused);

        // The run's outside world as the application wires it: its own network manager for the
        // token service, the gateway's socket, the desktop's microphone.
        const std::unique_ptr<QNetworkAccessManager> network = makeServiceNetworkManager();
        QNetworkHttpTransport http(*network, m_clock);
        dz::test::MemoryCredentials credentials;
        credentials.stored = std::optional<QString>(sessionToken);
        TranscriptionTransport transport{http, credentials, base};
        AIConfigurationStore configuration(std::make_shared<InMemoryUserDefaults>(), AIConfiguration{base, 25}, m_clock);
        configuration.setSignedIn(true);
        QtMultimediaMicrophone microphone;
        DesktopMicrophoneAuthorization access;

        // The control and the controller call each other: a press goes through action to the
        // controller, and its status comes back through statusChanged. The control is declared
        // first because statusChanged refers to it, and action is filled in later because it needs
        // the controller.
        DictationController control;
        control.clock = &m_clock;
        QList<Kind> statuses;
        LiveTranscriptionController controller(LiveTranscriptionController::Dependencies{
            .configuration = configuration,
            .accessibility = *m_service,
            .actor = m_actor,
            .writer = *m_writer,
            .diagnosticLog = m_recorder.log,
            .clock = m_clock,
            .pasteboard = *m_pasteboard,
            .statusChanged = [&](const LiveTranscriptionStatus &status, const QString &preview) {
                // A status can be reported again with a new preview, so repeats in a row are
                // folded: listening, listening, transcribing is kept as listening, transcribing.
                // The control still gets each update.
                if (statuses.isEmpty() || statuses.last() != status.kind) {
                    statuses.append(status.kind);
                }
                control.update(status, preview);
            }});
        controller.gateway = makeTranscriptionGateway(transport, m_recorder.log, m_clock);
        // Plain pointers, so the controller does not own these two. They are declared above it and
        // thus outlive it.
        controller.microphone = &microphone;
        controller.microphoneAccess = &access;
        QList<LiveTranscriptionCompletion> completions;
        controller.dictationFinished = [&](const LiveTranscriptionCompletion &completion) { completions.append(completion); };
        control.action = [&](const std::shared_ptr<FieldSession> &target, const DictationControlAction &action) {
            if (action.kind == DictationControlAction::Kind::start) {
                controller.start(target);
            } else {
                controller.stop(action.reason);
            }
        };

        const auto target = session(pid, element);
        // The field has to be presented before the press, since the press hands that target on to
        // action.
        control.present(target, std::nullopt);
        control.controlActivated();
        // Allows 30 seconds, as a real token request, socket and microphone stand between the
        // press and listening. A failure prints the names of the events logged so far, which shows
        // how far the run came.
        QVERIFY2(dz::test::settleUntil([&] { return controller.status().kind != Kind::requesting; }, 30000),
                 qPrintable(eventNames()));
        QCOMPARE(controller.status(), LiveTranscriptionStatus::listening());

        // The sentence and a short pause; then the pipe runs dry and the silence lasts until
        // listening ends 2 s after the last voice. Nothing is left in the pipe for a later test.
        std::vector<double> audio = spoken->samples;
        // Half a second of zero samples at whatever rate the speech has: at 22050 samples per
        // second, 11025 are added.
        audio.resize(audio.size() + std::size_t(spoken->rate / 2), 0.0);
        // Writing to a full pipe blocks until the reader catches up, so it happens on its own
        // thread while this one keeps the run's events going.
        std::thread writer = dz::test::writeToPipe(dz::test::toPipeFormat(audio, spoken->rate));
        // The result is kept and checked only after the join. A failed QVERIFY returns from the
        // function, and destroying a thread that was not joined ends the whole process.
        const bool ended = dz::test::settleUntil([&] { return !controller.status().isActive(); }, 60000);
        writer.join();
        QVERIFY2(ended, qPrintable(eventNames()));

        QCOMPARE(controller.status(), LiveTranscriptionStatus::idle());
        // The test presses the control once and never stops the run, so the step from listening to
        // transcribing comes from the silence alone.
        QCOMPARE(statuses, (QList{Kind::requesting, Kind::listening, Kind::transcribing, Kind::idle}));
        const auto speechEnd = m_recorder.named(u"speech_end.detected"_s);
        QCOMPARE(speechEnd.size(), 1);
        // Tells an end after speech from one where no voice was heard at all.
        QCOMPARE(speechEnd.first().metadata.value(u"hasDetectedVoice"_s), u"true"_s);

        // What the gateway heard: the start, about the sentence's length of 16 kHz audio, one
        // audio-done.
        QJsonObject entry;
        // Waits for the journal entry to carry a close code, so the totals below are read after
        // the socket has closed. If several entries match the path, the last one counts.
        QVERIFY(dz::test::settleUntil(
            [&] {
                for (const dz::test::PeerRequest &request : peer->journal()) {
                    if (request.path == u"/v4/ai/transcription-model"_s) {
                        entry = request.entry;
                    }
                }
                return !entry.isEmpty() && !entry.value(u"closeCode"_s).isNull();
            },
            20000));
        QCOMPARE(entry.value(u"startOk"_s).toBool(), true);
        QCOMPARE(entry.value(u"audioDone"_s).toInt(), 1);
        // 16000 samples per second of two bytes each make 32000 bytes per second, so 96000 bytes
        // are 3 seconds.
        const double heardSeconds = entry.value(u"audioBytes"_s).toDouble() / 32000.0;
        // At least the whole sentence must have arrived. The 12 seconds on top leave room for the
        // time before the speech, the pause and the silence that ends listening: a 3 second
        // sentence may give 3 to 15 seconds.
        QVERIFY2(heardSeconds >= spoken->seconds() && heardSeconds <= spoken->seconds() + 12.0,
                 qPrintable(u"%1 s heard of a %2 s sentence"_s.arg(heardSeconds).arg(spoken->seconds())));

        // The transcript in the entry, written once; the completion carries its hash, which
        // keeps the field's checker off that text.
        const auto value = m_ax->copyAttributeValue(element, u"AXValue"_s);
        QVERIFY(value);
        QCOMPARE(value->plainText(), std::optional(sentence));
        QCOMPARE(window.value(), sentence);
        QCOMPARE(completions, QList{LiveTranscriptionCompletion::completed(target->fieldHandle, dz::sha256(sentence))});
        QCOMPARE(m_recorder.named(u"writer.edit_applied"_s).size(), 1);
        // The release is a request of its own and may reach the peer after the status is already
        // idle, so it is waited for and not just looked up.
        QVERIFY(dz::test::settleUntil(
            [&] {
                for (const dz::test::PeerRequest &request : peer->journal()) {
                    if (request.path == u"/v2/transcription/release"_s) {
                        return true;
                    }
                }
                return false;
            },
            20000));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // The clipboard is the display's: the GUI application runs on it, not offscreen.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The platform plugin is chosen in this constructor, hence the variable set just before.
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    // Constructed after the desktop check because its members connect to X11 and the accessibility
    // bus at once.
    DictationEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dictation_end_to_end.moc"
