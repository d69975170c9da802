// Entry point for every test binary: a private HOME and XDG folders, the offscreen Qt
// platform, the simulated desktop and (for tests that talk to services) the TLS bootstrap, so
// no test touches a real user's files or screen.
//
// Core Qt only: the libraries a test links follow its folder (tests/CMakeLists.txt), and each
// support library supplies applicationReady() for its tier. GUI tests use GuiTestMain.h.
#pragma once

#include <QCoreApplication>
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

// Called once the application object exists; defined once per support library (the tier's
// bootstrap: nothing for the core libraries, the TLS trust for services and the application).
void applicationReady();

// Runs `task` to completion on a local event loop (nested), returning its value.
template <typename T>
T run(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

template <typename TestObject>
int execOne(int argc, char **argv) {
    TestObject tc;
    return QTest::qExec(&tc, argc, argv);
}

// Runs each test class in turn (one contract suite per backend, say); fails if any failed.
template <typename... TestObjects>
int execAll(int argc, char **argv) {
    int status = 0;
    ((status |= execOne<TestObjects>(argc, argv)), ...);
    return status;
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

// Several test classes in one binary, run in the order given.
#define DZ_TEST_MAIN_SUITES(...)                                                                  \
    int main(int argc, char **argv) {                                                             \
        dz::test::TestEnvironment environment;                                                    \
        QCoreApplication app(argc, argv);                                                         \
        dz::test::applicationReady();                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                \
        return dz::test::execAll<__VA_ARGS__>(argc, argv);                                        \
    }

// Most tests need no GUI; GuiTestMain.h has the variant for windows, QML and pictures.
#define DZ_TEST_MAIN(TestObject) DZ_TEST_MAIN_WITH(QCoreApplication, TestObject)
