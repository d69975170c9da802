// The network library's failures in the vocabulary the service clients were designed with: the
// URL loading system's error codes, and short fixed reason phrases for HTTP statuses. Neither
// ever carries text from the network library or a server (Qt's errorString() holds the URL
// with its query).
//
//   const qint64 code = dz::urlErrorCode(reply->error(), certificateRejected);  // -1004, ...
//   const QString text = dz::httpReasonPhrase(503);                              // "Service Unavailable"
#pragma once

#include <QNetworkReply>
#include <QString>

namespace dz {

// Refused -1004, host not found -1003, remote closed -1005, temporary failure -1009, a
// certificate that was not trusted -1202, any other TLS failure -1200, everything else -1.
[[nodiscard]] qint64 urlErrorCode(QNetworkReply::NetworkError error, bool certificateRejected);

// Whether the reply's error only restates its HTTP status (4xx, 5xx), as opposed to a failure
// of the exchange itself (a connection dropped mid-body, a broken protocol).
[[nodiscard]] bool isHTTPStatusError(QNetworkReply::NetworkError error);

// The fixed English phrase of a status ("Not Found"); a class phrase for statuses without one.
[[nodiscard]] QString httpReasonPhrase(qint64 status);

} // namespace dz
