// Entry point for every test binary: a private HOME and XDG folders, the offscreen Qt
// platform, the simulated desktop and the TLS bootstrap, so no test touches a real user's
// files or screen.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

namespace dz::test {

// Sets the environment up before the QCoreApplication exists; keeps the folder alive.
class TestEnvironment {
public:
    TestEnvironment();
    [[nodiscard]] QString root() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};

// Called once the application object exists.
void applicationReady();

// Runs `task` to completion on a local event loop (nested), returning its value.
template <typename T>
T run(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace dz::test

#define DZ_TEST_MAIN_WITH(AppType, TestObject)                                                     \
    int main(int argc, char **argv) {                                                             \
        dz::test::TestEnvironment environment;                                                    \
        AppType app(argc, argv);                                                                  \
        dz::test::applicationReady();                                                             \
        TestObject tc;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }

// Most tests need no GUI; the GUI variant is for windows, QML and pictures.
#define DZ_TEST_MAIN(TestObject) DZ_TEST_MAIN_WITH(QCoreApplication, TestObject)
#define DZ_TEST_GUI_MAIN(TestObject) DZ_TEST_MAIN_WITH(QGuiApplication, TestObject)
