// Entry point for tests that need the GUI (windows, QML, pictures): the same private
// environment as DZ_TEST_MAIN with a QGuiApplication. Only tests of the application tier can
// use it; the libraries below the UI never link Qt Gui.
#pragma once

#include "support/TestMain.h"

#include <QGuiApplication>

#define DZ_TEST_GUI_MAIN(TestObject) DZ_TEST_MAIN_WITH(QGuiApplication, TestObject)
