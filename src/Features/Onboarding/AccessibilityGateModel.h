// The model behind the Accessibility gate that the menu bar window and the Settings window show:
// it owns the gate's own permission monitor, polls only while the gate is on screen, logs every
// change it sees and tells the app shell when the permission arrives.
//
//   AccessibilityGateModel gate(shell, log, u"menu_bar"_s, makePermissionMonitor(clock, ax));
//   gate.setOnScreen(true);          // the QML view binds this to its own and its window's visibility
//   gate.turnOn();                   // the button: shell.requestAccessibility("menu_bar", true)
//
// Contract:
// - every change of the monitor's value (the first flip made by start() included) logs
//   "accessibility.gate_changed" (subsystem "app", "source", "granted"), and a change to true
//   then calls shell.accessibilityGranted() once;
// - each gate has its own monitor, so two gates on screen log one event each;
// - main thread only; the shell must outlive the model.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Features/Onboarding/AccessibilityShell.h"
#include "Features/Onboarding/PermissionMonitor.h"

#include <QObject>
#include <QString>

#include <memory>

namespace dz {

class AccessibilityGateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGranted READ isGranted NOTIFY isGrantedChanged)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(QString source READ source CONSTANT)
public:
    AccessibilityGateModel(AccessibilityShell &shell, std::shared_ptr<DiagnosticLogStore> log, QString source,
                           std::unique_ptr<PermissionMonitor> permission, QObject *parent = nullptr);
    ~AccessibilityGateModel() override;

    [[nodiscard]] bool isGranted() const { return m_permission->isGranted(); }
    [[nodiscard]] bool onScreen() const { return m_onScreen; }
    // Coming on screen starts the monitor, leaving it stops it.
    void setOnScreen(bool onScreen);
    [[nodiscard]] QString source() const { return m_source; }
    [[nodiscard]] PermissionMonitor &permission() const { return *m_permission; }

    // "Turn on Accessibility".
    Q_INVOKABLE void turnOn();

Q_SIGNALS:
    void isGrantedChanged();
    void onScreenChanged();

private:
    void permissionChanged();

    AccessibilityShell &m_shell;
    std::shared_ptr<DiagnosticLogStore> m_log;
    QString m_source;
    std::unique_ptr<PermissionMonitor> m_permission;
    bool m_onScreen = false;
};

} // namespace dz
