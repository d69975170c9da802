// Headers every test includes; precompiled once per support library (beside src/Precompiled.h)
// and shared by the test binaries of its tier.
#pragma once
#ifdef __cplusplus
#include <QSignalSpy>
#include <QTest>
#include "support/TestMain.h"
#endif
