#include "DazEvizaServices/Reporting/NetworkEnvelopeTransport.h"

#include <QCoro/QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace dz {

NetworkEnvelopeTransport::NetworkEnvelopeTransport(QNetworkAccessManager &network) : m_network(network) {}

QCoro::Task<EnvelopeResponse> NetworkEnvelopeTransport::post(EnvelopeRequest request, CancellationToken token) {
    QNetworkRequest networkRequest(request.endpoint);
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    networkRequest.setRawHeader("X-Sentry-Auth", request.authHeader);
    networkRequest.setTransferTimeout(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));
    QPointer<QNetworkReply> reply = m_network.post(networkRequest, request.body);
    // The owner cancels from this thread (its destructor), so the reply is still ours to abort.
    const CancellationRegistration abortOnCancel = token.onCancel([reply] {
        if (reply) {
            reply->abort();
        }
    });
    co_await reply.data();
    EnvelopeResponse response;
    if (!reply) {
        co_return response;
    }
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.retryAfter = reply->rawHeader("Retry-After");
    reply->deleteLater();
    co_return response;
}

} // namespace dz
