// test-needs: desktop
// The accessibility contract on the real desktop backend: once against a GTK 3 window, once
// against a Qt Widgets window, both on the headless desktop.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/contracts/AccessibilityContract.h"
#include "support/desktop/TestDesktop.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Supplies the shared accessibility contract with a live window to work on, of the toolkit passed
// to the constructor. openField() starts the window and polls the backend until its text area has
// the focus; the calls that pause or stop the application then act on that same window, so they
// need an openField() before them. main runs the whole contract twice, with a factory that builds
// a new fixture for each toolkit.
class DesktopFixture final : public dz::test::AccessibilityContractFixture {
public:
    explicit DesktopFixture(dz::test::TestWindow::Toolkit toolkit)
        : m_x11(dz::X11Desktop::connect()), m_accessibility(dz::AtspiAccessibility::create(m_x11)),
          m_applications(m_x11), m_toolkit(toolkit) {}

    dz::AccessibilityAPI &accessibility() override { return *m_accessibility; }
    dz::RunningApplications &runningApplications() override { return m_applications; }

    std::optional<Field> openField(const QString &text) override {
        // Assigning here destroys the window of an earlier call before the new one is shown.
        m_window = std::make_unique<dz::test::TestWindow>(m_toolkit);
        const auto pid = m_window->show(u"view"_s, text);
        if (!pid) {
            return std::nullopt;
        }
        const dz::AXElement application = m_accessibility->createApplication(*pid);
        // The window and its accessible objects appear shortly after the answer.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto focused = m_accessibility->copyAttributeValue(application, u"AXFocusedUIElement"_s);
            if (focused && focused->elementValue()) {
                // The focus may first be reported on some other object, so a focused element is
                // accepted only once its role is the text area's.
                const auto role = m_accessibility->copyAttributeValue(*focused->elementValue(), u"AXRole"_s);
                if (role && role->plainText() == u"AXTextArea"_s) {
                    dz::test::settleDesktop(100);
                    return Field{*pid, application, *focused->elementValue()};
                }
            }
            dz::test::settleDesktop(100);
        }
        return std::nullopt;
    }

    // The process id is ignored because the fixture holds one window at a time. True tells the
    // contract that the application was in fact made unresponsive.
    bool makeUnresponsive(std::int32_t) override {
        m_window->pause();
        return true;
    }

    void quit(std::int32_t) override { m_window->stop(); }

    void settle() override { dz::test::settleDesktop(); }

private:
    // Must stay the first member: members are initialised in declaration order, and both the
    // backend and the application list are built from this connection.
    std::shared_ptr<dz::X11Desktop> m_x11;
    std::shared_ptr<dz::AtspiAccessibility> m_accessibility;
    dz::LinuxRunningApplications m_applications;
    dz::test::TestWindow::Toolkit m_toolkit;
    std::unique_ptr<dz::test::TestWindow> m_window;
};

} // namespace

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    using Toolkit = dz::test::TestWindow::Toolkit;
    dz::test::AccessibilityContract gtk([] { return std::make_unique<DesktopFixture>(Toolkit::gtk); });
    dz::test::AccessibilityContract qt([] { return std::make_unique<DesktopFixture>(Toolkit::qt); });
    int status = QTest::qExec(&gtk, argc, argv);
    // Or-ing keeps a failure of the first run while still running the second: 2 failures and then
    // 0 give 2, so the exit status is zero only if both runs passed.
    status |= QTest::qExec(&qt, argc, argv);
    return status;
}
