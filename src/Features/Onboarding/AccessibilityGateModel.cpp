#include "Features/Onboarding/AccessibilityGateModel.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace dz {

AccessibilityGateModel::AccessibilityGateModel(AccessibilityShell &shell, std::shared_ptr<DiagnosticLogStore> log,
                                               QString source, std::unique_ptr<PermissionMonitor> permission,
                                               QObject *parent)
    : QObject(parent), m_shell(shell), m_log(std::move(log)), m_source(std::move(source)),
      m_permission(std::move(permission)) {
    connect(m_permission.get(), &PermissionMonitor::isGrantedChanged, this, &AccessibilityGateModel::permissionChanged);
}

AccessibilityGateModel::~AccessibilityGateModel() {
    // The monitor goes with the gate; nothing it says on the way out reaches the shell.
    disconnect(m_permission.get(), nullptr, this, nullptr);
}

void AccessibilityGateModel::setOnScreen(bool onScreen) {
    if (onScreen == m_onScreen) {
        return;
    }
    m_onScreen = onScreen;
    QPointer<AccessibilityGateModel> alive(this);
    Q_EMIT onScreenChanged();
    // The host may drop the gate on hearing it left or came on screen.
    if (!alive) {
        return;
    }
    if (onScreen) {
        m_permission->start();
    } else {
        m_permission->stop();
    }
}

void AccessibilityGateModel::turnOn() {
    m_shell.requestAccessibility(m_source, true);
}

void AccessibilityGateModel::permissionChanged() {
    const bool granted = m_permission->isGranted();
    if (m_log) {
        m_log->record(DiagnosticLogLevel::info, u"app"_s, u"accessibility.gate_changed"_s, std::nullopt, std::nullopt,
                      std::nullopt,
                      DiagnosticFields{{u"source"_s, m_source}, {u"granted"_s, granted ? u"true"_s : u"false"_s}});
    }
    QPointer<AccessibilityGateModel> alive(this);
    Q_EMIT isGrantedChanged();
    // The shell may close the window that holds this gate.
    if (alive && granted) {
        m_shell.accessibilityGranted();
    }
}

} // namespace dz
