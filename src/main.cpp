// DazEviza: the executable is a thin shell around the application library. It chooses the
// platform backend once, makes the one AppRuntime (the composition root) and starts it when the
// application is up; SIGINT and SIGTERM stop it through its normal stop, and the process exits 0.
//
//   dazeviza                 the assistant, on the backend DAZEVIZA_PLATFORM names (or the one found)
//   dazeviza --ui-testing    the same, with the log under the temporary folder and no error reports
//   dazeviza --demo          the headless run on the simulated desktop (src/App/Demo/)
//   dazeviza --keep-clipboard   (started by DazEviza itself at quit) keeps serving the user's
//                               clipboard contents read from standard input until another
//                               application takes the clipboard
#include "App/AppRuntime.h"
#include "App/Demo/DemoRun.h"
#include "App/PlatformComposition.h"
#include "App/UnixSignals.h"
#include "DazEvizaServices/Network/TlsTrust.h"
#include "Platform/Linux/X11Selection.h"

#include <BuildInfo.h>

#include <QCoro/QCoroTask>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMain, "dz.app.main")

namespace {

QCoro::Task<> stopAndQuit(dz::AppRuntime &runtime) {
    runtime.diagnosticLog()->record(dz::DiagnosticLogLevel::info, dz::AppRuntime::subsystem,
                                    QStringLiteral("lifecycle.will_terminate"));
    co_await runtime.stop();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc == 2 && QByteArrayView(argv[1]) == "--keep-clipboard") {
        return dz::runClipboardKeeper(0, 1);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("DazEviza"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(dz::build::version));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    dz::UnixSignals signals;
    dz::installTrustedCertificates();
    dz::Clock &clock = dz::SystemClock::shared();
    const auto backend = dz::platform::chooseBackend();

    dz::AppRuntime::Options options;
    options.clock = &clock;
    options.platform = dz::makePlatform(backend, clock);
    options.arguments = QCoreApplication::arguments();

    if (options.arguments->contains(QStringLiteral("--demo"))) {
        return dz::DemoRun::exec(std::move(options), &signals);
    }

    dz::AppRuntime runtime(std::move(options));
    bool stopping = false;
    QObject::connect(&signals, &dz::UnixSignals::terminationRequested, &app, [&runtime, &stopping](int signalNumber) {
        qCInfo(lcMain) << "stopping on signal" << signalNumber;
        if (!std::exchange(stopping, true)) {
            stopAndQuit(runtime);
        }
    });

    // A process that hosts automated tests builds the runtime but launches nothing.
    if (!QProcessEnvironment::systemEnvironment().contains(QStringLiteral("XCTestConfigurationFilePath"))) {
        QTimer::singleShot(0, &app, [&runtime] {
            runtime.diagnosticLog()->record(dz::DiagnosticLogLevel::info, dz::AppRuntime::subsystem,
                                            QStringLiteral("lifecycle.did_finish_launching"), std::nullopt,
                                            std::nullopt, std::nullopt,
                                            {{QStringLiteral("launchIsDefault"), QStringLiteral("unknown")},
                                             {QStringLiteral("launchUserNotification"), QStringLiteral("false")}});
            runtime.start();
        });
    }

    qCInfo(lcMain).noquote() << "DazEviza" << dz::build::version << "build" << dz::build::buildNumber
                             << "started with the" << dz::platform::backendName(backend) << "platform";
    const int status = QGuiApplication::exec();
    // The loop ended some other way than a signal: stop all the same (a second stop does nothing).
    QCoro::waitFor(runtime.stop());
    return status;
}
