// The bootstrap of tests that talk to services (and of the application's tests): the peer's
// CA, named by SSL_CERT_FILE, is trusted the way the application trusts it.
#include "support/TestMain.h"

#include "DazEvizaServices/Network/TlsTrust.h"

namespace dz::test {

void applicationReady() {
    installTrustedCertificates();
}

} // namespace dz::test
