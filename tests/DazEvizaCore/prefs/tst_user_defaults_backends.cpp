// The user defaults contract, run against both backends: memory (the simulated desktop) and
// the JSON file (the real one).
#include "DazEvizaCore/Files/UserDefaults.h"
#include "support/TestMain.h"
#include "support/contracts/UserDefaultsContract.h"

using namespace dz;

class InMemoryUserDefaultsTest : public test::UserDefaultsContract {
    Q_OBJECT
public:
    InMemoryUserDefaultsTest()
        : UserDefaultsContract([](const QString &) { return std::make_shared<InMemoryUserDefaults>(); }) {}
};

class JsonFileUserDefaultsTest : public test::UserDefaultsContract {
    Q_OBJECT
public:
    JsonFileUserDefaultsTest()
        : UserDefaultsContract([](const QString &folder) {
              return std::make_shared<JsonFileUserDefaults>(folder + QStringLiteral("/DazEviza/defaults.json"));
          }) {}
};

DZ_TEST_MAIN_SUITES(InMemoryUserDefaultsTest, JsonFileUserDefaultsTest)
#include "tst_user_defaults_backends.moc"
