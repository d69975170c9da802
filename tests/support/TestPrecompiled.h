// Headers every test includes; precompiled once and shared by all test binaries.
#pragma once
#include "Precompiled.h"
#ifdef __cplusplus
#include <QSignalSpy>
#include <QTest>
#include "support/TestMain.h"
#endif
