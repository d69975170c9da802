// Three facts about the desktop that several components ask for at any moment: which application
// is frontmost, which application other than this one was frontmost most recently, and whether
// the user's session is the active one. It also writes the workspace's application and system
// events into the diagnostic log (subsystem "application_monitor", level info). One instance for
// the whole run, made by the composition root before the services that read it.
//
//   ApplicationMonitor monitor(*platform.workspace, platform.runningApplications->ownProcessID(), log);
//   if (!monitor.isUserSessionActive()) return;               // another user's session is in front
//   std::optional<std::int32_t> pid = monitor.activeProcessIdentifier();
//   bool front = monitor.isOwnApplicationActive() || pid == monitor.ownProcessIdentifier();
//
// Contract:
// - main thread only; `workspace` must outlive the monitor, whose destructor removes its
//   registrations;
// - `activeApplication` starts as the workspace's frontmost application and follows the
//   activation notifications one main-thread turn late: the event "application.activated" is
//   written at once, the property changes at the next turn (reading it in the turn of the
//   notification still gives the previous application);
// - `lastExternalApplication` is the latest `activeApplication` that is not this process; once
//   set it is only ever replaced by another external application, never cleared;
// - `isUserSessionActive` starts true and follows the session notifications at once; a screen
//   lock changes nothing here, it is only logged;
// - without a log nothing is logged and no lifecycle notification is followed; the
//   applications and the session are followed the same.
// Nothing here is written by other components.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/RunningApplications.h"
#include "Platform/Workspace.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

class ApplicationMonitor final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<dz::RunningApplication> activeApplication READ activeApplication
                   NOTIFY activeApplicationChanged)
    Q_PROPERTY(std::optional<dz::RunningApplication> lastExternalApplication READ lastExternalApplication
                   NOTIFY lastExternalApplicationChanged)
    Q_PROPERTY(QString bundleIdentifier READ bundleIdentifier NOTIFY activeApplicationChanged)

public:
    static inline const QString subsystem = QStringLiteral("application_monitor");

    ApplicationMonitor(Workspace &workspace, std::int32_t ownProcessIdentifier,
                       std::shared_ptr<DiagnosticLogStore> diagnosticLog, QObject *parent = nullptr);
    ~ApplicationMonitor() override;
    ApplicationMonitor(const ApplicationMonitor &) = delete;
    ApplicationMonitor &operator=(const ApplicationMonitor &) = delete;

    [[nodiscard]] const std::optional<RunningApplication> &activeApplication() const { return m_activeApplication; }
    [[nodiscard]] const std::optional<RunningApplication> &lastExternalApplication() const {
        return m_lastExternalApplication;
    }
    [[nodiscard]] bool isUserSessionActive() const { return m_isUserSessionActive; }
    // The bundle identifier of `activeApplication`; empty without one or when it has none.
    [[nodiscard]] QString bundleIdentifier() const;
    // The process identifier of `activeApplication`, absent without one.
    [[nodiscard]] std::optional<std::int32_t> activeProcessIdentifier() const;

    // This process, as activations name it.
    [[nodiscard]] std::int32_t ownProcessIdentifier() const { return m_ownProcessIdentifier; }
    // Whether this application itself is the active one, as the workspace says now.
    [[nodiscard]] bool isOwnApplicationActive() const;

    // The string map an application's events carry: "bundleIdentifier" and "displayName"
    // ("unknown" when absent), "processID" and "activationPolicy" in decimal.
    [[nodiscard]] static DiagnosticFields applicationMetadata(const RunningApplication &application);

    // The application has stopped: the desktop's events are still followed but no longer logged
    // (a window going at the end hands the focus on after "lifecycle.stopped").
    void stopLogging() { m_quiet = true; }

Q_SIGNALS:
    void activeApplicationChanged();
    void lastExternalApplicationChanged();

private:
    void setActiveApplication(std::optional<RunningApplication> application);
    void record(const QString &name, const LazyDiagnosticFields &metadata = {}) const;

    std::optional<RunningApplication> m_activeApplication;
    std::optional<RunningApplication> m_lastExternalApplication;
    bool m_isUserSessionActive = true;
    bool m_quiet = false;
    std::vector<Workspace::ObserverToken> m_observers;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    Workspace &m_workspace;
    const std::int32_t m_ownProcessIdentifier;
};

} // namespace dz
