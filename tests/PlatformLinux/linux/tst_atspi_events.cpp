// test-needs: desktop
// Which accessibility events reach this process: focus changes of every application, the
// registry's list of applications changing, and the text, caret, selection and bounds events only of the objects registered for them (of the whole
// application where it was registered), for as long as a registration asks for them (read from
// the accessibility bus's own list of match rules). And
// what a bounds report becomes: a move, a resize, or nothing when the bounds stand (GTK reports
// its unchanged bounds at every keystroke).
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>

#include <unistd.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

// The first test compares snapshots of the match rules this process holds on the accessibility bus
// while two observers register and unregister. The second drives a real text view and records
// which notifications come out. initTestCase() opens the bus connection that the snapshots are
// read through, so it has to succeed first. Both tests find their field by polling for the focused
// text area, and both settle the desktop before checking that something did not happen, so that
// late events are still counted.
class AtspiEventsTest : public QObject {
    Q_OBJECT
private:
    std::optional<QDBusConnection> m_bus;

    // The match rules for accessibility events that connections of this process hold, sorted.
    QStringList eventRules() {
        // The bus daemon's statistics interface answers with a map from connection name to that
        // connection's rules, for all clients of the bus.
        QDBusMessage all = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus.Debug.Stats"_s,
                                                          u"GetAllMatchRules"_s);
        const QDBusMessage reply = m_bus->call(all, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // A failed call becomes a list with one readable entry, so the comparisons on size or
            // content fail and their output carries the bus error.
            return {u"<no answer: %1>"_s.arg(reply.errorMessage())};
        }
        QMap<QString, QStringList> byConnection;
        reply.arguments().constFirst().value<QDBusArgument>() >> byConnection;
        QStringList rules;
        for (auto it = byConnection.cbegin(); it != byConnection.cend(); ++it) {
            // The map names connections, not processes, so the daemon is asked for the process
            // behind each one.
            QDBusMessage pid = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                              u"org.freedesktop.DBus"_s,
                                                              u"GetConnectionUnixProcessID"_s);
            pid << it.key();
            const QDBusMessage owner = m_bus->call(pid, QDBus::Block, 3000);
            // Drops rules of other clients such as the test window. A connection that has closed
            // since the map was read gives an error reply and is skipped too.
            if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().value(0).toUInt() != uint(::getpid())) {
                continue;
            }
            for (const QString &rule : it.value()) {
                // Leaves out rules that do not concern accessibility events, which would otherwise
                // upset the exact counts in the test.
                if (rule.contains(u"org.a11y.atspi.Event."_s)) {
                    rules.append(rule);
                }
            }
        }
        // Sorting makes two snapshots comparable as whole lists, whatever order the connections
        // were visited in.
        rules.sort();
        return rules;
    }

    static AXElement focusedTextArea(AtspiAccessibility &ax, std::int32_t pid) {
        AXElement field;
        dz::test::settleUntil([&] {
            const auto focused = ax.copyAttributeValue(ax.createApplication(pid), u"AXFocusedUIElement"_s);
            // Set again in each round, to empty when nothing has the focus, so an element from an
            // earlier round is not kept.
            field = focused && focused->elementValue() ? *focused->elementValue() : AXElement();
            if (field.isEmpty()) {
                return false;
            }
            const auto role = ax.copyAttributeValue(field, u"AXRole"_s);
            return role && role->plainText() == u"AXTextArea"_s;
        });
        return field;
    }

private Q_SLOTS:
    void initTestCase() {
        // The accessibility bus is separate from the session bus, which here just hands out its
        // address.
        QDBusMessage address = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                              u"org.a11y.Bus"_s, u"GetAddress"_s);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(address, QDBus::Block, 3000);
        QVERIFY(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty());
        // A named connection of its own keeps the rule queries apart from the connection the
        // backend uses.
        m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), u"rules-reader"_s);
        QVERIFY(m_bus->isConnected());
    }

    void fieldEventsOnlyFromRegisteredObjects() {
        dz::test::TestWindow observed(Toolkit::gtk);
        const auto pid = observed.show(u"view"_s, u"observed"_s);
        QVERIFY(pid);
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        QVERIFY(ax->isProcessTrusted());
        const AXElement field = focusedTextArea(*ax, *pid);
        QVERIFY(!field.isEmpty());
        const AXElement application = ax->createApplication(*pid);

        // Without a registration: focus changes, of every application, and the registry's own
        // list of applications changing.
        const QStringList focusOnly = eventRules();
        QCOMPARE(focusOnly.size(), 2);
        const auto standing = [&](const char *member) {
            // Dereferences the search result without a check, so it may be called only for a
            // member known to be in the list. The conditions below make sure of that by testing
            // the count first; && then stops before this call if the count is wrong.
            return *std::find_if(focusOnly.cbegin(), focusOnly.cend(), [&](const QString &rule) {
                return rule.contains(u"member='%1'"_s.arg(QLatin1String(member)));
            });
        };
        // No sender in the rule means that focus changes are received from all applications.
        QVERIFY2(focusOnly.join(u'\n').count(u"member='StateChanged'"_s) == 1 &&
                     standing("StateChanged").contains(u"arg0='focused'"_s) &&
                     !standing("StateChanged").contains(u"sender="_s),
                 qPrintable(focusOnly.join(u'\n')));
        // This rule is narrowed to the registry's root object, so children changing inside
        // ordinary applications do not reach the process.
        QVERIFY2(focusOnly.join(u'\n').count(u"member='ChildrenChanged'"_s) == 1 &&
                     standing("ChildrenChanged").contains(u"sender='org.a11y.atspi.Registry'"_s) &&
                     standing("ChildrenChanged").contains(u"path='/org/a11y/atspi/accessible/root'"_s),
                 qPrintable(focusOnly.join(u'\n')));

        const auto callback = [](const AXElement &, const QString &, void *) {};
        // Two observers of the same process, so that one registration can be taken away while the
        // other still needs the same rule.
        auto first = ax->createObserver(*pid, callback);
        auto second = ax->createObserver(*pid, callback);
        QVERIFY(first && second);
        // Creating an observer adds no rule; that happens when a notification is registered.
        QCOMPARE(eventRules(), focusOnly);
        for (const QString &notification : {u"AXValueChanged"_s, u"AXSelectedTextChanged"_s, u"AXMoved"_s}) {
            QCOMPARE((*first)->addNotification(field, notification, nullptr), AXError::success);
        }
        QCOMPARE((*second)->addNotification(field, u"AXValueChanged"_s, nullptr), AXError::success);
        // Registered on the application element, not the field, which must give a rule covering
        // the whole application.
        QCOMPARE((*second)->addNotification(application, u"AXResized"_s, nullptr), AXError::success);
        dz::test::settleDesktop(100);
        // The field's own events from the field; the application's bounds from all of it.
        const auto byMember = [&](const QStringList &rules, const char *member) {
            QStringList found;
            for (const QString &rule : rules) {
                if (rule.contains(u"member='%1'"_s.arg(QLatin1String(member)))) {
                    found.append(rule);
                }
            }
            return found;
        };
        const QStringList registered = eventRules();
        // The 2 standing rules, text, caret and selection for the field (3), bounds for the field
        // (1) and bounds for the application (1). The second observer's AXValueChanged adds
        // nothing, as it shares the field's text rule.
        QCOMPARE(registered.size(), 7);
        for (const char *member : {"TextChanged", "TextCaretMoved", "TextSelectionChanged"}) {
            // A sender starting with a colon is a unique connection name, so each rule is tied to
            // one application and, through the path, to one object.
            const QStringList rules = byMember(registered, member);
            QVERIFY2(rules.size() == 1 && rules[0].contains(u"sender=':"_s) &&
                         rules[0].contains(u"path='/org/a11y/atspi/accessible/"_s),
                     qPrintable(registered.join(u'\n')));
        }
        const QStringList bounds = byMember(registered, "BoundsChanged");
        QCOMPARE(bounds.size(), 2);
        // The rule with a path is the field's, from AXMoved; the one without is the application's,
        // from AXResized.
        QCOMPARE(std::count_if(bounds.cbegin(), bounds.cend(), [](const QString &rule) { return rule.contains(u"path="_s); }),
                 1);

        // A rule stays while one registration asks for it.
        QCOMPARE((*first)->removeNotification(field, u"AXValueChanged"_s), AXError::success);
        dz::test::settleDesktop(100);
        // The second observer still wants AXValueChanged on the field, so the text rule and with
        // it the whole list stay as they were.
        QCOMPARE(eventRules(), registered);
        // Destroying an observer gives up its remaining registrations without explicit removal.
        // Caret, selection and the field's bounds go, 7 - 3 = 4; the standing two, the shared text
        // rule and the application's bounds stay.
        first->reset();
        dz::test::settleDesktop(100);
        const QStringList left = eventRules();
        QCOMPARE(left.size(), 4);
        QCOMPARE(byMember(left, "TextChanged").size(), 1);
        QVERIFY(!byMember(left, "BoundsChanged").constFirst().contains(u"path="_s));
        second->reset();
        dz::test::settleDesktop(100);
        // With the last registration gone no rule is left over from either observer.
        QCOMPARE(eventRules(), focusOnly);
    }

    void boundsReportsBecomeMovesAndResizes() {
        dz::test::TestWindow window(Toolkit::gtk);
        const auto pid = window.show(u"view"_s, u"abc"_s);
        QVERIFY(pid);
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        const AXElement field = focusedTextArea(*ax, *pid);
        QVERIFY(!field.isEmpty());
        // Declared before the observer because the callback writes to it by reference, so it must
        // outlive the observer.
        QStringList heard;
        auto observer = ax->createObserver(*pid, [&](const AXElement &element, const QString &name, void *) {
            // Reports about other elements are ignored, so the exact comparison further down
            // concerns the field alone.
            if (element == field) {
                heard.append(name);
            }
        });
        QVERIFY(observer);
        QCOMPARE((*observer)->addNotification(field, u"AXMoved"_s, nullptr), AXError::success);
        QCOMPARE((*observer)->addNotification(field, u"AXResized"_s, nullptr), AXError::success);
        QCOMPARE((*observer)->addNotification(field, u"AXValueChanged"_s, nullptr), AXError::success);
        (*observer)->attachToMainThread();
        dz::test::settleDesktop(200);

        // The first report tells nothing known before: both.
        QVERIFY(window.type(u"d"_s));
        QVERIFY2(dz::test::settleUntil([&] { return heard.contains(u"AXMoved"_s); }), qPrintable(heard.join(u',')));
        // Checked without another wait: the resize must have been heard by the time the move was.
        QVERIFY(heard.contains(u"AXResized"_s));
        // Lets stragglers of the first keystroke arrive before the list is cleared, or they would
        // be counted with the next ones.
        dz::test::settleDesktop(200);

        // Keystrokes: the same bounds again and again, nothing moved.
        heard.clear();
        QVERIFY(window.type(u"efg"_s));
        QVERIFY(dz::test::settleUntil([&] { return heard.count(u"AXValueChanged"_s) >= 3; }));
        // The three value changes are in; this extra time gives an unwanted move or resize the
        // chance to show up.
        dz::test::settleDesktop(300);
        // Three typed characters give exactly three value changes, and the exact list also rules
        // out any bounds notification among them.
        QCOMPARE(heard, QStringList(3, u"AXValueChanged"_s));

        heard.clear();
        // This layout change must alter the size and leave the position, so a resize is awaited
        // and a move is ruled out.
        QVERIFY(window.layout(true, 240));
        QVERIFY2(dz::test::settleUntil([&] { return heard.contains(u"AXResized"_s); }), qPrintable(heard.join(u',')));
        dz::test::settleDesktop(200);
        QVERIFY2(!heard.contains(u"AXMoved"_s), qPrintable(heard.join(u',')));

        heard.clear();
        // The flag changes while 240 stays the same, so the size stands and the field just moves:
        // the reverse of the step before.
        QVERIFY(window.layout(false, 240));
        QVERIFY2(dz::test::settleUntil([&] { return heard.contains(u"AXMoved"_s); }), qPrintable(heard.join(u',')));
        dz::test::settleDesktop(200);
        QVERIFY2(!heard.contains(u"AXResized"_s), qPrintable(heard.join(u',')));
        (*observer)->detachFromMainThread();
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    // Done before the application object is created and before the first use of the session bus,
    // from which initTestCase() gets the accessibility bus address.
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    AtspiEventsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_events.moc"
