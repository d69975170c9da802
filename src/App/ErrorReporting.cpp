#include "App/ErrorReporting.h"

namespace dz {

ErrorReporting::ErrorReporting(Clock &clock, std::shared_ptr<EnvelopeTransport> transport,
                               std::shared_ptr<UserDefaults> standardDefaults, GlitchTipEnvironment environment,
                               QString queueDirectory)
    : m_client(clock, EnvelopeClient::httpSenderFactory(clock, queueDirectory, std::move(transport))),
      m_reporter(std::move(environment), m_client, clock, [defaults = std::move(standardDefaults)] {
          // The app-group suite has no counterpart here: only the standard defaults.
          return GlitchTipReporter::resolveInstallationID(nullptr, *defaults);
      }) {}

} // namespace dz
