/*
 * Follows one logind session by asynchronous calls and signals, caching whether it is active and
 * whether it is locked. Construction subscribes to the power-off signal and looks up the session's
 * object; the answer leads to follow(), which subscribes to that object and then reads both
 * properties. Replies and change signals end in the same two setters, which emit only on a real
 * change. Lock, unlock and power-off are passed on without touching the cached state.
 */
#include "Platform/Linux/LogindUserSession.h"

#include "Platform/Linux/LogindSignals.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcUserSession, "dz.platform.session")

using namespace Qt::StringLiterals;

namespace dz {

namespace {
const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString kActive = u"Active"_s;
} // namespace

LogindUserSession::LogindUserSession(QObject *parent)
    : LogindUserSession(QDBusConnection::systemBus(), qEnvironmentVariable("XDG_SESSION_ID"), parent) {}

LogindUserSession::LogindUserSession(const QDBusConnection &bus, const QString &sessionID, QObject *parent)
    : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected()) {
        qCInfo(lcUserSession, "no system bus: the user session counts as active and lock and power-off are not followed");
        return;
    }
    // This signal belongs to the manager, not to a session, so it is subscribed before the lookup
    // and still works when no session is found.
    if (!m_bus.connect(serviceName, managerPath, managerInterface, u"PrepareForShutdown"_s, this,
                       SLOT(onPrepareForShutdown(bool)))) {
        qCInfo(lcUserSession, "logind's power-off signal could not be followed");
    }
    start(sessionID);
}

LogindUserSession::~LogindUserSession() = default;

void LogindUserSession::start(const QString &sessionID) {
    QDBusMessage lookup;
    // An empty ID, as when XDG_SESSION_ID is unset, makes logind find the session from this
    // process's ID instead.
    if (sessionID.isEmpty()) {
        lookup = QDBusMessage::createMethodCall(serviceName, managerPath, managerInterface, u"GetSessionByPID"_s);
        lookup << quint32(::getpid());
    } else {
        lookup = QDBusMessage::createMethodCall(serviceName, managerPath, managerInterface, u"GetSession"_s);
        lookup << sessionID;
    }
    // The watcher is a child of this object and the lambda has it as context, so destroying the
    // session object while a call is pending also drops the callback.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(lookup), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // Here m_sessionPath stays empty and m_active keeps its initial true; ready() is still
        // emitted so that a waiting caller is released.
        if (reply.isError()) {
            qCInfo(lcUserSession) << "logind names no session for this process:" << reply.error().name()
                                  << "- the user session counts as active";
            Q_EMIT ready();
            return;
        }
        follow(reply.value().path());
    });
}

void LogindUserSession::follow(const QString &sessionPath) {
    // Stored first because readLockedHint() below and a later invalidation take the path from this
    // member.
    m_sessionPath = sessionPath;
    // Subscribed before the first read, so no change falls between the two.
    m_bus.connect(serviceName, sessionPath, kPropertiesInterface, u"PropertiesChanged"_s, this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_bus.connect(serviceName, sessionPath, sessionInterface, u"Lock"_s, this, SLOT(onLock()));
    m_bus.connect(serviceName, sessionPath, sessionInterface, u"Unlock"_s, this, SLOT(onUnlock()));

    QDBusMessage get = QDBusMessage::createMethodCall(serviceName, sessionPath, kPropertiesInterface, u"Get"_s);
    get << sessionInterface << kActive;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            // A failed or undecodable answer leaves m_active as it was.
            qCInfo(lcUserSession) << "logind does not say whether the session is active:" << reply.error().name();
        } else if (const auto active = logind::decodeBooleanProperty(kActive, reply.value().variant())) {
            // Set before ready(), so whoever waits for that signal finds the answer already in
            // isActive().
            setActive(*active);
        }
        Q_EMIT ready();
    });
    // Runs beside the read of "Active"; ready() does not wait for its answer.
    readLockedHint();
}

void LogindUserSession::readLockedHint() {
    QDBusMessage get = QDBusMessage::createMethodCall(serviceName, m_sessionPath, kPropertiesInterface, u"Get"_s);
    get << sessionInterface << u"LockedHint"_s;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // An older logind has no locked hint: the screen then counts as unlocked.
        if (!reply.isError()) {
            if (const auto locked = logind::decodeBooleanProperty(u"LockedHint"_s, reply.value().variant())) {
                setLocked(*locked);
            }
        }
    });
}

void LogindUserSession::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                            const QStringList &invalidated) {
    // Anything but a Boolean is not logind's value: ignored rather than guessed.
    const logind::SessionChange change = logind::decodeSessionProperties(interface, changed, invalidated);
    // The lock state is handled first: a change carrying LockedHint = true and Active = false
    // emits lockedChanged(true) before activeChanged(false), provided both values are new.
    if (change.lockedHint) {
        setLocked(*change.lockedHint);
    } else if (change.lockedHintInvalidated) {
        readLockedHint();
    }
    if (change.active) {
        setActive(*change.active);
    } else if (change.activeInvalidated) {
        // An invalidation says only that the old value is void, so "Active" is fetched anew
        // through follow(), which reads the locked hint again too. Until the answer arrives
        // isActive() returns the previous value.
        follow(m_sessionPath);
    }
}

// The member is written before the signal goes out, so a handler calling isLocked() sees the new
// value. Repeated values stop at the comparison, which matters because a read and a change signal
// may both report the same one.
void LogindUserSession::setLocked(bool locked) {
    if (m_locked == locked) {
        return;
    }
    m_locked = locked;
    Q_EMIT lockedChanged(locked);
}

// Only a request: m_locked changes when logind reports a new LockedHint, not here.
void LogindUserSession::onLock() { Q_EMIT lockRequested(); }

void LogindUserSession::onUnlock() { Q_EMIT unlockRequested(); }

void LogindUserSession::onPrepareForShutdown(bool starting) {
    // false is a cancelled shutdown; only the way down is announced.
    if (starting) {
        Q_EMIT shutdownPreparing();
    }
}

// Because m_active starts as true, a first answer of true emits nothing, while a first answer of
// false emits activeChanged(false).
void LogindUserSession::setActive(bool active) {
    if (m_active == active) {
        return;
    }
    m_active = active;
    Q_EMIT activeChanged(active);
}

} // namespace dz
