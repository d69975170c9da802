// The accessibility contract on the simulated desktop.
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/contracts/AccessibilityContract.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Lets the shared accessibility contract run against a SimulatedDesktop. The contract works
// through the fixture's overrides, which translate its steps, such as opening a field or quitting
// an application, into calls on the one desktop the fixture owns. The main function hands the
// contract a factory rather than a fixture, and each call of it makes a new desktop.
class SimulatedFixture final : public dz::test::AccessibilityContractFixture {
public:
    dz::AccessibilityAPI &accessibility() override { return desktop.accessibility(); }
    dz::RunningApplications &runningApplications() override { return desktop.runningApplications(); }

    // Builds from the outside in, as a window needs its application and a field its window.
    // Process IDs count up from 501, so a second field belongs to another application,
    // com.example.editor502.
    std::optional<Field> openField(const QString &text) override {
        const std::int32_t pid = m_nextProcessID++;
        const dz::AXElement app = desktop.addApplication(
            {.processID = pid, .bundleIdentifier = u"com.example.editor%1"_s.arg(pid), .bundleLocation = {}, .title = u"Editor"_s});
        const dz::AXElement window = desktop.addWindow(app, u"Document"_s, QRectF(100, 80, 800, 600));
        dz::SimulatedDesktop::TextField setup;
        setup.value = text;
        // An empty selection at the end of the text: "Hello" gives position 5, length 0.
        setup.selection = {text.size(), 0};
        setup.frame = QRectF(120, 120, 600, 400);
        const dz::AXElement field = desktop.addTextField(window, setup);
        // The field opened last is the one that has the focus.
        desktop.setFocusedElement(field);
        return Field{pid, app, field};
    }

    bool makeUnresponsive(std::int32_t processID) override {
        desktop.setUnresponsive(processID, true);
        return true;
    }

    void quit(std::int32_t processID) override { desktop.quitApplication(processID); }

    void settle() override { QCoreApplication::processEvents(); }

    dz::SimulatedDesktop desktop;

private:
    std::int32_t m_nextProcessID = 501;
};

} // namespace

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    dz::test::AccessibilityContract contract([] { return std::make_unique<SimulatedFixture>(); });
    return QTest::qExec(&contract, argc, argv);
}
