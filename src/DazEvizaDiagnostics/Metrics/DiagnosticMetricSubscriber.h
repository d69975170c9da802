// Writes one diagnostic log event per system metric or diagnostic payload. Linux has no
// source of such payloads, so nothing registers a subscriber; a platform that gains one hands
// its payloads to the two receive calls.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace dz {

struct SystemMetricPayload {
    WallTime timeStampBegin;
    WallTime timeStampEnd;
    QByteArray jsonRepresentation;
};

class DiagnosticMetricSubscriber {
public:
    explicit DiagnosticMetricSubscriber(std::shared_ptr<DiagnosticLogStore> log) : m_log(std::move(log)) {}

    // One "metrics.received" event per payload, in order.
    void didReceiveMetrics(const QList<SystemMetricPayload> &payloads);
    // One "diagnostics.received" event per payload, in order.
    void didReceiveDiagnostics(const QList<SystemMetricPayload> &payloads);

private:
    void record(const QString &name, const SystemMetricPayload &payload);

    std::shared_ptr<DiagnosticLogStore> m_log;
};

} // namespace dz
