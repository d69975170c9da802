// The platform backend is chosen once from DAZEVIZA_PLATFORM, defaulting to the simulated desktop.
#include "Platform/PlatformBackend.h"
#include "support/TestMain.h"

using dz::platform::Backend;

class BackendChoiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choice_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<bool>("set");
        QTest::addColumn<Backend>("expected");
        QTest::addRow("unset means simulated") << QByteArray() << false << Backend::simulated;
        QTest::addRow("simulated") << QByteArray("simulated") << true << Backend::simulated;
        QTest::addRow("linux") << QByteArray("linux") << true << Backend::linuxDesktop;
        QTest::addRow("case and spaces are forgiven") << QByteArray(" Linux ") << true << Backend::linuxDesktop;
        QTest::addRow("unknown value falls back to simulated") << QByteArray("macos") << true << Backend::simulated;
        QTest::addRow("empty value means simulated") << QByteArray("") << true << Backend::simulated;
    }
    void choice() {
        QFETCH(QByteArray, variable);
        QFETCH(bool, set);
        QFETCH(Backend, expected);
        if (set) {
            qputenv("DAZEVIZA_PLATFORM", variable);
        } else {
            qunsetenv("DAZEVIZA_PLATFORM");
        }
        QCOMPARE(dz::platform::chooseBackend(), expected);
        QCOMPARE(dz::platform::backendFromName(dz::platform::backendName(expected)), expected);
    }
};

DZ_TEST_MAIN(BackendChoiceTest)
#include "tst_backend_choice.moc"
