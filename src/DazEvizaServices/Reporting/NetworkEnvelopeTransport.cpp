/*
 * Posts one error-report envelope as an HTTP exchange through the shared HttpTransport and reduces
 * the outcome to a status and a Retry-After value for the envelope client.
 */
#include "DazEvizaServices/Reporting/NetworkEnvelopeTransport.h"

namespace dz {

NetworkEnvelopeTransport::NetworkEnvelopeTransport(HttpTransport &transport) : m_transport(transport) {}

QCoro::Task<EnvelopeResponse> NetworkEnvelopeTransport::post(EnvelopeRequest request, CancellationToken token) {
    HttpExchange exchange;
    exchange.method = "POST";
    exchange.request.setUrl(request.endpoint);
    exchange.request.setRawHeader("Content-Type", "application/x-sentry-envelope");
    exchange.request.setRawHeader("X-Sentry-Auth", request.authHeader);
    exchange.body = std::move(request.body);
    exchange.timeout = request.timeout;
    HttpTransport &transport = m_transport;
    const HttpOutcome outcome = co_await transport.send(std::move(exchange), std::move(token));
    EnvelopeResponse response;
    // Any outcome other than an HttpAnswer leaves the response as constructed: the caller gets no
    // error value, only a response without the answer's status.
    if (const auto *answer = std::get_if<HttpAnswer>(&outcome)) {
        response.status = static_cast<int>(answer->statusCode);
        response.retryAfter = answer->header("Retry-After").value_or(QByteArray());
    }
    co_return response;
}

} // namespace dz
