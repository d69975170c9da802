// The platform backend is chosen once: DAZEVIZA_PLATFORM when it names one, else the real
// desktop when an X11 display is there (the demo keeps to the simulated one), else simulated.
#include "Platform/PlatformBackend.h"
#include "support/TestMain.h"

using dz::platform::Backend;

// Checks the choice between the simulated and the real desktop backend at two levels. The table
// passes the request, the display and the demo flag as arguments, so its rows don't depend on the
// machine. The last test then sets the real environment variables and calls the overload that
// reads them. The declaration here makes the optional string a metatype, which a test data column
// needs.
Q_DECLARE_METATYPE(std::optional<QString>)

class BackendChoiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choice_data() {
        QTest::addColumn<std::optional<QString>>("requested");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<Backend>("expected");
        const std::optional<QString> unset;
        // Wraps the text even when it is empty, so value("") is a variable set to nothing, unlike
        // unset.
        const auto value = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
        QTest::addRow("no display, nothing asked: simulated") << unset << QString() << false << Backend::simulated;
        QTest::addRow("an X11 display: the real desktop") << unset << QStringLiteral(":0") << false << Backend::linuxDesktop;
        QTest::addRow("a display of blanks is none") << unset << QStringLiteral("  ") << false << Backend::simulated;
        QTest::addRow("the demo on a display: simulated") << unset << QStringLiteral(":0") << true << Backend::simulated;
        QTest::addRow("simulated asked on a display") << value("simulated") << QStringLiteral(":0") << false << Backend::simulated;
        QTest::addRow("linux asked without a display") << value("linux") << QString() << false << Backend::linuxDesktop;
        // A valid request wins over both other inputs: no display and the demo flag each point to
        // simulated, yet linux is chosen.
        QTest::addRow("linux asked for the demo") << value("linux") << QString() << true << Backend::linuxDesktop;
        QTest::addRow("case and spaces are forgiven") << value(" Linux ") << QString() << false << Backend::linuxDesktop;
        // The unknown name is ignored and the display decides, hence the real desktop.
        QTest::addRow("an unknown value is no request") << value("macos") << QStringLiteral(":1") << false << Backend::linuxDesktop;
        QTest::addRow("an empty value is no request") << value("") << QString() << false << Backend::simulated;
    }
    void choice() {
        QFETCH(std::optional<QString>, requested);
        QFETCH(QString, display);
        QFETCH(bool, demo);
        QFETCH(Backend, expected);
        const auto choice = dz::platform::chooseBackend(requested, display, demo);
        QCOMPARE(choice.backend, expected);
        QVERIFY(!choice.reason.isEmpty());
        // A backend's name must read back as the same backend, so that it can serve as a request.
        QCOMPARE(dz::platform::backendFromName(dz::platform::backendName(expected)), expected);
    }

    // The process's own environment reaches the same decision.
    void theEnvironmentIsRead() {
        // Tells a variable that was unset from one that was empty; writing back an empty value
        // would leave it set.
        const auto restore = [](const char *name, bool set, const QByteArray &value) {
            set ? qputenv(name, value) : qunsetenv(name);
        };
        const bool displaySet = qEnvironmentVariableIsSet("DISPLAY");
        const QByteArray display = qgetenv("DISPLAY");
        const bool requestSet = qEnvironmentVariableIsSet("DAZEVIZA_PLATFORM");
        const QByteArray requested = qgetenv("DAZEVIZA_PLATFORM");
        // Removed first, because a request left over from the caller's environment would override
        // the display.
        qunsetenv("DAZEVIZA_PLATFORM");
        qputenv("DISPLAY", ":7");
        QCOMPARE(dz::platform::chooseBackend(), Backend::linuxDesktop);
        // The argument marks the demo, which stays simulated although the display is still set.
        QCOMPARE(dz::platform::chooseBackend(true), Backend::simulated);
        qputenv("DAZEVIZA_PLATFORM", "simulated");
        QCOMPARE(dz::platform::chooseBackend(), Backend::simulated);
        restore("DISPLAY", displaySet, display);
        restore("DAZEVIZA_PLATFORM", requestSet, requested);
    }
};

DZ_TEST_MAIN(BackendChoiceTest)
#include "tst_backend_choice.moc"
