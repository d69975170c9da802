// This process's login session as systemd-logind knows it, kept current from the signals logind
// sends: whether the session is the active one of its seat ("Active", followed through
// PropertiesChanged), whether its screen is locked ("LockedHint", followed the same way), the
// requests to lock and unlock its screen (Lock, Unlock) and the machine
// about to power off (PrepareForShutdown(true)). Nothing here ever waits for logind: the
// session's object is looked up and its first "Active" read asynchronously, and until an answer
// arrives the session counts as active.
//
//   auto session = std::make_shared<dz::LogindUserSession>();     // main thread, system bus
//   QObject::connect(session.get(), &dz::LogindUserSession::activeChanged, ...);
//   bool active = session->isActive();                          // the last value logind sent
//
// The session is the one of XDG_SESSION_ID when set, else the one holding this process. Without a
// system bus, or when logind does not answer, it says so once in the log and stays active and
// silent. Tests hand in a bus where a stand-in speaks logind's interfaces. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace dz {

class LogindUserSession final : public QObject {
    Q_OBJECT
public:
    // logind's well-known name, its manager's object and the interfaces this class speaks.
    static inline const QString serviceName = QStringLiteral("org.freedesktop.login1");
    static inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

    // On the system bus.
    explicit LogindUserSession(QObject *parent = nullptr);
    // On `bus`; `sessionID` empty: the session holding this process.
    LogindUserSession(const QDBusConnection &bus, const QString &sessionID, QObject *parent = nullptr);
    ~LogindUserSession() override;

    [[nodiscard]] bool isActive() const { return m_active; }
    // The last "LockedHint" logind sent; false until one arrives.
    [[nodiscard]] bool isLocked() const { return m_locked; }
    // The session's object once logind named it; empty before.
    [[nodiscard]] const QString &sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void activeChanged(bool active);
    void lockedChanged(bool locked);
    void lockRequested();
    void unlockRequested();
    void shutdownPreparing();
    // The session's object is known and its first "Active" answered (or failed): for tests.
    void ready();

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onLock();
    void onUnlock();
    void onPrepareForShutdown(bool starting);

private:
    void start(const QString &sessionID);
    void follow(const QString &sessionPath);
    void setActive(bool active);
    void setLocked(bool locked);
    void readLockedHint();

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_active = true;
    bool m_locked = false;
};

} // namespace dz
