// test-needs: desktop
// The field writer's main paths against the real toolkits: a correction written into a GTK and
// a Qt field by the selected-text setter and by paste (an XTest Ctrl+V from the clipboard), each
// confirmed by reading the field back, the caret put back where the user left it, and the
// user's clipboard given back after the paste; and a GTK application that handles its paste key
// late, which never gets the user's clipboard (a secret here) into its field.
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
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

Q_DECLARE_METATYPE(Toolkit)

namespace {

const QString kUserCopy = u"the user's own copy"_s;

} // namespace

class LinuxFieldWriterTest : public QObject {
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
    // The writer's own view: the service says the field is focused system-wide.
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
    std::optional<QString> clipboardText() {
        for (const PasteboardItem &item : m_pasteboard->items()) {
            if (item.contains(QString(Pasteboard::plainTextType))) {
                return QString::fromUtf8(item.value(QString(Pasteboard::plainTextType)));
            }
        }
        return std::nullopt;
    }
    std::optional<UTF16Range> selection(const AXElement &field) {
        const auto read = m_ax->copyAttributeValue(field, u"AXSelectedTextRange"_s);
        return read ? read->rangeValue() : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() {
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
        m_writer.reset();
        m_service.reset();
    }

    void writesAndConfirms_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("bySetter");
        for (const bool bySetter : {true, false}) {
            const char *transport = bySetter ? "setter" : "paste";
            QTest::addRow("GTK text view, %s", transport) << Toolkit::gtk << u"view"_s << bySetter;
            QTest::addRow("GTK entry, %s", transport) << Toolkit::gtk << u"entry"_s << bySetter;
            QTest::addRow("Qt text edit, %s", transport) << Toolkit::qt << u"view"_s << bySetter;
            QTest::addRow("Qt line edit, %s", transport) << Toolkit::qt << u"entry"_s << bySetter;
        }
    }
    void writesAndConfirms() {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, field);
        QFETCH(bool, bySetter);
        // Both fixes keep their length: the caret, after "milk", stays there.
        writeAndCheck(toolkit, field, bySetter, u"Buy teh milk, and teh bread"_s,
                      {{{4, 3}, u"teh"_s, u"the"_s}, {{18, 3}, u"teh"_s, u"the"_s}},
                      u"Buy the milk, and the bread"_s, {8, 0}, {8, 0});
    }

    // A deletion (the Delete key where pasted) and an insertion behind an emoji: offsets are
    // UTF-16 units here and characters on the accessibility bus; the caret after the first
    // deletion moves back by the unit it lost.
    void deletesAndInsertsBehindAnEmoji_data() { writesAndConfirms_data(); }
    void deletesAndInsertsBehindAnEmoji() {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, field);
        QFETCH(bool, bySetter);
        writeAndCheck(toolkit, field, bySetter, u"\U0001F600 Buy milk,, now"_s,
                      {{{11, 1}, u","_s, QString()}, {{17, 0}, QString(), u"!"_s}}, u"\U0001F600 Buy milk, now!"_s,
                      {14, 0}, {13, 0});
    }

    void slowApplicationNeverPastesTheUsersClipboard_data() {
        QTest::addColumn<double>("delay");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("field");
        QTest::addRow("0.5 s") << 0.5 << u"applied"_s << u"Buy the milk"_s;
        QTest::addRow("2 s") << 2.0 << u"applied"_s << u"Buy the milk"_s;
        QTest::addRow("3.5 s") << 3.5 << u"applied"_s << u"Buy the milk"_s;
        // Later than the clipboard waits: the paste may still land, so it is not "not applied";
        // when it comes it is refused, and the field stays as it was.
        QTest::addRow("6 s") << 6.0 << u"failedAfterMutation.writeIgnored"_s << u"Buy teh milk"_s;
    }
    void slowApplicationNeverPastesTheUsersClipboard() {
        QFETCH(double, delay);
        QFETCH(QString, outcome);
        QFETCH(QString, field);
        const QString secret = u"my-password-123"_s;
        dz::test::TestWindow owner(Toolkit::gtk);
        QVERIFY(owner.show(u"entry"_s, u"x"_s));
        QVERIFY(owner.copy(secret));
        dz::test::TestWindow window(Toolkit::gtk);
        QVERIFY(window.pasteDelay(delay));
        AXElement element;
        bool focused = false;
        for (int round = 0; round < 3 && !focused; ++round) {
            const auto pid = window.show(u"entry"_s, u"Buy teh milk"_s);
            QVERIFY(pid);
            element = focusedField(*pid);
            QVERIFY(!element.isEmpty());
            focused = focusedEverywhere(element);
        }
        QVERIFY(focused);
        QCOMPARE(clipboardText(), std::optional(secret));
        m_recorder.clear();

        FieldWriteTarget target;
        target.element = element;
        target.compatibility =
            AppCompatibility{u"gtk-slow-window"_s, TextEngine::native, false, PasteDelivery::keyboardShortcut};
        target.capabilities = MutationCapabilities::selectedRange(); // the paste path
        const FieldWriteOutcome written = dz::test::run(m_writer->apply(
            {{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, std::nullopt, target, QUuid::createUuid(), true));
        QCOMPARE(written.diagnosticName(), outcome);
        // Whatever the window still has queued, it handles now.
        dz::test::settleDesktop(int(delay * 1000) + 1500);
        QCOMPARE(window.value(), field);
        QVERIFY(!window.value().contains(secret));
        QCOMPARE(m_recorder.named(u"writer.paste_retried"_s).size(), 0);
        QCOMPARE(clipboardText(), std::optional(secret));
    }

private:
    void writeAndCheck(Toolkit toolkit, const QString &field, bool bySetter, const QString &before,
                       const std::vector<FieldEdit> &edits, const QString &after, UTF16Range caretBefore,
                       UTF16Range caretAfter) {
        dz::test::TestWindow window(toolkit);
        // A window shown while the desktop is busy may be activated late, or not at all: it is
        // shown again until the desktop's focused element is its field.
        AXElement element;
        bool focused = false;
        for (int round = 0; round < 3 && !focused; ++round) {
            const auto pid = window.show(field, before);
            QVERIFY(pid);
            element = focusedField(*pid);
            QVERIFY(!element.isEmpty());
            focused = focusedEverywhere(element);
        }
        QVERIFY(focused);
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedTextRange"_s, AXValue::range(caretBefore)),
                 AXError::success);
        QVERIFY(m_pasteboard->clearAndWrite({{{QString(Pasteboard::plainTextType), kUserCopy.toUtf8()}}}));
        QCOMPARE(clipboardText(), std::optional<QString>(kUserCopy));
        m_recorder.clear();

        FieldWriteTarget target;
        target.element = element;
        target.compatibility = AppCompatibility{toolkit == Toolkit::gtk ? u"gtk-test-window"_s : u"qt-test-window"_s,
                                                TextEngine::native, false, PasteDelivery::keyboardShortcut};
        target.capabilities = bySetter ? MutationCapabilities::selectedRange() | MutationCapabilities::selectedText()
                                       : MutationCapabilities::selectedRange();
        const FieldWriteOutcome outcome =
            dz::test::run(m_writer->apply(edits, before, std::nullopt, target, QUuid::createUuid(), true));

        QCOMPARE(outcome.diagnosticName(), u"applied"_s);
        QCOMPARE(outcome.text, after);
        const auto value = m_ax->copyAttributeValue(element, u"AXValue"_s);
        QVERIFY(value);
        QCOMPARE(value->plainText(), std::optional<QString>(after));
        if (toolkit == Toolkit::qt) {
            QCOMPARE(window.value(), after);
        }
        QCOMPARE(selection(element), std::optional<UTF16Range>(caretAfter));
        const auto caret = m_recorder.named(u"writer.caret_restored"_s);
        QCOMPARE(caret.size(), 1);
        QCOMPARE(caret.first().metadata.value(u"restored"_s), u"true"_s);

        QStringList transports;
        for (const auto &event : m_recorder.named(u"writer.edit_applied"_s)) {
            transports.append(event.metadata.value(u"transport"_s));
        }
        const QString expectedTransport = bySetter ? u"selectedText"_s : u"paste"_s;
        QCOMPARE(transports, QStringList(qsizetype(edits.size()), expectedTransport));
        QCOMPARE(m_recorder.named(u"writer.paste_retried"_s).size(), 0);
        // Whatever the transport, the clipboard is the user's again.
        QCOMPARE(clipboardText(), std::optional<QString>(kUserCopy));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // The clipboard is the display's: the GUI application runs on it, not offscreen.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    LinuxFieldWriterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linux_field_writer.moc"
