// Trust for HTTPS and WSS: the system's CAs plus, when SSL_CERT_FILE names a readable PEM
// file, the certificates in it. Qt's OpenSSL backend does not read that variable itself; the
// local service peer and self-hosted deployments rely on it. Certificate errors are never
// ignored anywhere: this is the only place trust is extended.
//
//   dz::installTrustedCertificates(); // logs e.g. "trusting the system's 140 CA certificates
//                                     //  and 1 more from /tmp/peer/test-ca.pem"
#pragma once

#include <QString>

namespace dz {

struct TlsTrustResult {
    QString caFile;              // empty when SSL_CERT_FILE is unset
    int systemCertificates = -1; // the system's CA certificates; -1 when not counted (no file to add)
    int fileCertificates = 0;    // the PEM certificates in the file
    int addedCertificates = 0;   // of those, the ones the system did not already trust
    bool fileUnreadable = false;
};

// Call once at start, before the first request, from the main thread.
TlsTrustResult installTrustedCertificates();

// The log line that says what is trusted. A file whose certificates the system already
// trusts (the system's own bundle, say) is named as such, not as trusting nothing.
QString trustSummary(const TlsTrustResult &result);

} // namespace dz
