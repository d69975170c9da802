/*
 * Runs the demo from set-up to exit status. exec() first completes the options with clock,
 * simulated platform, instance, browser, event tee and QML engine, because the runtime takes them
 * over in one move. It then stages and plays the scenario by blocking on its coroutines with
 * QCoro::waitFor, which keeps the event loop turning. The tee and the QML objects are declared
 * before the runtime so that they outlive it, and the scenario is destroyed before the runtime it
 * refers to.
 */
#include "App/Demo/DemoRun.h"

#include "App/Demo/DemoBrowser.h"
#include "App/Demo/DemoScenario.h"
#include "App/Demo/DiagnosticEventTee.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTextStream>

#include <cstdio>

namespace dz {

int DemoRun::exec(AppRuntime::Options options, UnixSignals *termination) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    Clock &clock = options.clock ? *options.clock : SystemClock::shared();
    options.clock = &clock;
    if (!options.platform) {
        options.platform = makePlatform(platform::chooseBackend(true), clock);
    }
    // Also checked when the caller supplied the platform, and before the runtime exists that would
    // act on a desktop.
    if (options.platform->backend != platform::Backend::simulated || !options.platform->simulatedDesktop) {
        err << "dazeviza: --demo plays on the simulated desktop only and never touches the real one; "
               "run it without DAZEVIZA_PLATFORM=linux.\n";
        err.flush();
        return 2;
    }
    // The user signs in through the browser; later launches reach this run through its instance.
    auto instance = std::dynamic_pointer_cast<SimulatedApplicationInstance>(options.applicationInstance);
    if (!instance) {
        instance = std::make_shared<SimulatedApplicationInstance>();
        options.applicationInstance = instance;
    }
    options.urlOpener = std::make_shared<DemoBrowser>(instance);

    const std::shared_ptr<SimulatedDesktop> desktop = options.platform->simulatedDesktop;
    DiagnosticEventTee tee;
    // The caller's sink is moved into the new one and is still called first; the capture is
    // evaluated before the assignment replaces options.eventTee.
    options.eventTee = [first = std::move(options.eventTee), second = tee.sink()](const DiagnosticEvent &event) {
        if (first) {
            first(event);
        }
        second(event);
    };
    // The cards' views, pressed by the scenario as the user would; they outlive the runtime.
    ZuvEnvironment environment(options.platform->appearance.get(), clock);
    QQmlEngine engine;
    if (!options.qmlEngine) {
        setUpZuvEngine(engine, &environment);
        setUpCommonEngine(engine, options.platform->applicationIcons);
        options.qmlEngine = &engine;
    }
    auto runtime = std::make_unique<AppRuntime>(std::move(options));
    const auto print = [&out](const QString &line) {
        out << line << '\n';
        out.flush();
    };
    auto scenario = std::make_unique<DemoScenario>(*runtime, *desktop, tee, print);
    scenario->setSignIn(AuthProvider::google);
    if (termination) {
        // The scenario is the connection's context, so a signal that comes after scenario.reset()
        // no longer reaches the freed pointer.
        QObject::connect(termination, &UnixSignals::terminationRequested, scenario.get(),
                         [target = scenario.get()](int) { target->interrupt(); });
    }

    // The empty token makes stage() skip the credential store; the sign-in chosen above supplies
    // the account.
    QCoro::waitFor(scenario->stage(QString()));
    const DemoScenario::Outcome outcome = QCoro::waitFor(scenario->play());
    print(QStringLiteral("log: ") + runtime->diagnosticLog()->currentFileURL());
    int status = 0;
    switch (outcome.kind) {
    case DemoScenario::Outcome::Kind::completed:
        print(QStringLiteral("result: ok"));
        break;
    case DemoScenario::Outcome::Kind::interrupted:
        print(QStringLiteral("result: interrupted"));
        break;
    case DemoScenario::Outcome::Kind::stepMissed:
        print(QStringLiteral("result: failed: the step \"%1\" did not happen within %2 s%3")
                  .arg(outcome.step)
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(scenario->stepLimit()).count())
                  .arg(outcome.detail.isEmpty() ? QString() : QStringLiteral(" (") + outcome.detail + QLatin1Char(')')));
        status = 1;
        break;
    }
    scenario.reset();
    runtime.reset();
    // What the runtime's end queued (a socket's last read, which frees the socket, and objects
    // deleted later) runs before the process ends instead of being left behind.
    QCoreApplication::sendPostedEvents();
    // Deferred deletes get a call of their own, because the plain call above may leave them queued
    // when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

} // namespace dz
