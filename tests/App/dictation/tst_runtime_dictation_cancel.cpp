// The root's reactions that end a dictation run: signing out while a run listens, and a settings
// change that pauses, switches dictation off or switches checking off for the frontmost
// application ("cancel.requested" first, then the run cancelled, then the field re-evaluated); a
// change that leaves all three on only re-evaluates, and signing out while idle logs nothing.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/GuiTestMain.h"

#include <QtTest>

#include <future>
#include <mutex>

using namespace std::chrono;
using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Applies one outside change per table row and checks whether it ends a dictation run. Each row
// names the change, says whether a run is listening first and gives the exact metadata expected on
// the cancel.requested event. The body brings the simulated editor to the front, starts the run if
// asked, makes the change through the preferences or the subscription, then compares the logged
// event and the controller's status. The test neither turns the loop nor moves the clock after the
// change, so the cancel has to be complete by then.
constexpr std::int32_t editorProcessID = 501;

struct RuntimeFixture {
    RuntimeFixture() {
        PlatformServices platform = makeSimulatedPlatform(clock);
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
        // These paths lie in a temporary folder of the fixture's own, so a row does not see the
        // log or journal of the row before.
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
        // Reports listening and ends at once, so the run then stays in listening until a change
        // ends it; the row that expects no cancel relies on this.
        runtime->transcription().beginSequence = [this](CancellationToken) -> QCoro::Task<> {
            runtime->transcription().update(LiveTranscriptionStatus::listening(), {});
            co_return;
        };
    }
    // Resetting by hand puts the runtime's end before the loop turn, so events queued by its
    // destruction still run while the fixture's other members exist.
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
        // After at most 200 steps the answer is false, so a run that does not reach listening
        // fails the test instead of hanging it.
        for (int step = 0; step < 200 && !done(); ++step) {
            // Work can pass back and forth between the actor and the main loop, so up to four
            // exchanges are tried before any time is allowed to pass.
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
            // With no deadline left, moving the clock would wake nothing, so the loop gives up
            // early.
            const auto next = clock.nextDeadline();
            if (!next) {
                break;
            }
            // With the clock at 3 s and the next deadline at 5 s this advances 2 s; an overdue
            // deadline gives zero, as time must not go back.
            clock.advance(std::max(Duration::zero(), *next - clock.monotonic()));
        }
        return done();
    }
    // Copies out the first event of this name, so the result outlives the lock. The flush must
    // come before the lock, because a tee call during it takes the same mutex.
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
    // Declared before runtime, which is given its address, so that it is destroyed later.
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<SimulatedDesktop> desktop;
    AXElement field;
    std::unique_ptr<AppRuntime> runtime;
};

} // namespace

class RuntimeDictationCancelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changesThatEndARun_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<DiagnosticFields>("cancelRequested"); // empty: none
        // The accessState value is filled in by the test body from the subscription; only its key
        // counts here.
        QTest::addRow("signed out while listening")
            << u"sign_out"_s << true
            << DiagnosticFields{{u"reason"_s, u"access_lost"_s}, {u"accessState"_s, u"(the store's)"_s}};
        QTest::addRow("signed out while idle") << u"sign_out"_s << false << DiagnosticFields{};
        QTest::addRow("paused")
            << u"pause"_s << true
            << DiagnosticFields{{u"reason"_s, u"configuration_changed"_s}, {u"paused"_s, u"true"_s},
                                {u"dictationEnabled"_s, u"true"_s}, {u"bundleIdentifier"_s, u"com.example.editor"_s}};
        QTest::addRow("dictation off")
            << u"dictation_off"_s << true
            << DiagnosticFields{{u"reason"_s, u"configuration_changed"_s}, {u"paused"_s, u"false"_s},
                                {u"dictationEnabled"_s, u"false"_s}, {u"bundleIdentifier"_s, u"com.example.editor"_s}};
        // Neither paused nor dictationEnabled shows the cause here: both read as if nothing had
        // changed, so only the cancel itself reveals the per-application switch.
        QTest::addRow("checking off for the frontmost application")
            << u"checking_off"_s << true
            << DiagnosticFields{{u"reason"_s, u"configuration_changed"_s}, {u"paused"_s, u"false"_s},
                                {u"dictationEnabled"_s, u"true"_s}, {u"bundleIdentifier"_s, u"com.example.editor"_s}};
        // The same kind of preference as the row above, but for a bundle that is not in front, so
        // the run must go on.
        QTest::addRow("checking off for another application") << u"checking_off_elsewhere"_s << true << DiagnosticFields{};
    }
    void changesThatEndARun() {
        QFETCH(QString, change);
        QFETCH(bool, listening);
        QFETCH(DiagnosticFields, cancelRequested);
        RuntimeFixture f;
        std::dynamic_pointer_cast<SimulatedWorkspace>(f.runtime->platform().workspace)->activateApplication(editorProcessID);
        // Two turns, so that work queued by the first is handled as well before the monitor is
        // read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(f.runtime->applicationMonitor().bundleIdentifier(), u"com.example.editor"_s);
        LiveTranscriptionController &transcription = f.runtime->transcription();
        // Set before the run starts, so that this change cannot end it and the later switch to off
        // is a real change.
        f.runtime->preferences().setDictationEnabled(true);
        if (listening) {
            transcription.start(f.session());
            QVERIFY(f.settle([&] { return transcription.status() == LiveTranscriptionStatus::listening(); }));
        }
        const auto preference = [](const QString &bundle) {
            AppPreference item;
            item.id = QUuid::createUuid();
            item.bundleIdentifier = bundle;
            item.displayName = bundle;
            item.checkingEnabled = false;
            return item;
        };
        if (change == u"sign_out") {
            // The store holds no account: what a sign-out leaves.
            f.runtime->subscription().changed();
        } else if (change == u"pause") {
            f.runtime->preferences().setCheckingPaused(true);
        } else if (change == u"dictation_off") {
            f.runtime->preferences().setDictationEnabled(false);
        } else if (change == u"checking_off") {
            f.runtime->preferences().setApplicationPreferences({preference(u"com.example.editor"_s)});
        } else {
            f.runtime->preferences().setApplicationPreferences({preference(u"com.example.other"_s)});
        }
        const auto requested = f.event(u"cancel.requested"_s);
        // Fails both ways: a missing cancel where one is expected, and a cancel where the row has
        // none.
        QCOMPARE(requested.has_value(), !cancelRequested.isEmpty());
        if (requested) {
            QCOMPARE(requested->subsystem, u"transcription"_s);
            if (cancelRequested.contains(u"accessState"_s)) {
                cancelRequested.insert(u"accessState"_s, QString(rawValue(f.runtime->subscription().accessState())));
            }
            // The whole map is compared, so an extra key fails as much as a wrong value.
            QCOMPARE(requested->metadata, cancelRequested);
            QCOMPARE(transcription.status(), LiveTranscriptionStatus::idle());
        } else if (listening) {
            QCOMPARE(transcription.status(), LiveTranscriptionStatus::listening());
        }
    }
};

DZ_TEST_GUI_MAIN(RuntimeDictationCancelTest)
#include "tst_runtime_dictation_cancel.moc"
