// The key tap contract on the simulated desktop's keyboard.
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/TestMain.h"
#include "support/contracts/KeyTapContract.h"

namespace {

// Runs the shared key tap contract against the simulated keyboard. The factory given to the
// contract builds a harness that owns one desktop, a workspace on it and a keyboard on both.
// Permission is the desktop's trust flag, granted at construction, and key presses go in and are
// read back through the same keyboard object.
class SimulatedHarness final : public dz::test::KeyTapContract::Harness {
public:
    SimulatedHarness() { m_desktop->setTrusted(true); }
    dz::KeyTapPort &port() override { return m_keyboard; }
    void setPermission(bool granted) override { m_desktop->setTrusted(granted); }
    void pressKey(std::uint16_t keyCode, std::uint64_t flags) override { m_keyboard.pressKey(keyCode, flags); }
    // Ignores the count it is given and returns the key codes of all keys the keyboard reports as
    // received.
    QList<std::uint16_t> receivedKeys(qsizetype) override {
        QList<std::uint16_t> keys;
        for (const auto &key : m_keyboard.receivedKeys()) {
            keys.append(key.event.keyCode);
        }
        return keys;
    }

private:
    std::shared_ptr<dz::SimulatedDesktop> m_desktop = std::make_shared<dz::SimulatedDesktop>();
    std::shared_ptr<dz::SimulatedWorkspace> m_workspace = std::make_shared<dz::SimulatedWorkspace>(m_desktop);
    // Must stay below the desktop and workspace, since members are initialised in declaration
    // order and this one reads both.
    dz::SimulatedKeyboardInput m_keyboard{m_desktop->sharedAccessibility(), m_workspace};
};

} // namespace

class SimulatedKeyTapTest : public dz::test::KeyTapContract {
    Q_OBJECT
public:
    SimulatedKeyTapTest() : KeyTapContract([] { return std::make_unique<SimulatedHarness>(); }) {}
};

DZ_TEST_MAIN(SimulatedKeyTapTest)

#include "tst_key_tap_contract.moc"
