// test-needs: desktop
// What the AT-SPI backend keeps across reads of a focused GTK entry (the handle of the focused
// object, its interfaces, the window it lies in, while no focus changes) must never hide a
// change: an entry that hides its text, turns read-only, grows or moves to another window is
// read anew, through the handle the application holds and through the next focus read.
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"

#include <QProcess>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

using dz::AXElement;
using dz::AXError;
using dz::AccessibilityAPI;
using Check = std::function<bool(AccessibilityAPI &, const AXElement &)>;

// Two windows, "first" with the entry and "second" empty; each command changes the entry and
// focuses it again, answering "ready PID".
constexpr auto kScript = R"(
import json, os, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
first = Gtk.Window(title="first")
first_box = Gtk.Box()
first.add(first_box)
entry = Gtk.Entry()
entry.set_text("Hello there")
first_box.pack_start(entry, False, False, 0)
second = Gtk.Window(title="second")
second_box = Gtk.Box()
second.add(second_box)
first.show_all()
def on_input(source, condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    command = json.loads(line)
    if "quit" in command:
        Gtk.main_quit()
        return False
    window = first
    if "visible" in command:
        entry.set_visibility(command["visible"])
    if "editable" in command:
        entry.set_editable(command["editable"])
    if "width" in command:
        entry.set_size_request(command["width"], -1)
    if "move" in command:
        first_box.remove(entry)
        second_box.pack_start(entry, False, False, 0)
        second.show_all()
        window = second
    while Gtk.events_pending():
        Gtk.main_iteration_do(False)
    window.present()
    entry.grab_focus()
    print("ready %d" % os.getpid(), flush=True)
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
)";

// Runs the script in its own Python process and speaks to it over pipes: one JSON object per line
// goes in, one "ready" line comes back for each command except quit. The script shows its first
// window before it reads a command but prints nothing until then, so the first send() is also how
// a test learns the process id.
class EntryWindows {
public:
    EntryWindows() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"GTK_THEME"_s, u"Adwaita"_s);
        // GTK 3 leaves its accessibility bridge out when this variable is 1, so an inherited value
        // is overridden; without the bridge the entry would not appear on the accessibility bus.
        environment.insert(u"NO_AT_BRIDGE"_s, u"0"_s);
        m_process.setProcessEnvironment(environment);
        // Python's errors go to the test's own error output, which leaves standard output to the
        // replies that send() parses.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kScript)});
        m_process.waitForStarted(5000);
    }
    // Asks the script to leave its main loop and kills it if it has not ended after three seconds.
    // The wait also pushes the buffered quit line into the pipe, as no event loop runs here to do
    // it.
    ~EntryWindows() {
        m_process.write("{\"quit\": true}\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    EntryWindows(const EntryWindows &) = delete;
    EntryWindows &operator=(const EntryWindows &) = delete;

    // Sends one command and waits for its answer, giving the process id. A process that never
    // started, exited, stayed silent for ten seconds or printed something else gives nullopt.
    std::optional<std::int32_t> send(const QByteArray &json) {
        m_process.write(json + '\n');
        QElapsedTimer timer;
        timer.start();
        // Data may arrive in pieces, so the loop waits for a whole line, not just for bytes; the
        // short waits let it notice the deadline or an ended process.
        while (!m_process.canReadLine() && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("ready ")) {
            return std::nullopt;
        }
        // Skips the six characters of "ready ", so "ready 4711" gives 4711.
        return line.sliced(6).toInt();
    }

private:
    QProcess m_process;
};

// A failed read and a value that is no string both give nullopt, so a comparison with an expected
// text is then simply false.
std::optional<QString> stringOf(AccessibilityAPI &ax, const AXElement &element, const QString &attribute) {
    const auto value = ax.copyAttributeValue(element, attribute);
    if (!value || !value->stringValue()) {
        return std::nullopt;
    }
    return *value->stringValue();
}

// Takes two reads, the element's window and then that window's title, so a stale window handle
// shows up as the old title.
std::optional<QString> windowTitle(AccessibilityAPI &ax, const AXElement &element) {
    const auto window = ax.copyAttributeValue(element, u"AXWindow"_s);
    if (!window || !window->elementValue() || window->elementValue()->isEmpty()) {
        return std::nullopt;
    }
    return stringOf(ax, *window->elementValue(), u"AXTitle"_s);
}

std::optional<double> width(AccessibilityAPI &ax, const AXElement &element) {
    const auto size = ax.copyAttributeValue(element, u"AXSize"_s);
    if (!size || !size->sizeValue()) {
        return std::nullopt;
    }
    return size->sizeValue()->width();
}

} // namespace

// Lets a predicate travel through a QTest data column; the macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Check)

class AtspiFreshFactsTest : public QObject {
    Q_OBJECT

private:
    // One backend serves all rows, while each row starts a new script process.
    std::shared_ptr<dz::AtspiAccessibility> m_ax;

    // The focused entry of the process, once its focus has settled.
    AXElement focusedEntry(std::int32_t pid) {
        // The role is checked too, so a focus that has not reached the entry yet is tried again.
        // After 30 tries the caller gets an empty element and must test for it.
        for (int attempt = 0; attempt < 30; ++attempt) {
            dz::test::settleDesktop(100);
            const auto value = m_ax->copyAttributeValue(m_ax->createApplication(pid), u"AXFocusedUIElement"_s);
            if (value && value->elementValue() && !value->elementValue()->isEmpty() &&
                stringOf(*m_ax, *value->elementValue(), u"AXRole"_s) == u"AXTextField"_s) {
                return *value->elementValue();
            }
        }
        return {};
    }

    // The focused element of the process now, whatever its role (a read-only entry is no text field).
    AXElement focusedNow(std::int32_t pid) {
        // Asks just once, because settleUntil in the test repeats the call.
        const auto value = m_ax->copyAttributeValue(m_ax->createApplication(pid), u"AXFocusedUIElement"_s);
        return value && value->elementValue() ? *value->elementValue() : AXElement();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!dz::test::hasTestDesktop()) {
            QSKIP("no headless desktop");
        }
        m_ax = dz::AtspiAccessibility::create(dz::X11Desktop::connect());
        QVERIFY(m_ax->isProcessTrusted());
    }

    void changedFactsAreReadAnew_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<Check>("changed");
        QTest::addColumn<bool>("throughTheOldHandle");
        QTest::addRow("role: the entry hides its text")
            << QByteArray(R"({"visible": false})")
            << Check([](AccessibilityAPI &ax, const AXElement &entry) {
                   const auto value = ax.copyAttributeValue(entry, u"AXValue"_s);
                   // The error must be noValue itself: a time-out or a dead handle also yields no
                   // value but does not prove that the entry became secure.
                   return stringOf(ax, entry, u"AXSubrole"_s) == u"AXSecureTextField"_s && !value &&
                          value.error() == AXError::noValue;
               })
            << true;
        QTest::addRow("state: the entry turns read-only")
            << QByteArray(R"({"editable": false})")
            << Check([](AccessibilityAPI &ax, const AXElement &entry) {
                   // Compared with false rather than negated, so a failed call does not pass for a
                   // read-only entry.
                   return ax.isAttributeSettable(entry, u"AXValue"_s) == false;
               })
            << true;
        QTest::addRow("bounds: the entry grows")
            << QByteArray(R"({"width": 420})")
            << Check([](AccessibilityAPI &ax, const AXElement &entry) { return width(ax, entry) == 420.0; })
            << true;
        QTest::addRow("window: the entry moves to another window")
            << QByteArray(R"({"move": true})")
            << Check([](AccessibilityAPI &ax, const AXElement &entry) {
                   return windowTitle(ax, entry) == u"second"_s;
               })
            << true;
    }
    void changedFactsAreReadAnew() {
        QFETCH(QByteArray, command);
        QFETCH(Check, changed);
        QFETCH(bool, throughTheOldHandle);
        EntryWindows windows;
        // Gives the entry a known width to start from, shows and focuses it, and brings the
        // process id.
        const auto pid = windows.send(R"({"width": 200})");
        QVERIFY(pid);
        const AXElement entry = focusedEntry(*pid);
        QVERIFY(!entry.isEmpty());
        // What the reads before the change learn and keep.
        QVERIFY(windowTitle(*m_ax, entry) == u"first"_s);
        QVERIFY(stringOf(*m_ax, entry, u"AXSubrole"_s) == std::nullopt);
        QVERIFY(m_ax->isAttributeSettable(entry, u"AXValue"_s) == true);
        QVERIFY(width(*m_ax, entry) == 200.0);
        // A second focus read while nothing has changed, so the backend can answer from what it
        // kept.
        const AXElement again = focusedEntry(*pid);
        QVERIFY(windowTitle(*m_ax, again) == u"first"_s);
        // The predicate must be false beforehand, or the row would pass without any change being
        // noticed.
        QVERIFY(!changed(*m_ax, again));

        // Equal ids show that the same process answered; a missing reply fails here as well.
        QCOMPARE(windows.send(command), pid);
        // Uses focusedNow because focusedEntry insists on the text field role, which a read-only
        // entry no longer has.
        QVERIFY(dz::test::settleUntil([&] { return changed(*m_ax, focusedNow(*pid)); }));
        if (throughTheOldHandle) {
            // The handle from before the command must show the change at once, with no further
            // waiting, since the focus read has already seen it.
            QVERIFY(changed(*m_ax, entry));
        }
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        // A missing desktop fails the run here instead of passing as skipped tests.
        return 1;
    }
    AtspiFreshFactsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_fresh_facts.moc"
