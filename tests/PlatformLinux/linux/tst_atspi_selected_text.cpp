// test-needs: desktop
// The selected-text setter on the real toolkits: the new text goes in at the selection's end
// before the old text is deleted and the caret placed after it, and a replacement left half done
// answers success, so that the caller's read-back sees what happened instead of taking the
// field for untouched.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QMutex>

#include <csignal>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

// Registers the enum with Qt's meta-type system, which lets it travel as a test table column and
// come back through QFETCH.
Q_DECLARE_METATYPE(Toolkit)

namespace {

// Full interface and member names in the form the call recorder receives them. They are compared
// as whole strings, both when writes() filters the record and when a hook waits for one particular
// call.
const QString kInsert = u"org.a11y.atspi.EditableText.InsertText"_s;
const QString kDelete = u"org.a11y.atspi.EditableText.DeleteText"_s;
const QString kCaret = u"org.a11y.atspi.Text.SetCaretOffset"_s;

} // namespace

class AtspiSelectedTextTest : public QObject {
    Q_OBJECT
private:
    // Must stay declared before m_ax: members are initialised in declaration order, and m_ax is
    // created from this connection.
    std::shared_ptr<X11Desktop> m_x11 = X11Desktop::connect();
    std::shared_ptr<AtspiAccessibility> m_ax = AtspiAccessibility::create(m_x11);
    QStringList m_calls;
    // Guards m_calls while the recorder appends and a test reads. It is not recursive, so code
    // that holds it must not call writes() or init().
    QMutex m_callsMutex;
    // Runs before the named call goes out, on the calling thread.
    std::function<void(const QString &)> m_beforeCall;

    // Focus arrives some time after the window is shown, so this polls up to 50 times with a pause
    // of 100 ms, about five seconds. If no element turns up it returns an empty one, which the
    // callers must check for.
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
    // Turns a failed read or a non-string value into a marker text, so that a failing comparison
    // prints the reason instead of the helper dereferencing a missing result.
    QString value(const AXElement &field) {
        const auto read = m_ax->copyAttributeValue(field, u"AXValue"_s);
        return read ? read->plainText().value_or(u"<not a string>"_s) : u"<error %1>"_s.arg(int(read.error()));
    }
    // The field's value once it reads `expected`, or what it reads after two seconds.
    QString settledValue(const AXElement &field, const QString &expected) {
        // Writes reach the application asynchronously, hence the polling. The return reads the
        // field once more, so a mismatch shows the latest text.
        for (int attempt = 0; attempt < 20 && value(field) != expected; ++attempt) {
            dz::test::settleDesktop(100);
        }
        return value(field);
    }
    // Leaves the reads out of the record and keeps the order of the three writing calls. Only the
    // part after the last dot stays: org.a11y.atspi.Text.SetCaretOffset becomes SetCaretOffset.
    QStringList writes() {
        QMutexLocker lock(&m_callsMutex);
        QStringList result;
        for (const QString &call : std::as_const(m_calls)) {
            if (call == kInsert || call == kDelete || call == kCaret) {
                result.append(call.section(u'.', -1));
            }
        }
        return result;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_x11);
        QVERIFY(m_ax->isProcessTrusted());
        // Installed once for the whole run. It looks up m_beforeCall on each call, so a test can
        // swap the hook without touching the recorder. The lock ends before the hook runs, since a
        // hook that used writes() would otherwise deadlock.
        m_ax->setCallRecorder([this](const QString &method) {
            {
                QMutexLocker lock(&m_callsMutex);
                m_calls.append(method);
            }
            if (m_beforeCall) {
                m_beforeCall(method);
            }
        });
    }
    // Qt Test runs this before each data row. The tests also call it by hand to drop the calls
    // made while setting a selection, so a hook has to be set after it, not before.
    void init() {
        QMutexLocker lock(&m_callsMutex);
        m_calls.clear();
        m_beforeCall = nullptr;
    }

    // Shared by both tests through their own _data slots. Qt Test does not run a slot ending in
    // _data as a test.
    void toolkits_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<QString>("field");
        QTest::addRow("GTK text view") << Toolkit::gtk << u"view"_s;
        QTest::addRow("GTK entry") << Toolkit::gtk << u"entry"_s;
        QTest::addRow("Qt text edit") << Toolkit::qt << u"view"_s;
        QTest::addRow("Qt line edit") << Toolkit::qt << u"entry"_s;
    }

    void insertsBeforeDeleting_data() { toolkits_data(); }
    void insertsBeforeDeleting() {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, field);
        dz::test::TestWindow window(toolkit);
        const auto pid = window.show(field, u"Buy teh milk"_s);
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        // Location 4 and length 3 select "teh" in "Buy teh milk".
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedTextRange"_s, AXValue::range({4, 3})), AXError::success);
        init();
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(u"the"_s)), AXError::success);
        // The insertion at offset 7 gives "Buy tehthe milk", then deleting 4 to 7 gives "Buy the
        // milk".
        QCOMPARE(writes(), (QStringList{u"InsertText"_s, u"DeleteText"_s, u"SetCaretOffset"_s}));
        QCOMPARE(settledValue(element, u"Buy the milk"_s), u"Buy the milk"_s);
        // The caret is an empty range behind the new word: 4 + 3 = 7.
        QCOMPARE(m_ax->copyAttributeValue(element, u"AXSelectedTextRange"_s)->rangeValue(), (UTF16Range{7, 0}));

        // A deletion deletes, and an insertion only inserts.
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedTextRange"_s, AXValue::range({3, 1})), AXError::success);
        init();
        // With nothing to insert, InsertText is left out. The selected space at offset 3 goes and
        // the caret stays there.
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(QString())), AXError::success);
        QCOMPARE(writes(), (QStringList{u"DeleteText"_s, u"SetCaretOffset"_s}));
        QCOMPARE(settledValue(element, u"Buythe milk"_s), u"Buythe milk"_s);
        // No range is set this time: the space goes in at the caret the deletion left at 3, which
        // restores the text.
        init();
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(u" "_s)), AXError::success);
        QCOMPARE(writes(), (QStringList{u"InsertText"_s, u"SetCaretOffset"_s}));
        QCOMPARE(settledValue(element, u"Buy the milk"_s), u"Buy the milk"_s);
    }

    // The application stops answering once the new text is in: the deletion cannot be
    // confirmed, and the setter says the field changed rather than that nothing happened.
    void halfDoneReplacementAnswersSuccess_data() { toolkits_data(); }
    void halfDoneReplacementAnswersSuccess() {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, field);
        dz::test::TestWindow window(toolkit);
        const auto pid = window.show(field, u"Buy teh milk"_s);
        QVERIFY(pid);
        const AXElement element = focusedField(*pid);
        QVERIFY(!element.isEmpty());
        QCOMPARE(m_ax->setAttributeValue(element, u"AXSelectedTextRange"_s, AXValue::range({4, 3})), AXError::success);
        // Bounds the wait for the stopped application to 0.3 seconds per call.
        QCOMPARE(m_ax->setMessagingTimeout(element, 0.3f), AXError::success);
        bool stopped = false;
        // The hook captures locals by reference, so it has to be cleared before this function
        // returns. The flag limits the stop to the first deletion and later proves that the
        // deletion was reached.
        m_beforeCall = [&](const QString &method) {
            if (method == kDelete && !stopped) {
                stopped = true;
                ::kill(*pid, SIGSTOP);
            }
        };
        const AXError answer = m_ax->setAttributeValue(element, u"AXSelectedText"_s, AXValue::string(u"the"_s));
        // Hook and process are restored before the next check, because a failing check returns at
        // once and would leave the window's process stopped.
        m_beforeCall = nullptr;
        ::kill(*pid, SIGCONT);
        QVERIFY(stopped);
        QCOMPARE(answer, AXError::success);
        // The deletion queued while the application was stopped lands when it goes on.
        (void)settledValue(element, u"Buy the milk"_s);
        // Both ends are accepted: the deletion landed, or only the insertion did, which leaves old
        // and new word side by side.
        QVERIFY2(value(element) == u"Buy the milk"_s || value(element) == u"Buy tehthe milk"_s,
                 qPrintable(value(element)));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    // A missing desktop ends the run with a failing exit code, so it cannot pass for a successful
    // test.
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    AtspiSelectedTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_selected_text.moc"
