// The simulated appearance and application icons: the contracts every backend keeps.
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/TestMain.h"
#include "support/contracts/AppearanceContract.h"
#include "support/contracts/ApplicationIconsContract.h"

#include <QDir>

using namespace dz;
using namespace dz::test;

// Runs two shared contracts, for appearance and for application icons, on their simulated
// backends. Each constructor passes its contract a factory that returns the backend along with a
// function that changes it. Ownership of the backend moves to the contract, and the function keeps
// a raw pointer, so it may be called only while that backend is alive.
class SimulatedAppearanceTest : public AppearanceContract {
    Q_OBJECT
public:
    SimulatedAppearanceTest()
        : AppearanceContract([] {
              auto appearance = std::make_unique<SimulatedAppearance>();
              auto *raw = appearance.get();
              return AppearanceBackend{std::move(appearance), [raw](bool dark, bool reduce) {
                                           raw->setDark(dark);
                                           raw->setReduceMotion(reduce);
                                           return true;
                                       }};
          }) {}

private Q_SLOTS:
    // Pins the defaults that a test gets when it sets nothing: light, and motion not reduced.
    void startsLightWithMotion() {
        SimulatedAppearance appearance;
        QVERIFY(!appearance.isDark());
        QVERIFY(!appearance.reduceMotion());
    }
};

class SimulatedApplicationIconsTest : public ApplicationIconsContract {
    Q_OBJECT
public:
    SimulatedApplicationIconsTest()
        : ApplicationIconsContract([] {
              auto icons = std::make_unique<SimulatedApplicationIcons>();
              auto *raw = icons.get();
              return ApplicationIconsBackend{std::move(icons), [raw](const QString &id, const QString &icon) {
                                                 // The contract gives an icon as plain text, so its
                                                 // form decides the kind: "/tmp/a.png" is absolute
                                                 // and becomes a file path, while "editor" becomes a
                                                 // theme name.
                                                 const auto kind = QDir::isAbsolutePath(icon) ? ApplicationIcon::Kind::filePath
                                                                                              : ApplicationIcon::Kind::themeName;
                                                 raw->setIcon(id, ApplicationIcon{kind, icon});
                                                 return true;
                                             }};
          }) {}
};

DZ_TEST_MAIN_SUITES(SimulatedAppearanceTest, SimulatedApplicationIconsTest)
#include "tst_appearance_and_icons.moc"
