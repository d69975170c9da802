/*
 * Turns workspace notifications into state that can be read at any time and into log events. The
 * constructor takes the frontmost application as the first value, then registers observers whose
 * tokens the destructor gives back. Activations pass through a queued call into one setter, which
 * also decides whether the last external application moves; session changes set a flag directly.
 * Log events all go through one function that drops them without a log or after logging is
 * stopped.
 */
#include "App/ApplicationMonitor.h"

#include <QMetaObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace dz {

ApplicationMonitor::ApplicationMonitor(Workspace &workspace, std::int32_t ownProcessIdentifier,
                                       std::shared_ptr<DiagnosticLogStore> diagnosticLog, QObject *parent)
    : QObject(parent), m_diagnosticLog(std::move(diagnosticLog)), m_workspace(workspace),
      m_ownProcessIdentifier(ownProcessIdentifier) {
    // Nothing can be connected to this object yet, so the signals of this first assignment reach
    // nobody; users read the starting value themselves.
    setActiveApplication(m_workspace.frontmostApplication());
    if (m_activeApplication) {
        record(u"application.initial"_s, applicationMetadata(*m_activeApplication));
    }

    // The event is written when the notification arrives, the property changes a turn later:
    // readers in the notification's own turn still see the application they saw before.
    m_observers.push_back(m_workspace.addObserver(
        Workspace::Notification::applicationActivated, [this](const Workspace::UserInfo &info) {
            // An activation that names no application writes no event, yet the queued call below
            // still runs and clears the active application.
            if (info.application) {
                record(u"application.activated"_s, applicationMetadata(*info.application));
            }
            // The application is copied into the call, since info is just a reference for the
            // length of the notification. Queued calls run in posting order, so after two quick
            // activations the later one stands.
            QMetaObject::invokeMethod(
                this,
                [guard = QPointer(this), application = info.application] {
                    if (guard) {
                        guard->setActiveApplication(application);
                    }
                },
                Qt::QueuedConnection);
        }));
    // The session flag changes without a signal, so code that depends on it has to ask at the time
    // it matters.
    m_observers.push_back(m_workspace.addObserver(Workspace::Notification::sessionDidResignActive,
                                                  [this] { m_isUserSessionActive = false; }));
    m_observers.push_back(m_workspace.addObserver(Workspace::Notification::sessionDidBecomeActive,
                                                  [this] { m_isUserSessionActive = true; }));

    // All registrations below serve the log alone. An observer that keeps state must be added
    // above this return, or it would be missing when there is no log.
    if (!m_diagnosticLog) {
        return;
    }
    const std::pair<Workspace::Notification, QString> applicationEvents[] = {
        {Workspace::Notification::applicationLaunched, u"application.launched"_s},
        {Workspace::Notification::applicationTerminated, u"application.terminated"_s},
        {Workspace::Notification::applicationDeactivated, u"application.deactivated"_s},
        {Workspace::Notification::applicationHidden, u"application.hidden"_s},
        {Workspace::Notification::applicationUnhidden, u"application.unhidden"_s},
    };
    for (const auto &[notification, name] : applicationEvents) {
        // The name is copied into the lambda because the array it comes from is gone when the
        // constructor returns.
        m_observers.push_back(
            m_workspace.addObserver(notification, [this, name = name](const Workspace::UserInfo &info) {
                record(name, info.application ? applicationMetadata(*info.application) : DiagnosticFields{});
            }));
    }
    const std::pair<Workspace::Notification, QString> systemEvents[] = {
        {Workspace::Notification::willPowerOff, u"system.will_power_off"_s},
        {Workspace::Notification::activeSpaceChanged, u"system.active_space_changed"_s},
        {Workspace::Notification::screenLocked, u"system.screen_locked"_s},
        {Workspace::Notification::screenUnlocked, u"system.screen_unlocked"_s},
    };
    for (const auto &[notification, name] : systemEvents) {
        m_observers.push_back(m_workspace.addObserver(notification, [this, name = name] { record(name); }));
    }
}

// The callbacks hold this, so they are removed before the members they use are destroyed.
ApplicationMonitor::~ApplicationMonitor() {
    for (const Workspace::ObserverToken token : m_observers) {
        m_workspace.removeObserver(token);
    }
}

QString ApplicationMonitor::bundleIdentifier() const {
    return m_activeApplication ? m_activeApplication->bundleIdentifier.value_or(QString()) : QString();
}

std::optional<std::int32_t> ApplicationMonitor::activeProcessIdentifier() const {
    return m_activeApplication ? std::optional(m_activeApplication->processIdentifier) : std::nullopt;
}

// Asks the workspace afresh, so right after an activation it can already differ from
// activeApplication, which follows a turn later.
bool ApplicationMonitor::isOwnApplicationActive() const { return m_workspace.isOwnApplicationActive(); }

DiagnosticFields ApplicationMonitor::applicationMetadata(const RunningApplication &application) {
    return DiagnosticFields{
        {u"bundleIdentifier"_s, application.bundleIdentifier.value_or(u"unknown"_s)},
        {u"displayName"_s, application.localizedName.value_or(u"unknown"_s)},
        {u"processID"_s, QString::number(application.processIdentifier)},
        {u"activationPolicy"_s, QString::number(static_cast<int>(application.activationPolicy))},
    };
}

// With own process 100 and 200 in front, both values are 200. When 100 is activated, the active
// one becomes 100 and the external one stays 200; with no application in front, the active one is
// empty and the external one is still 200. The signal is sent even for an equal value, and a slot
// on activeApplicationChanged still sees the earlier external application, as that is updated
// afterwards.
void ApplicationMonitor::setActiveApplication(std::optional<RunningApplication> application) {
    m_activeApplication = std::move(application);
    Q_EMIT activeApplicationChanged();
    // Only another application is where the user came from; none, or this one, leaves it.
    if (m_activeApplication && m_activeApplication->processIdentifier != m_ownProcessIdentifier) {
        m_lastExternalApplication = m_activeApplication;
        Q_EMIT lastExternalApplicationChanged();
    }
}

void ApplicationMonitor::record(const QString &name, const LazyDiagnosticFields &metadata) const {
    if (m_diagnosticLog && !m_quiet) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, std::nullopt, std::nullopt,
                                metadata);
    }
}

} // namespace dz
