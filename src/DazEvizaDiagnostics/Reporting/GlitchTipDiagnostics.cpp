/*
 * Turns entries of the diagnostic log into captures of the error reporter. For one event, capture
 * takes the severity from level, the flattened fields from attributes, and a fingerprint of
 * subsystem, name and reason. captureStorageFailure takes a shorter path for a failure of the log
 * store itself. The only state is the reference to the reporter, which must outlive this object.
 */
#include "DazEvizaDiagnostics/Reporting/GlitchTipDiagnostics.h"

namespace dz {

ReportLevel GlitchTipDiagnostics::level(const DiagnosticEvent &event) {
    switch (event.level) {
    case DiagnosticLogLevel::debug:
        return ReportLevel::debug;
    case DiagnosticLogLevel::info:
        return ReportLevel::info;
    case DiagnosticLogLevel::warning:
        // All three must match; without a reason the drop stays a warning. As info it still leaves
        // a breadcrumb and a log line, but the reporter returns before it builds an event.
        if (event.subsystem == QLatin1String("keyboard") &&
            event.name == QLatin1String("analysis.response_dropped") &&
            event.metadata.value(QStringLiteral("reason")) == QLatin1String("document_changed")) {
            return ReportLevel::info;
        }
        return ReportLevel::warning;
    case DiagnosticLogLevel::error:
        return ReportLevel::error;
    }
    return ReportLevel::error;
}

void GlitchTipDiagnostics::captureStorageFailure(const DiagnosticStorageFailure &failure) const {
    QJsonObject attributes;
    const auto errorAttributes = GlitchTipReporter::errorAttributes(reportedError(failure.error));
    for (auto it = errorAttributes.cbegin(); it != errorAttributes.cend(); ++it) {
        attributes.insert(it.key(), it.value());
    }
    // No fingerprint or identity is passed, so the reporter stamps its current identity and groups
    // an error by subsystem and scrubbed name.
    m_reporter.capture(failure.outOfSpace ? ReportLevel::info : ReportLevel::error, QStringLiteral("diagnostics"),
                       failure.name, failure.timestamp, attributes);
}

QJsonObject GlitchTipDiagnostics::attributes(const DiagnosticEvent &event) {
    QJsonObject attributes{
        {QStringLiteral("event.name"), event.name},
        {QStringLiteral("event.subsystem"), event.subsystem},
        {QStringLiteral("event.sequence"), static_cast<qint64>(event.sequence)},
        {QStringLiteral("event.timestamp"),
         std::chrono::duration<double>(event.timestamp.time_since_epoch()).count()},
        {QStringLiteral("launch.id"), canonicalUuidText(event.launchID)},
        {QStringLiteral("process"), event.process},
        {QStringLiteral("app.version"), event.applicationVersion},
        {QStringLiteral("app.build"), event.applicationBuild},
    };
    if (event.message) {
        attributes.insert(QStringLiteral("event.message"), *event.message);
    }
    if (event.sessionID) {
        attributes.insert(QStringLiteral("session.id"), canonicalUuidText(*event.sessionID));
    }
    if (event.requestID) {
        attributes.insert(QStringLiteral("request.id"), canonicalUuidText(*event.requestID));
    }
    // The prefix keeps a metadata key such as "process" from replacing the event's own field of
    // that name.
    for (auto it = event.metadata.cbegin(); it != event.metadata.cend(); ++it) {
        attributes.insert(QStringLiteral("metadata.") + it.key(), it.value());
    }
    for (auto it = event.content.cbegin(); it != event.content.cend(); ++it) {
        attributes.insert(QStringLiteral("content.") + it.key(), it.value());
    }
    return attributes;
}

void GlitchTipDiagnostics::capture(const DiagnosticEvent &event) const {
    // The reporter checks this too; asking first spares building attributes that would be dropped.
    if (!m_reporter.isEnabled()) {
        return;
    }
    // The message stays out, so events that differ only in their text share a group. With a reason
    // there are three elements, without one there are two.
    QStringList fingerprint{event.subsystem, event.name};
    if (const auto reason = event.metadata.constFind(QStringLiteral("reason")); reason != event.metadata.cend()) {
        fingerprint.append(reason.value());
    }
    m_reporter.capture(level(event), event.subsystem, event.subsystem + QLatin1Char('.') + event.name,
                       event.timestamp, attributes(event), fingerprint, event.identity);
}

} // namespace dz
