// How the account code reports its failures, and the record of each change of access state.
#include "DazEvizaBilling/SubscriptionStore.h"

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QJsonObject>

namespace dz {

// Sends account failures and access state changes to the diagnostic log when there is one, and
// otherwise to the reporting hooks, so a single event does not go to both. The free function does
// the routing from plain arguments, and the store's method fills in its own log, hooks and clock.
// A cancellation is dropped before anything else is built. Access state changes are deduplicated
// against the last key kept in the store, so their recorder may be called freely after a possible
// change.
void reportAccountFailure(const AccountError &error, const QString &operation, const QString &subsystem,
                          const DiagnosticFields &metadata, bool retriedOnNextRefresh, DiagnosticLogStore *log,
                          const AccountReporting &reporting, WallTime now) {
    if (isCancellation(error)) {
        return;
    }
    // Both conditions are needed: a lost connection that the next refresh will not retry is still
    // recorded as an error, not as info.
    const bool offline = retriedOnNextRefresh && SubscriptionAPI::isConnectivityFailure(error, true);
    const ReportedError reported = reportedError(error);
    DiagnosticFields attributes = metadata;
    // Error attributes go in last, so they replace a caller's field of the same key.
    attributes.insert(GlitchTipReporter::errorAttributes(reported));
    if (log) {
        log->record(offline ? DiagnosticLogLevel::info : DiagnosticLogLevel::error, subsystem, operation, std::nullopt,
                    std::nullopt, std::nullopt, attributes,
                    DiagnosticFields{{QStringLiteral("errorDescription"), errorDescription(error)}});
        return;
    }
    if (offline) {
        if (reporting.capture) {
            // This event has no error argument, so the merged attributes carry the error details.
            // An operation "load" would be reported as "load.offline".
            QJsonObject object;
            for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
                object.insert(it.key(), it.value());
            }
            reporting.capture(ReportLevel::info, subsystem, operation + QStringLiteral(".offline"), now, object,
                              std::nullopt);
        }
        return;
    }
    if (reporting.captureFailure) {
        // Only the caller's metadata is copied here, because the error travels separately as the
        // first argument.
        QJsonObject object;
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
            object.insert(it.key(), it.value());
        }
        reporting.captureFailure(reported, subsystem, operation, object);
    }
}

void SubscriptionStore::reportFailure(const AccountError &error, const QString &operation, const QString &subsystem,
                                      const DiagnosticFields &metadata, bool retriedOnNextRefresh) {
    reportAccountFailure(error, operation, subsystem, metadata, retriedOnNextRefresh, m_diagnosticLog.get(),
                         m_reporting, m_clock.wallTime());
}

void SubscriptionStore::recordAccessState() {
    const SubscriptionAccessState state = accessState();
    // The account is part of the key, so moving from one account to another is recorded even if
    // both are available.
    QString key = accountIDText() + QLatin1Char(':') + QString(rawValue(state));
    if (key == m_lastAccessDiagnostic) {
        return;
    }
    // Stored before a sink is chosen: with neither a log nor a hook, the change still counts as
    // handled.
    m_lastAccessDiagnostic = std::move(key);
    const bool present = m_account.has_value();
    if (m_diagnosticLog) {
        record(DiagnosticLogLevel::info, QStringLiteral("subscription"), QStringLiteral("access.changed"),
               {{QStringLiteral("accessState"), QString(rawValue(state))},
                {QStringLiteral("accountPresent"), present ? QStringLiteral("true") : QStringLiteral("false")}});
    } else if (m_reporting.capture) {
        m_reporting.capture(ReportLevel::info, QStringLiteral("subscription"), QStringLiteral("access.changed"),
                            m_clock.wallTime(),
                            QJsonObject{{QStringLiteral("access.state"), QString(rawValue(state))},
                                        {QStringLiteral("account.present"), present}},
                            std::nullopt);
    }
}

void SubscriptionStore::record(DiagnosticLogLevel level, const QString &subsystem, const QString &name,
                               const LazyDiagnosticFields &metadata, const LazyDiagnosticFields &content) const {
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, subsystem, name, std::nullopt, std::nullopt, std::nullopt, metadata, content);
    }
}

} // namespace dz
