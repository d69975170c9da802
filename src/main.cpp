// DazEviza: the executable is a thin shell around the application library.
#include "App/UnixSignals.h"
#include "DazEvizaServices/Network/TlsTrust.h"
#include "Platform/PlatformBackend.h"

#include <BuildInfo.h>

#include <QGuiApplication>
#include <QLoggingCategory>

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
    const auto backend = dz::platform::chooseBackend();
    qCInfo(lcMain).noquote() << "DazEviza" << dz::build::version << "build" << dz::build::buildNumber
                             << "started with the" << dz::platform::backendName(backend) << "platform";
    return QGuiApplication::exec();
}
