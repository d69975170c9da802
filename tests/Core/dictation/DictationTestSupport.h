// The run controller over the real accessibility service and field writer on a simulated
// desktop: one editor whose text field is focused, the user's clipboard, a signed-in service
// configuration, a recorded log and the manual clock. The start-up after the field check is
// scripted (listen at once, fail, or wait until stopped); settle() runs the main loop and the
// clock until a condition holds.
#pragma once

#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Transcription/LiveTranscriptionController.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/LogRecorder.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>

#include <functional>
#include <future>

namespace dz::test {

struct DictationFixture {
    static constexpr std::int32_t editorProcessID = 501;
    inline static const QString bundle = QStringLiteral("com.example.editor");
    inline static const QString userCopy = QStringLiteral("the user's copy");

    struct Announcement {
        LiveTranscriptionStatus status;
        QString preview;
        Duration at{};
    };

    explicit DictationFixture(const SimulatedDesktop::TextField &setup = {}) : desktop(clock) {
        app = desktop.addApplication({.processID = editorProcessID,
                                      .bundleIdentifier = bundle,
                                      .bundleLocation = QStringLiteral("/Applications/Editor.app"),
                                      .title = QStringLiteral("Editor")});
        window = desktop.addWindow(app, QStringLiteral("Draft"), QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField field = setup;
        if (!field.frame) {
            field.frame = QRectF(120, 140, 400, 200);
        }
        this->field = desktop.addTextField(window, field);
        desktop.setFocusedElement(this->field);
        desktop.setPasteSource([this] { return pasteboard.plainText(); });
        pasteboard.userCopyText(userCopy);
        service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{actor, desktop.accessibility(), desktop.runningApplications(),
                                               desktop.keyboard(), desktop.uptime(), recorder.log},
            AccessibilityService::PasteDependencies{clock, temporary, layout});
        writer = std::make_unique<FieldWriter>(FieldWriter::Dependencies{*service, actor, clock, recorder.log});
        configuration = std::make_unique<AIConfigurationStore>(
            defaults, AIConfiguration{QUrl(QStringLiteral("https://api.example.test")), 25}, clock);
        configuration->setSignedIn(true);
        makeController();
        listenOnBegin();
    }
    ~DictationFixture() {
        controller.reset();
        writer.reset();
        service.reset();
    }

    void makeController() {
        controller = std::make_unique<LiveTranscriptionController>(LiveTranscriptionController::Dependencies{
            .configuration = *configuration,
            .accessibility = *service,
            .actor = actor,
            .writer = *writer,
            .diagnosticLog = recorder.log,
            .clock = clock,
            .pasteboard = pasteboard,
            .statusChanged =
                [this](const LiveTranscriptionStatus &status, const QString &preview) {
                    announcements.append({status, preview, clock.monotonic()});
                }});
        controller->dictationFinished = [this](const LiveTranscriptionCompletion &completion) {
            completions.append(completion);
        };
    }

    // MARK: the scripted start-up

    void listenOnBegin() {
        controller->beginSequence = [this](CancellationToken) -> QCoro::Task<> {
            ++begins;
            controller->listeningStartedAt = clock.monotonic();
            controller->lastVoiceAt = clock.monotonic();
            controller->update(LiveTranscriptionStatus::listening(), {});
            co_return;
        };
    }
    void hangOnBegin() {
        controller->beginSequence = [this](CancellationToken cancellation) -> QCoro::Task<> {
            ++begins;
            co_await clock.sleep(std::chrono::hours(24), cancellation);
        };
    }
    void failOnBegin(const QString &message) {
        controller->beginSequence = [this, message](CancellationToken) -> QCoro::Task<> {
            ++begins;
            controller->fail(message, controller->runID, DiagnosticLogLevel::error);
            co_return;
        };
    }

    // MARK: sessions

    // A session on the fixture's field, started from `sourceText`.
    std::shared_ptr<FieldSession> session(const QString &sourceText = {}) const {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = editorProcessID;
        snapshot.bundleIdentifier = bundle;
        snapshot.compatibility = AppCompatibility{bundle, TextEngine::native, false, PasteDelivery::keyboardShortcut};
        snapshot.fieldHandle.processID = editorProcessID;
        snapshot.fieldHandle.elementIdentity = field.identity();
        snapshot.fieldHandle.role = QStringLiteral("AXTextArea");
        snapshot.elementIdentity = field.identity();
        snapshot.role = QStringLiteral("AXTextArea");
        snapshot.element = field;
        snapshot.text = sourceText;
        snapshot.documentUTF16Length = sourceText.size();
        snapshot.canSetSelectedRange = true;
        snapshot.mutationCapabilities = MutationCapabilities::selectedRange() | MutationCapabilities::selectedText();
        return std::make_shared<FieldSession>(snapshot, TextSegment{sourceText, 0, {}, {}}, clock.wallTime());
    }

    // MARK: driving

    // Runs the main loop, and the clock up to each waiting deadline, until `done` holds; false
    // when it never does (nothing left to run, or the limit of virtual time passed). The clock
    // moves only once the accessibility executor and the main loop have nothing left, so the
    // answer does not depend on how busy the machine is.
    bool settle(const std::function<bool()> &done, Duration limit = std::chrono::seconds(60)) {
        const Duration until = clock.monotonic() + limit;
        while (!done()) {
            // A result hops from the executor to the main loop, which may queue the next job:
            // the clock moves only after two rounds in which neither had anything to do.
            for (int quiet = 0, round = 0; quiet < 2 && round < 10'000 && !done(); ++round) {
                flushActor();
                const bool ran = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
                quiet = ran ? 0 : quiet + 1;
            }
            if (done()) {
                return true;
            }
            const auto deadline = clock.nextDeadline();
            if (!deadline || *deadline > until) {
                return done();
            }
            clock.advance(std::max(Duration::zero(), *deadline - clock.monotonic()));
        }
        return true;
    }
    // Returns once every job queued on the accessibility executor so far has run.
    void flushActor() {
        std::promise<void> reached;
        auto future = reached.get_future();
        actor.post([&reached] { reached.set_value(); });
        future.wait();
    }
    // The main loop and the executor, until neither has anything left.
    void drain() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            flushActor();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    bool startListening(const std::shared_ptr<FieldSession> &target) {
        controller->start(target);
        return settle([this] { return controller->status().kind != LiveTranscriptionStatus::Kind::requesting; });
    }
    bool isIdle() const { return controller->status().kind == LiveTranscriptionStatus::Kind::idle; }
    bool hasEnded() const { return !controller->status().isActive(); }

    // MARK: what happened

    QStringList transcriptionEventNames() {
        QStringList names;
        for (const auto &event : recorder.events()) {
            if (event.subsystem == LiveTranscriptionController::subsystem) {
                names.append(event.name);
            }
        }
        return names;
    }
    QList<DiagnosticEvent> named(const QString &name) { return recorder.named(name); }
    QStringList statusNames() const {
        QStringList names;
        for (const auto &announcement : announcements) {
            names.append(announcement.status.diagnosticName());
        }
        return names;
    }
    [[nodiscard]] QString text() const { return desktop.text(field); }

    ManualClock clock;
    SimulatedDesktop desktop;
    LogRecorder recorder{clock};
    AXActor actor;
    SimulatedPasteboard pasteboard;
    SimulatedKeyboardLayout layout;
    TemporaryPasteboard temporary{pasteboard, clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<AccessibilityService> service;
    std::unique_ptr<FieldWriter> writer;
    std::unique_ptr<AIConfigurationStore> configuration;
    std::unique_ptr<LiveTranscriptionController> controller;
    AXElement app;
    AXElement window;
    AXElement field;
    QList<Announcement> announcements;
    QList<LiveTranscriptionCompletion> completions;
    int begins = 0;
};

} // namespace dz::test
