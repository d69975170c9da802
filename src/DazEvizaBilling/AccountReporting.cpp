/*
 * Builds the account code's reporting hooks on top of one accessor that lends out the reporter.
 * Each hook wraps its call in a callback and hands that to the accessor, which decides whether it
 * runs; if it does not, the hook has no effect. The overload for a single reporter makes an
 * accessor that runs every callback, and reuses the first overload.
 */
#include "DazEvizaBilling/AccountReporting.h"

#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

namespace dz {

AccountReporting AccountReporting::of(WithReporter withReporter) {
    AccountReporting reporting;
    reporting.identify = [withReporter](const std::optional<QUuid> &accountID, bool statusKnown) {
        // The callback refers to the hook's arguments by reference, so withReporter must run it
        // before returning and must not store it. The same holds for the hooks below.
        withReporter([&](GlitchTipReporter &reporter) { reporter.identify(accountID, statusKnown); });
    };
    reporting.capture = [withReporter](ReportLevel level, const QString &subsystem, const QString &name,
                                       WallTime timestamp, const QJsonObject &attributes,
                                       const std::optional<QStringList> &fingerprint) {
        withReporter([&](GlitchTipReporter &reporter) {
            reporter.capture(level, subsystem, name, timestamp, attributes, fingerprint);
        });
    };
    reporting.captureFailure = [withReporter](const ReportedError &error, const QString &subsystem,
                                              const QString &operation, const QJsonObject &attributes) {
        withReporter([&](GlitchTipReporter &reporter) { reporter.captureFailure(error, subsystem, operation, attributes); });
    };
    reporting.correlate = [withReporter](QNetworkRequest &request, const QUuid &requestID) {
        withReporter([&](GlitchTipReporter &reporter) {
            const auto headers = reporter.correlationHeaders(requestID);
            for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
                // setRawHeader replaces a header of the same name and leaves the request's others
                // alone.
                request.setRawHeader(it.key(), it.value());
            }
        });
    };
    return reporting;
}

AccountReporting AccountReporting::of(GlitchTipReporter &reporter) {
    GlitchTipReporter *const target = &reporter;
    return of([target](const std::function<void(GlitchTipReporter &)> &use) { use(*target); });
}

} // namespace dz
