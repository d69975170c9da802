// How the analysis scheduler reaches the correction service: one check over HTTPS alone, or
// over the socket first with HTTPS as the fall-back. The scheduler decides which; the transport
// only carries it. The service form wraps the HTTP client and the socket client; tests put a
// scripted one in its place.
//
//   ServiceAnalysisTransport transport(client, &socket);
//   auto answer = co_await transport.fastCorrections(request, 30.0, token);
//
// Contract: main thread; each call ends exactly once with the response or the clients' error
// (Cancelled when `token` was cancelled and the clients gave up); the clients must outlive it.
#pragma once

#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Correction/CorrectionClientError.h"

#include <QCoro/QCoroTask>

namespace dz {

class AnalysisTransport {
public:
    virtual ~AnalysisTransport() = default;

    // Whether a socket is there to try first; without one every check goes over HTTPS.
    [[nodiscard]] virtual bool hasSocket() const = 0;
    // Socket first (at most 8 s), then HTTPS with the whole time-out.
    virtual QCoro::Task<CorrectionClientResult<CorrectionResponse>>
    fastCorrections(CorrectionRequest request, double timeoutSeconds, CancellationToken token) = 0;
    // HTTPS only, through the client's response cache and shared requests.
    virtual QCoro::Task<CorrectionClientResult<CorrectionResponse>>
    corrections(CorrectionRequest request, double timeoutSeconds, CancellationToken token) = 0;
};

class ServiceAnalysisTransport final : public AnalysisTransport {
public:
    // `socket` may be null: then every check goes over HTTPS.
    ServiceAnalysisTransport(CorrectionAPIClient &client, CorrectionSocketClient *socket)
        : m_client(client), m_socket(socket) {}

    [[nodiscard]] bool hasSocket() const override { return m_socket != nullptr; }
    QCoro::Task<CorrectionClientResult<CorrectionResponse>> fastCorrections(CorrectionRequest request,
                                                                            double timeoutSeconds,
                                                                            CancellationToken token) override {
        return m_client.fastCorrections(std::move(request), m_socket, timeoutSeconds, {}, std::move(token));
    }
    QCoro::Task<CorrectionClientResult<CorrectionResponse>> corrections(CorrectionRequest request,
                                                                        double timeoutSeconds,
                                                                        CancellationToken token) override {
        return m_client.corrections(std::move(request), timeoutSeconds, false, std::move(token));
    }

private:
    CorrectionAPIClient &m_client;
    CorrectionSocketClient *m_socket;
};

} // namespace dz
