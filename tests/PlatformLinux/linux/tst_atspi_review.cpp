// test-needs: desktop
// The AT-SPI backend against real GTK 3 and Qt fields, where a write must land exactly the text
// asked for, a field that turned into a password field must not be read or written, and a
// messaging time-out of any size must still allow a call.
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"

#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace {

using dz::AXElement;
using dz::AXError;
using dz::AXValue;
using dz::test::TestWindow;

// A GTK entry whose visibility the test switches, as a "show password" button does.
constexpr auto kRevealScript = R"(
import json, os, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
window = Gtk.Window(title="reveal")
entry = Gtk.Entry()
window.add(entry)
window.show_all()
def on_input(source, condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    command = json.loads(line)
    if "quit" in command:
        print("bye", flush=True)
        Gtk.main_quit()
        return False
    if "text" in command:
        entry.set_text(command["text"])
    if "visible" in command:
        entry.set_visibility(command["visible"])
    if "max" in command:
        entry.set_max_length(command["max"])
    window.present()
    entry.grab_focus()
    if "select" in command:
        entry.select_region(*command["select"])
    print("ready %d" % os.getpid(), flush=True)
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
)";

class RevealWindow {
public:
    RevealWindow() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"GTK_THEME"_s, u"Adwaita"_s);
        environment.insert(u"NO_AT_BRIDGE"_s, u"0"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kRevealScript)});
        m_process.waitForStarted(5000);
    }
    ~RevealWindow() {
        m_process.write("{\"quit\": true}\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    RevealWindow(const RevealWindow &) = delete;
    RevealWindow &operator=(const RevealWindow &) = delete;

    std::optional<std::int32_t> send(const QByteArray &json) {
        m_process.write(json + '\n');
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("ready ")) {
            return std::nullopt;
        }
        return line.sliced(6).toInt();
    }

private:
    QProcess m_process;
};

} // namespace

class AtspiReviewTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<dz::AtspiAccessibility> m_ax;
    bool m_desktop = false;

    // The focused element of the process, once its focus has settled.
    AXElement focusedField(std::int32_t pid) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            dz::test::settleDesktop(100);
            const auto value = m_ax->copyAttributeValue(m_ax->createApplication(pid), u"AXFocusedUIElement"_s);
            if (value && value->elementValue() && !value->elementValue()->isEmpty()) {
                const AXElement element = *value->elementValue();
                const auto role = m_ax->copyAttributeValue(element, u"AXRole"_s);
                if (role && role->stringValue() &&
                    (*role->stringValue() == u"AXTextField" || *role->stringValue() == u"AXTextArea")) {
                    return element;
                }
            }
        }
        return {};
    }

    QString valueOf(const AXElement &field) {
        const auto value = m_ax->copyAttributeValue(field, u"AXValue"_s);
        return value && value->stringValue() ? *value->stringValue() : u"<unreadable>"_s;
    }

private Q_SLOTS:
    void initTestCase() {
        m_desktop = dz::test::hasTestDesktop();
        if (!m_desktop) {
            QSKIP("no headless desktop");
        }
        m_ax = dz::AtspiAccessibility::create(dz::X11Desktop::connect());
        QVERIFY(m_ax->isProcessTrusted());
    }

    // Replacing the selected text must give exactly the text asked for, whatever the field holds
    // and whatever the toolkit counts in (GTK takes the inserted length in UTF-8 bytes, Qt in
    // UTF-16 units), and put the caret after it.
    void selectedTextWriteLandsExactly_data() {
        QTest::addColumn<bool>("gtk");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start"); // in the toolkit's own units
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<qint64>("caret"); // UTF-16
        const QString acute = u"th\u00e9"_s;
        const QString emoji = u"t\U0001F600h"_s;
        QTest::addRow("gtk view, accent into plain text") << true << u"view"_s << u"teh cat"_s << 0 << 3 << acute
                                                          << (acute + u" cat"_s) << qint64(3);
        QTest::addRow("gtk entry, accent into plain text") << true << u"entry"_s << u"teh cat"_s << 0 << 3 << acute
                                                           << (acute + u" cat"_s) << qint64(3);
        QTest::addRow("gtk entry, emoji into plain text") << true << u"entry"_s << u"teh cat"_s << 0 << 3 << emoji
                                                          << (emoji + u" cat"_s) << qint64(4);
        QTest::addRow("gtk view, accent after an emoji") << true << u"view"_s << u"a\U0001F600 teh"_s << 3 << 6 << acute
                                                         << (u"a\U0001F600 "_s + acute) << qint64(7);
        QTest::addRow("qt view, accent into plain text") << false << u"view"_s << u"teh cat"_s << 0 << 3 << acute
                                                         << (acute + u" cat"_s) << qint64(3);
        QTest::addRow("qt entry, emoji into plain text") << false << u"entry"_s << u"teh cat"_s << 0 << 3 << emoji
                                                         << (emoji + u" cat"_s) << qint64(4);
    }
    void selectedTextWriteLandsExactly() {
        QFETCH(bool, gtk);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QFETCH(qint64, caret);
        TestWindow window(gtk ? TestWindow::Toolkit::gtk : TestWindow::Toolkit::qt);
        const auto pid = window.show(field, text);
        QVERIFY(pid);
        QVERIFY(window.select(start, end));
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        QCOMPARE(valueOf(element), text);

        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(replacement)), AXError::success);
        QCOMPARE(valueOf(element), expected);
        const auto selection = m_ax->copyAttributeValue(element, u"AXSelectedTextRange"_s);
        QVERIFY(selection && selection->rangeValue());
        QCOMPARE(selection->rangeValue()->location, caret);
        QCOMPARE(selection->rangeValue()->length, qint64(0));
    }

    // A field the application turns into a password field after it was read (a "show password"
    // button switched off) is from then on a secure field for every later call on the same
    // handle: no text is asked for, nothing may be written, and its subrole says so.
    void fieldTurnedPasswordIsNeverReadAgain() {
        RevealWindow window;
        const auto pid = window.send(R"({"text": "visible words", "visible": true})");
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        QCOMPARE(valueOf(element), u"visible words"_s);

        QVERIFY(window.send(R"({"text": "s3cret", "visible": false})"));
        dz::test::settleDesktop(300);
        QStringList methods;
        m_ax->setCallRecorder([&methods](const QString &method) { methods << method; });
        const auto value = m_ax->copyAttributeValue(element, u"AXValue"_s);
        const auto subrole = m_ax->copyAttributeValue(element, u"AXSubrole"_s);
        const auto settable = m_ax->isAttributeSettable(element, u"AXValue"_s);
        const AXError write = m_ax->setAttributeValue(element, u"AXValue"_s, AXValue::string(u"overwritten"_s));
        m_ax->setCallRecorder({});

        QVERIFY(!value);
        QCOMPARE(value.error(), AXError::noValue);
        QVERIFY(!methods.contains(u"org.a11y.atspi.Text.GetText"_s));
        QVERIFY(!methods.contains(u"org.a11y.atspi.EditableText.SetTextContents"_s));
        QVERIFY(subrole && subrole->stringValue());
        QCOMPARE(*subrole->stringValue(), u"AXSecureTextField"_s);
        QVERIFY(settable);
        QVERIFY(!*settable);
        QVERIFY(write != AXError::success);
    }

    // A field that takes only part of the new text (a maximum length) answers the insert with
    // success all the same: the write must then fail and leave the old text as it was, not
    // delete it beside a cut replacement.
    void cutInsertLeavesOldTextWhole() {
        RevealWindow window;
        const auto pid = window.send(R"({"text": "teh", "visible": true, "max": 6})");
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        QVERIFY(window.send(R"({"select": [0, 3]})"));
        dz::test::settleDesktop(200);
        const auto selection = m_ax->copyAttributeValue(element, u"AXSelectedTextRange"_s);
        QVERIFY(selection && selection->rangeValue());
        QCOMPARE(selection->rangeValue()->length, qint64(3));

        QVERIFY(m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(u"the cat"_s)) !=
                AXError::success);
        QCOMPARE(valueOf(element), u"teh"_s);
    }

    // Ranges no text holds, down to ones whose end overflows a 64-bit offset, are refused.
    void rangesBeyondTheTextAreRefused() {
        TestWindow window(TestWindow::Toolkit::gtk);
        const auto pid = window.show(u"entry"_s, u"plain words"_s);
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        constexpr qint64 largest = std::numeric_limits<qint64>::max();
        for (const dz::UTF16Range range : {dz::UTF16Range{largest, 1}, dz::UTF16Range{1, largest},
                                           dz::UTF16Range{-1, 2}, dz::UTF16Range{3, 20}}) {
            for (const QString &name : {u"AXStringForRange"_s, u"AXBoundsForRange"_s}) {
                const auto answer = m_ax->copyParameterizedAttributeValue(element, name, AXValue::range(range));
                QVERIFY2(!answer, qPrintable(name));
                QCOMPARE(answer.error(), AXError::illegalArgument);
            }
            QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedTextRange"_s, AXValue::range(range)),
                     AXError::illegalArgument);
        }
        QCOMPARE(valueOf(element), u"plain words"_s);
    }

    // A stopped application answers nothing: every call ends with cannotComplete near its
    // element's time-out (QtDBus would wait 25 s), a multi-call operation shares one deadline,
    // and the application answers again once it runs.
    void stoppedPeerEndsWithinTheTimeOut() {
        TestWindow window(TestWindow::Toolkit::gtk);
        const auto pid = window.show(u"view"_s, u"some text"_s);
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        QCOMPARE(valueOf(element), u"some text"_s);
        QCOMPARE(m_ax->setMessagingTimeout(element, 0.4f), AXError::success);
        window.pause();
        QElapsedTimer timer;
        for (const QString &attribute : {u"AXValue"_s, u"AXSelectedTextRange"_s, u"AXFrame"_s, u"AXWindow"_s}) {
            timer.start();
            const auto answer = m_ax->copyAttributeValue(element, attribute);
            QVERIFY2(!answer, qPrintable(attribute));
            QCOMPARE(answer.error(), AXError::cannotComplete);
            QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        }
        timer.start();
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(u"x"_s)),
                 AXError::cannotComplete);
        QVERIFY(timer.elapsed() < 3000);
        ::kill(*pid, SIGCONT);
        QCOMPARE(m_ax->setMessagingTimeout(element, 0), AXError::success);
        QCOMPARE(valueOf(element), u"some text"_s);
    }

    // The messaging time-out is a float of seconds from the caller: a huge one is no deadline in
    // the past, and never an overflow.
    void hugeTimeoutStillCalls_data() {
        QTest::addColumn<float>("seconds");
        QTest::addRow("a year") << 3.2e7f;
        QTest::addRow("beyond 64-bit nanoseconds") << 1.0e10f;
        QTest::addRow("largest float") << std::numeric_limits<float>::max();
    }
    void hugeTimeoutStillCalls() {
        QFETCH(float, seconds);
        TestWindow window(TestWindow::Toolkit::gtk);
        const auto pid = window.show(u"entry"_s, u"plain words"_s);
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        QCOMPARE(m_ax->setMessagingTimeout(element, seconds), AXError::success);
        QCOMPARE(valueOf(element), u"plain words"_s);
        QCOMPARE(m_ax->setMessagingTimeout(element, 0), AXError::success);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    AtspiReviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_review.moc"
