// test-needs: desktop
// Hostile peers of the Linux backend: an accessible object on the accessibility bus that answers
// with wrong D-Bus types, offsets outside its text, or not at all, or vanishes mid-read; and a
// clipboard owner that never answers.
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11Session.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <atspi/atspi-constants.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstring>

using namespace Qt::Literals::StringLiterals;
using namespace dz;

namespace {

// One text field on the accessibility bus whose answers a test chooses. It lives on a
// connection and a thread of its own, so it answers while the backend blocks the main thread.
class FakeField final : public QDBusVirtualObject {
public:
    // The default Script is a well-behaved field: it holds "Hello", has no selection, answers
    // every handled member and applies writes. A test changes just the answers it is about. The
    // two QVariant fields replace derived answers when valid, so a count that contradicts the
    // text, or a reply of the wrong D-Bus type, can be sent while `text` stays intact.
    struct Script {
        QString text = u"Hello"_s;
        QVariant characterCount; // invalid: the text's code points
        QVariant textReply;      // invalid: the text
        QVariantList selectionReply; // empty: no selection (the caret answers)
        int caret = 0;
        // An empty name matches no call, so the default script leaves no call unanswered.
        QString neverAnswers;    // a member that is never answered
        // The named call itself still gets its answer; the UnknownObject errors start with the
        // call after it.
        QString vanishesAfter;   // a member after which every call finds no object
        QString insertText = u"applies"_s; // or "ignores" (answers true, changes nothing), "fails"
    };

    // Replaces the whole script and brings a vanished object back, but keeps the recorded calls.
    // The lock is needed because tests call this from the main thread while handleMessage() runs
    // on the peer's thread.
    void setScript(Script script) {
        QMutexLocker lock(&m_mutex);
        m_script = std::move(script);
        m_vanished = false;
    }
    QString text() const {
        QMutexLocker lock(&m_mutex);
        return m_script.text;
    }
    // Returns a copy of every member name received since the object was made. The list is not
    // cleared between tests, so a test notes its size first and later looks at mid(size) for the
    // calls it caused itself.
    QStringList calls() const {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    QString introspect(const QString &) const override { return {}; }

    // Runs on the peer's thread and holds the lock for the whole call, so a script cannot change
    // halfway through an answer. Returning true tells Qt that the message was dealt with; false
    // would make Qt send an error reply of its own. The order of the checks matters: vanished
    // first, then silence, then the scripted answers.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        QMutexLocker lock(&m_mutex);
        const QString member = message.member();
        m_calls.append(member);
        if (m_vanished) {
            connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownObject"_s, u"gone"_s));
            return true;
        }
        // Handled, yet nothing is sent: the caller is left waiting until its own time-out ends the
        // call.
        if (member == m_script.neverAnswers) {
            return true;
        }
        // Set after the check of m_vanished above, so this call goes on to a normal reply and the
        // next one finds the object gone.
        if (member == m_script.vanishesAfter) {
            m_vanished = true;
        }
        const QVariantList args = message.arguments();
        QVariantList reply;
        if (member == u"GetRole") {
            reply << uint(ATSPI_ROLE_ENTRY);
        } else if (member == u"GetInterfaces") {
            reply << QStringList{u"org.a11y.atspi.Accessible"_s, u"org.a11y.atspi.Text"_s,
                                 u"org.a11y.atspi.EditableText"_s};
        } else if (member == u"GetState") {
            // AT-SPI sends a state set as two 32-bit words. State n is bit n % 32 of word n / 32,
            // so a state numbered 33 would be bit 1 of the second word.
            QList<uint> words{0, 0};
            for (int state : {ATSPI_STATE_FOCUSED, ATSPI_STATE_EDITABLE, ATSPI_STATE_ENABLED, ATSPI_STATE_SHOWING}) {
                words[state / 32] |= 1u << (state % 32);
            }
            reply << QVariant::fromValue(words);
        } else if (member == u"Get" && args.size() == 2) {
            // Properties.Get takes the interface and then the property name; the name alone picks
            // the answer here.
            const QString name = args[1].toString();
            QVariant value;
            if (name == u"Name") {
                value = u"dz-fake"_s;
            } else if (name == u"CharacterCount") {
                // AT-SPI counts characters in code points, while QString::size() counts UTF-16
                // units. "a😀b" has size() 4, but toUcs4() gives 3 elements, and 3 is the count
                // reported.
                value = m_script.characterCount.isValid() ? m_script.characterCount
                                                          : QVariant(int(m_script.text.toUcs4().size()));
            } else if (name == u"CaretOffset") {
                value = m_script.caret;
            } else {
                connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownProperty"_s, name));
                return true;
            }
            // Get returns its value inside a D-Bus variant. A scripted count of the wrong type is
            // therefore wrapped correctly and is wrong only inside the variant.
            reply << QVariant::fromValue(QDBusVariant(value));
        } else if (member == u"GetText") {
            // The offsets asked for are ignored and the whole text comes back, so a scripted count
            // larger than the text shows up as a reply that is too short.
            reply << (m_script.textReply.isValid() ? m_script.textReply : QVariant(m_script.text));
        } else if (member == u"GetNSelections") {
            reply << int(m_script.selectionReply.isEmpty() ? 0 : 1);
        } else if (member == u"GetSelection") {
            // The scripted list becomes the whole argument list of the reply. That lets a row send
            // one offset instead of two, or offsets that are strings or doubles.
            reply = m_script.selectionReply;
        } else if (member == u"SetTextContents" && !args.isEmpty()) {
            m_script.text = args[0].toString();
            reply << true;
        } else if (member == u"InsertText" && args.size() == 3) {
            // "fails" sends a D-Bus error. "ignores" matches neither branch and drops through to
            // the `true` reply with the text untouched, so only reading the text back can reveal
            // it.
            if (m_script.insertText == u"fails") {
                connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.Failed"_s, member));
                return true;
            }
            if (m_script.insertText == u"applies") {
                m_script.text.insert(args[0].toInt(), args[1].toString());
            }
            reply << true;
        } else if (member == u"DeleteText" && args.size() == 2) {
            // DeleteText takes a start and an end, QString::remove() a start and a length: offsets
            // 6 and 11 remove 5 characters.
            m_script.text.remove(args[0].toInt(), args[1].toInt() - args[0].toInt());
            reply << true;
        } else if (member == u"SetCaretOffset") {
            // Accepted without moving the scripted caret; later CaretOffset reads still give the
            // script's value.
            reply << true;
        } else {
            connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownMethod"_s, member));
            return true;
        }
        connection.send(message.createReply(reply));
        return true;
    }

private:
    // Guards the script, the call list and the vanished flag, which the test's thread and the
    // peer's thread both use. It is mutable so that the const readers can lock it.
    mutable QMutex m_mutex;
    Script m_script;
    QStringList m_calls;
    bool m_vanished = false;
};

// Set in main() before the application object exists, and read by initTestCase() to decide whether
// to skip.
bool g_desktop = false;

constexpr auto kFieldPath = "/org/dz/review/field";

// A clock that reads the real monotonic time, for a wait that happens inside Qt.
class SteadyClock final : public Clock {
public:
    [[nodiscard]] WallTime wallTime() const override { return WallTime(std::chrono::system_clock::now().time_since_epoch()); }
    [[nodiscard]] Duration monotonic() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    [[nodiscard]] Duration continuous() const override { return monotonic(); }

protected:
    void schedule(Duration, const std::shared_ptr<detail::SleepState> &) override {}
};

} // namespace

// The tests of the fake field share one backend and one element, both set up in initTestCase().
// Each of them installs its own script before it reads, so none depends on what an earlier one
// left behind. The tests from focusFoundBySearchIsAskedFirstNextTime() on make their own
// connections and windows and do not use the fake field.
class LinuxReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hostileTextAnswers_data();
    void hostileTextAnswers();
    void hostileSelectionAnswers_data();
    void hostileSelectionAnswers();
    void peerThatStopsAnswering_data();
    void peerThatStopsAnswering();
    void memoAfterWrite();
    void memoWithinOneRead();
    void selectedTextWriteNeverDeletesFirst_data();
    void selectedTextWriteNeverDeletesFirst();
    void focusFoundBySearchIsAskedFirstNextTime();
    void atomNamedAfterFirstAsked();
    void windowsWithAndWithoutProcess();
    void desktopSwitchStorm();
    void clipboardOwnerThatNeverAnswers();

private:
    // The fake field as the backend's element, with `seconds` as its messaging time-out.
    AXElement fieldElement(float seconds);

    QThread m_peerThread;
    // An object that lives on the peer's thread and serves as the context for invokeMethod(),
    // which runs a lambda on the thread of its context. It stays null when the run is skipped, and
    // cleanupTestCase() relies on that.
    QObject *m_peerHome = nullptr;
    FakeField *m_fake = nullptr;
    std::shared_ptr<AtspiAccessibility> m_ax;
    AXElement m_element;
};

// Puts the fake field on the accessibility bus and waits until the backend reports it as the
// focused element, which is how m_element is obtained. A skip here skips the whole class, though
// cleanupTestCase() still runs.
void LinuxReviewTest::initTestCase() {
    if (!g_desktop) {
        QSKIP("no headless desktop");
    }
    // The accessibility bus is separate from the session bus. The launcher on the session bus
    // hands out its address, which the peer then connects to directly.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString address = reply.arguments().constFirst().toString();

    m_peerThread.start();
    // The connection and its object belong to the peer's thread, which answers the calls.
    m_peerHome = new QObject;
    m_peerHome->moveToThread(&m_peerThread);
    m_fake = new FakeField;
    m_fake->moveToThread(&m_peerThread);
    QString peerName;
    // The blocking call makes it sound to capture locals by reference, and peerName is filled when
    // it returns. The thread has to be running by now: with no event loop to run the lambda, this
    // would wait forever.
    QMetaObject::invokeMethod(
        m_peerHome,
        [&] {
            QDBusConnection peer = QDBusConnection::connectToBus(address, u"dz-review-peer"_s);
            peer.registerVirtualObject(QString::fromLatin1(kFieldPath), m_fake);
            peerName = peer.baseService();
        },
        Qt::BlockingQueuedConnection);
    // A connection that failed has no unique name on the bus, so an empty name means the field was
    // not published.
    QVERIFY(!peerName.isEmpty());

    m_ax = AtspiAccessibility::create(X11Desktop::connect());
    QVERIFY(m_ax->isProcessTrusted());
    m_ax->setMessagingTimeout(m_ax->createSystemWide(), 1.0f);
    // The backend follows focus events: announce the fake field as focused.
    QDBusMessage focused = QDBusMessage::createSignal(QString::fromLatin1(kFieldPath),
                                                      u"org.a11y.atspi.Event.Object"_s, u"StateChanged"_s);
    // The arguments of an AT-SPI object event: the state's name, 1 for gained, an unused second
    // number, a variant and a map of properties.
    focused << u"focused"_s << 1 << 0 << QVariant::fromValue(QDBusVariant(0)) << QVariantMap();
    QDBusConnection(u"dz-review-peer"_s).send(focused);
    // The signal is sent once and arrives in its own time, so the focused element is polled for up
    // to 10 seconds. Another element may hold the focus at first; the title "dz-fake", which the
    // field gives as its Name, tells them apart, and m_element is set only on a match.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto value = m_ax->copyAttributeValue(m_ax->createSystemWide(), u"AXFocusedUIElement"_s);
            if (!value || !value->elementValue()) {
                return false;
            }
            const auto title = m_ax->copyAttributeValue(*value->elementValue(), u"AXTitle"_s);
            if (!title || !title->stringValue() || *title->stringValue() != u"dz-fake") {
                return false;
            }
            m_element = *value->elementValue();
            return true;
        }(),
        10000);
}

// Takes things down in the reverse order: the backend first, while its peer can still answer, then
// the peer's connection on the thread that made it, then the thread. After a skip the peer was
// never made and only the quit and wait remain, which do nothing to a thread that was not started.
void LinuxReviewTest::cleanupTestCase() {
    m_ax.reset();
    if (m_peerHome) {
        QMetaObject::invokeMethod(
            m_peerHome,
            [] {
                QDBusConnection(u"dz-review-peer"_s).unregisterObject(QString::fromLatin1(kFieldPath));
                QDBusConnection::disconnectFromBus(u"dz-review-peer"_s);
            },
            Qt::BlockingQueuedConnection);
        // Both objects belong to the peer's thread, so their deletion is posted to it. QThread
        // carries out pending deferred deletions when it finishes, so quitting straight afterwards
        // does not leak them.
        m_peerHome->deleteLater();
        m_fake->deleteLater();
    }
    m_peerThread.quit();
    m_peerThread.wait();
}

// Sets the time-out again on each use, so a test states the limit of every call it makes and does
// not inherit the one left by the previous test.
AXElement LinuxReviewTest::fieldElement(float seconds) {
    m_ax->setMessagingTimeout(m_element, seconds);
    return m_element;
}

namespace {
// Stores the error as an int. The tests tell the outcomes apart by the type of the expected value:
// a QString or QPoint means the read succeeds, an int means it fails with that code.
QVariant axError(AXError error) { return QVariant::fromValue(int(error)); }
} // namespace

void LinuxReviewTest::hostileTextAnswers_data() {
    QTest::addColumn<QVariant>("count");
    QTest::addColumn<QVariant>("reply");
    QTest::addColumn<QVariant>("expected"); // the text, or the error code

    // In the rows with a wrong type the count matches what a lax conversion would give: 42 becomes
    // "42" with two characters, and the bytes become "Hello" with five. Such a conversion would go
    // unnoticed by a length check, so these rows pass only if the type itself is checked.
    QTest::addRow("text as a number") << QVariant(2) << QVariant(42) << axError(AXError::failure);
    QTest::addRow("text as bytes") << QVariant(5) << QVariant(QByteArray("Hello")) << axError(AXError::failure);
    QTest::addRow("text as a list") << QVariant(1) << QVariant(QStringList{u"x"_s}) << axError(AXError::failure);
    // The same idea for the count: "5" would convert to 5 and `true` to 1, each matching its text,
    // yet both have to be refused.
    QTest::addRow("count as a string") << QVariant(u"5"_s) << QVariant(u"Hello"_s) << axError(AXError::failure);
    QTest::addRow("count as a boolean") << QVariant(true) << QVariant(u"H"_s) << axError(AXError::failure);
    // The field claims 9 characters and hands over 5. The read has to fail and not return a text
    // that may be cut short.
    QTest::addRow("count past the text") << QVariant(9) << QVariant(u"Hello"_s) << axError(AXError::failure);
    QTest::addRow("negative count") << QVariant(-1) << QVariant(u"Hello"_s) << axError(AXError::failure);
    // Both ways of counting the same text are accepted: 3 code points here, 4 UTF-16 units in the
    // next row, because the emoji takes two units.
    QTest::addRow("emoji in code points") << QVariant(3) << QVariant(u"a\U0001F600b"_s) << QVariant(u"a\U0001F600b"_s);
    QTest::addRow("emoji in UTF-16 units") << QVariant(4) << QVariant(u"a\U0001F600b"_s) << QVariant(u"a\U0001F600b"_s);
    // U+FFFC marks an object embedded in the text. It counts as one character and has to come
    // through unchanged, so that offsets behind it stay right.
    QTest::addRow("embedded object") << QVariant(3) << QVariant(u"a\uFFFCb"_s) << QVariant(u"a\uFFFCb"_s);
    QTest::addRow("count as an unsigned") << QVariant(5u) << QVariant(u"Hello"_s) << QVariant(u"Hello"_s);
}

// Reads the whole value once per row. Count and reply are both overridden, so the script's own
// text plays no part.
void LinuxReviewTest::hostileTextAnswers() {
    QFETCH(QVariant, count);
    QFETCH(QVariant, reply);
    QFETCH(QVariant, expected);
    FakeField::Script script;
    script.characterCount = count;
    script.textReply = reply;
    m_fake->setScript(script);
    const auto value = m_ax->copyAttributeValue(fieldElement(0.5f), u"AXValue"_s);
    if (expected.metaType() == QMetaType::fromType<QString>()) {
        QVERIFY(value);
        QVERIFY(value->stringValue());
        QCOMPARE(*value->stringValue(), expected.toString());
    } else {
        QVERIFY2(!value, value && value->stringValue() ? qPrintable(*value->stringValue()) : "a value");
        QCOMPARE(int(value.error()), expected.toInt());
    }
}

void LinuxReviewTest::hostileSelectionAnswers_data() {
    QTest::addColumn<QVariantList>("selection"); // empty: the caret answers
    QTest::addColumn<int>("caret");
    QTest::addColumn<QVariant>("expected"); // QPoint(location, length) or the error code

    // "a😀b" counted in code points: 3.
    QTest::addRow("selection of the emoji") << QVariantList{1, 2} << 0 << QVariant(QPoint(1, 2));
    // An end before the start is swapped, not refused: 3 and 0 become 0 to 3, the whole text,
    // which is 4 units.
    QTest::addRow("reversed") << QVariantList{3, 0} << 0 << QVariant(QPoint(0, 4));
    // Behind the emoji is code point 2 but unit 3, and a caret is a range of length 0.
    QTest::addRow("caret after the emoji") << QVariantList{} << 2 << QVariant(QPoint(3, 0));
    QTest::addRow("negative start") << QVariantList{-1, 2} << 0 << axError(AXError::failure);
    // 4 is the length in UTF-16 units but lies past the 3 code points, so this row catches a bound
    // taken from the wrong count.
    QTest::addRow("past the end") << QVariantList{0, 4} << 0 << axError(AXError::failure);
    // The largest 32-bit value, where adding to the offset before checking it could overflow.
    QTest::addRow("huge") << QVariantList{0, 0x7fffffff} << 0 << axError(AXError::failure);
    QTest::addRow("caret past the end") << QVariantList{} << 4 << axError(AXError::failure);
    QTest::addRow("negative caret") << QVariantList{} << -3 << axError(AXError::failure);
    QTest::addRow("one offset") << QVariantList{1} << 0 << axError(AXError::failure);
    // These convert cleanly to 1 and 2, the offsets of the first row, so they fail only if the
    // D-Bus type is checked.
    QTest::addRow("offsets as strings") << QVariantList{u"1"_s, u"2"_s} << 0 << axError(AXError::failure);
    QTest::addRow("offsets as doubles") << QVariantList{1.0, 2.0} << 0 << axError(AXError::failure);
}

// Leaves characterCount invalid, so the fake derives a count of 3 from the text and only the
// offsets under test are wrong.
void LinuxReviewTest::hostileSelectionAnswers() {
    QFETCH(QVariantList, selection);
    QFETCH(int, caret);
    QFETCH(QVariant, expected);
    FakeField::Script script;
    script.text = u"a\U0001F600b"_s;
    script.selectionReply = selection;
    script.caret = caret;
    m_fake->setScript(script);
    const auto value = m_ax->copyAttributeValue(fieldElement(0.5f), u"AXSelectedTextRange"_s);
    if (expected.metaType() == QMetaType::fromType<QPoint>()) {
        QVERIFY(value);
        const auto range = value->rangeValue();
        QVERIFY(range);
        QCOMPARE(QPoint(int(range->location), int(range->length)), expected.toPoint());
    } else {
        QVERIFY(!value);
        QCOMPARE(int(value.error()), expected.toInt());
    }
}

void LinuxReviewTest::peerThatStopsAnswering_data() {
    QTest::addColumn<QString>("neverAnswers");
    QTest::addColumn<QString>("vanishesAfter");
    QTest::addColumn<int>("expected");

    // A call that runs into its time-out gives cannotComplete; an UnknownObject reply gives
    // invalidUIElement. Callers can thus tell a peer that is slow from an element that is gone.
    QTest::addRow("text never comes") << u"GetText"_s << QString() << int(AXError::cannotComplete);
    QTest::addRow("count never comes") << u"Get"_s << QString() << int(AXError::cannotComplete);
    QTest::addRow("role never comes") << u"GetRole"_s << QString() << int(AXError::cannotComplete);
    QTest::addRow("vanishes after the role") << QString() << u"GetRole"_s << int(AXError::invalidUIElement);
    // "Get" is the member behind each property read, the character count among them. The count is
    // still answered, and the failure has to come from a call that follows it.
    QTest::addRow("vanishes after the count") << QString() << u"Get"_s << int(AXError::invalidUIElement);
}

// Checks the error first and then that the backend recovers. The time-out of 0.2 seconds keeps the
// rows that wait it out short.
void LinuxReviewTest::peerThatStopsAnswering() {
    QFETCH(QString, neverAnswers);
    QFETCH(QString, vanishesAfter);
    QFETCH(int, expected);
    FakeField::Script script;
    script.neverAnswers = neverAnswers;
    script.vanishesAfter = vanishesAfter;
    m_fake->setScript(script);
    const auto value = m_ax->copyAttributeValue(fieldElement(0.2f), u"AXValue"_s);
    QVERIFY(!value);
    QCOMPARE(int(value.error()), expected);
    // The next read of a peer that answers again is whole: nothing of the failed one lingers.
    m_fake->setScript({});
    // The empty script also clears the vanished flag, so the very same element must be readable
    // again and not stay marked as dead or slow.
    const auto again = m_ax->copyAttributeValue(fieldElement(0.5f), u"AXValue"_s);
    QVERIFY(again && again->stringValue());
    QCOMPARE(*again->stringValue(), u"Hello"_s);
}

// A text read earlier under the same deadline must not be served again after a write to the field.
// Read, write and read all share one budget here, the case in which a remembered value could still
// be in use.
void LinuxReviewTest::memoAfterWrite() {
    m_fake->setScript({});
    // One budgeted read: every call is given the time left of one deadline.
    const QDeadlineTimer budget(std::chrono::milliseconds(800));
    // Turns the remaining nanoseconds into seconds: 0.8 at the start, 0.75 after 50 ms. Each call
    // gets a smaller time-out, yet all of them end at the same moment.
    const auto left = [&] { return float(double(budget.remainingTimeNSecs()) / 1e9); };
    const auto before = m_ax->copyAttributeValue(fieldElement(left()), u"AXValue"_s);
    QVERIFY(before && before->stringValue());
    QCOMPARE(*before->stringValue(), u"Hello"_s);
    QCOMPARE(m_ax->setAttributeValue(fieldElement(left()), u"AXValue"_s, AXValue::string(u"World"_s)), AXError::success);
    // Asks the fake directly, so a write that the backend merely remembered would not pass.
    QCOMPARE(m_fake->text(), u"World"_s);
    const auto after = m_ax->copyAttributeValue(fieldElement(left()), u"AXValue"_s);
    QVERIFY(after && after->stringValue());
    QCOMPARE(*after->stringValue(), u"World"_s);
}

// The counterpart of memoAfterWrite(): without a write in between, calls under one deadline share
// what was read, and a read with another deadline starts afresh.
void LinuxReviewTest::memoWithinOneRead() {
    m_fake->setScript({});
    const QDeadlineTimer budget(std::chrono::milliseconds(800));
    const auto left = [&] { return float(double(budget.remainingTimeNSecs()) / 1e9); };
    QVERIFY(m_ax->copyAttributeValue(fieldElement(left()), u"AXValue"_s));
    // Where the list of calls stands after the first read; everything behind it was caused by what
    // follows.
    const qsizetype calls = m_fake->calls().size();
    // The rest of the read asks the field nothing for its text again.
    const auto length = m_ax->copyAttributeValue(fieldElement(left()), u"AXNumberOfCharacters"_s);
    QVERIFY(length && length->integerValue());
    // The 5 characters of "Hello", worked out from the text already read: the comparison below
    // shows that no call at all reached the field.
    QCOMPARE(*length->integerValue(), 5);
    QCOMPARE(m_fake->calls().mid(calls), QStringList());
    // A new read (a later deadline) asks again, the role first.
    const auto next = m_ax->copyAttributeValue(fieldElement(0.5f), u"AXValue"_s);
    QVERIFY(next);
    QVERIFY(m_fake->calls().mid(calls).contains(u"GetRole"_s));
    QVERIFY(m_fake->calls().mid(calls).contains(u"GetText"_s));
}

void LinuxReviewTest::selectedTextWriteNeverDeletesFirst_data() {
    QTest::addColumn<QString>("insertText");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("text");

    // The selection 6 to 11 covers "world" in "Hello world". In the two failing rows that word has
    // to survive, even where the field claims that the insert worked.
    QTest::addRow("insert applies") << u"applies"_s << int(AXError::success) << u"Hello there"_s;
    QTest::addRow("insert answers true, does nothing") << u"ignores"_s << int(AXError::failure) << u"Hello world"_s;
    QTest::addRow("insert fails") << u"fails"_s << int(AXError::failure) << u"Hello world"_s;
}

// Replacing a selection takes an insert and a delete. The insert has to come first and be seen to
// work, because a delete followed by a failed insert would lose the user's text. Inserting "there"
// at 6 and deleting 11 to 16, or inserting at 11 and deleting 6 to 11, both leave "Hello there".
void LinuxReviewTest::selectedTextWriteNeverDeletesFirst() {
    QFETCH(QString, insertText);
    QFETCH(int, expected);
    QFETCH(QString, text);
    FakeField::Script script;
    script.text = u"Hello world"_s;
    script.selectionReply = {6, 11};
    script.insertText = insertText;
    m_fake->setScript(script);
    const qsizetype calls = m_fake->calls().size();
    QCOMPARE(int(m_ax->setAttributeValue(fieldElement(0.5f), u"AXSelectedText"_s, AXValue::string(u"there"_s))), expected);
    QCOMPARE(m_fake->text(), text);
    const QStringList made = m_fake->calls().mid(calls);
    QVERIFY(made.contains(u"InsertText"_s));
    if (expected != int(AXError::success)) {
        QVERIFY2(!made.contains(u"DeleteText"_s), qPrintable(made.join(u' ')));
    } else {
        // indexOf() gives -1 for a missing call, so this also fails if DeleteText was not called
        // at all.
        QVERIFY(made.indexOf(u"InsertText"_s) < made.indexOf(u"DeleteText"_s));
    }
}

// Uses a real GTK window and a backend of its own. The first question has to find the focus
// without the help of an event; the second has to start from the element found then.
void LinuxReviewTest::focusFoundBySearchIsAskedFirstNextTime() {
    test::TestWindow gtk(test::TestWindow::Toolkit::gtk);
    const auto pid = gtk.show(u"view"_s, u"Hello"_s);
    QVERIFY(pid);
    test::settleDesktop();
    // A backend that starts after the field took focus has seen no focus event of it.
    const auto ax = AtspiAccessibility::create(X11Desktop::connect());
    QStringList calls;
    QMutex mutex;
    ax->setCallRecorder([&](const QString &method) {
        QMutexLocker lock(&mutex);
        calls.append(method);
    });
    const AXElement application = ax->createApplication(*pid);
    const auto first = ax->copyAttributeValue(application, u"AXFocusedUIElement"_s);
    QVERIFY(first && first->elementValue());
    const auto value = ax->copyAttributeValue(*first->elementValue(), u"AXValue"_s);
    QVERIFY(value && value->stringValue());
    QCOMPARE(*value->stringValue(), u"Hello"_s);
    {
        // The lock is confined to this block. The recorder takes the same mutex, which is not
        // recursive, so holding it across the next query could block that query.
        QMutexLocker lock(&mutex);
        calls.clear();
    }
    const auto second = ax->copyAttributeValue(application, u"AXFocusedUIElement"_s);
    QVERIFY(second && second->elementValue());
    QVERIFY(*second->elementValue() == *first->elementValue());
    QMutexLocker lock(&mutex);
    // GetMatches is the search through the application's objects, which the second question must
    // do without. GetState in the next check shows that the remembered element was asked again and
    // not just assumed to have kept the focus.
    QVERIFY2(!calls.contains(u"org.a11y.atspi.Collection.GetMatches"_s), qPrintable(calls.join(u' ')));
    QVERIFY2(calls.contains(u"org.a11y.atspi.Accessible.GetState"_s), qPrintable(calls.join(u' ')));
}

// An atom that does not exist yet must not be remembered as missing. One connection reads the
// property before and after a second client has created its name.
void LinuxReviewTest::atomNamedAfterFirstAsked() {
    const auto desktop = X11Desktop::connect();
    QVERIFY(desktop);
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(xcb_connect(nullptr, &screenNumber),
                                                                             &xcb_disconnect);
    QVERIFY(!xcb_connection_has_error(other.get()));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(other.get()));
    // xcb_connect() gave the number of the default screen; the iterator has to be stepped to it,
    // as the setup lists all screens from the first.
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_window_t window = xcb_generate_id(other.get());
    xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(other.get());
    // A property whose name no client has used yet: nothing to read, and nothing remembered.
    const QByteArray name = "_DZ_REVIEW_" + QByteArray::number(::getpid());
    QCOMPARE(desktop->property(window, name.constData()), QByteArray());
    // The 0 asks the server to create the atom if it is missing. Replies from xcb are allocated
    // with malloc, hence std::free as the deleter.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(other.get(), xcb_intern_atom(other.get(), 0, std::uint16_t(name.size()), name.constData()),
                              nullptr),
        &std::free);
    QVERIFY(atom);
    xcb_change_property(other.get(), XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_STRING, 8, 5, "hello");
    // Requests of one connection are handled in order, so waiting for this reply means the
    // property is set before the other connection reads it.
    std::free(xcb_get_input_focus_reply(other.get(), xcb_get_input_focus(other.get()), nullptr));
    QCOMPARE(desktop->property(window, name.constData()), QByteArray("hello"));
    // Read a second time, so a lookup after the atom has been found once is covered as well.
    QCOMPARE(desktop->property(window, name.constData()), QByteArray("hello"));
    xcb_destroy_window(other.get(), window);
    xcb_flush(other.get());
}

namespace {

// A client of the display of its own, as another process would be.
class OtherClient {
public:
    // Connects and finds the root window of the default screen. Each request below travels on this
    // connection, apart from that of the session under test.
    OtherClient() : m_connection(xcb_connect(nullptr, &m_screen), &xcb_disconnect) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get()));
        for (int i = 0; i < m_screen && screens.rem; ++i) {
            xcb_screen_next(&screens);
        }
        root = screens.data->root;
    }
    // Creates the atom if no client has named it yet, and gives XCB_ATOM_NONE if no reply comes.
    xcb_atom_t atom(const char *name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection.get(), xcb_intern_atom(m_connection.get(), 0, std::uint16_t(strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // A mapped top-level window; with `pid`, its _NET_WM_PID.
    xcb_window_t window(std::optional<std::uint32_t> pid) {
        const xcb_window_t id = xcb_generate_id(m_connection.get());
        xcb_create_window(m_connection.get(), XCB_COPY_FROM_PARENT, id, root, 50, 50, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid) {
            // Set before the window is mapped, so that whoever reacts to the mapping already finds
            // the process id.
            xcb_change_property(m_connection.get(), XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                                32, 1, &*pid);
        }
        xcb_map_window(m_connection.get(), id);
        sync();
        return id;
    }
    // Changes the position and leaves the size alone, so it should count as moved and not as
    // resized. New windows start at 50, 50.
    void move(xcb_window_t window, std::uint32_t x) {
        const std::uint32_t values[] = {x, 60};
        xcb_configure_window(m_connection.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        sync();
    }
    // The leading 2 is the source indication for a pager or similar tool acting for the user; a 1
    // would mark an ordinary application, whose request a window manager may be readier to refuse.
    void activate(xcb_window_t window) { clientMessage(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0}); }
    void switchDesktop(std::uint32_t desktop) { clientMessage(root, "_NET_CURRENT_DESKTOP", {desktop, XCB_CURRENT_TIME, 0}); }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(m_connection.get(), window);
        sync();
    }
    // A round trip: when the reply is there, the server has handled all earlier requests of this
    // connection. It says nothing about whether the window manager has acted on them, so the tests
    // wait for that separately.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr)); }

    xcb_window_t root = 0;

private:
    // Requests to the window manager go to the root window with the two substructure masks, which
    // is where it listens; event.window names the window that is meant. Format 32 carries five
    // values, of which the last two stay zero.
    void clientMessage(xcb_window_t window, const char *type, std::array<std::uint32_t, 3> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        std::copy(data.begin(), data.end(), event.data.data32);
        xcb_send_event(m_connection.get(), 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        sync();
    }

    // Has to be declared before m_connection. Members are initialised in this order, and
    // xcb_connect() writes the screen number here; the other way round, the 0 would overwrite it.
    int m_screen = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
};

} // namespace

// Activations and moves are reported per process. Handlers are registered before any window
// exists, so the counters hold everything these windows cause.
void LinuxReviewTest::windowsWithAndWithoutProcess() {
    const auto session = X11Session::connect();
    QVERIFY(session);
    int activations = 0;
    std::vector<std::tuple<std::int32_t, bool, bool>> geometry;
    session->addObserver(Workspace::Notification::applicationActivated, [&] { ++activations; });
    session->addActiveWindowGeometryHandler(
        [&](std::int32_t pid, bool moved, bool resized) { geometry.emplace_back(pid, moved, resized); });
    OtherClient other;
    // A window without a process: the window manager makes it active, and no application was
    // activated; its moves belong to no application.
    const xcb_window_t anonymous = other.window(std::nullopt);
    other.activate(anonymous);
    // Fixed waits are used where nothing is expected to happen, since an absence cannot be polled
    // for. The expected events further down are polled.
    test::settleDesktop(500);
    other.move(anonymous, 300);
    test::settleDesktop(300);
    QCOMPARE(activations, 0);
    QCOMPARE(geometry.size(), std::size_t(0));
    // A window of another process: activated once, and its move is that process's.
    const std::uint32_t process = std::uint32_t(::getppid());
    const xcb_window_t owned = other.window(process);
    other.activate(owned);
    QTRY_COMPARE(activations, 1);
    other.move(owned, 320);
    QTRY_VERIFY(!geometry.empty());
    QCOMPARE(std::get<0>(geometry.back()), std::int32_t(process));
    QVERIFY(std::get<1>(geometry.back()));
    // Back to the window without a process, then to the same process again: nothing new.
    other.activate(anonymous);
    test::settleDesktop(300);
    other.activate(owned);
    test::settleDesktop(300);
    // Still 1: the window without a process did not count as another application in between, so
    // the return to the same process is no new activation.
    QCOMPARE(activations, 1);
    other.destroy(owned);
    other.destroy(anonymous);
}

void LinuxReviewTest::desktopSwitchStorm() {
    const auto session = X11Session::connect();
    QVERIFY(session);
    int changes = 0;
    session->addObserver(Workspace::Notification::activeSpaceChanged, [&] { ++changes; });
    OtherClient other;
    // The storm ends away from the first desktop: a storm that ends where it began may rightly
    // be seen as no change at all, when the session reads the desktop after the last switch.
    for (int i = 0; i < 40; ++i) {
        // Alternates between desktops 1 and 2, starting with 1. The last round has i = 39, which
        // gives 2, and that is the desktop asked for again below.
        other.switchDesktop(1 + std::uint32_t(i % 2));
    }
    test::settleDesktop(800);
    // Every switch the session saw is one notification at most, and at least the last one arrived.
    QVERIFY2(changes >= 1 && changes <= 40, qPrintable(QString::number(changes)));
    const int before = changes;
    other.switchDesktop(2); // no change
    test::settleDesktop(300);
    QCOMPARE(changes, before);
    // Goes back to the first desktop, because the display is shared with the tests that follow.
    other.switchDesktop(0);
}

void LinuxReviewTest::clipboardOwnerThatNeverAnswers() {
    test::TestWindow qt(test::TestWindow::Toolkit::qt);
    QVERIFY(qt.show(u"entry"_s, u"x"_s));
    QVERIFY(qt.copy(u"the user's words"_s));
    // The owner stops (hangs) before this process ever asked what it holds: what it holds
    // cannot be saved, so it must not pass for an empty clipboard.
    qt.pause();
    const auto pasteboard = X11Clipboard::connect();
    QVERIFY(pasteboard);
    const auto saved = pasteboard->wholeItems();
    // Stopped before the check, as a failing QVERIFY2 returns from the function at once.
    qt.stop();
    QVERIFY2(!saved, saved ? qPrintable(u"%1 items"_s.arg(saved->size())) : "");
}

// The platform plugin is chosen when QGuiApplication is constructed, so the desktop has to be
// found and QT_QPA_PLATFORM set before that. Without a desktop the program still runs, and
// initTestCase() skips the tests.
int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    g_desktop = dz::test::useTestDesktop();
    if (g_desktop) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    LinuxReviewTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linux_review.moc"
