// The composition root's dictation wiring over the simulated desktop and the manual clock: every
// status of the run reaches the dictation control, a finished run reaches the field session
// coordinator (which leaves the typed text unchecked), the root's stop ends a running
// dictation without inserting its text, and a press while signed out is logged and refused.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/GuiTestMain.h"

#include <QtTest>

#include <future>
#include <mutex>

using namespace std::chrono;
using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs a whole AppRuntime over one simulated editor window with a focused text field and a clock
// that settle moves forward. Each test builds its own fixture, feeds the transcription controller
// or presses the dictation control, lets queued and timed work run, then reads back the status,
// the field's text and the diagnostic events copied into a shared list. The replaced beginSequence
// only reports listening, so the tests act as the gateway themselves by passing events to receive
// with the current run ID.
constexpr std::int32_t editorProcessID = 501;

struct RuntimeFixture {
    RuntimeFixture() {
        PlatformServices platform = makeSimulatedPlatform(clock);
        // The desktop pointer is taken before platform is moved into the options, so tests can
        // still read the field the runtime types into.
        desktop = platform.simulatedDesktop;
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
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        // The tee holds its own reference to the event list, so the list lives as long as the tee
        // does, and it takes the lock so that an append from another thread cannot meet a test's
        // read.
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        runtime->aiConfiguration().setSignedIn(true);
        // Counts the starts that got this far, which lets a test show that a refused press began
        // nothing. It finishes without suspending, so its token has nothing to interrupt.
        runtime->transcription().beginSequence = [this](CancellationToken) -> QCoro::Task<> {
            ++begun;
            runtime->transcription().update(LiveTranscriptionStatus::listening(), {});
            co_return;
        };
    }
    // The runtime goes first, while the clock and folder it uses still exist; the loop then runs
    // events its destruction may have queued.
    ~RuntimeFixture() {
        runtime.reset();
        QCoreApplication::processEvents();
    }

    // Process ID and element identity are repeated in the snapshot and its handle and must name
    // the same field. Each call makes a new session, so a test that checks the session ID keeps
    // the one it presented.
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
                // The posted marker acts as a barrier: waiting for it gives the actor a turn
                // before the main loop gets its own. The main thread blocks here, so actor work
                // ahead of the marker must not wait on it.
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
            // Moves exactly to the next deadline, so no later timer is passed before done is
            // checked again. A deadline already behind the clock, say 8 s at 10 s, would give -2 s
            // and is clamped to zero.
            clock.advance(std::max(Duration::zero(), *next - clock.monotonic()));
        }
        return done();
    }
    // The flush comes before the lock because the tee takes the same non-recursive mutex. Gives
    // the first match or -1, so comparing two indexes with > also fails when the left event is
    // absent.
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
};

} // namespace

class RuntimeDictationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusesReachTheControlAndTheEndReachesTheCoordinator() {
        RuntimeFixture f;
        LiveTranscriptionController &transcription = f.runtime->transcription();
        const auto session = f.session();
        transcription.start(session);
        QVERIFY(f.settle([&] { return transcription.status() == LiveTranscriptionStatus::listening(); }));
        QCOMPARE(f.runtime->dictation().status, LiveTranscriptionStatus::listening());

        transcription.receive(GatewayTranscriptionEvent::delta(u"Hello"_s), transcription.runID);
        // No settling follows the stop, so transcribing must be set within the call, and the
        // preview keeps the text heard so far.
        transcription.stop(u"user_control"_s);
        QCOMPARE(f.runtime->dictation().status, LiveTranscriptionStatus::transcribing());
        QCOMPARE(f.runtime->dictation().preview, u"Hello"_s);
        // The finish carries no final text, so the field's Hello can come only from the delta.
        transcription.receive(GatewayTranscriptionEvent::finished(std::nullopt), transcription.runID);
        QVERIFY(f.settle([&] { return transcription.status() == LiveTranscriptionStatus::idle(); }));

        QCOMPARE(f.desktop->text(f.field), u"Hello"_s);
        QCOMPARE(f.runtime->dictation().status, LiveTranscriptionStatus::idle());
        const auto suppression = f.event(u"analysis.dictation_suppression_set"_s);
        QVERIFY(suppression);
        QCOMPARE(suppression->metadata.value(u"snapshotHash"_s), dz::sha256(u"Hello"_s));
    }

    void stopEndsARunWithoutInsertingIt() {
        RuntimeFixture f;
        LiveTranscriptionController &transcription = f.runtime->transcription();
        transcription.start(f.session());
        QVERIFY(f.settle([&] { return transcription.status() == LiveTranscriptionStatus::listening(); }));
        transcription.receive(GatewayTranscriptionEvent::delta(u"Never typed"_s), transcription.runID);

        // The run is still listening with a delta in hand and no finish, so this stop is what has
        // to end it. The runtime object stays alive afterwards, which lets the log be flushed and
        // read.
        test::run(f.runtime->stop());
        const auto stopping = f.event(u"lifecycle.stopping"_s);
        QVERIFY(stopping);
        QCOMPARE(stopping->metadata.value(u"dictationActive"_s), u"true"_s);
        QVERIFY(f.event(u"run.cancelled"_s));
        QCOMPARE(transcription.status(), LiveTranscriptionStatus::idle());
        QCOMPARE(f.runtime->dictation().status, LiveTranscriptionStatus::idle());
        QCOMPARE(f.desktop->text(f.field), QString());
    }

    void pressWhileSignedOutIsLoggedAndRefusedOnTheControl() {
        RuntimeFixture f;
        f.runtime->aiConfiguration().setSignedIn(false);
        DictationController &control = f.runtime->dictationControl();
        LiveTranscriptionController &transcription = f.runtime->transcription();
        const auto session = f.session();
        control.present(session, QRectF(120, 140, 400, 200));
        QVERIFY(control.isControlShown());

        control.controlActivated();
        QVERIFY(f.settle([&] { return control.status.kind == LiveTranscriptionStatus::Kind::error; }));

        const auto blocked = f.event(u"start.blocked"_s);
        QVERIFY(blocked);
        QCOMPARE(blocked->subsystem, u"transcription"_s);
        QCOMPARE(blocked->level, DiagnosticLogLevel::info);
        QCOMPARE(blocked->sessionID, std::optional<QUuid>(session->id));
        QCOMPARE(blocked->metadata.value(u"reason"_s), u"signed_out"_s);
        // Read from the subscription instead of written out, so the check follows the state this
        // runtime reports.
        QCOMPARE(blocked->metadata.value(u"accessState"_s),
                 QString(rawValue(f.runtime->subscription().accessState())));
        // The run controller's own refusal follows and answers on the control.
        QVERIFY(f.eventIndex(u"start.rejected"_s) > f.eventIndex(u"start.blocked"_s));
        QCOMPARE(control.status, LiveTranscriptionStatus::error(TranscriptionTexts::signInRequired()));
        QCOMPARE(control.shownStatus(), std::optional(control.status));
        QCOMPARE(TranscriptionTexts::signInRequired(), u"Sign in to DazEviza to use dictation."_s);
        // No start reached beginSequence and no run ID is set, so the refusal left no run behind.
        QCOMPARE(f.begun, 0);
        QVERIFY(!transcription.runID);
        QCOMPARE(f.desktop->text(f.field), QString());
    }

    // The counterpart of the signed-out press: the same control and steps, with the fixture's
    // sign-in left on, must reach beginSequence once and log no block.
    void pressWhileSignedInIsNotBlocked() {
        RuntimeFixture f;
        DictationController &control = f.runtime->dictationControl();
        control.present(f.session(), QRectF(120, 140, 400, 200));
        control.controlActivated();
        QVERIFY(f.settle([&] { return control.status == LiveTranscriptionStatus::listening(); }));
        QCOMPARE(f.begun, 1);
        QCOMPARE(f.eventIndex(u"start.blocked"_s), -1);
    }
};

DZ_TEST_GUI_MAIN(RuntimeDictationTest)
#include "tst_runtime_dictation.moc"
