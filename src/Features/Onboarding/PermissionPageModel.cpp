/*
 * Forwards the permission page's state changes and clicks to the app shell. Both setters drop an
 * unchanged value, then store, emit and call the shell in that order, so signal handlers already
 * read the new value. The guarded pointer between emit and call covers a handler that destroys the
 * page.
 */
#include "Features/Onboarding/PermissionPageModel.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace dz {

PermissionPageModel::PermissionPageModel(AccessibilityShell &shell, std::shared_ptr<DiagnosticLogStore> log,
                                         QObject *parent)
    : QObject(parent), m_shell(shell), m_log(std::move(log)) {}

void PermissionPageModel::setGranted(bool granted) {
    // A fresh page starts at false, so a first setGranted(false) neither emits nor reaches the
    // shell.
    if (granted == m_granted) {
        return;
    }
    m_granted = granted;
    QPointer<PermissionPageModel> alive(this);
    Q_EMIT grantedChanged();
    // Sent back here because the permission was lost: its return closes onboarding again.
    if (alive && granted && m_shell.onboardingIsComplete()) {
        m_shell.accessibilityGranted();
    }
}

void PermissionPageModel::setOnScreen(bool onScreen) {
    if (onScreen == m_onScreen) {
        return;
    }
    m_onScreen = onScreen;
    QPointer<PermissionPageModel> alive(this);
    Q_EMIT onScreenChanged();
    if (!alive) {
        return;
    }
    // Appearing only reads: no switch is turned on without the user's click.
    if (onScreen && !m_granted) {
        m_shell.requestAccessibility(u"onboarding_page"_s, false);
    }
}

void PermissionPageModel::turnOn() {
    // Recorded before the request, so the event carries the permission as it stood at the click,
    // not the outcome of the request.
    record(u"permission.turn_on_clicked"_s);
    m_shell.requestAccessibility(u"onboarding"_s, true);
}

void PermissionPageModel::continueOnward() {
    Q_EMIT next();
}

void PermissionPageModel::record(const QString &name, DiagnosticFields metadata) {
    if (!m_log) {
        return;
    }
    metadata.insert(u"granted"_s, m_granted ? u"true"_s : u"false"_s);
    m_log->record(DiagnosticLogLevel::info, u"onboarding"_s, name, std::nullopt, std::nullopt, std::nullopt,
                  std::move(metadata));
}

} // namespace dz
