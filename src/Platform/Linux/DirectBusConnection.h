// Blocking method calls on a bus made by the calling thread itself, over a private libdbus
// connection: the call is written and its reply read on that thread. A blocking QtDBus call from
// any thread but the connection's own is handed to QtDBus's connection thread and its reply handed
// back (three thread wakes per call), which costs more than the call itself when an application's
// field is read many times a second.
//
//   auto bus = DirectBusConnection::open(address);          // nothing when the bus does not answer
//   auto reply = bus->call(service, path, interface, method, {0, -1}, 250);
//   if (reply && reply->errorName.isEmpty()) use(reply->arguments);
//
// The connection carries calls only: it asks for no signal, and whatever else reaches it is
// dropped (a method call is answered with the usual unknown-method error).
//
// Arguments are decoded strictly into the values QtDBus gives a reply's arguments (uint for "u",
// QString for "s", QDBusObjectPath, QDBusVariant, QStringList for a top-level "as", QByteArray for
// a top-level "ay"), except that a structure, an array or a dictionary is a DBusContainer (its
// signature and items), not a QDBusArgument, which only QtDBus can make. plainArguments() turns
// the arguments QtDBus decoded (signals, calls this connection cannot make) into the same form,
// so one set of decoders reads both.
//
// Any thread; calls from several threads at once are serialised by libdbus.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

struct DBusConnection;

namespace dz {

// A structure ("(so)"), array ("a(so)", "au") or dictionary ("a{ss}") of a D-Bus message: its
// complete signature and its items in order. A dictionary's items are its entries, each a
// container of signature "{kv}" holding the key and the value.
struct DBusContainer {
    QString signature;
    QVariantList items;
    friend bool operator==(const DBusContainer &, const DBusContainer &) = default;
};

// `arguments` of a QtDBus message in this form: each QDBusArgument (also inside a QDBusVariant)
// read into a DBusContainer; nothing when a QDBusArgument holds what no reply of a bus can (a
// file descriptor) or breaks off.
std::optional<QVariantList> plainArguments(const QVariantList &arguments);

class DirectBusConnection {
public:
    // Connects and registers on the bus at `address`; nothing when it fails.
    static std::unique_ptr<DirectBusConnection> open(const QString &address);
    ~DirectBusConnection();
    DirectBusConnection(const DirectBusConnection &) = delete;
    DirectBusConnection &operator=(const DirectBusConnection &) = delete;

    // Whether arguments of these types can be sent here: integers, booleans, doubles, strings,
    // object paths and string lists.
    [[nodiscard]] static bool canSend(const QVariantList &arguments);

    struct Reply {
        // Empty for a method return; the error's name otherwise (a time-out is
        // "org.freedesktop.DBus.Error.NoReply", a lost bus "...Disconnected").
        QString errorName;
        QVariantList arguments;
    };
    // Waits at most `timeoutMs` (at least 1). A service, path, interface or method that is no
    // valid D-Bus name answers an error without a call ("...ServiceUnknown", "...UnknownObject",
    // "...InvalidArgs"), a reply whose arguments cannot be decoded "...InvalidSignature";
    // arguments that canSend() refuses are a caller's mistake and answer "...InvalidArgs".
    [[nodiscard]] Reply call(const QString &service, const QString &path, const QString &interface,
                             const QString &method, const QVariantList &arguments, int timeoutMs);

    // The arguments of one whole message as it travels on a bus (header and body), decoded as
    // the replies are; nothing when it is no valid message or holds what no reply may.
    [[nodiscard]] static std::optional<QVariantList> decodeMessage(const QByteArray &wire);

    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] QString uniqueName() const;

private:
    explicit DirectBusConnection(DBusConnection *connection) : m_connection(connection) {}
    DBusConnection *m_connection;
};

} // namespace dz

Q_DECLARE_METATYPE(dz::DBusContainer)
