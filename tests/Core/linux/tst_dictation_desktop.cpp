// test-needs: desktop
// A dictation run's one write into real toolkit fields: the field check reads the focused field
// over the accessibility bus, the gateway's finish writes the transcript through the field
// writer, and the field read back holds exactly the expected result: an empty GTK entry, a GTK
// text view holding a line break (the transcript goes before it), and a Qt line edit showing its
// placeholder text.
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Transcription/LiveTranscriptionController.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QGuiApplication>

#include <future>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

// QTest keeps the values of a data column by meta type, so the enum that addColumn and QFETCH name
// below is declared to it here.
Q_DECLARE_METATYPE(Toolkit)

class DictationDesktopTest : public QObject {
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
    std::shared_ptr<InMemoryUserDefaults> m_defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<AIConfigurationStore> m_configuration;

    // Polls because the focus reaches the accessibility bus some time after the window is shown:
    // up to 50 looks with a settling pause after each. It takes whatever element the application
    // reports as focused, and an empty element means that none was reported in time.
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
    // Asks the service the same question that focusedField asked the bus directly, but on the
    // actor. The posted job refers to locals of this loop, so the blocking wait for its answer has
    // to stay in the same pass. Calling this from the actor itself would wait for a job that
    // cannot start.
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
    // Builds the session by hand, from the element found on the bus, instead of through the
    // service's own field read. The text must be what the field really shows, because the write
    // starts from this snapshot.
    std::shared_ptr<FieldSession> session(std::int32_t pid, const AXElement &element, const QString &bundle,
                                          const QString &sourceText) {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = pid;
        snapshot.bundleIdentifier = bundle;
        snapshot.compatibility = AppCompatibility{bundle, TextEngine::native, false, PasteDelivery::keyboardShortcut};
        snapshot.fieldHandle.processID = pid;
        snapshot.fieldHandle.elementIdentity = element.identity();
        snapshot.elementIdentity = element.identity();
        snapshot.element = element;
        snapshot.text = sourceText;
        // QString::size() counts UTF-16 units, the unit this length is named for: 0 for the two
        // empty fields, 1 for the view's lone line break.
        snapshot.documentUTF16Length = sourceText.size();
        snapshot.mutationCapabilities = MutationCapabilities::selectedRange() | MutationCapabilities::selectedText();
        return std::make_shared<FieldSession>(snapshot, TextSegment{sourceText, 0, {}, {}}, m_clock.wallTime());
    }

private Q_SLOTS:
    void initTestCase() {
        // A failed check in initTestCase makes QTest skip the test functions, so no row runs with
        // a null connection.
        QVERIFY(m_x11);
        QVERIFY(m_layout);
        QVERIFY(m_ax->isProcessTrusted());
        m_pasteboard = X11Clipboard::connect();
        QVERIFY(m_pasteboard);
        m_temporary = std::make_unique<TemporaryPasteboard>(*m_pasteboard, m_clock);
        m_service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{m_actor, *m_ax, m_applications, m_keyboard, m_clock, m_recorder.log},
            AccessibilityService::PasteDependencies{m_clock, *m_temporary, *m_layout});
        // The service, the writer and later the controller log into one recorder, which is why the
        // test can count events of the whole write in one place.
        m_writer = std::make_unique<FieldWriter>(FieldWriter::Dependencies{*m_service, m_actor, m_clock, m_recorder.log});
        m_configuration = std::make_unique<AIConfigurationStore>(
            m_defaults, AIConfiguration{QUrl(u"https://api.example.test"_s), 25}, m_clock);
        m_configuration->setSignedIn(true);
    }
    void cleanupTestCase() {
        // The writer was built from the service, so it goes first.
        m_writer.reset();
        m_service.reset();
    }

    void writesTheTranscriptOnce_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        QTest::addRow("empty GTK entry") << Toolkit::gtk << u"entry"_s << u""_s << u"Dictated words, here."_s;
        // The 21 characters of the transcript followed by the break that was there, 22 in all. A
        // write that replaced the break, or landed behind it, would fail the comparison.
        QTest::addRow("GTK text view holding a line break") << Toolkit::gtk << u"view"_s << u"\n"_s
                                                            << u"Dictated words, here.\n"_s;
        // The shown text is empty although the edit displays its placeholder. If that were taken
        // for content, it would end up beside the transcript.
        QTest::addRow("Qt line edit with placeholder text") << Toolkit::qt << u"entry"_s << u""_s
                                                            << u"Dictated words, here."_s;
    }
    void writesTheTranscriptOnce() {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, field);
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        dz::test::TestWindow window(toolkit);
        AXElement element;
        std::int32_t pid = 0;
        bool focused = false;
        // A window may be shown without getting the focus, so it is shown again, up to three
        // rounds. The pid and the element are taken anew in each round, as those of an earlier one
        // may no longer hold.
        for (int round = 0; round < 3 && !focused; ++round) {
            const auto shownBy = window.show(field, shown);
            QVERIFY(shownBy);
            pid = *shownBy;
            element = focusedField(pid);
            QVERIFY(!element.isEmpty());
            focused = focusedEverywhere(element);
        }
        QVERIFY(focused);
        // The recorder outlives the rows. Without this, the counts of exactly one event below
        // would include what earlier rows logged.
        m_recorder.clear();

        QList<LiveTranscriptionCompletion> completions;
        LiveTranscriptionController controller(LiveTranscriptionController::Dependencies{
            .configuration = *m_configuration,
            .accessibility = *m_service,
            .actor = m_actor,
            .writer = *m_writer,
            .diagnosticLog = m_recorder.log,
            .clock = m_clock,
            .pasteboard = *m_pasteboard,
            .statusChanged = {}});
        // Collected in a list, not a single variable, so that a second completion for the same run
        // shows up in the comparison.
        controller.dictationFinished = [&](const LiveTranscriptionCompletion &completion) {
            completions.append(completion);
        };
        // Stands in for the start of a real run: it reports listening at once, with no gateway or
        // microphone involved. It never suspends, so the captured reference is not used after the
        // call returns.
        controller.beginSequence = [&controller](CancellationToken) -> QCoro::Task<> {
            controller.update(LiveTranscriptionStatus::listening(), {});
            co_return;
        };
        const QString bundle = toolkit == Toolkit::gtk ? u"gtk-test-window"_s : u"qt-test-window"_s;
        const auto target = session(pid, element, bundle, shown);
        controller.start(target);
        // Ends on any status other than requesting, a failure included; the comparison after it
        // tells listening from the rest.
        QVERIFY(dz::test::settleUntil([&] { return controller.status().kind != LiveTranscriptionStatus::Kind::requesting; }));
        QCOMPARE(controller.status(), LiveTranscriptionStatus::listening());
        const auto runID = controller.runID;
        // The spaces belong to the deltas: "Dictated", " words," and " here." join to "Dictated
        // words, here." with nothing added between them.
        for (const QString &delta : {u"Dictated"_s, u" words,"_s, u" here."_s}) {
            controller.receive(GatewayTranscriptionEvent::delta(delta), runID);
        }
        controller.stop(u"user_control"_s);
        // The finish brings no text of its own, so the expected value can only come from the
        // deltas received before the stop.
        controller.receive(GatewayTranscriptionEvent::finished(std::nullopt), runID);
        QVERIFY(dz::test::settleUntil([&] { return !controller.status().isActive(); }, 10000));

        QCOMPARE(controller.status(), LiveTranscriptionStatus::idle());
        const auto value = m_ax->copyAttributeValue(element, u"AXValue"_s);
        QVERIFY(value);
        QCOMPARE(value->plainText(), std::optional(expected));
        QCOMPARE(window.value(), expected);
        // The hash covers the whole value of the field after the write, not just the transcript:
        // in the text view row it includes the line break.
        QCOMPARE(completions, QList{LiveTranscriptionCompletion::completed(target->fieldHandle, dz::sha256(expected))});
        const auto applied = m_recorder.named(u"insertion.applied"_s);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.first().metadata.value(u"matchedExpected"_s), u"true"_s);
        QCOMPARE(m_recorder.named(u"writer.edit_applied"_s).size(), 1);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // The clipboard is the display's: the GUI application runs on it, not offscreen.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The constructor picks the platform plugin, so the variable has to be set before it.
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    // Made only now because its members connect to X11 and to the accessibility bus as they are
    // constructed.
    DictationDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dictation_desktop.moc"
