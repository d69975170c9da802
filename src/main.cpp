// DazEviza: the executable is a thin shell around the application library. It reads its
// arguments (--help, --version and a wrong option answer at once and start nothing), chooses
// the platform backend once, makes the one AppRuntime (the composition root) and starts it when
// the application is up; SIGINT and SIGTERM stop it through its normal stop, and the process
// exits 0.
//
//   dazeviza                 the assistant, on the backend DAZEVIZA_PLATFORM names, else the real
//                            desktop when an X11 display is there
//   dazeviza --transcript    the same, printing each check's corrections on stdout
//   dazeviza --ui-testing    the same, with the log under the temporary folder and no error reports
//   dazeviza --demo          the headless run on the simulated desktop (src/App/Demo/)
//
// The console shows warnings and errors; --verbose shows every event.
//
// On the real desktop the first run is the one instance on the session bus: a later `dazeviza`
// (the browser handing over the sign-in callback, the user's launcher) passes its
// "dazeviza-app:" URLs or a plain launch to it and exits 0 before building anything. Runs on the
// simulated desktop belong to no session and are each alone.
//   dazeviza --keep-clipboard   (started by DazEviza itself at quit) keeps serving the user's
//                               clipboard contents read from standard input until another
//                               application takes the clipboard
#include "App/AppRuntime.h"
#include "App/AppShell.h"
#include "App/CommandLine.h"
#include "App/OrderlyQuit.h"
#include "App/Demo/CheckTranscript.h"
#include "App/Demo/DemoRun.h"
#include "App/Demo/LocalRun.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "App/PlatformComposition.h"
#include "App/UnixSignals.h"
#include "DazEvizaDiagnostics/DiagnosticLogConfiguration.h"
#include "DazEvizaServices/DazEvizaEndpoints.h"
#include "DazEvizaServices/Network/TlsTrust.h"
#include "Platform/Linux/DBusApplicationInstance.h"
#include "Platform/Linux/UrlSchemeRegistration.h"
#include "Platform/Linux/X11Selection.h"
#include "Platform/Simulated/SimulatedApplicationInstance.h"

#include <BuildInfo.h>

#include <QCoro/QCoroTask>

#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcMain, "dz.app.main")

namespace {

// Where the log goes, read as the log itself will read it.
QString logFolder(const QStringList &arguments) {
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys()) {
        environment.insert(key, system.value(key));
    }
    return dz::DiagnosticLogConfiguration::applicationSupport(environment, arguments, QDir::tempPath()).directory;
}

// Answers what needs no application; the exit status, or nothing when the run goes on.
std::optional<int> answerAtOnce(const dz::CommandLine &line, const QStringList &arguments) {
    switch (line.action) {
    case dz::CommandLine::Action::help:
        QTextStream(stdout) << dz::CommandLine::usage(logFolder(arguments));
        return 0;
    case dz::CommandLine::Action::version:
        QTextStream(stdout) << "DazEviza " << dz::build::version << " (build " << dz::build::buildNumber << ")\n";
        return 0;
    case dz::CommandLine::Action::error:
        QTextStream(stderr) << "dazeviza: " << line.error << "\n\n" << dz::CommandLine::usage(logFolder(arguments));
        return dz::CommandLine::usageError;
    case dz::CommandLine::Action::run:
        break;
    }
    return std::nullopt;
}

// The application URLs of this launch (a sign-in callback holds its code) do not stay readable
// on the command line of a process that goes on running: their text is cleared in place.
void clearApplicationURLs(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (dz::ApplicationInstance::applicationURL(QString::fromLocal8Bit(argv[i]))) {
            std::memset(argv[i], 0, std::strlen(argv[i]));
        }
    }
}

// Only a run on the real desktop claims the application on the session bus; the simulated
// desktop is nobody's, so its runs (tests, the demo) never meet or stop one another.
std::shared_ptr<dz::ApplicationInstance> makeApplicationInstance(dz::platform::Backend backend) {
    if (backend == dz::platform::Backend::linuxDesktop) {
        return std::make_shared<dz::DBusApplicationInstance>(QDBusConnection::sessionBus());
    }
    return std::make_shared<dz::SimulatedApplicationInstance>();
}

// The desktop's handler of the application's URLs is this program, unless the user chose another.
QCoro::Task<> registerUrlScheme() {
    const QString folder = dz::UrlSchemeRegistration::standardApplicationsFolder();
    const auto wrote = dz::UrlSchemeRegistration::writeEntry(folder, QCoreApplication::applicationFilePath());
    if (!wrote) {
        qCWarning(lcMain).noquote() << "the desktop entry for the application's URLs was not written:" << wrote.error();
        co_return;
    }
    co_await dz::UrlSchemeRegistration::registerHandler(folder);
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc == 2 && QByteArrayView(argv[1]) == "--keep-clipboard") {
        return dz::runClipboardKeeper(0, 1);
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const dz::CommandLine line = dz::CommandLine::parse(arguments);
    if (const auto status = answerAtOnce(line, arguments)) {
        return *status;
    }
    QLoggingCategory::setFilterRules(line.consoleLoggingRules());

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("DazEviza"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(dz::build::version));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const auto backend = dz::platform::chooseBackend(line.demo);
    QStringList launchArguments = QCoreApplication::arguments();
    const QList<QUrl> launchURLs = dz::ApplicationInstance::applicationURLs(launchArguments.mid(1));
    launchArguments.removeIf([](const QString &argument) { return dz::ApplicationInstance::applicationURL(argument).has_value(); });
    clearApplicationURLs(argc, argv);
    const std::shared_ptr<dz::ApplicationInstance> instance = makeApplicationInstance(backend);
    switch (instance->claim(launchURLs)) {
    case dz::ApplicationInstance::Claim::forwarded:
        return 0;
    case dz::ApplicationInstance::Claim::forwardFailed:
        QTextStream(stderr) << "dazeviza: DazEviza is running but did not answer\n";
        return 1;
    case dz::ApplicationInstance::Claim::alone:
        qCInfo(lcMain) << "no session bus: this run is the only one it knows of";
        break;
    case dz::ApplicationInstance::Claim::primary:
        break;
    }

    dz::UnixSignals signals;
    dz::installTrustedCertificates();
    dz::Clock &clock = dz::SystemClock::shared();

    dz::AppRuntime::Options options;
    options.clock = &clock;
    options.platform = dz::makePlatform(backend, clock);
    options.arguments = launchArguments;
    options.applicationInstance = instance;

    if (line.demo) {
        return dz::DemoRun::exec(std::move(options), &signals);
    }

    // The local service's token for this run, as scripts/run hands it over until sign-in exists.
    const QString runToken = qEnvironmentVariable(dz::DemoRun::tokenVariable.toLatin1().constData());
    if (const auto token = dz::LocalRun::token(dz::DazEvizaEndpoints::api(), runToken)) {
        if (!QCoro::waitFor(dz::LocalRun::handOver(*options.platform, clock, *token))) {
            qCWarning(lcMain) << "the local service's token could not be held; the checks will be refused";
        }
        options.localRun = true;
    } else if (!runToken.isEmpty()) {
        qCWarning(lcMain).noquote() << dz::DemoRun::tokenVariable
                                    << "is ignored: the correction service is not on this machine";
    }

    // Declared before the runtime, so it runs once the runtime is gone: what its end queued (a
    // socket's last read, which frees the socket, and objects deleted later) runs before the
    // process ends instead of being left behind.
    const auto finishQueued = qScopeGuard([] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // A local run leaves the user's desktop as it found it, as it leaves launch at login.
    const bool registersScheme = backend == dz::platform::Backend::linuxDesktop && !options.localRun;
    // The floating cards' views; declared before the runtime, so it outlives the views it made.
    dz::ZuvEnvironment zuv(options.platform->appearance.get(), clock);
    QQmlEngine engine;
    dz::setUpZuvEngine(engine, &zuv);
    dz::setUpCommonEngine(engine, options.platform->applicationIcons);
    options.qmlEngine = &engine;
    // A first run leads through onboarding in its own window.
    options.showsWindows = true;
    dz::AppRuntime runtime(std::move(options));
    // The sign-in buttons of Settings and onboarding start the browser sign-in through it.
    zuv.setWebAuthenticationSession(&runtime.webAuthenticationSession());
    std::unique_ptr<dz::CheckTranscript> transcript;
    if (line.transcript) {
        transcript = std::make_unique<dz::CheckTranscript>(runtime, [](const QString &text) {
            QTextStream out(stdout);
            out << text << '\n';
            out.flush();
        });
        QTextStream(stdout) << "log: " << runtime.diagnosticLog()->currentFileURL() << Qt::endl;
    }
    // The menu's Quit takes this same path.
    dz::OrderlyQuit orderlyQuit(runtime);
    QObject::connect(&signals, &dz::UnixSignals::terminationRequested, &app, [&orderlyQuit](int signalNumber) {
        qCInfo(lcMain) << "stopping on signal" << signalNumber;
        orderlyQuit.request();
    });

    // The status item and its window appear even in a process that hosts automated tests.
    dz::AppShell shell(runtime, orderlyQuit, engine);

    // A process that hosts automated tests builds the runtime but launches nothing.
    if (!QProcessEnvironment::systemEnvironment().contains(QStringLiteral("XCTestConfigurationFilePath"))) {
        QTimer::singleShot(0, &app, [&runtime, registersScheme, launchURLs] {
            runtime.diagnosticLog()->record(dz::DiagnosticLogLevel::info, dz::AppRuntime::subsystem,
                                            QStringLiteral("lifecycle.did_finish_launching"), std::nullopt,
                                            std::nullopt, std::nullopt,
                                            {{QStringLiteral("launchIsDefault"), QStringLiteral("unknown")},
                                             {QStringLiteral("launchUserNotification"), QStringLiteral("false")}});
            runtime.start();
            if (registersScheme) {
                registerUrlScheme();
            }
            // This launch's own URLs, as a later launch's would arrive.
            if (!launchURLs.isEmpty()) {
                runtime.openURLs(launchURLs);
            }
        });
    }

    qCInfo(lcMain).noquote() << "DazEviza" << dz::build::version << "build" << dz::build::buildNumber
                             << "started with the" << dz::platform::backendName(backend) << "platform";
    const int status = QGuiApplication::exec();
    // The loop ended some other way than a signal: stop all the same (a second stop does nothing).
    QCoro::waitFor(runtime.stop());
    transcript.reset();
    return status;
}
