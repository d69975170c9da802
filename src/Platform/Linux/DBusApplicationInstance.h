// The one running instance on the session bus: the first process owns
// "com.tessavornick.DazEviza" and exports org.freedesktop.Application (Activate, Open) at
// "/com/tessavornick/DazEviza"; a later one calls Open with its URLs, or Activate, there.
// Without a session bus the process runs alone.
//
//   dz::DBusApplicationInstance instance(QDBusConnection::sessionBus());
//   if (instance.claim(urls) == dz::ApplicationInstance::Claim::forwarded) return 0;
//
// Any process of the user can call Open; what it sends is decoded strictly (only application
// URLs reach openRequested) and the sign-in decides alone whether a callback is awaited.
#pragma once

#include "Platform/ApplicationInstance.h"

#include <QDBusConnection>
#include <QVariantMap>

#include <memory>

namespace dz {

class DBusApplicationInstance final : public ApplicationInstance {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("com.tessavornick.DazEviza");
    static inline const QString objectPath = QStringLiteral("/com/tessavornick/DazEviza");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");
    // How long a later launch waits for the first one to take its message.
    static constexpr int forwardTimeoutMilliseconds = 5000;

    explicit DBusApplicationInstance(QDBusConnection bus, QObject *parent = nullptr);
    ~DBusApplicationInstance() override;

    Claim claim(const QList<QUrl> &urls) override;

private:
    class Adaptor;
    friend class Adaptor;
    Claim forward(const QList<QUrl> &urls);

    QDBusConnection m_bus;
    std::unique_ptr<QObject> m_exported;
    bool m_owned = false;
};

} // namespace dz
