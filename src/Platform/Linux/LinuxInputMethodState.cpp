/*
 * Finds the current input engine and judges by its name whether it composes. Fcitx 5 is asked over
 * the session bus first; when it gives no usable reply, IBus is asked on its own bus, with the
 * time left over as the call's timeout. The IBus connection is kept between calls under a name
 * held in the members, replaced when the address changes and dropped when it turns out to be
 * closed. A failure on the way becomes an absent engine, which counts as not composing.
 */
#include "Platform/Linux/LinuxInputMethodState.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcInputMethod, "dz.platform.inputmethod")

namespace dz {

namespace inputmethod {

// "keyboard-us" and "xkb:us::eng" give false, while a name such as "pinyin" gives true.
bool isComposingEngine(const std::optional<QString> &engine) {
    if (!engine || engine->isEmpty()) {
        return false;
    }
    // Fcitx 5 names its layouts "keyboard-<layout>", IBus "xkb:<layout>:<variant>:<language>".
    return !engine->startsWith(u"keyboard-") && !engine->startsWith(u"xkb:");
}

std::optional<QString> ibusAddressFromFile(const QByteArray &text) {
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("IBUS_ADDRESS=")) {
            // 13 is the length of "IBUS_ADDRESS=". The first matching line decides: if its value
            // is blank, the result is nothing and later lines are not tried.
            const QString address = QString::fromUtf8(line.sliced(13)).trimmed();
            return address.isEmpty() ? std::nullopt : std::optional(address);
        }
    }
    return std::nullopt;
}

} // namespace inputmethod

namespace {

QString machineID() {
    // The second path is tried when the first cannot be opened or holds only white space; an empty
    // result means neither gave an ID.
    for (const QString &path : {u"/etc/machine-id"_s, u"/var/lib/dbus/machine-id"_s}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QString id = QString::fromLatin1(file.read(64)).trimmed();
            if (!id.isEmpty()) {
                return id;
            }
        }
    }
    return {};
}

// The engine's name from the serialised IBusEngineDesc: ("IBusEngineDesc", attachments, name, ...).
std::optional<QString> engineName(QVariant value) {
    // The property is itself a variant: GlobalEngine reads as a variant in a variant.
    for (int depth = 0; depth < 2 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    // QtDBus leaves a structure it has no registered type for as a QDBusArgument, so anything else
    // cannot be the engine description.
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return std::nullopt;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The fields must be extracted in exactly the order of the signature, so it is checked before
    // the first read. A prefix is enough because nothing after the name is read.
    if (!argument.currentSignature().startsWith(u"(sa{sv}s"_s)) {
        return std::nullopt;
    }
    QString typeName;
    QString name;
    argument.beginStructure();
    argument >> typeName;
    // The attachments are not used, but the argument can only be read in sequence, so they must be
    // consumed to reach the name behind them.
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant attachment;
        argument.beginMapEntry();
        argument >> key >> attachment;
        argument.endMapEntry();
    }
    argument.endMap();
    argument >> name;
    argument.endStructure();
    if (typeName != u"IBusEngineDesc") {
        return std::nullopt;
    }
    return name;
}

} // namespace

LinuxInputMethodState::LinuxInputMethodState(QDBusConnection sessionBus) : m_sessionBus(std::move(sessionBus)) {}

LinuxInputMethodState::~LinuxInputMethodState() {
    // QtDBus keeps a named connection open in its own registry until it is disconnected by name;
    // destroying the QDBusConnection objects would not close it.
    if (!m_ibusConnectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_ibusConnectionName);
    }
}

bool LinuxInputMethodState::isComposingInputSource() {
    const QDeadlineTimer budget(budgetMilliseconds);
    // Any string from Fcitx 5 settles the question, even an empty one, which then means not
    // composing. If Fcitx 5 fails after 20 ms, IBus gets the remaining 30.
    if (const auto engine = fcitxEngine(int(budget.remainingTime()))) {
        return inputmethod::isComposingEngine(engine);
    }
    const qint64 left = budget.remainingTime();
    if (left <= 0) {
        return false;
    }
    return inputmethod::isComposingEngine(ibusEngine(int(left)));
}

std::optional<QString> LinuxInputMethodState::fcitxEngine(int milliseconds) const {
    if (!m_sessionBus.isConnected() || milliseconds <= 0) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.fcitx.Fcitx5"_s, u"/controller"_s,
                                                       u"org.fcitx.Fcitx.Controller1"_s, u"CurrentInputMethod"_s);
    // Asked, never started: a bus that can activate Fcitx 5 would launch it for this question.
    call.setAutoStartService(false);
    const QDBusMessage reply = m_sessionBus.call(call, QDBus::Block, milliseconds);
    // An error, a timeout or a reply that is not exactly one string counts as no answer, which
    // sends the caller on to IBus.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().metaType() != QMetaType::fromType<QString>()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst().toString();
}

std::optional<QString> LinuxInputMethodState::ibusAddress() const {
    const QString fromEnvironment = qEnvironmentVariable("IBUS_ADDRESS");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    // ibus names the file by the machine, the display's host ("unix" when local) and number.
    const QString display = qEnvironmentVariable("DISPLAY");
    // DISPLAY ":1.0" gives host "unix" and number "1", hence a file name ending in "-unix-1";
    // "localhost:10.0" gives "localhost" and "10". The screen number after the dot is not part of
    // the name.
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0) {
        return std::nullopt;
    }
    const QString host = colon == 0 ? u"unix"_s : display.first(colon);
    const QString number = display.sliced(colon + 1).section(u'.', 0, 0);
    const QString id = machineID();
    if (id.isEmpty() || number.isEmpty()) {
        return std::nullopt;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/ibus/bus/"_s;
    QFile file(folder + id + u'-' + host + u'-' + number);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return inputmethod::ibusAddressFromFile(file.read(4096));
}

std::optional<QString> LinuxInputMethodState::ibusEngine(int milliseconds) {
    const auto address = ibusAddress();
    if (!address) {
        return std::nullopt;
    }
    // The open connection is reused as long as the address stays the same; a new address means the
    // old connection must be released first.
    if (*address != m_ibusAddress) {
        if (!m_ibusConnectionName.isEmpty()) {
            QDBusConnection::disconnectFromBus(m_ibusConnectionName);
        }
        // Connection names are shared by the whole process, and connecting under a name already in
        // use would return the existing connection. The counter gives each attempt its own name.
        static std::atomic<int> serial{0};
        m_ibusConnectionName = u"dz-ibus-%1"_s.arg(serial.fetch_add(1));
        m_ibusAddress = *address;
        QDBusConnection::connectToBus(*address, m_ibusConnectionName);
    }
    QDBusConnection bus(m_ibusConnectionName);
    if (!bus.isConnected()) {
        // Asked again next time: the daemon may have started since.
        QDBusConnection::disconnectFromBus(m_ibusConnectionName);
        m_ibusConnectionName.clear();
        // ibusAddress never returns an empty string, so clearing this makes the comparison above
        // fail on the next call and forces a new connection.
        m_ibusAddress.clear();
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(u"org.freedesktop.IBus"_s, u"/org/freedesktop/IBus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.freedesktop.IBus"_s << u"GlobalEngine"_s;
    get.setAutoStartService(false);
    const QDBusMessage reply = bus.call(get, QDBus::Block, milliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    const auto name = engineName(reply.arguments().constFirst());
    if (!name) {
        qCDebug(lcInputMethod) << "IBus answered no engine description";
    }
    return name;
}

} // namespace dz
