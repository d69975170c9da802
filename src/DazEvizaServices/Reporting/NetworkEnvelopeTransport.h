// The error reporter's envelope transport over Qt's network stack: the composition root makes
// one on the process's network manager and hands it to the envelope client.
//
//   QNetworkAccessManager network;
//   auto transport = std::make_shared<dz::NetworkEnvelopeTransport>(network);
//   dz::EnvelopeClient client(clock, dz::EnvelopeClient::httpSenderFactory(clock, queue, transport));
//
// Belongs to the network manager's thread; the manager must outlive it.
#pragma once

#include "DazEvizaDiagnostics/Reporting/EnvelopeTransport.h"

class QNetworkAccessManager;

namespace dz {

class NetworkEnvelopeTransport final : public EnvelopeTransport {
public:
    explicit NetworkEnvelopeTransport(QNetworkAccessManager &network);

    QCoro::Task<EnvelopeResponse> post(EnvelopeRequest request, CancellationToken token) override;

private:
    QNetworkAccessManager &m_network;
};

} // namespace dz
