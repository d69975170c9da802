// test-needs: desktop
// The accessibility bus going away and coming back, as when the desktop restarts it: while it
// is gone the backend no longer answers trusted, it connects to the new bus on its own, and a
// field is read there.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>

#include <csignal>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

using dz::test::settleUntil;
// A bus daemon coming back takes longer than a window.
constexpr int busWait = 10000;

// The processes whose parent is `parent` (the launcher's bus daemon).
QList<qint64> childrenOf(qint64 parent) {
    QList<qint64> children;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent) {
            children.append(entry.toLongLong());
        }
    }
    return children;
}

bool enableAccessibility() {
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

class AtspiBusRestartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aRestartedBusIsFollowed() {
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        QVERIFY(ax->isProcessTrusted());
        QDBusConnectionInterface *session = QDBusConnection::sessionBus().interface();
        const auto launcher = session->servicePid(u"org.a11y.Bus"_s);
        QVERIFY(launcher.isValid() && launcher.value() > 0);

        // The desktop stops the bus: its daemon and its launcher.
        for (const qint64 child : childrenOf(launcher.value())) {
            ::kill(pid_t(child), SIGTERM);
        }
        ::kill(pid_t(launcher.value()), SIGTERM);
        QVERIFY(settleUntil([&] { return !ax->isProcessTrusted(); }, busWait));

        // ... and starts it again: the session bus starts the launcher on the first call for it
        // (as a desktop does), and the session switches accessibility on.
        QVERIFY(settleUntil([] { return enableAccessibility(); }, busWait));
        QVERIFY(settleUntil([&] { return ax->isProcessTrusted(); }, busWait));

        // A field on the new bus.
        dz::test::TestWindow window(dz::test::TestWindow::Toolkit::gtk);
        const auto pid = window.show(u"entry"_s, u"read after the restart"_s);
        QVERIFY(pid);
        const AXElement application = ax->createApplication(*pid);
        std::optional<QString> value;
        QVERIFY(settleUntil([&] {
            const auto focused = ax->copyAttributeValue(application, u"AXFocusedUIElement"_s);
            if (!focused || !focused->elementValue()) {
                return false;
            }
            const auto read = ax->copyAttributeValue(*focused->elementValue(), u"AXValue"_s);
            value = read ? read->plainText() : std::nullopt;
            return value.has_value();
        }, busWait));
        QCOMPARE(value, std::optional(u"read after the restart"_s));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    AtspiBusRestartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_bus_restart.moc"
