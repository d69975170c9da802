// test-needs: desktop
// The tone pad's four named actions as a screen reader on Linux sees them: through the AT-SPI
// bridge on the accessibility bus, one Slider element "Tone pad" whose Action interface lists
// "More formal", "More casual", "Shorter" and "Longer", and DoAction releases the adjustment.
#include "DazEvizaUI/ZuvTonePad.h"
#include "support/GuiTestMain.h"
#include "support/desktop/TestDesktop.h"
#include "support/ui/Gallery.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSignalSpy>

#include <optional>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// GetRole answers with a bare number, and this is the one AT-SPI uses for a slider.
constexpr unsigned atspiRoleSlider = 51;

// An element on the accessibility bus is addressed by two parts, the bus name of its application
// and an object path within it.
struct Ref {
    QString service;
    QString path;
};

// A call on `bus`, answered while this thread's event loop runs (the bridge answers from it).
std::optional<QDBusMessage> call(QDBusConnection &bus, const Ref &ref, const QString &interface, const QString &method,
                                 const QVariantList &arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
    message.setArguments(arguments);
    // A blocking call would stop this thread, and the bridge that has to answer runs on it. The
    // call would then wait for a reply that cannot come.
    QDBusPendingCall pending = bus.asyncCall(message, 3000);
    // The wait is longer than the call's own 3 seconds, so a silent peer ends as an error reply
    // first. Timeouts and errors both give nullopt.
    if (!settleUntil([&] { return pending.isFinished(); }, 4000)) {
        return std::nullopt;
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return reply;
}

QList<Ref> atspiChildren(QDBusConnection &bus, const Ref &ref) {
    QList<Ref> list;
    const auto reply = call(bus, ref, u"org.a11y.atspi.Accessible"_s, u"GetChildren"_s);
    if (!reply || reply->arguments().isEmpty()) {
        // A failed call counts as having no children; the search in the test then passes over the
        // element and may find it on the next try.
        return list;
    }
    // The answer is an array of pairs of service and path. The argument has to be const, because
    // beginStructure() on a non-const one is the overload for writing.
    const QDBusArgument argument = reply->arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        list.append({service, path.path()});
    }
    argument.endArray();
    return list;
}

unsigned atspiRole(QDBusConnection &bus, const Ref &ref) {
    const auto reply = call(bus, ref, u"org.a11y.atspi.Accessible"_s, u"GetRole"_s);
    // No answer gives 0, which is not the slider's role, so such an element is simply not matched.
    return reply && !reply->arguments().isEmpty() ? reply->arguments().first().toUInt() : 0;
}

QString atspiName(QDBusConnection &bus, const Ref &ref) {
    // The name is a property and not a method, so it is fetched through the standard properties
    // interface. That wraps the value in a variant, which is taken off again below.
    const auto reply = call(bus, ref, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                            {u"org.a11y.atspi.Accessible"_s, u"Name"_s});
    return reply && !reply->arguments().isEmpty() ? reply->arguments().first().value<QDBusVariant>().variant().toString() : QString();
}

} // namespace

// The test process plays both sides: it shows the pad through Qt's accessibility bridge and reads
// it back over the bus as a screen reader would.
class TonePadDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actionsReachTheAccessibilityBus() {
        QDBusMessage address = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s);
        // Blocking is fine here, since the session bus service that answers is not served by this
        // thread.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(address, QDBus::Block, 5000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // Accessibility has a bus of its own, whose address comes from the reply. The connection
        // is made under a name and must be closed by that name at the end.
        QDBusConnection bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), u"dz-pad-reader"_s);
        QVERIFY(bus.isConnected());

        KitEngine kit;
        auto view = kit.show(u"Item { width: 200; height: 200; ZuvTonePad { objectName: \"pad\"; x: 16; y: 16 } }"_s, {200, 200});
        QVERIFY(view);
        // The item is known here only as a plain Qt Quick item, so the signal is named by its text
        // signature.
        QSignalSpy release(view->find(u"pad"_s), SIGNAL(release(double, double)));

        // Our application among the registry's, then its tree, breadth first.
        std::optional<Ref> pad;
        // The application registers with the bus some time after it starts, so the whole search is
        // repeated for up to 15 seconds.
        QVERIFY(settleUntil([&] {
            for (const Ref &application : atspiChildren(bus, {u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s})) {
                // The registry lists each application on the bus, so others are skipped by name.
                if (atspiName(bus, application) != QCoreApplication::applicationName()) {
                    continue;
                }
                QList<Ref> queue{application};
                // The limit of 200 elements ends the walk even if the tree is very large or refers
                // back to itself.
                for (int visited = 0; !queue.isEmpty() && visited < 200; ++visited) {
                    const Ref ref = queue.takeFirst();
                    if (atspiRole(bus, ref) == atspiRoleSlider && atspiName(bus, ref) == u"Tone pad"_s) {
                        pad = ref;
                        return true;
                    }
                    queue.append(atspiChildren(bus, ref));
                }
            }
            return false;
        }, 15000));

        // A pad not found has already ended the test, so the optional holds a value here. Having
        // no children means a reader meets one element and not the parts it is drawn from.
        QVERIFY(atspiChildren(bus, *pad).isEmpty());
        const auto actions = call(bus, *pad, u"org.a11y.atspi.Action"_s, u"GetActions"_s);
        QVERIFY(actions);
        QStringList names;
        const QDBusArgument argument = actions->arguments().first().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString actionName;
            QString description;
            QString keys;
            argument.beginStructure();
            // Each action is a structure of three strings, and all of them must be read in order
            // even though only the name is used.
            argument >> actionName >> description >> keys;
            argument.endStructure();
            names << actionName;
        }
        argument.endArray();
        QCOMPARE(names, (QStringList{u"More formal"_s, u"More casual"_s, u"Shorter"_s, u"Longer"_s}));

        // DoAction takes the position in the list just read: 2 is "Shorter". It moves the pad by
        // half a step on the vertical axis and leaves the horizontal one at 0.
        QVERIFY(call(bus, *pad, u"org.a11y.atspi.Action"_s, u"DoAction"_s, {QVariant::fromValue(2)}));
        QVERIFY(settleUntil([&] { return release.size() == 1; }));
        QCOMPARE(release.at(0).at(0).toDouble(), 0.0);
        QCOMPARE(release.at(0).at(1).toDouble(), -0.5);
        QDBusConnection::disconnectFromBus(u"dz-pad-reader"_s);
    }
};

// Written out instead of using the macro, because the desktop and the environment have to be ready
// before the application object exists.
int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // Qt reads both variables while it starts up, so they are set before QGuiApplication is built.
    // The second keeps the accessibility bridge on although no screen reader has announced itself.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    // A missing desktop ends in a failure and not in a skip, so a run that tested nothing cannot
    // pass.
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    TonePadDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tone_pad_desktop.moc"
