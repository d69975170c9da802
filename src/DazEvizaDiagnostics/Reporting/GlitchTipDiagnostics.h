// Connects the diagnostic log to the error tracker: installed as the log store's event sink,
// it turns every event the store keeps into one capture of the reporter, with the event's own
// time and identity. Debug events become breadcrumbs, info events also log lines, warnings
// and errors also events.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

namespace dz {

class GlitchTipDiagnostics {
public:
    explicit GlitchTipDiagnostics(GlitchTipReporter &reporter) : m_reporter(reporter) {}

    void capture(const DiagnosticEvent &event) const;
    // The sink to hand the log store.
    [[nodiscard]] DiagnosticLogStore::EventSink sink() const {
        return [this](const DiagnosticEvent &event) { capture(event); };
    }
    // The log store's own storage failure, straight to the tracker: subsystem "diagnostics",
    // at info level when the disk is full, else at error level, with the error's attributes.
    void captureStorageFailure(const DiagnosticStorageFailure &failure) const;
    // The identity and failure hooks to hand the log store; they hold the reporter, not this
    // object, so a temporary forwarder may hand them out.
    [[nodiscard]] DiagnosticReporterHooks hooks() const {
        GlitchTipReporter *reporter = &m_reporter;
        return {[reporter] { return reporter->identity(); },
                [reporter](const DiagnosticStorageFailure &failure) {
                    GlitchTipDiagnostics(*reporter).captureStorageFailure(failure);
                }};
    }

    // The event as flat attributes: its fields, "metadata." and "content." entries.
    static QJsonObject attributes(const DiagnosticEvent &event);
    // The tracker level; a document-changed drop of an analysis answer is not a warning.
    static ReportLevel level(const DiagnosticEvent &event);

private:
    GlitchTipReporter &m_reporter;
};

} // namespace dz
