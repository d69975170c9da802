// `dazeviza --demo`: the headless road on the simulated desktop, from the command line. Builds
// the runtime with a tee of its log, plays DemoScenario after a browser sign-in with Google
// through the account service (the demo's browser fetches the authorization page and hands the
// callback back through the application's instance), prints the transcript on stdout, then the
// log file's path and the result. The authorization host is the service's own
// (DAZEVIZA_AUTH_HOST_GOOGLE, as scripts/run sets it for the local peer).
//
//   if (arguments.contains(u"--demo"_s)) return dz::DemoRun::exec(std::move(options), &signals);
//
// Exit status: 0 when every step happened (or SIGINT or SIGTERM stopped the run), 1 when a step
// did not happen within its 10 s (the last line names it), 2 on the real desktop, which the demo
// never touches. Nothing of it runs without --demo.
#pragma once

#include "App/AppRuntime.h"
#include "App/UnixSignals.h"

namespace dz {

struct DemoRun {
    // The local service's token of a desktop run (LocalRun); the demo signs in instead.
    static inline const QString tokenVariable = QStringLiteral("DAZEVIZA_DEMO_TOKEN");

    // `options.platform` absent: the bundle of the backend platform::chooseBackend() picks.
    // Runs the event loop until the road ends; a termination that `termination` reports ends the
    // steps, and the runtime stops as at the end.
    static int exec(AppRuntime::Options options, UnixSignals *termination = nullptr);
};

} // namespace dz
