/*
 * Makes blocking D-Bus calls through libdbus on a private connection and turns the replies into
 * QVariants. call() checks names and argument types, appends the arguments with appendValue, waits
 * for the reply and decodes it with readArguments; decodeMessage() runs the same decoder over raw
 * bytes. plainArguments() brings values that QtDBus delivered into the same form, in which
 * structures and maps become DBusContainer, a signature with its items. A value that cannot be
 * decoded empties the optional at each level above it, so a message is decoded whole or not at
 * all. The connection comes from open(), already registered with the bus, which call() depends on.
 */
#include "Platform/Linux/DirectBusConnection.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QStringList>

#include <dbus/dbus.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// Standard D-Bus error names for failures found on this side, so that a caller handles them like
// an error sent by the bus.
constexpr auto kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr auto kInvalidSignature = "org.freedesktop.DBus.Error.InvalidSignature";
// Deeper than any message the bus passes on (32 arrays and 32 structures at most).
constexpr int kDepthLimit = 70;

// Frees a libdbus error however the scope ends.
class Error {
public:
    // libdbus accepts only an initialized error that is not yet set, so each object serves one
    // failure.
    Error() { dbus_error_init(&m_error); }
    ~Error() { dbus_error_free(&m_error); }
    // A copy would share the name and message strings and free them twice.
    Error(const Error &) = delete;
    Error &operator=(const Error &) = delete;
    DBusError *get() { return &m_error; }
    // The name is null until a libdbus call has set the error; the generic "Failed" keeps a failed
    // call from reporting an empty name, which in a Reply means success.
    [[nodiscard]] QString name() const { return QString::fromUtf8(m_error.name ? m_error.name : "org.freedesktop.DBus.Error.Failed"); }

private:
    DBusError m_error;
};

std::optional<QVariant> readValue(DBusMessageIter *iterator, bool outermost, int depth);

// `type` must be the type the iterator stands on: dbus_message_iter_get_basic writes as many bytes
// as that type has, so each case hands it a variable of exactly the wire type.
std::optional<QVariant> readBasic(DBusMessageIter *iterator, int type) {
    switch (type) {
    case DBUS_TYPE_BYTE: {
        unsigned char value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        // fromValue keeps the metatype UChar, which appendValue and canSend tell apart from Int.
        return QVariant::fromValue(uchar(value));
    }
    case DBUS_TYPE_BOOLEAN: {
        // A D-Bus boolean fills 32 bits here, so a C++ bool could not receive it.
        dbus_bool_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant(value != 0);
    }
    case DBUS_TYPE_INT16: {
        dbus_int16_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant::fromValue(short(value));
    }
    case DBUS_TYPE_UINT16: {
        dbus_uint16_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant::fromValue(ushort(value));
    }
    case DBUS_TYPE_INT32: {
        dbus_int32_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant(int(value));
    }
    case DBUS_TYPE_UINT32: {
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant(uint(value));
    }
    case DBUS_TYPE_INT64: {
        dbus_int64_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        // dbus_int64_t may be a plain long, which has a metatype of its own; the cast yields
        // LongLong, the one appendValue knows.
        return QVariant(qlonglong(value));
    }
    case DBUS_TYPE_UINT64: {
        dbus_uint64_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant(qulonglong(value));
    }
    case DBUS_TYPE_DOUBLE: {
        double value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return QVariant(value);
    }
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE: {
        // The pointer leads into the message's own memory, so the text is copied into a QString
        // before the message is released.
        const char *value = nullptr;
        dbus_message_iter_get_basic(iterator, &value);
        // The library checked the text (UTF-8 without NUL, a valid path or signature).
        const QString text = QString::fromUtf8(value ? value : "");
        // Paths and signatures keep their own types, so a receiver can tell them from ordinary
        // strings and a path can be sent back as a path.
        if (type == DBUS_TYPE_OBJECT_PATH) {
            return QVariant::fromValue(QDBusObjectPath(text));
        }
        if (type == DBUS_TYPE_SIGNATURE) {
            return QVariant::fromValue(QDBusSignature(text));
        }
        return QVariant(text);
    }
    default:
        // A file descriptor, or nothing: no answer of this kind is expected.
        return std::nullopt;
    }
}

// The value at `iterator`. A message's own arguments and a variant's value are `outermost`: there
// string and byte arrays become QStringList and QByteArray, as QtDBus gives them.
std::optional<QVariant> readValue(DBusMessageIter *iterator, bool outermost, int depth) {
    // A message's own argument has depth 0 and each variant, array, structure or dictionary entry
    // around a value adds 1. Depth 70 is still read; depth 71 makes the whole message undecodable.
    if (depth > kDepthLimit) {
        return std::nullopt;
    }
    const int type = dbus_message_iter_get_arg_type(iterator);
    switch (type) {
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iterator, &inner);
        // The value counts as outermost again: an "as" inside a variant becomes a QStringList,
        // while the same array directly inside a structure becomes a DBusContainer.
        auto value = readValue(&inner, true, depth + 1);
        if (!value) {
            return std::nullopt;
        }
        return QVariant::fromValue(QDBusVariant(*value));
    }
    case DBUS_TYPE_ARRAY:
        if (outermost) {
            // Taken from the signature and not from a first item, so an empty "as" still gives an
            // empty QStringList.
            const int element = dbus_message_iter_get_element_type(iterator);
            DBusMessageIter inner;
            dbus_message_iter_recurse(iterator, &inner);
            if (element == DBUS_TYPE_STRING) {
                QStringList strings;
                for (; dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_STRING; dbus_message_iter_next(&inner)) {
                    const char *value = nullptr;
                    dbus_message_iter_get_basic(&inner, &value);
                    strings.append(QString::fromUtf8(value ? value : ""));
                }
                return QVariant(strings);
            }
            if (element == DBUS_TYPE_BYTE) {
                // The pointer leads into the message and may be null for an empty array;
                // QByteArray makes the copy that outlives the message.
                const unsigned char *bytes = nullptr;
                int count = 0;
                dbus_message_iter_get_fixed_array(&inner, &bytes, &count);
                return QVariant(QByteArray(reinterpret_cast<const char *>(bytes), bytes ? count : 0));
            }
        }
        // Arrays of other element types, and all arrays that are not outermost, are read item by
        // item like a structure.
        [[fallthrough]];
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_DICT_ENTRY: {
        DBusContainer container;
        // The signature is allocated for the caller, who frees it with dbus_free; null means that
        // memory ran out. Keeping it with the items preserves the type of an empty container, such
        // as an "a{sv}" without entries.
        char *signature = dbus_message_iter_get_signature(iterator);
        if (!signature) {
            return std::nullopt;
        }
        container.signature = QString::fromLatin1(signature);
        dbus_free(signature);
        DBusMessageIter inner;
        dbus_message_iter_recurse(iterator, &inner);
        // An "a{sv}" with two entries becomes a container of two items, each itself a container
        // "{sv}" that holds the key and a QDBusVariant.
        for (; dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID; dbus_message_iter_next(&inner)) {
            auto item = readValue(&inner, false, depth + 1);
            if (!item) {
                return std::nullopt;
            }
            container.items.append(std::move(*item));
        }
        return QVariant::fromValue(std::move(container));
    }
    default:
        // An iterator at its end also comes here, and readBasic answers nothing for it.
        return readBasic(iterator, type);
    }
}

// An empty list is a message without arguments; nothing is a message with a value that could not
// be read. The caller keeps its reference to the message and releases it.
std::optional<QVariantList> readArguments(DBusMessage *message) {
    QVariantList arguments;
    DBusMessageIter iterator;
    if (!dbus_message_iter_init(message, &iterator)) {
        return arguments; // no arguments
    }
    for (; dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_INVALID; dbus_message_iter_next(&iterator)) {
        auto value = readValue(&iterator, true, 0);
        if (!value) {
            return std::nullopt;
        }
        arguments.append(std::move(*value));
    }
    return arguments;
}

bool appendString(DBusMessageIter *iterator, int type, const QString &text) {
    // QString::toUtf8 writes a lone surrogate as U+FFFD, as QtDBus sends it; the check keeps the
    // library's own (fatal) check from ever failing.
    const QByteArray utf8 = text.toUtf8();
    // libdbus takes C strings, so without the test for NUL the text "a\0b" would go out as "a".
    if (utf8.contains('\0') || !dbus_validate_utf8(utf8.constData(), nullptr)) {
        return false;
    }
    // A path has stricter rules than text: it starts with a slash, so an empty one is refused here
    // too.
    if (type == DBUS_TYPE_OBJECT_PATH && !dbus_validate_path(utf8.constData(), nullptr)) {
        return false;
    }
    const char *data = utf8.constData();
    // For text types libdbus expects the address of the pointer. It copies the bytes into the
    // message, so `utf8` may end with this function.
    return dbus_message_iter_append_basic(iterator, type, &data);
}

// `Wire` must have exactly the size libdbus reads for `type`. A one-byte bool passed as
// DBUS_TYPE_BOOLEAN, for example, would have it read four bytes.
template <typename Wire, typename Value>
bool appendFixed(DBusMessageIter *iterator, int type, Value value) {
    const Wire wire = Wire(value);
    return dbus_message_iter_append_basic(iterator, type, &wire);
}

// Writes one argument with the D-Bus type that its metatype stands for. The types handled here and
// those canSend() accepts must stay the same; anything else ends in the false at the bottom.
bool appendValue(DBusMessageIter *iterator, const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::UChar:
        return appendFixed<unsigned char>(iterator, DBUS_TYPE_BYTE, value.value<uchar>());
    case QMetaType::Bool:
        return appendFixed<dbus_bool_t>(iterator, DBUS_TYPE_BOOLEAN, value.toBool() ? 1 : 0);
    case QMetaType::Short:
        return appendFixed<dbus_int16_t>(iterator, DBUS_TYPE_INT16, value.value<short>());
    case QMetaType::UShort:
        return appendFixed<dbus_uint16_t>(iterator, DBUS_TYPE_UINT16, value.value<ushort>());
    case QMetaType::Int:
        return appendFixed<dbus_int32_t>(iterator, DBUS_TYPE_INT32, value.toInt());
    case QMetaType::UInt:
        return appendFixed<dbus_uint32_t>(iterator, DBUS_TYPE_UINT32, value.toUInt());
    case QMetaType::LongLong:
        return appendFixed<dbus_int64_t>(iterator, DBUS_TYPE_INT64, value.toLongLong());
    case QMetaType::ULongLong:
        return appendFixed<dbus_uint64_t>(iterator, DBUS_TYPE_UINT64, value.toULongLong());
    case QMetaType::Double:
        return appendFixed<double>(iterator, DBUS_TYPE_DOUBLE, value.toDouble());
    case QMetaType::QString:
        return appendString(iterator, DBUS_TYPE_STRING, value.toString());
    case QMetaType::QStringList: {
        DBusMessageIter array;
        // Until the array is closed or abandoned, items go through `array` and `iterator` must not
        // be used. An empty list still opens and closes the array, so the receiver gets an empty
        // "as" and not a missing argument.
        if (!dbus_message_iter_open_container(iterator, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array)) {
            return false;
        }
        bool appended = true;
        for (const QString &text : value.toStringList()) {
            if (!appendString(&array, DBUS_TYPE_STRING, text)) {
                appended = false;
                break;
            }
        }
        if (!appended) {
            // An opened container has to be closed or abandoned. After abandoning it the message
            // is half written and fit only to be released, which call() does on false.
            dbus_message_iter_abandon_container(iterator, &array);
            return false;
        }
        return dbus_message_iter_close_container(iterator, &array);
    }
    default:
        // This type gets its metatype id at run time, so it cannot be a case label.
        if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
            return appendString(iterator, DBUS_TYPE_OBJECT_PATH, value.value<QDBusObjectPath>().path());
        }
        return false;
    }
}

// --- QtDBus's arguments in the same form --------------------------------------------------------

std::optional<QVariant> plainValue(const QVariant &value, int depth);

// The counterpart of readValue for arguments that QtDBus holds undecoded. Each read moves the
// position inside `argument` although it is passed as const, so the order of the calls below is
// the order of the data.
std::optional<QVariant> readArgument(const QDBusArgument &argument, int depth) {
    if (depth > kDepthLimit) {
        return std::nullopt;
    }
    switch (argument.currentType()) {
    case QDBusArgument::BasicType: {
        const QVariant value = argument.asVariant();
        const int type = value.metaType().id();
        // The same types that readBasic returns. Anything else, such as a file descriptor, makes
        // the whole argument unreadable, as it does there.
        const bool known = type == QMetaType::UChar || type == QMetaType::Bool || type == QMetaType::Short ||
                           type == QMetaType::UShort || type == QMetaType::Int || type == QMetaType::UInt ||
                           type == QMetaType::LongLong || type == QMetaType::ULongLong ||
                           type == QMetaType::Double || type == QMetaType::QString ||
                           value.metaType() == QMetaType::fromType<QDBusObjectPath>() ||
                           value.metaType() == QMetaType::fromType<QDBusSignature>();
        return known ? std::optional(value) : std::nullopt;
    }
    case QDBusArgument::VariantType: {
        QDBusVariant variant;
        argument >> variant;
        // The content may itself be an undecoded QDBusArgument, so it goes through plainValue,
        // which comes back here when needed.
        return plainValue(QVariant::fromValue(variant), depth + 1);
    }
    case QDBusArgument::ArrayType: {
        // The signature is read before beginArray, which moves the position into the array, where
        // it would describe an item.
        DBusContainer container{argument.currentSignature(), {}};
        argument.beginArray();
        while (!argument.atEnd()) {
            auto item = readArgument(argument, depth + 1);
            if (!item) {
                // The argument is left in the middle of the array, which does no harm because the
                // whole result is given up.
                return std::nullopt;
            }
            container.items.append(std::move(*item));
        }
        argument.endArray();
        return QVariant::fromValue(std::move(container));
    }
    case QDBusArgument::StructureType: {
        // A structure "(so)" gives this signature and two items, a QString and a QDBusObjectPath.
        DBusContainer container{argument.currentSignature(), {}};
        argument.beginStructure();
        while (!argument.atEnd()) {
            auto item = readArgument(argument, depth + 1);
            if (!item) {
                return std::nullopt;
            }
            container.items.append(std::move(*item));
        }
        argument.endStructure();
        return QVariant::fromValue(std::move(container));
    }
    case QDBusArgument::MapType: {
        // "a{kv}": its entries are "{kv}".
        DBusContainer container{argument.currentSignature(), {}};
        // Dropping the leading "a" turns "a{sv}" into "{sv}".
        const QString entrySignature = container.signature.mid(1);
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            auto key = readArgument(argument, depth + 1);
            // The value follows the key in the data, so it is read second, and not at all when the
            // key failed.
            auto item = key ? readArgument(argument, depth + 1) : std::nullopt;
            if (!item) {
                return std::nullopt;
            }
            argument.endMapEntry();
            // Each entry becomes a container of its own, the shape readValue gives a dictionary
            // entry, so code that walks a map need not know where it came from.
            container.items.append(QVariant::fromValue(DBusContainer{entrySignature, {*key, *item}}));
        }
        argument.endMap();
        return QVariant::fromValue(std::move(container));
    }
    // Entries are consumed inside the map case above, so one met by itself is as unreadable as an
    // unknown type.
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return std::nullopt;
}

// Unpacks the two wrappers that can hide undecoded data, QDBusArgument and QDBusVariant. QtDBus
// has already decoded other values, such as a QStringList, and they pass unchanged.
std::optional<QVariant> plainValue(const QVariant &value, int depth) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return readArgument(value.value<QDBusArgument>(), depth);
    }
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        auto inner = plainValue(value.value<QDBusVariant>().variant(), depth + 1);
        if (!inner) {
            return std::nullopt;
        }
        // Wrapped again after its content is converted, so that a variant stays recognizable, as
        // in readValue.
        return QVariant::fromValue(QDBusVariant(*inner));
    }
    return value;
}

} // namespace

// One unreadable argument discards the list, so positions in the result match those in
// `arguments`.
std::optional<QVariantList> plainArguments(const QVariantList &arguments) {
    QVariantList plain;
    plain.reserve(arguments.size());
    for (const QVariant &argument : arguments) {
        auto value = plainValue(argument, 0);
        if (!value) {
            return std::nullopt;
        }
        plain.append(std::move(*value));
    }
    return plain;
}

// Answers null on any failure, without the reason. The connection is private, not one libdbus
// shares within the process, so this class must close it itself.
std::unique_ptr<DirectBusConnection> DirectBusConnection::open(const QString &address) {
    // Before the first connection of the process, so that several threads may share one.
    if (!dbus_threads_init_default()) {
        return nullptr;
    }
    Error error;
    DBusConnection *connection = dbus_connection_open_private(address.toUtf8().constData(), error.get());
    if (!connection) {
        return nullptr;
    }
    // A lost bus is an error of the next call, never the end of the process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // Registration is the greeting that gives the connection its unique name; the bus accepts no
    // other call before it.
    if (!dbus_bus_register(connection, error.get())) {
        // A private connection must be closed before its last reference is dropped.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    // From here the object owns the connection, and its destructor closes it.
    return std::unique_ptr<DirectBusConnection>(new DirectBusConnection(connection));
}

DirectBusConnection::~DirectBusConnection() {
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
}

// Checks types and not contents: a string with a NUL passes here and is refused later by
// appendString. QByteArray, QDBusVariant and DBusContainer are among the types that cannot be
// sent.
bool DirectBusConnection::canSend(const QVariantList &arguments) {
    for (const QVariant &argument : arguments) {
        switch (argument.metaType().id()) {
        case QMetaType::UChar:
        case QMetaType::Bool:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QStringList:
            break;
        default:
            if (argument.metaType() != QMetaType::fromType<QDBusObjectPath>()) {
                return false;
            }
        }
    }
    return true;
}

// Blocks the calling thread until a reply, an error or the timeout. An empty error name in the
// answer means success, also when the reply carries no arguments.
DirectBusConnection::Reply DirectBusConnection::call(const QString &service, const QString &path,
                                                     const QString &interface, const QString &method,
                                                     const QVariantList &arguments, int timeoutMs) {
    // The library treats a malformed name as a programming error and ends the process: every
    // name is checked first (an object's bus name and path come from other applications).
    const QByteArray serviceName = service.toUtf8();
    const QByteArray objectPath = path.toUtf8();
    const QByteArray interfaceName = interface.toUtf8();
    const QByteArray methodName = method.toUtf8();
    // The validation stops at the first NUL, so the separate test refuses a name with more text
    // behind one. A malformed name answers like an absent service, and a malformed path below like
    // an absent object, so callers need no extra case.
    if (!dbus_validate_bus_name(serviceName.constData(), nullptr) || serviceName.contains('\0')) {
        return {u"org.freedesktop.DBus.Error.ServiceUnknown"_s, {}};
    }
    if (!dbus_validate_path(objectPath.constData(), nullptr) || objectPath.contains('\0')) {
        return {u"org.freedesktop.DBus.Error.UnknownObject"_s, {}};
    }
    if (!dbus_validate_interface(interfaceName.constData(), nullptr) ||
        !dbus_validate_member(methodName.constData(), nullptr) || !canSend(arguments)) {
        return {QString::fromLatin1(kInvalidArgs), {}};
    }
    DBusMessage *message = dbus_message_new_method_call(serviceName.constData(), objectPath.constData(),
                                                        interfaceName.constData(), methodName.constData());
    // With the names checked, null is left to mean that memory ran out.
    if (!message) {
        return {u"org.freedesktop.DBus.Error.NoMemory"_s, {}};
    }
    DBusMessageIter iterator;
    dbus_message_iter_init_append(message, &iterator);
    for (const QVariant &argument : arguments) {
        // Fails for contents that canSend() does not look at, such as a string with a NUL or an
        // invalid object path. The partly built message is released unsent.
        if (!appendValue(&iterator, argument)) {
            dbus_message_unref(message);
            return {QString::fromLatin1(kInvalidArgs), {}};
        }
    }
    Error error;
    // libdbus reads -1 as its own default timeout; with the lower bound of 1, zero and negative
    // values wait one millisecond instead. An error sent by the other side comes back as null with
    // `error` set, just like a timeout or a lost connection.
    DBusMessage *reply =
        dbus_connection_send_with_reply_and_block(m_connection, message, std::max(timeoutMs, 1), error.get());
    dbus_message_unref(message);
    // What else arrived while waiting (the bus's greeting, a stray call) is dropped here.
    while (dbus_connection_get_dispatch_status(m_connection) == DBUS_DISPATCH_DATA_REMAINS) {
        // No other method in this file dispatches, so without this loop unrelated messages would
        // pile up from call to call.
        dbus_connection_dispatch(m_connection);
    }
    if (!reply) {
        return {error.name(), {}};
    }
    auto decoded = readArguments(reply);
    // The decoded values hold copies, so the reply can go before they are used.
    dbus_message_unref(reply);
    // A reply did arrive, but it holds something the decoder refuses, such as a file descriptor.
    if (!decoded) {
        return {QString::fromLatin1(kInvalidSignature), {}};
    }
    return {QString(), std::move(*decoded)};
}

// Decodes one complete message from its wire bytes without needing a connection. Nothing means
// bytes that are no whole message or a value that cannot be read; an empty list is a valid message
// without arguments.
std::optional<QVariantList> DirectBusConnection::decodeMessage(const QByteArray &wire) {
    // The library reads only whole messages; it checks the header, every name and the body
    // against its signature.
    if (dbus_message_demarshal_bytes_needed(wire.constData(), int(std::min<qsizetype>(wire.size(), 0x7fffffff))) !=
        wire.size()) {
        // Trailing bytes are refused as well as missing ones: a message of 100 bytes followed by 4
        // more needs 100 where 104 are given.
        return std::nullopt;
    }
    Error error;
    // The size equals an int by now, so this conversion cannot cut it.
    DBusMessage *message = dbus_message_demarshal(wire.constData(), int(wire.size()), error.get());
    if (!message) {
        return std::nullopt;
    }
    auto arguments = readArguments(message);
    dbus_message_unref(message);
    return arguments;
}

// Turns false once the bus is lost. Nothing here reconnects, so a caller then needs a new object
// from open().
bool DirectBusConnection::isConnected() const { return dbus_connection_get_is_connected(m_connection); }

// The name the bus assigned during open(), of the form ":1.42". The connection owns the text, so
// it is copied; a missing name gives an empty string.
QString DirectBusConnection::uniqueName() const {
    const char *name = dbus_bus_get_unique_name(m_connection);
    return QString::fromUtf8(name ? name : "");
}

} // namespace dz
