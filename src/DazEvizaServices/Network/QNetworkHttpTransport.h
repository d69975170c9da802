// The real network step: one QNetworkAccessManager (the process's shared one, see
// ServiceNetwork.h) and the injected clock. Each exchange gets one deadline over its whole
// length on the clock's monotonic reading (the manager itself only knows inactivity); when it
// passes, the reply is aborted and the outcome is a failure with the code -1001. Answers are
// capped at the exchange's maximumAnswerBytes after Qt's own content decoding: a larger
// Content-Length aborts at once, a body that grows past the cap aborts when it does (or, for an
// exchange that drains, is read on and dropped past the cap).
#pragma once

#include "DazEvizaServices/Network/HttpTransport.h"

#include <QNetworkAccessManager>

namespace dz {

class QNetworkHttpTransport final : public HttpTransport {
public:
    QNetworkHttpTransport(QNetworkAccessManager &manager, Clock &clock);
    // Aborts every exchange still running; their callers receive Cancelled.
    ~QNetworkHttpTransport() override;
    QNetworkHttpTransport(const QNetworkHttpTransport &) = delete;
    QNetworkHttpTransport &operator=(const QNetworkHttpTransport &) = delete;

    QCoro::Task<HttpOutcome> send(HttpExchange exchange, CancellationToken token) override;

private:
    QNetworkAccessManager &m_manager;
    Clock &m_clock;
    CancellationSource m_lifetime;
};

} // namespace dz
