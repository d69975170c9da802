/*
 * Lets the first event of a key through and swallows repeats until the heartbeat has passed. The
 * key, run start and swallowed count are replaced together on admission.
 */
#include "DazEvizaDiagnostics/Health/DiagnosticRepeatFilter.h"

#include <cmath>

namespace dz {

std::optional<QMap<QString, QString>> DiagnosticRepeatFilter::admit(const QString &key, Instant now) {
    if (m_lastKey && *m_lastKey == key && m_runStartedAt) {
        const double elapsed =
            std::chrono::duration<double>(now.elapsedReference - m_runStartedAt->elapsedReference).count();
        // The comparison is strict: with a heartbeat of 5 s, a repeat at 4.9 s is swallowed and
        // one at 5.0 s passes.
        if (m_heartbeat > elapsed) {
            ++m_suppressed;
            return std::nullopt;
        }
    }
    QMap<QString, QString> summary;
    if (m_suppressed > 0 && m_runStartedAt) {
        const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               now.elapsedReference - m_runStartedAt->elapsedReference)
                               .count(); // truncates toward zero
        summary.insert(QStringLiteral("repeatsSuppressed"), QString::number(m_suppressed));
        summary.insert(QStringLiteral("repeatRunMs"), QString::number(runMs));
    }
    // Must follow the summary, which still needs the old run's start and count.
    m_lastKey = key;
    m_suppressed = 0;
    m_runStartedAt = now;
    return summary;
}

void DiagnosticRepeatFilter::reset() {
    m_lastKey.reset();
    m_suppressed = 0;
    m_runStartedAt.reset();
}

} // namespace dz
