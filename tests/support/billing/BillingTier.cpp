// The account module's tier adds no code of its own: this unit gives it a precompiled header
// built with the module's definitions, which the tests of that tier reuse.
#include "support/TestMain.h"
