// The process's one error reporter, as the composition root builds it: the envelope client
// with its queue in the cache folder, delivering over the transport that the root hands in
// (the process's network manager), and the reporter over the standard user defaults of the
// platform bundle, which keep the installation identifier.
//
//   dz::ErrorReporting reporting(clock, std::make_shared<dz::NetworkEnvelopeTransport>(network),
//                                platform.userDefaults);
//   reporting.reporter().start(QStringLiteral("linux"));
//
// Build it on the main thread, early; it must outlive every component that reports.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeTransport.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <memory>

namespace dz {

class ErrorReporting {
public:
    ErrorReporting(Clock &clock, std::shared_ptr<EnvelopeTransport> transport,
                   std::shared_ptr<UserDefaults> standardDefaults,
                   GlitchTipEnvironment environment = GlitchTipEnvironment::fromProcess(),
                   QString queueDirectory = EnvelopeClient::defaultQueueDirectory());
    ErrorReporting(const ErrorReporting &) = delete;
    ErrorReporting &operator=(const ErrorReporting &) = delete;

    [[nodiscard]] GlitchTipReporter &reporter() { return m_reporter; }
    [[nodiscard]] EnvelopeClient &client() { return m_client; }

private:
    EnvelopeClient m_client;
    GlitchTipReporter m_reporter;
};

} // namespace dz
