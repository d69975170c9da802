// The real outside world of a dictation run: the correction service's token mint and release
// over the transcription's own network step, and the gateway's WebSocket.
//
//   controller.gateway = makeTranscriptionGateway(transport, log, clock, m_lifetime.token());
//
// `transport` and `clock` must outlive every run the gateway serves, or their owner cancels
// `transportAlive` before they go: a mint or release still waiting then stops before it
// touches the transport again.
#pragma once

#include "Core/Transcription/LiveTranscriptionController.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionSocket.h"

namespace dz {

[[nodiscard]] TranscriptionGateway makeTranscriptionGateway(TranscriptionTransport &transport,
                                                            std::shared_ptr<DiagnosticLogStore> diagnosticLog,
                                                            Clock &clock,
                                                            CancellationToken transportAlive = {});

// The run's socket over the gateway's WebSocket.
class GatewaySocketConnection final : public TranscriptionSocket {
public:
    explicit GatewaySocketConnection(std::shared_ptr<GatewayTranscriptionSocket> socket) : m_socket(std::move(socket)) {}
    ~GatewaySocketConnection() override { m_socket->cancel(); }

    QCoro::Task<> cancel() override;
    QCoro::Task<tl::expected<void, TranscriptionRunError>> connect() override;
    QCoro::Task<> sendAudio(QByteArray chunk) override;
    QCoro::Task<> finishAudio() override;

private:
    std::shared_ptr<GatewayTranscriptionSocket> m_socket;
};

} // namespace dz
