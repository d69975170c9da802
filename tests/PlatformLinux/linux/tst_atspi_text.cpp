// test-needs: desktop
// What only the real toolkits show: offsets counted in code points (GTK) or UTF-16 units (Qt)
// around an emoji, a combining mark and CRLF; a password field whose text is never asked for;
// keys typed through XTest arriving as value and selection notifications.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QFileInfo>
#include <QMutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

// Drives real toolkit windows through the accessibility backend and checks that answers keep one
// unit, UTF-16, whichever way the toolkit counts. A test shows a window, takes its process ID,
// finds the focused field and then reads or changes it by attribute name. One X11 connection and
// one backend serve the whole class, while each test opens its own window. A recorder installed
// before the first test logs the backend's method calls, so tests can also prove that a call was
// not made. They must empty that log after finding the field and before the step they judge.
Q_DECLARE_METATYPE(Toolkit)

namespace {

// "a", an emoji (two UTF-16 units, one code point), "b ", "e" + U+0301, CRLF, "z".
const QString kText = u"a\U0001F600b e\u0301\r\nz"_s;

} // namespace

// QtTest runs the private slots as tests and pairs a slot with the "_data" slot of the same name,
// which supplies its rows. The helpers sit outside the slots section so that they are not run as
// tests themselves.
class AtspiTextTest : public QObject {
    Q_OBJECT
private:
    // Declared before m_ax because members are initialised in declaration order and m_ax is
    // created from this connection.
    std::shared_ptr<X11Desktop> m_x11 = X11Desktop::connect();
    std::shared_ptr<AtspiAccessibility> m_ax = AtspiAccessibility::create(m_x11);
    // Method names seen by the recorder, such as those starting with "org.a11y.atspi.Text.". Read,
    // clear and append only with m_callsMutex held.
    QStringList m_calls;
    QMutex m_callsMutex;

    // Polls because a window that has just been shown may not have its focus exposed yet. It makes
    // up to fifty tries and returns an empty element when they run out, so callers check isEmpty()
    // before going on. The role must match too: focus resting on some other kind of element counts
    // as not ready.
    AXElement focusedField(std::int32_t pid, const QString &role) {
        const AXElement application = m_ax->createApplication(pid);
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto focused = m_ax->copyAttributeValue(application, u"AXFocusedUIElement"_s);
            if (focused && focused->elementValue()) {
                const auto read = m_ax->copyAttributeValue(*focused->elementValue(), u"AXRole"_s);
                if (read && read->plainText() == role) {
                    return *focused->elementValue();
                }
            }
            dz::test::settleDesktop(100);
        }
        return {};
    }

    // Turns each outcome into a string, so a failed comparison prints the error number instead of
    // dereferencing a missing value. An empty field gives "", which stays distinct from "<error
    // N>" and "<not a string>".
    QString value(const AXElement &field) {
        const auto read = m_ax->copyAttributeValue(field, u"AXValue"_s);
        return read ? read->plainText().value_or(u"<not a string>"_s) : u"<error %1>"_s.arg(int(read.error()));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_x11);
        QVERIFY(m_ax->isProcessTrusted());
        // Installed here, ahead of the first test, because the log must already be running when a
        // test claims that something was not called. QtTest runs none of the tests if a check
        // above fails.
        m_ax->setCallRecorder([this](const QString &method) {
            QMutexLocker lock(&m_callsMutex);
            m_calls.append(method);
        });
    }

    void offsetsAroundWideAndComposedCharacters_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addRow("GTK counts code points") << Toolkit::gtk;
        QTest::addRow("Qt counts UTF-16 units") << Toolkit::qt;
    }
    // The steps build on each other: the replacement needs the selection made before it, and later
    // offsets are computed from the text as already edited. In UTF-16 units kText is a=0,
    // emoji=1-2, b=3, space=4, e=5, mark=6, CR=7, LF=8, z=9: ten units but nine code points. An
    // offset passed on unconverted would be one too small or too large after the emoji in GTK.
    void offsetsAroundWideAndComposedCharacters() {
        QFETCH(Toolkit, toolkit);
        dz::test::TestWindow window(toolkit);
        const auto pid = window.show(u"view"_s, kText);
        // A failed QVERIFY returns from the slot, so *pid below is reached only when there is a
        // process ID.
        QVERIFY(pid);
        const AXElement field = focusedField(*pid, u"AXTextArea"_s);
        QVERIFY(!field.isEmpty());

        // Reading: the whole value, its length in UTF-16 units, the caret at the end.
        const QString shown = value(field);
        // A Qt text document keeps paragraphs, not CR: its CRLF reads back as one line break.
        const QString expected = toolkit == Toolkit::qt ? QString(kText).replace(u"\r\n"_s, u"\n"_s) : kText;
        QCOMPARE(shown, expected);
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXNumberOfCharacters"_s)->integerValue(), expected.size());
        // The extra parentheses keep the comma inside the braces from being read as a macro
        // argument separator.
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXSelectedTextRange"_s)->rangeValue(),
                 (UTF16Range{expected.size(), 0}));

        // A window of the text: whole code points, or the half asked for.
        auto range = [&](qint64 location, qint64 length) {
            const auto read = m_ax->copyParameterizedAttributeValue(field, u"AXStringForRange"_s,
                                                                    AXValue::range({location, length}));
            return read ? read->plainText().value_or(QString()) : u"<error>"_s;
        };
        // Unit 1 with length 2 covers both halves of the emoji, although it is a single code
        // point.
        QCOMPARE(range(1, 2), u"\U0001F600"_s);
        // Reading may split a pair: one unit from offset 1 gives the high surrogate alone.
        // Selecting is stricter, as the refusal of {2, 1} further down shows.
        QCOMPARE(range(1, 1), QString(QChar(0xD83D)));
        QCOMPARE(range(5, 2), u"e\u0301"_s);
        // Starts after the emoji, so it catches a wrong conversion of the start: b, space, e and
        // the mark are units 3 to 6.
        QCOMPARE(range(3, 4), u"b e\u0301"_s);
        // The tail length depends on the toolkit: 10 - 7 = 3 units with CRLF, 9 - 7 = 2 with the
        // single line break.
        QCOMPARE(range(7, expected.size() - 7), toolkit == Toolkit::qt ? u"\nz"_s : u"\r\nz"_s);

        // Selection: in UTF-16 units both ways; half a pair is refused.
        QCOMPARE(m_ax->setAttributeValue(field, u"AXSelectedTextRange"_s, AXValue::range({1, 2})), AXError::success);
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXSelectedTextRange"_s)->rangeValue(), (UTF16Range{1, 2}));
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXSelectedText"_s)->plainText(), u"\U0001F600"_s);
        // Offset 2 is the low surrogate, so this range would begin in the middle of the emoji. The
        // valid selection {1, 2} was made first and is what the replacement below acts on.
        QCOMPARE(m_ax->setAttributeValue(field, u"AXSelectedTextRange"_s, AXValue::range({2, 1})),
                 AXError::illegalArgument);

        // Bounds of the emoji: one glyph, wider than nothing, after the "a" on its line.
        const auto a = m_ax->copyParameterizedAttributeValue(field, u"AXBoundsForRange"_s, AXValue::range({0, 1}));
        // Both units are asked for together, since the pair is drawn as one glyph.
        const auto emoji = m_ax->copyParameterizedAttributeValue(field, u"AXBoundsForRange"_s, AXValue::range({1, 2}));
        QVERIFY(a && a->rectValue() && emoji && emoji->rectValue());
        QVERIFY(emoji->rectValue()->width() > 0);
        // (Qt 6.4 reports the "a" as wide as the run up to the next glyph: only the order holds.)
        QVERIFY(emoji->rectValue()->left() > a->rectValue()->left());
        QCOMPARE(emoji->rectValue()->top(), a->rectValue()->top());

        // Replacing the selected emoji: the new text in its place, the caret after it.
        QCOMPARE(m_ax->setAttributeValue(field, u"AXSelectedText"_s, AXValue::string(u"\u263A\U0001F44D"_s)),
                 AXError::success);
        // The expected text is edited in step with the field, so each comparison covers the whole
        // value and would reveal damage outside the replaced range.
        QString replaced = expected;
        replaced.replace(1, 2, u"\u263A\U0001F44D"_s);
        QCOMPARE(value(field), replaced);
        // The new text is one unit plus a surrogate pair, three units in all, so the caret lands
        // at 1 + 3 = 4. Counted in code points it would be 3.
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXSelectedTextRange"_s)->rangeValue(), (UTF16Range{4, 0}));

        // Replacing a letter with its combining mark by the precomposed letter.
        const qint64 composed = replaced.indexOf(u"e\u0301"_s);
        QCOMPARE(m_ax->setAttributeValue(field, u"AXSelectedTextRange"_s, AXValue::range({composed, 2})),
                 AXError::success);
        QCOMPARE(m_ax->setAttributeValue(field, u"AXSelectedText"_s, AXValue::string(u"\u00E9"_s)), AXError::success);
        replaced.replace(composed, 2, u"\u00E9"_s);
        QCOMPARE(value(field), replaced);

        // Setting the value.
        QCOMPARE(m_ax->setAttributeValue(field, u"AXValue"_s, AXValue::string(u"x\U0001F600y"_s)), AXError::success);
        QCOMPARE(value(field), u"x\U0001F600y"_s);
        // x and y take one unit each and the emoji two, which makes 4; a count of code points
        // would give 3.
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXNumberOfCharacters"_s)->integerValue(), 4);
    }

    void passwordTextIsNeverAskedFor() {
        dz::test::TestWindow window(Toolkit::gtk);
        const auto pid = window.show(u"password"_s, u"hunter2"_s);
        QVERIFY(pid);
        const AXElement field = focusedField(*pid, u"AXTextField"_s);
        QVERIFY(!field.isEmpty());
        {
            // Finding the field has already made calls. Clearing here limits the log to the reads
            // and writes below.
            QMutexLocker lock(&m_callsMutex);
            m_calls.clear();
        }
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXSubrole"_s)->plainText(), u"AXSecureTextField"_s);
        // All three answer noValue, the length included, so not even the number of characters is
        // given away.
        for (const QString &name : {u"AXValue"_s, u"AXSelectedText"_s, u"AXNumberOfCharacters"_s}) {
            const auto read = m_ax->copyAttributeValue(field, name);
            QVERIFY2(!read, qPrintable(name));
            QCOMPARE(read.error(), AXError::noValue);
        }
        // The range lies inside the seven characters of the field, so the refusal cannot be put
        // down to bad bounds.
        const auto window_ = m_ax->copyParameterizedAttributeValue(field, u"AXStringForRange"_s, AXValue::range({0, 3}));
        QVERIFY(!window_);
        QCOMPARE(window_.error(), AXError::noValue);
        QCOMPARE(m_ax->isAttributeSettable(field, u"AXValue"_s), false);
        QCOMPARE(m_ax->setAttributeValue(field, u"AXValue"_s, AXValue::string(u"x"_s)), AXError::illegalArgument);
        // Held until the slot ends. QMutex is not recursive, so a recorded backend call made from
        // this thread below this line would block on its own lock.
        QMutexLocker lock(&m_callsMutex);
        // Without this check an idle recorder would leave the list empty and the loop below would
        // pass without testing anything.
        QVERIFY(!m_calls.isEmpty());
        for (const QString &method : std::as_const(m_calls)) {
            QVERIFY2(!method.startsWith(u"org.a11y.atspi.Text."_s) && !method.startsWith(u"org.a11y.atspi.EditableText."_s),
                     qPrintable(method));
        }
    }

    void entryHintsWindowAndActivationSwitches() {
        dz::test::TestWindow window(Toolkit::gtk);
        // The entry starts empty, and its hint is read through an attribute of its own instead of
        // as the value.
        const auto pid = window.show(u"entry"_s, QString());
        QVERIFY(pid);
        const AXElement field = focusedField(*pid, u"AXTextField"_s);
        QVERIFY(!field.isEmpty());
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXPlaceholderValue"_s)->plainText(), u"Subject"_s);
        // attributeUnsupported means the field has no such attribute, unlike noValue, with which
        // the password field answers for its text.
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXVisibleCharacterRange"_s).error(), AXError::attributeUnsupported);
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXProtectedContent"_s).error(), AXError::attributeUnsupported);
        const auto owner = m_ax->copyAttributeValue(field, u"AXWindow"_s);
        QVERIFY(owner && owner->elementValue());
        QCOMPARE(m_ax->copyAttributeValue(*owner->elementValue(), u"AXRole"_s)->plainText(), u"AXWindow"_s);
        const auto frame = m_ax->copyAttributeValue(field, u"AXSize"_s);
        QVERIFY(frame && frame->sizeValue() && frame->sizeValue()->width() > 0);

        // The desktop has one switch for every application: the accessibility bus's.
        const AXElement application = m_ax->createApplication(*pid);
        QCOMPARE(m_ax->copyAttributeValue(application, u"AXEnhancedUserInterface"_s)->booleanValue(), true);
        QCOMPARE(m_ax->copyAttributeValue(application, u"AXManualAccessibility"_s)->booleanValue(), true);
        // Refused even though the value written is the one just read: an application element can
        // report the switch but not change it.
        QCOMPARE(m_ax->setAttributeValue(application, u"AXManualAccessibility"_s, AXValue::boolean(true)),
                 AXError::attributeUnsupported);
    }

    void spentDeadlineAnswersWithoutACall() {
        dz::test::TestWindow window(Toolkit::gtk);
        const auto pid = window.show(u"view"_s, u"abc"_s);
        QVERIFY(pid);
        const AXElement field = focusedField(*pid, u"AXTextArea"_s);
        QVERIFY(!field.isEmpty());
        // Setting so short a timeout succeeds in itself; it is the next read that finds its time
        // used up.
        QCOMPARE(m_ax->setMessagingTimeout(field, 1e-9f), AXError::success);
        {
            QMutexLocker lock(&m_callsMutex);
            m_calls.clear();
        }
        // The error alone would not show whether a call went out and was then abandoned. The empty
        // log below settles that.
        QCOMPARE(m_ax->copyAttributeValue(field, u"AXValue"_s).error(), AXError::cannotComplete);
        {
            QMutexLocker lock(&m_callsMutex);
            QVERIFY2(m_calls.isEmpty(), qPrintable(m_calls.join(u',')));
        }
        // Back to the default: the same read answers.
        QCOMPARE(m_ax->setMessagingTimeout(field, 0), AXError::success);
        QCOMPARE(value(field), u"abc"_s);
    }

    void applicationsAreNamedByTheirWindowsAndExecutables() {
        dz::test::TestWindow window(Toolkit::qt);
        const auto pid = window.show(u"entry"_s, u"x"_s);
        QVERIFY(pid);
        // Uses the X11 connection directly and not the accessibility backend, so no focused field
        // has to be found first.
        LinuxRunningApplications applications(m_x11);
        const QFileInfo executable(qEnvironmentVariable("DZ_QT_WINDOW"));
        // Qt names the window class after the program; no Flatpak, no GTK application ID.
        QCOMPARE(applications.bundleIdentifier(*pid), std::optional<QString>(executable.fileName()));
        // The location is the directory holding the program, without its file name: for
        // /opt/demo/window it would be /opt/demo, and the identifier above would be window.
        QCOMPARE(applications.bundleLocation(*pid), std::optional<QString>(executable.absolutePath()));
        QCOMPARE(applications.ownProcessID(), std::int32_t(QCoreApplication::applicationPid()));
        // The process ID is a plain number that outlives its window. Once the program has stopped,
        // the lookup must give an empty optional and not an earlier answer.
        window.stop();
        QCOMPARE(applications.bundleIdentifier(*pid), std::optional<QString>());
    }

    void typedKeysArriveAsValueAndSelectionChanges_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addRow("GTK") << Toolkit::gtk;
        QTest::addRow("Qt") << Toolkit::qt;
    }
    void typedKeysArriveAsValueAndSelectionChanges() {
        QFETCH(Toolkit, toolkit);
        dz::test::TestWindow window(toolkit);
        const auto pid = window.show(u"view"_s, u"abc"_s);
        QVERIFY(pid);
        const AXElement field = focusedField(*pid, u"AXTextArea"_s);
        QVERIFY(!field.isEmpty());
        QStringList received;
        // The callback holds references to received and field, so both are declared before the
        // observer and destroyed after it. The observer is created for the whole process, hence
        // the filter on this one element.
        auto observer = m_ax->createObserver(*pid, [&](const AXElement &element, const QString &name, void *) {
            if (element == field) {
                received.append(name);
            }
        });
        QVERIFY(observer);
        QCOMPARE((*observer)->addNotification(field, u"AXValueChanged"_s, nullptr), AXError::success);
        QCOMPARE((*observer)->addNotification(field, u"AXSelectedTextChanged"_s, nullptr), AXError::success);
        // A notification that is not supported is refused on registration, so a caller learns at
        // once that it would wait in vain.
        QCOMPARE((*observer)->addNotification(field, u"AXTitleChanged"_s, nullptr), AXError::notificationUnsupported);
        (*observer)->attachToMainThread();
        dz::test::settleDesktop(200);

        XTestKeyboardEvents keyboard(m_x11);
        QVERIFY(keyboard.postKey(0x02, 0));                         // "d"
        QVERIFY(keyboard.postKey(0x02, KeyEventFlags::shift));      // "D"
        QVERIFY(!keyboard.postKey(0x0A, 0));                        // no counterpart: nothing sent
        // Posting a key returns before the toolkit has handled it, so the value is polled. The
        // caret starts at the end, which makes "abc" become "abcd" and then "abcdD".
        for (int attempt = 0; attempt < 20 && value(field) != u"abcdD"_s; ++attempt) {
            dz::test::settleDesktop(100);
        }
        // Repeats the loop's condition so that a timeout fails with the text actually found. It
        // also confirms that the refused key typed nothing.
        QCOMPARE(value(field), u"abcdD"_s);
        // The value can be readable before its notifications have been delivered, so wait a little
        // longer before looking at the list.
        dz::test::settleDesktop(300);
        // Checks for presence and not for an exact list, since the number and order of
        // notifications are not part of what is tested.
        QVERIFY2(received.contains(u"AXValueChanged"_s), qPrintable(received.join(u',')));
        QVERIFY2(received.contains(u"AXSelectedTextChanged"_s), qPrintable(received.join(u',')));

        // Delete removes the character before the caret.
        received.clear();
        QVERIFY(keyboard.postKey(VirtualKey::deleteKey, 0));
        for (int attempt = 0; attempt < 20 && value(field) != u"abcd"_s; ++attempt) {
            dz::test::settleDesktop(100);
        }
        QCOMPARE(value(field), u"abcd"_s);
        (*observer)->detachFromMainThread();
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    // Comes before the application object, so that Qt starts with whatever environment the desktop
    // setup leaves.
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    // Built after the desktop check because its member initialisers already connect to X11.
    AtspiTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_text.moc"
