// The error reporter's envelope transport over the service clients' network step: the
// composition root makes one on the process's one network manager (ServiceNetwork.h settings:
// no cookies, no cache, redirects never followed) and hands it to the envelope client. Each POST
// has one deadline over the whole exchange and an answer capped like every service answer.
//
//   auto manager = dz::makeServiceNetworkManager();
//   dz::QNetworkHttpTransport http(*manager, clock);
//   auto transport = std::make_shared<dz::NetworkEnvelopeTransport>(http);
//   dz::EnvelopeClient client(clock, dz::EnvelopeClient::httpSenderFactory(clock, queue, transport));
//
// Belongs to the network step's thread; the network step must outlive it.
#pragma once

#include "DazEvizaDiagnostics/Reporting/EnvelopeTransport.h"
#include "DazEvizaServices/Network/HttpTransport.h"

namespace dz {

class NetworkEnvelopeTransport final : public EnvelopeTransport {
public:
    explicit NetworkEnvelopeTransport(HttpTransport &transport);

    QCoro::Task<EnvelopeResponse> post(EnvelopeRequest request, CancellationToken token) override;

private:
    HttpTransport &m_transport;
};

} // namespace dz
