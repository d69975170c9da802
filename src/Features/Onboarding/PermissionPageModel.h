// The model behind the onboarding window's last page, the Accessibility permission. The page
// does not watch the permission itself: the onboarding window hands in its monitor's value.
//
//   PermissionPageModel page(shell, log);
//   page.setGranted(monitor.isGranted());    // and on every change
//   page.setOnScreen(true);                  // not granted: shell.requestAccessibility("onboarding_page", false)
//   page.turnOn();                           // "Open": logged, then the request with the user's consent
//
// On Linux the page shows its first two steps only: there is no list to drag the application
// into, no file manager to reveal it in and no settings pane that could fail to open.
//
// Contract:
// - every event it logs (subsystem "onboarding") carries "granted", the page's value then;
// - a change of `granted` to true (not the value it starts with) calls
//   shell.accessibilityGranted() only when onboarding was complete before; otherwise the page
//   shows "Continue" and waits (the window completes onboarding for a signed-in user);
// - main thread only; the shell must outlive the model.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Features/Onboarding/AccessibilityShell.h"

#include <QObject>

#include <memory>

namespace dz {

class PermissionPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool granted READ granted WRITE setGranted NOTIFY grantedChanged)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
public:
    PermissionPageModel(AccessibilityShell &shell, std::shared_ptr<DiagnosticLogStore> log, QObject *parent = nullptr);

    [[nodiscard]] bool granted() const { return m_granted; }
    void setGranted(bool granted);
    [[nodiscard]] bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);

    // Step 1, "Open": the user's click asks for the permission.
    Q_INVOKABLE void turnOn();
    // "Continue": the window's continue action for this page.
    Q_INVOKABLE void continueOnward();

Q_SIGNALS:
    void grantedChanged();
    void onScreenChanged();
    void next();

private:
    void record(const QString &name, DiagnosticFields metadata = {});

    AccessibilityShell &m_shell;
    std::shared_ptr<DiagnosticLogStore> m_log;
    bool m_granted = false;
    bool m_onScreen = false;
};

} // namespace dz
