// The two wired reactions that end a dictation run: the account signed out, and a settings change
// that pauses, switches dictation off or switches checking off for the frontmost application.
#include "App/AppRuntime.h"

namespace dz {

namespace {
// The fields recorded below take strings, so booleans are spelled out.
QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
const QString transcriptionSubsystem = QStringLiteral("transcription");
} // namespace

// Passes the sign-in state on in both directions; only signing out goes further and cancels a
// dictation.
void AppRuntime::accountDidChange() {
    const bool signedIn = m_subscription->isSignedIn();
    m_aiConfiguration->setSignedIn(signedIn);
    m_accountRetry->accountChanged();
    syncReminders();
    if (signedIn) {
        return;
    }
    // Checked and recorded before the cancel, while the status still tells whether there was a run
    // to end. Signing out while idle leaves no record.
    if (m_transcription->status().isActive()) {
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, transcriptionSubsystem, QStringLiteral("cancel.requested"), std::nullopt,
            std::nullopt, std::nullopt,
            DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("access_lost")},
                             {QStringLiteral("accessState"), QString(rawValue(m_subscription->accessState()))}});
    }
    // Without effect while idle.
    m_transcription->cancel();
}

// A running dictation is left alone only if three conditions hold together: no pause, dictation
// switched on, and checking enabled for the frontmost application. With no pause and dictation on,
// switching checking off for that one application is enough to cancel.
void AppRuntime::analysisConfigurationDidChange() {
    const bool paused = m_store->isPaused();
    const bool dictationEnabled = m_preferences->dictationEnabled();
    const QString bundleIdentifier = m_applicationMonitor->bundleIdentifier();
    if (!paused && dictationEnabled && m_preferences->isCheckingEnabled(bundleIdentifier)) {
        m_coordinator->configurationDidChange();
        return;
    }
    if (m_transcription->status().isActive()) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, transcriptionSubsystem, QStringLiteral("cancel.requested"),
                                std::nullopt, std::nullopt, std::nullopt,
                                DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("configuration_changed")},
                                                 {QStringLiteral("paused"), text(paused)},
                                                 {QStringLiteral("dictationEnabled"), text(dictationEnabled)},
                                                 {QStringLiteral("bundleIdentifier"), bundleIdentifier}});
    }
    // The cancel comes before the coordinator is told, so the cancellation is already requested
    // when the coordinator takes in the new configuration.
    m_transcription->cancel();
    m_coordinator->configurationDidChange();
}

} // namespace dz
