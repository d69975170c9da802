// test-needs: desktop
// Opt-in (DZ_TEST_CHROMIUM=1, with chromium installed): Chromium's fields through the real
// backend. A local page holds a text area and a contenteditable; Chromium exposes them only with
// --force-renderer-accessibility (or a screen reader at its start). For each field: its focused
// element is found, its value read, a selection set and read back, and a word replaced by a
// paste (Chromium has no EditableText: the value cannot be set, the selected range can).
// Every step logs what it saw, so a run tells what works and what does not.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the installed browser against a page written to a temporary directory and corrects one word
// in it through the accessibility backend. The setup slot checks the opt-in, connects and writes
// the page; the test then starts a fresh browser for each field, using the URL fragment to choose
// which one takes the focus. Reading, selecting and pasting follow in that order, because the
// paste replaces whatever the selection covers. The browser applies changes in its own time, so
// results are polled against a deadline before they are compared. This constant must stay equal to
// the text of both fields in the page.
const QString kText = u"Buy teh milk"_s;

// The script reads the element's id from the URL fragment, falling back to the text area, and
// focuses it, so the test has no need to click or tab. For the contenteditable it also places a
// collapsed caret at the end of the text.
const char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>fields</title></head><body>
<textarea id="textarea" rows="4" cols="40">Buy teh milk</textarea>
<div id="editable" contenteditable="true" style="border:1px solid">Buy teh milk</div>
<script>
  const field = document.getElementById(location.hash.slice(1) || "textarea");
  field.focus();
  if (field.isContentEditable) {
    const range = document.createRange();
    range.selectNodeContents(field);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }
</script></body></html>
)";

// Only the exact value 1 opts in; unset, empty or any other text leaves the test skipped.
bool optedIn() { return qEnvironmentVariable("DZ_TEST_CHROMIUM") == u"1"_s; }

// Tries the two program names in order and returns the first one found on the search path, or an
// empty string if there is neither.
QString chromiumProgram() {
    for (const QString &name : {u"chromium"_s, u"chromium-browser"_s}) {
        if (const QString found = QStandardPaths::findExecutable(name); !found.isEmpty()) {
            return found;
        }
    }
    return {};
}

} // namespace

class ChromiumFieldsTest : public QObject {
    Q_OBJECT
private:
    // This and m_ax stay empty until initTestCase has passed the opt-in check, because main builds
    // the object even when there is no desktop to connect to.
    std::shared_ptr<X11Desktop> m_x11;
    std::shared_ptr<AtspiAccessibility> m_ax;
    QTemporaryDir m_dir;

    // Failures come back as text, so the result can be logged, compared or polled without a
    // separate error path.
    QString readString(const AXElement &element, const QString &attribute) {
        const auto read = m_ax->copyAttributeValue(element, attribute);
        if (!read) {
            return u"<error %1>"_s.arg(int(read.error()));
        }
        return read->plainText().value_or(u"<not a string>"_s);
    }
    // An error and a value that is not a range both give nullopt. That differs from every range,
    // so the polling loop below simply goes on. Each call is a fresh read.
    std::optional<UTF16Range> selection(const AXElement &element) {
        const auto read = m_ax->copyAttributeValue(element, u"AXSelectedTextRange"_s);
        return read ? read->rangeValue() : std::nullopt;
    }
    // Used for the log alone: the test reports what the browser says can be set but does not
    // depend on it.
    QString settable(const AXElement &element, const QString &attribute) {
        const auto answer = m_ax->isAttributeSettable(element, attribute);
        return answer ? (*answer ? u"yes"_s : u"no"_s) : u"<error %1>"_s.arg(int(answer.error()));
    }
    // The browser's focused text field, once its page is up.
    AXElement focusedField(std::int32_t pid) {
        const AXElement application = m_ax->createApplication(pid);
        QElapsedTimer timer;
        timer.start();
        QString lastRole;
        // The limit is checked between tries, so a slow call can run somewhat past the minute.
        // Both text roles are accepted because the two kinds of field need not report the same
        // one.
        while (timer.elapsed() < 60000) {
            const auto focused = m_ax->copyAttributeValue(application, u"AXFocusedUIElement"_s);
            if (focused && focused->elementValue()) {
                // Kept outside the loop's scope so that a timeout can log what had the focus
                // instead, or the error met while reading its role.
                lastRole = readString(*focused->elementValue(), u"AXRole"_s);
                if (lastRole == u"AXTextArea"_s || lastRole == u"AXTextField"_s) {
                    qInfo() << "focused field found after" << timer.elapsed() << "ms, role" << lastRole;
                    return *focused->elementValue();
                }
            }
            dz::test::settleDesktop(200);
        }
        qInfo() << "no focused text field; last focused role:" << lastRole;
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        if (!optedIn()) {
            // Skipping in initTestCase skips the whole class, so an ordinary run reports a skip
            // and starts no browser.
            QSKIP("Chromium runs only when DZ_TEST_CHROMIUM=1");
        }
        if (chromiumProgram().isEmpty()) {
            // Having opted in, a missing browser is a failure and not a skip; otherwise a broken
            // setup would look like a passing run.
            QFAIL("DZ_TEST_CHROMIUM=1 but no chromium is installed");
        }
        m_x11 = X11Desktop::connect();
        QVERIFY(m_x11);
        m_ax = AtspiAccessibility::create(m_x11);
        QVERIFY(m_ax->isProcessTrusted());
        QVERIFY(m_dir.isValid());
        // The file object is local to this slot, so its destructor flushes and closes the page
        // before a browser opens it.
        QFile page(m_dir.filePath(u"fields.html"_s));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(kPage);
    }

    void readSelectAndPasteReplace_data() {
        QTest::addColumn<QString>("field");
        QTest::addRow("textarea") << u"textarea"_s;
        QTest::addRow("contenteditable") << u"editable"_s;
    }
    void readSelectAndPasteReplace() {
        QFETCH(QString, field);
        QProcess browser;
        browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Each field gets its own profile directory, such as profile-editable, so no state carries
        // over from the other row. The page address ends in the field's id, for example
        // fields.html#editable, which the page's script reads.
        QStringList arguments{u"--force-renderer-accessibility"_s,
                              u"--user-data-dir=%1"_s.arg(m_dir.filePath(u"profile-"_s + field)),
                              u"--no-first-run"_s,
                              u"--no-default-browser-check"_s,
                              u"--disable-gpu"_s,
                              u"--password-store=basic"_s,
                              u"--window-size=800,600"_s,
                              u"--app=%1"_s.arg(QUrl::fromLocalFile(m_dir.filePath(u"fields.html"_s)).toString() +
                                                u"#"_s + field)};
        if (::geteuid() == 0) {
            arguments.prepend(u"--no-sandbox"_s); // Chromium refuses root with its sandbox
        }
        browser.start(chromiumProgram(), arguments);
        QVERIFY(browser.waitForStarted(10000));
        // Runs on every way out, including the early return of a failed check, and before the
        // QProcess is destroyed. The browser is asked to quit first and killed if it is still
        // there after five seconds.
        const auto stopBrowser = qScopeGuard([&] {
            browser.terminate();
            if (!browser.waitForFinished(5000)) {
                browser.kill();
                browser.waitForFinished(5000);
            }
        });
        const std::int32_t pid = std::int32_t(browser.processId());

        // Reading.
        const AXElement element = focusedField(pid);
        QVERIFY2(!element.isEmpty(), "Chromium's field is not exposed as the focused element");
        const QString value = readString(element, u"AXValue"_s);
        // Only logged, so a missing count does not fail the test. The value is what gets compared.
        const auto count = m_ax->copyAttributeValue(element, u"AXNumberOfCharacters"_s);
        qInfo() << "value" << value << "number of characters"
                << (count && count->integerValue() ? QString::number(*count->integerValue()) : u"<none>"_s) << "selection"
                << (selection(element) ? u"%1+%2"_s.arg(selection(element)->location).arg(selection(element)->length)
                                       : u"<none>"_s)
                << "settable: value" << settable(element, u"AXValue"_s) << "selected range"
                << settable(element, u"AXSelectedTextRange"_s) << "selected text"
                << settable(element, u"AXSelectedText"_s);
        QCOMPARE(value, kText);

        // Selecting.
        const AXError selected = m_ax->setAttributeValue(element, u"AXSelectedTextRange"_s, AXValue::range({4, 3}));
        qInfo() << "set selection answered" << int(selected);
        QCOMPARE(selected, AXError::success);
        QElapsedTimer timer;
        timer.start();
        // Success means the request was accepted; the new selection may show up later. Pasting
        // before it does could insert the word at the caret and leave "teh" in place.
        while (selection(element) != UTF16Range{4, 3} && timer.elapsed() < 5000) {
            dz::test::settleDesktop(50);
        }
        qInfo() << "selected text" << readString(element, u"AXSelectedText"_s);
        QCOMPARE(selection(element), (UTF16Range{4, 3}));

        // Replacing by a paste of the clipboard over the selection.
        const auto pasteboard = X11Clipboard::connect();
        QVERIFY(pasteboard);
        XTestKeyboardEvents keyboard(m_x11);
        QVERIFY(pasteboard->clearAndWrite({{{QString(Pasteboard::plainTextType), "the"}}}));
        QVERIFY(keyboard.postKey(VirtualKey::v, KeyEventFlags::command));
        const QString expected = u"Buy the milk"_s;
        // Restarted so that the paste gets its full ten seconds, whatever the wait for the
        // selection used up.
        timer.restart();
        while (readString(element, u"AXValue"_s) != expected && timer.elapsed() < 10000) {
            dz::test::settleDesktop(50);
        }
        qInfo() << "after the paste: value" << readString(element, u"AXValue"_s) << "selection"
                << (selection(element) ? u"%1+%2"_s.arg(selection(element)->location).arg(selection(element)->length)
                                       : u"<none>"_s);
        QCOMPARE(readString(element, u"AXValue"_s), expected);
        // The pasted word is as long as the old one, so the caret stands at 4 + 3 = 7 with nothing
        // selected.
        QCOMPARE(selection(element), (UTF16Range{7, 0}));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    if (desktop) {
        // Set before QGuiApplication is constructed, since that is when Qt picks its platform
        // plugin.
        qputenv("QT_QPA_PLATFORM", "xcb"); // the clipboard is the X11 one
    }
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    // A missing desktop is an error only after opting in. Otherwise the run goes on, so that
    // QtTest can report the skip.
    if (!desktop && optedIn()) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    ChromiumFieldsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chromium_fields.moc"
