/*
 * Picks the base URLs of the correction service and the transcription gateway, an environment
 * variable going before the built value. The correction base falls back to a checked https
 * constant; the gateway has no fallback.
 */
#include "DazEvizaServices/DazEvizaEndpoints.h"

#include <BuildInfo.h>

#include <cstdlib>

namespace dz {

QUrl DazEvizaEndpoints::api() {
    // A variable that is set but empty still replaces the built value, so the result is then the
    // production base.
    if (qEnvironmentVariableIsSet("DAZEVIZA_API_URL")) {
        return api(qEnvironmentVariable("DAZEVIZA_API_URL"));
    }
    const QString built = QString::fromUtf8(build::apiURL);
    return api(built.isEmpty() ? std::nullopt : std::optional<QString>(built));
}

QUrl DazEvizaEndpoints::api(const std::optional<QString> &configured) {
    if (configured && !configured->isEmpty()) {
        const QUrl url(*configured, QUrl::StrictMode);
        if (url.isValid()) {
            return url;
        }
    }
    return productionAPI();
}

QUrl DazEvizaEndpoints::productionAPI() {
    static const QUrl production = [] {
        QUrl url(QString::fromUtf8(build::productionAPIURL), QUrl::StrictMode);
        // A constant that does not parse is a build fault, not a state to run in.
        if (!url.isValid() || url.scheme() != QLatin1String("https")) {
            std::abort();
        }
        return url;
    }();
    return production;
}

QUrl DazEvizaEndpoints::transcriptionGateway() {
    const QString configured = qEnvironmentVariableIsSet("DAZEVIZA_TRANSCRIPTION_GATEWAY_URL")
                                   ? qEnvironmentVariable("DAZEVIZA_TRANSCRIPTION_GATEWAY_URL")
                                   : QString::fromUtf8(build::transcriptionGatewayURL);
    // An empty or malformed text gives an invalid QUrl here, not a default.
    return QUrl(configured, QUrl::StrictMode);
}

} // namespace dz
