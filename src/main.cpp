// DazEviza: the executable is a thin shell around the application library. This is the
// composition root: it chooses the platform backend once, builds the platform bundle and the
// process's one network manager and error reporter, and hands them on.
#include "App/ErrorReporting.h"
#include "App/PlatformComposition.h"
#include "App/UnixSignals.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Network/TlsTrust.h"
#include "DazEvizaServices/Reporting/NetworkEnvelopeTransport.h"

#include <BuildInfo.h>

#include <QCoro/QCoroTask>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

Q_LOGGING_CATEGORY(lcMain, "dz.app.main")

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("DazEviza"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(dz::build::version));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    dz::UnixSignals signals;
    QObject::connect(&signals, &dz::UnixSignals::terminationRequested, &app, [](int signalNumber) {
        qCInfo(lcMain) << "stopping on signal" << signalNumber;
        QCoreApplication::quit();
    });

    dz::installTrustedCertificates();
    dz::Clock &clock = dz::SystemClock::shared();
    const auto backend = dz::platform::chooseBackend();
    const dz::PlatformServices platform = dz::makePlatform(backend, clock);

    // The process's one network manager and the network step every service client shares.
    const auto network = dz::makeServiceNetworkManager();
    dz::QNetworkHttpTransport http(*network, clock);
    dz::ErrorReporting reporting(clock, std::make_shared<dz::NetworkEnvelopeTransport>(http),
                                 platform.userDefaults);
    reporting.reporter().start(QStringLiteral("linux"));

    qCInfo(lcMain).noquote() << "DazEviza" << dz::build::version << "build" << dz::build::buildNumber
                             << "started with the" << dz::platform::backendName(backend) << "platform";
    const int status = QGuiApplication::exec();
    QCoro::waitFor(reporting.reporter().flush());
    return status;
}
