// The bootstrap of tests of the libraries below the services: they talk to no service, so
// there is nothing to trust.
#include "support/TestMain.h"

namespace dz::test {

void applicationReady() {}

} // namespace dz::test
