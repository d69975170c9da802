// The application tier's support library adds no code of its own: this unit gives it a
// precompiled header built with the application's (GUI) definitions, which the tests of that
// tier reuse.
#include "support/GuiTestMain.h"
