/*
 * Decides whether this launch becomes the running instance or hands its URLs to the one that
 * already is. claim() exports an Adaptor and then asks for the bus name; when either step is
 * refused it undoes what it did and calls forward(). Calls from later launches arrive at the
 * Adaptor's slots and leave as signals of its owner. m_exported and m_owned record how far claim()
 * got, and the destructor takes back just those steps.
 */
#include "Platform/Linux/DBusApplicationInstance.h"

#include <QDBusMessage>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcInstance, "dz.platform.instance")

namespace dz {

// The exported object: org.freedesktop.Application as the desktop's launchers call it.
class DBusApplicationInstance::Adaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit Adaptor(DBusApplicationInstance &owner) : m_owner(owner) {}

public Q_SLOTS:
    void Activate(const QVariantMap &platformData) {
        Q_UNUSED(platformData);
        Q_EMIT m_owner.activateRequested();
    }
    void Open(const QStringList &uris, const QVariantMap &platformData) {
        Q_UNUSED(platformData);
        // The list can come back shorter than the one handed over: 3 arguments with 2 accepted
        // logs 1 as ignored and still opens the other 2.
        const QList<QUrl> urls = applicationURLs(uris);
        if (urls.size() != uris.size()) {
            qCInfo(lcInstance) << "ignored" << uris.size() - urls.size() << "handed-over arguments that are no application URL";
        }
        if (!urls.isEmpty()) {
            Q_EMIT m_owner.openRequested(urls);
        }
    }
    // The application has no actions; a call is answered and does nothing.
    void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData) {
        Q_UNUSED(name);
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
    }

private:
    DBusApplicationInstance &m_owner;
};

DBusApplicationInstance::DBusApplicationInstance(QDBusConnection bus, QObject *parent)
    : ApplicationInstance(parent), m_bus(std::move(bus)) {}

DBusApplicationInstance::~DBusApplicationInstance() {
    // The name goes before the object, the reverse of claim(), so that no launch finds the name
    // with nothing behind it.
    if (m_owned) {
        m_bus.unregisterService(serviceName);
    }
    if (m_exported) {
        m_bus.unregisterObject(objectPath);
    }
}

ApplicationInstance::Claim DBusApplicationInstance::claim(const QList<QUrl> &urls) {
    if (!m_bus.isConnected()) {
        return Claim::alone;
    }
    // A second claim must stop here: registering the same path again would fail, and the process
    // would forward the URLs to itself.
    if (m_owned) {
        return Claim::primary;
    }
    // The object first, so a later launch that finds the name finds the object behind it.
    auto exported = std::make_unique<Adaptor>(*this);
    // Fails when the path is already taken on this connection, for instance by another instance in
    // the same process that shares it.
    if (!m_bus.registerObject(objectPath, exported.get(), QDBusConnection::ExportAllSlots)) {
        return forward(urls);
    }
    m_exported = std::move(exported);
    // The bus grants the name to one connection, so of two launches at the same moment one becomes
    // primary and the other forwards.
    if (m_bus.registerService(serviceName)) {
        m_owned = true;
        return Claim::primary;
    }
    // Withdrawn before the Adaptor is deleted, since this process does not own the name and must
    // not answer for it.
    m_bus.unregisterObject(objectPath);
    m_exported.reset();
    return forward(urls);
}

ApplicationInstance::Claim DBusApplicationInstance::forward(const QList<QUrl> &urls) {
    QDBusMessage call;
    if (urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Activate"));
        call << QVariantMap();
    } else {
        QStringList texts;
        for (const QUrl &url : urls) {
            texts.append(url.toString(QUrl::FullyEncoded));
        }
        call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Open"));
        call << texts << QVariantMap();
    }
    // The wait turns the event loop, so an instance in the same process (a test) can answer.
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, forwardTimeoutMilliseconds);
    // An error from the other side and a timeout both end here.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcInstance).noquote() << "the running instance did not take the launch:" << reply.errorName();
        return Claim::forwardFailed;
    }
    return Claim::forwarded;
}

} // namespace dz

#include "DBusApplicationInstance.moc"
