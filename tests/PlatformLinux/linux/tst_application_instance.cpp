// test-needs: desktop
// The one running instance on the fixture's private session bus: the first claim owns the name,
// a later one hands over its application URLs (Open) or a plain launch (Activate) and is told
// to end; what arrives over the bus is decoded strictly; without a bus a process runs alone.
#include "Platform/Linux/DBusApplicationInstance.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// The slots play both sides of the hand-over inside this one process. A bus name belongs to a
// connection, not to a process, so each further instance gets its own named connection and counts
// as a separate client. Signal spies on the primary record what reached it, and the waits run the
// event loop it needs to receive calls. The slots share one service name on one bus, so an
// instance has to be gone before the next slot can claim to be primary.
QDBusConnection secondConnection(const QString &name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

class ApplicationInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aLaterLaunchReachesTheFirst() {
        // Declared outside the two blocks so that it still owns the name while both later launches
        // make their claims.
        DBusApplicationInstance first(QDBusConnection::sessionBus());
        QCOMPARE(first.claim({}), ApplicationInstance::Claim::primary);
        QSignalSpy opened(&first, &ApplicationInstance::openRequested);
        QSignalSpy activated(&first, &ApplicationInstance::activateRequested);

        {
            DBusApplicationInstance later(secondConnection(u"later-open"_s));
            const QList<QUrl> urls{QUrl(u"dazeviza-app://sign-in?state=s&code=c"_s)};
            QCOMPARE(later.claim(urls), ApplicationInstance::Claim::forwarded);
            // The claim may return before the primary's signal is delivered, so this waits with
            // the event loop running instead of comparing at once.
            QTRY_COMPARE(opened.size(), 1);
            QCOMPARE(opened.first().first().value<QList<QUrl>>(), urls);
        }
        {
            DBusApplicationInstance later(secondConnection(u"later-plain"_s));
            QCOMPARE(later.claim({}), ApplicationInstance::Claim::forwarded);
            QTRY_COMPARE(activated.size(), 1);
        }
        // Still the one from the first block: a plain launch must show up as an activation and not
        // also as an open request with an empty list.
        QCOMPARE(opened.size(), 1);
        // Qt keeps a named connection until it is disconnected by name. The instances that used
        // these two have already been destroyed with their blocks.
        QDBusConnection::disconnectFromBus(u"later-open"_s);
        QDBusConnection::disconnectFromBus(u"later-plain"_s);
    }

    void whatArrivesIsDecodedStrictly() {
        DBusApplicationInstance first(QDBusConnection::sessionBus());
        QCOMPARE(first.claim({}), ApplicationInstance::Claim::primary);
        QSignalSpy opened(&first, &ApplicationInstance::openRequested);
        QDBusConnection other = secondConnection(u"hostile"_s);
        // Builds the Open call by hand, a string list followed by an option map, so that strings
        // can be sent which do not pass through claim() first.
        const auto open = [&](const QStringList &uris) {
            auto call = QDBusMessage::createMethodCall(DBusApplicationInstance::serviceName,
                                                       DBusApplicationInstance::objectPath,
                                                       DBusApplicationInstance::interfaceName, u"Open"_s);
            call << uris << QVariantMap();
            // The object that answers lives on this same thread. BlockWithGui keeps the event loop
            // running during the wait; a plain Block would stop the primary from answering and the
            // call would run into its timeout.
            return other.call(call, QDBus::BlockWithGui, 5000);
        };
        // A list without a single application URL is still answered with a normal reply; the
        // refusal shows in the missing signal.
        QCOMPARE(open({u"file:///etc/passwd"_s, u"https://example.com"_s, u"--evil"_s}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(opened.size(), 0);
        // A mixed list is filtered, not rejected as a whole: of the two strings the first is
        // dropped and the signal carries just the second.
        QCOMPARE(open({u"x"_s, u"dazeviza-app://settings"_s}).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().value<QList<QUrl>>(), QList<QUrl>{QUrl(u"dazeviza-app://settings"_s)});

        // A call of the wrong signature is refused by the bus layer, and nothing is emitted.
        auto wrong = QDBusMessage::createMethodCall(DBusApplicationInstance::serviceName,
                                                    DBusApplicationInstance::objectPath,
                                                    DBusApplicationInstance::interfaceName, u"Open"_s);
        // An integer stands where the string list and the map belong.
        wrong << 7;
        QCOMPARE(other.call(wrong, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ErrorMessage);
        QCOMPARE(opened.size(), 1);
        QDBusConnection::disconnectFromBus(u"hostile"_s);
    }

    void theNameIsFreeAgainOnceTheFirstEnds() {
        {
            // The block ends this instance before the next claim. If the name were still held, the
            // claim below would come back as forwarded.
            DBusApplicationInstance first(QDBusConnection::sessionBus());
            QCOMPARE(first.claim({}), ApplicationInstance::Claim::primary);
        }
        DBusApplicationInstance next(secondConnection(u"next"_s));
        QCOMPARE(next.claim({}), ApplicationInstance::Claim::primary);
    }

    void withoutASessionBusTheProcessRunsAlone() {
        // No socket exists at this address, so the instance gets an unconnected connection. The
        // claim carries a URL on purpose: even with something to hand over the answer is alone,
        // not forwarded.
        DBusApplicationInstance alone(
            QDBusConnection::connectToBus(u"unix:path=/nonexistent/dazeviza-bus"_s, u"no-bus"_s));
        QCOMPARE(alone.claim({QUrl(u"dazeviza-app://settings"_s)}), ApplicationInstance::Claim::alone);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    // Runs before the application object exists and before a slot asks for the session bus, which
    // Qt opens once and then shares across the process.
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    // A missing desktop ends with 1, so a run outside the fixture counts as failed and not as
    // passed with nothing tested.
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    ApplicationInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_application_instance.moc"
