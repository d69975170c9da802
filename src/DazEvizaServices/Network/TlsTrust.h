// Trust for HTTPS and WSS: the system's CAs plus, when SSL_CERT_FILE names a readable PEM
// file, the certificates in it. Qt's OpenSSL backend does not read that variable itself; the
// local service peer and self-hosted deployments rely on it. Certificate errors are never
// ignored anywhere: this is the only place trust is extended.
#pragma once

#include <QString>

namespace dz {

struct TlsTrustResult {
    QString caFile;          // empty when SSL_CERT_FILE is unset
    int addedCertificates = 0;
    bool fileUnreadable = false;
};

// Call once at start, before the first request, from the main thread.
TlsTrustResult installTrustedCertificates();

} // namespace dz
