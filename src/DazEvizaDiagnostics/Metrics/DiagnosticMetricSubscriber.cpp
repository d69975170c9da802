/*
 * Turns each payload of a batch into one info-level log event. Both receive calls go through the
 * same helper and differ only in the event name.
 */
#include "DazEvizaDiagnostics/Metrics/DiagnosticMetricSubscriber.h"

namespace dz {

void DiagnosticMetricSubscriber::didReceiveMetrics(const QList<SystemMetricPayload> &payloads) {
    for (const auto &payload : payloads) {
        record(QStringLiteral("metrics.received"), payload);
    }
}

void DiagnosticMetricSubscriber::didReceiveDiagnostics(const QList<SystemMetricPayload> &payloads) {
    for (const auto &payload : payloads) {
        record(QStringLiteral("diagnostics.received"), payload);
    }
}

void DiagnosticMetricSubscriber::record(const QString &name, const SystemMetricPayload &payload) {
    // The store decides on level and privacy; the payload text is decoded only when it keeps
    // content (full fidelity).
    const QByteArray json = payload.jsonRepresentation;
    // The byte count is passed directly and so does not depend on the closure being run. The
    // closure captures the byte array by value, which shares the data instead of copying it and
    // keeps it valid after the payload itself is gone.
    m_log->record(DiagnosticLogLevel::info, QStringLiteral("metrickit"), name, std::nullopt, std::nullopt,
                  std::nullopt,
                  DiagnosticFields{{QStringLiteral("from"), diagnosticTimestampText(payload.timeStampBegin)},
                                   {QStringLiteral("to"), diagnosticTimestampText(payload.timeStampEnd)},
                                   {QStringLiteral("byteCount"), QString::number(json.size())}},
                  [json] { return DiagnosticFields{{QStringLiteral("payload"), QString::fromUtf8(json)}}; });
}

} // namespace dz
