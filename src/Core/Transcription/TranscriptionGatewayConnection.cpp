/*
 * Binds a dictation run's gateway hooks to the credential calls and to the WebSocket. The factory
 * fills three hooks: mint and release go over one shared transport under its cancellation token,
 * and makeSocket wraps a newly made socket in a connection that forwards the run's calls to it.
 * The hooks hold the transport and the clock by reference, but share ownership of the diagnostic
 * log.
 */
#include "Core/Transcription/TranscriptionGatewayConnection.h"

namespace dz {

QCoro::Task<> GatewaySocketConnection::cancel() {
    // Nothing is awaited here, so the member is used directly and no extra share of the socket is
    // taken.
    m_socket->cancel();
    co_return;
}

QCoro::Task<tl::expected<void, TranscriptionRunError>> GatewaySocketConnection::connect() {
    // The coroutine frame holds its own share of the socket. The connection may be destroyed while
    // the await below is suspended; its destructor then cancels the socket, but the object stays
    // alive until this coroutine ends. sendAudio and finishAudio do the same.
    const std::shared_ptr<GatewayTranscriptionSocket> socket = m_socket;
    const auto opened = co_await socket->connect();
    if (!opened) {
        co_return tl::expected<void, TranscriptionRunError>(tl::unexpect, opened.error());
    }
    co_return tl::expected<void, TranscriptionRunError>();
}

QCoro::Task<> GatewaySocketConnection::sendAudio(QByteArray chunk) {
    const std::shared_ptr<GatewayTranscriptionSocket> socket = m_socket;
    co_await socket->sendAudio(std::move(chunk));
}

QCoro::Task<> GatewaySocketConnection::finishAudio() {
    const std::shared_ptr<GatewayTranscriptionSocket> socket = m_socket;
    co_await socket->finishAudio();
}

namespace {

// A plain function, not a lambda: its frame holds everything it needs after it suspends.
QCoro::Task<> releaseIgnoringOutcome(QUuid id, qint64 usedSeconds, QUrl baseURL, TranscriptionTransport *transport,
                                     CancellationToken transportAlive) {
    // The awaited result is dropped: a caller can wait for the release to end, but not learn how
    // it went.
    co_await GatewayTranscriptionCredentials::release(id, usedSeconds, std::move(baseURL), *transport,
                                                      std::move(transportAlive));
}

} // namespace

TranscriptionGateway makeTranscriptionGateway(TranscriptionTransport &transport,
                                              std::shared_ptr<DiagnosticLogStore> diagnosticLog, Clock &clock,
                                              CancellationToken transportAlive) {
    TranscriptionGateway gateway;
    gateway.mint = [&transport, transportAlive](QUrl baseURL, QString model) {
        return GatewayTranscriptionCredentials::mint(std::move(baseURL), std::move(model), transport, transportAlive);
    };
    gateway.release = [&transport, transportAlive](QUuid id, qint64 usedSeconds, QUrl baseURL) {
        return releaseIgnoringOutcome(id, usedSeconds, std::move(baseURL), &transport, transportAlive);
    };
    gateway.makeSocket = [diagnosticLog, &clock](TranscriptionSocketParameters parameters) {
        return std::make_shared<GatewaySocketConnection>(GatewayTranscriptionSocket::make(
            {parameters.url, parameters.token, std::move(parameters.onEvent), std::move(parameters.onFailure),
             diagnosticLog, parameters.runID, parameters.sessionID, clock}));
    };
    return gateway;
}

} // namespace dz
