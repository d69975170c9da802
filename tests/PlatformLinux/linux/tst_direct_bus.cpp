// test-needs: desktop
// The accessibility backend's own bus connection against QtDBus on the test desktop's session
// bus: every reply shape the backend reads arrives in the same form whichever way it came (the
// direct connection's decoding, or QtDBus's arguments through plainArguments()); errors, a
// peer that never answers and names no bus could carry answer errors without a call.
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include "Platform/Linux/DirectBusConnection.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <functional>
#include <future>

using namespace Qt::Literals::StringLiterals;
using dz::DBusContainer;
using dz::DirectBusConnection;

using ReplyMaker = std::function<QVariantList()>;
// Qt Test keeps each column's value in a QVariant, so the std::function type needs a metatype
// before QTest::addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(ReplyMaker)

namespace {

// Builds an expected value in the plain form. The caller writes the signature out and nothing
// derives it from the items, so an empty array still states its element type, as a(so) with no
// items does.
QVariant container(const QString &signature, QVariantList items) {
    return QVariant::fromValue(DBusContainer{signature, std::move(items)});
}
// The plain form of one (so) structure. The path is wrapped in QDBusObjectPath because D-Bus tells
// an object path (o) from a string (s), and a bare QString would be the latter.
QVariant objectPair(const QString &bus, const QString &path) {
    return container(u"(so)"_s, {bus, QVariant::fromValue(QDBusObjectPath(path))});
}

} // namespace

// The shapes of the accessibility interfaces' replies, as a toolkit's bridge sends them.
struct ObjectPair {
    QString bus;
    // A QDBusObjectPath and not a QString, so that the pair is marshalled as (so) and not as (ss).
    QDBusObjectPath path;
};
// Marshalled as (ua(so)): a number, then an array of object pairs.
struct Relation {
    uint type = 0;
    QList<ObjectPair> targets;
};
Q_DECLARE_METATYPE(ObjectPair)
Q_DECLARE_METATYPE(Relation)
QDBusArgument &operator<<(QDBusArgument &argument, const ObjectPair &pair) {
    // The begin and end calls make the two fields one (so) value. Without them a string and an
    // object path would be written side by side as two values.
    argument.beginStructure();
    argument << pair.bus << pair.path;
    argument.endStructure();
    return argument;
}
// Reads the fields in the order they were written. qDBusRegisterMetaType needs this operator as
// well as the writing one.
const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectPair &pair) {
    argument.beginStructure();
    argument >> pair.bus >> pair.path;
    argument.endStructure();
    return argument;
}
// The list goes through QtDBus's own QList operator, which calls the ObjectPair operator above for
// each element, so that one has to be declared first or be found through the type's namespace.
QDBusArgument &operator<<(QDBusArgument &argument, const Relation &relation) {
    argument.beginStructure();
    argument << relation.type << relation.targets;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, Relation &relation) {
    argument.beginStructure();
    argument >> relation.type >> relation.targets;
    argument.endStructure();
    return argument;
}

namespace {

// The sending counterpart of objectPair(): this value is marshalled through the operators above,
// while objectPair() is what should come out at the receiving end.
ObjectPair pair(const QString &bus, const QString &path) { return ObjectPair{bus, QDBusObjectPath(path)}; }

// Answers method "Reply" with the arguments of the case named by its first argument, "Fail" with
// an error, and never answers "Hang".
class Peer final : public QDBusVirtualObject {
public:
    // Keyed by test row name. A test inserts its maker before it starts the call that asks for it.
    QHash<QString, ReplyMaker> replies;
    QString introspect(const QString &) const override { return {}; }
    // Looks only at the member name, so the path and interface of the call play no part in the
    // answer. Each branch returns true, which tells QtDBus the message is dealt with; false would
    // make it send an error of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.member() == u"Hang") {
            // Tells QtDBus to make no automatic reply. The caller is then released only by its own
            // timeout.
            message.setDelayedReply(true);
            return true;
        }
        if (message.member() == u"Fail") {
            connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownMethod"_s, u"no"_s));
            return true;
        }
        // A call without arguments gives an invalid QVariant here, and so an empty name.
        const QString name = message.arguments().value(0).toString();
        // The default maker answers an unknown name with an empty reply. A default-constructed
        // std::function in its place would throw when called.
        connection.send(message.createReply(replies.value(name, [] { return QVariantList{}; })()));
        return true;
    }
};

} // namespace

class DirectBusTest : public QObject {
    Q_OBJECT
private:
    // QtDBus does not take ownership of a registered virtual object, so the peer is a member and
    // lasts as long as the test object.
    Peer m_peer;
    QString m_address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // The unique name of the session bus connection the peer is registered on, filled in by
    // initTestCase().
    QString m_service;

    // Runs `job` on another thread while this one serves the peer.
    template <typename Job>
    auto elsewhere(Job job) {
        // The async policy forces a real thread. A deferred job would run inside get() on this
        // thread, and its blocking calls would wait for a peer that this same thread has to serve.
        auto answer = std::async(std::launch::async, std::move(job));
        (void)QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
        // The wait above processes events, which is what lets the peer answer. If its 20 s run out
        // first, get() blocks until the job ends.
        return answer.get();
    }

private Q_SLOTS:
    // Qt Test runs this once before the other tests. QtDBus can marshal the custom structures and
    // the containers of them only after they are registered.
    void initTestCase() {
        qDBusRegisterMetaType<ObjectPair>();
        qDBusRegisterMetaType<QList<ObjectPair>>();
        qDBusRegisterMetaType<Relation>();
        qDBusRegisterMetaType<QList<Relation>>();
        qDBusRegisterMetaType<QList<uint>>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(QDBusConnection::sessionBus().registerVirtualObject(u"/peer"_s, &m_peer));
        m_service = QDBusConnection::sessionBus().baseService();
    }

    // Each row pairs what the peer sends with the plain form expected back. The row's name is also
    // the key under which the maker is stored in the peer.
    void repliesDecodeAsQtDBusGivesThem_data() {
        QTest::addColumn<ReplyMaker>("reply");
        QTest::addColumn<QVariantList>("expected");
        QTest::addRow("uint") << ReplyMaker([] { return QVariantList{uint(7)}; }) << QVariantList{uint(7)};
        // Four separate arguments of type i, unlike "extents" below, where four integers form a
        // single structure.
        QTest::addRow("four ints") << ReplyMaker([] { return QVariantList{1, -2, 3, 40000}; })
                                   << QVariantList{1, -2, 3, 40000};
        // The umlaut and the sharp s take two bytes each in UTF-8, and the emoji takes four bytes
        // there and two code units in a QString, so a mix-up of lengths would show.
        QTest::addRow("string") << ReplyMaker([] { return QVariantList{u"Grüße 😀"_s}; })
                                << QVariantList{u"Grüße 😀"_s};
        QTest::addRow("string list")
            << ReplyMaker([] { return QVariantList{QStringList{u"org.a11y.atspi.Text"_s, u"x"_s}}; })
            << QVariantList{QStringList{u"org.a11y.atspi.Text"_s, u"x"_s}};
        // The length is passed because the data starts with a zero byte; without it the QByteArray
        // would end there and be empty.
        QTest::addRow("bytes") << ReplyMaker([] { return QVariantList{QByteArray("\x00\x01z", 3)}; })
                               << QVariantList{QByteArray("\x00\x01z", 3)};
        // The variant wrapper has to survive while the structure inside it turns into a container.
        QTest::addRow("object in a variant")
            << ReplyMaker([] {
                   return QVariantList{QVariant::fromValue(
                       QDBusVariant(QVariant::fromValue(pair(u":1.5"_s, u"/org/a11y/atspi/accessible/7"_s))))};
               })
            << QVariantList{QVariant::fromValue(QDBusVariant(objectPair(u":1.5"_s, u"/org/a11y/atspi/accessible/7"_s)))};
        QTest::addRow("integer in a variant")
            << ReplyMaker([] { return QVariantList{QVariant::fromValue(QDBusVariant(42))}; })
            << QVariantList{QVariant::fromValue(QDBusVariant(42))};
        // Each level becomes a container of its own: one a(so) holding two (so).
        QTest::addRow("children")
            << ReplyMaker([] {
                   return QVariantList{QVariant::fromValue(QList<ObjectPair>{pair(u":1.5"_s, u"/a"_s), pair(u":1.6"_s, u"/b"_s)})};
               })
            << QVariantList{container(u"a(so)"_s, {objectPair(u":1.5"_s, u"/a"_s), objectPair(u":1.6"_s, u"/b"_s)})};
        // With no element to look at, the type can come only from the signature.
        QTest::addRow("no children")
            << ReplyMaker([] { return QVariantList{QVariant::fromValue(QList<ObjectPair>{})}; })
            << QVariantList{container(u"a(so)"_s, {})};
        QTest::addRow("extents")
            << ReplyMaker([] {
                   // A default-constructed QDBusArgument is open for writing, so the (iiii)
                   // structure can be built by hand without a C++ type registered for it.
                   QDBusArgument quad;
                   quad.beginStructure();
                   quad << 0 << 23 << 640 << -200;
                   quad.endStructure();
                   return QVariantList{QVariant::fromValue(quad)};
               })
            << QVariantList{container(u"(iiii)"_s, {0, 23, 640, -200})};
        // 0x80000000 does not fit a signed 32-bit integer, so reading the array as ints would
        // change the first value.
        QTest::addRow("states")
            << ReplyMaker([] { return QVariantList{QVariant::fromValue(QList<uint>{0x80000000u, 3u})}; })
            << QVariantList{container(u"au"_s, {0x80000000u, 3u})};
        QTest::addRow("no states")
            << ReplyMaker([] { return QVariantList{QVariant::fromValue(QList<uint>{})}; })
            << QVariantList{container(u"au"_s, {})};
        // Each map entry becomes a {ss} container. QMap iterates in key order, so "id" comes
        // before "placeholder-text" and the expected order is fixed.
        QTest::addRow("attributes")
            << ReplyMaker([] {
                   return QVariantList{QVariant::fromValue(
                       QMap<QString, QString>{{u"id"_s, u"note"_s}, {u"placeholder-text"_s, u"Write…"_s}})};
               })
            << QVariantList{container(u"a{ss}"_s, {container(u"{ss}"_s, {u"id"_s, u"note"_s}),
                                                    container(u"{ss}"_s, {u"placeholder-text"_s, u"Write…"_s})})};
        // The deepest nesting: the array holds one relation, which holds the number 2 and an array
        // with one object pair.
        QTest::addRow("relations")
            << ReplyMaker([] {
                   return QVariantList{QVariant::fromValue(QList<Relation>{Relation{2, {pair(u":1.5"_s, u"/label"_s)}}})};
               })
            << QVariantList{container(u"a(ua(so))"_s,
                                      {container(u"(ua(so))"_s,
                                                 {uint(2), container(u"a(so)"_s, {objectPair(u":1.5"_s, u"/label"_s)})})})};
    }
    void repliesDecodeAsQtDBusGivesThem() {
        QFETCH(ReplyMaker, reply);
        QFETCH(QVariantList, expected);
        m_peer.replies.insert(QString::fromLatin1(QTest::currentDataTag()), reply);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // Both calls block until the reply comes, and the reply is sent from the main thread, so
        // both are made on the other one.
        const auto [direct, qtdbus] = elsewhere([&] {
            auto connection = DirectBusConnection::open(m_address);
            DirectBusConnection::Reply mine;
            if (connection) {
                mine = connection->call(m_service, u"/peer"_s, u"org.example.Peer"_s, u"Reply"_s, {name}, 5000);
            }
            QDBusMessage call = QDBusMessage::createMethodCall(m_service, u"/peer"_s, u"org.example.Peer"_s, u"Reply"_s);
            call << name;
            // A connection apart from the peer's, since QtDBus delivers a call to a connection's
            // own name locally and not over the bus. It stays open under the name "other", and
            // later rows get the same one back.
            const QDBusConnection other = QDBusConnection::connectToBus(m_address, u"other"_s);
            return std::pair{mine, other.call(call, QDBus::Block, 5000)};
        });
        QVERIFY2(direct.errorName.isEmpty(), qPrintable(direct.errorName));
        QCOMPARE(qtdbus.type(), QDBusMessage::ReplyMessage);
        const auto plain = dz::plainArguments(qtdbus.arguments());
        // Must hold before the result is dereferenced below.
        QVERIFY(plain);
        // First the two ways have to agree with each other, then with the written-out value, which
        // also catches both being wrong alike.
        QCOMPARE(direct.arguments, *plain);
        QCOMPARE(direct.arguments, expected);
    }

    // The expected error depends on what is wrong: a bad bus name counts as an unknown service, a
    // bad path as an unknown object, and a bad method name or argument as invalid arguments.
    void failuresAnswerErrors_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("error");
        const QString peer = QDBusConnection::sessionBus().baseService();
        QTest::addRow("error reply") << peer << u"/peer"_s << u"Fail"_s << QVariantList{}
                                     << u"org.freedesktop.DBus.Error.UnknownMethod"_s;
        QTest::addRow("never answered") << peer << u"/peer"_s << u"Hang"_s << QVariantList{}
                                        << u"org.freedesktop.DBus.Error.NoReply"_s;
        QTest::addRow("gone") << u":1.99999"_s << u"/peer"_s << u"Reply"_s << QVariantList{}
                              << u"org.freedesktop.DBus.Error.ServiceUnknown"_s;
        QTest::addRow("bus name that is none") << u"not a name"_s << u"/peer"_s << u"Reply"_s << QVariantList{}
                                               << u"org.freedesktop.DBus.Error.ServiceUnknown"_s;
        // Breaks the object path rules twice: there is no leading slash, and there are empty
        // elements at the end.
        QTest::addRow("path that is none") << peer << u"no/slash//"_s << u"Reply"_s << QVariantList{}
                                           << u"org.freedesktop.DBus.Error.UnknownObject"_s;
        // A D-Bus member name may not contain a dot.
        QTest::addRow("method that is none") << peer << u"/peer"_s << u"Re.ply"_s << QVariantList{}
                                             << u"org.freedesktop.DBus.Error.InvalidArgs"_s;
        QTest::addRow("structured argument") << peer << u"/peer"_s << u"Reply"_s
                                             << QVariantList{QVariant::fromValue(QDBusArgument())}
                                             << u"org.freedesktop.DBus.Error.InvalidArgs"_s;
    }
    void failuresAnswerErrors() {
        QFETCH(QString, service);
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, error);
        const auto reply = elsewhere([&] {
            auto connection = DirectBusConnection::open(m_address);
            // The 200 ms limit is what ends the "Hang" row. A connection that did not open gives
            // "not connected", which no row expects, so it cannot pass for one of the errors.
            return connection ? connection->call(service, path, u"org.example.Peer"_s, method, arguments, 200)
                              : DirectBusConnection::Reply{u"not connected"_s, {}};
        });
        QCOMPARE(reply.errorName, error);
        QVERIFY(reply.arguments.isEmpty());
    }

    // Four threads make blocking calls on one connection at the same time, and each call must get
    // its full answer.
    void aConnectionSharedByThreads() {
        m_peer.replies.insert(u"shared"_s, [] { return QVariantList{u"yes"_s}; });
        std::shared_ptr<DirectBusConnection> connection = DirectBusConnection::open(m_address);
        QVERIFY(connection);
        QVERIFY(connection->isConnected());
        // The bus gives every connection a unique name that starts with a colon.
        QVERIFY(connection->uniqueName().startsWith(u':'));
        const int answered = elsewhere([&] {
            std::vector<std::future<int>> threads;
            for (int t = 0; t < 4; ++t) {
                threads.push_back(std::async(std::launch::async, [&] {
                    int count = 0;
                    for (int i = 0; i < 25; ++i) {
                        const auto reply = connection->call(m_service, u"/peer"_s, u"org.example.Peer"_s, u"Reply"_s,
                                                            {u"shared"_s}, 5000);
                        // Adds 1 for a reply without error that holds exactly the one string,
                        // otherwise 0.
                        count += reply.errorName.isEmpty() && reply.arguments == QVariantList{u"yes"_s};
                    }
                    return count;
                }));
            }
            int total = 0;
            for (auto &thread : threads) {
                // get() waits for its thread, so all four have finished with the captured
                // connection before the job returns.
                total += thread.get();
            }
            return total;
        });
        // 4 threads with 25 calls each; a single lost or wrong reply makes the sum smaller.
        QCOMPARE(answered, 100);
    }
};

// The test object reads the bus address from the environment as it is built, so it is created
// after useTestDesktop(). Without a desktop the program returns 1, a failure and not a skip.
int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    DirectBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_direct_bus.moc"
