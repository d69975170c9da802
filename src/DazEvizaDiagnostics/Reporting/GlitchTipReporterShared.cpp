// The process-wide reporter: the real clock, the HTTPS envelope client with its queue in the
// cache folder, and this process's environment. It lives until the process ends (there is no
// stop), so it is never destroyed, not even after the application object is gone.
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "Platform/PlatformBackend.h"

namespace dz {

GlitchTipReporter &GlitchTipReporter::shared(std::shared_ptr<UserDefaults> defaults) {
    static GlitchTipReporter *reporter = [&defaults] {
        Clock &clock = SystemClock::shared();
        auto *client = new EnvelopeClient(
            clock, EnvelopeClient::httpSenderFactory(clock, EnvelopeClient::defaultQueueDirectory()));
        auto local = defaults ? defaults : createUserDefaults(platform::chooseBackend());
        return new GlitchTipReporter(GlitchTipEnvironment::fromProcess(), *client, clock, [local] {
            // The app-group suite has no counterpart here: only the standard defaults.
            return resolveInstallationID(nullptr, *local);
        });
    }();
    return *reporter;
}

} // namespace dz
