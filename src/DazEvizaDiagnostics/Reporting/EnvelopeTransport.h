// How an envelope reaches the tracker: one HTTPS POST, answered with a status and the
// Retry-After header. The diagnostics library keeps no network stack of its own; the
// composition root hands in the implementation that runs on the process's one network manager
// (DazEvizaServices/Reporting/NetworkEnvelopeTransport.h), and tests may hand in a fake.
//
//   auto answer = co_await transport.post(EnvelopeRequest{endpoint, auth, body, 30s}, token);
//   if (answer.status == 0) { /* no answer: keep the envelope for later */ }
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"

#include <QByteArray>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace dz {

struct EnvelopeRequest {
    QUrl endpoint;
    QByteArray authHeader; // the X-Sentry-Auth value
    QByteArray body;       // a serialised envelope
    Duration timeout{};    // for the whole transfer
};

struct EnvelopeResponse {
    int status = 0;        // the HTTP status; 0 when no answer came (network error, time-out, abort)
    QByteArray retryAfter; // the raw Retry-After header; empty when absent
};

class EnvelopeTransport {
public:
    virtual ~EnvelopeTransport() = default;
    // Called on the thread the transport belongs to. Cancelling `token` aborts the request,
    // which then answers with status 0.
    virtual QCoro::Task<EnvelopeResponse> post(EnvelopeRequest request, CancellationToken token) = 0;
};

} // namespace dz
