// The process's one network manager for every service client, and the settings every request
// it carries gets. Made once by the composition root on the main thread and passed in.
//
//   auto manager = dz::makeServiceNetworkManager();
//   QNetworkHttpTransport transport(*manager, clock);
//
// Settings: no cache, a cookie jar that keeps nothing, redirects never followed (a 3xx reaches
// the caller as an answer, so a Location header can never send a request, or its bearer token,
// elsewhere), and no transfer time-out of the library's own: each exchange has one deadline on
// the injected clock instead. Trust is what installTrustedCertificates() set up; no code
// ignores a certificate error.
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <memory>

namespace dz {

[[nodiscard]] std::unique_ptr<QNetworkAccessManager> makeServiceNetworkManager(QObject *parent = nullptr);

// Per-request attributes of the same settings (for a request sent through any manager).
void applyServiceRequestSettings(QNetworkRequest &request);

} // namespace dz
