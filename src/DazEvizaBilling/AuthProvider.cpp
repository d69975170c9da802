/*
 * Chooses the one host name the browser sign-in accepts for a provider. authorizationHost looks up
 * the provider's environment variable and passes its text to AuthorizationHosts::host, which
 * decides without reading the environment itself; text it refuses gives way silently to the host
 * compiled into the build.
 */
#include "DazEvizaBilling/AuthProvider.h"

#include <BuildInfo.h>

#include <QUrl>

namespace dz {

QString displayName(AuthProvider provider) {
    switch (provider) {
    case AuthProvider::apple:
        return QStringLiteral("Apple");
    case AuthProvider::google:
        break;
    }
    return QStringLiteral("Google");
}

QString AuthorizationHosts::configurationKey(AuthProvider provider) {
    return provider == AuthProvider::apple ? QStringLiteral("DAZEVIZA_AUTH_HOST_APPLE")
                                           : QStringLiteral("DAZEVIZA_AUTH_HOST_GOOGLE");
}

QString AuthorizationHosts::builtIn(AuthProvider provider) {
    return QString::fromUtf8(provider == AuthProvider::apple ? build::authHostApple : build::authHostGoogle);
}

QString AuthorizationHosts::host(AuthProvider provider, const std::optional<QString> &configured) {
    if (configured && !configured->isEmpty()) {
        // A host and nothing else: no scheme, user, port, path or query can ride along, since
        // the host is compared for equality with the authorization page's own.
        QUrl url;
        url.setHost(*configured, QUrl::StrictMode);
        // The host read back must equal the input apart from case: "Login.Example" passes and
        // returns as "login.example", while text that QUrl rejects or rewrites falls through to
        // the built-in host.
        if (url.isValid() && !url.host().isEmpty() && url.host().compare(*configured, Qt::CaseInsensitive) == 0) {
            return url.host();
        }
    }
    return builtIn(provider);
}

QString authorizationHost(AuthProvider provider) {
    const QByteArray name = AuthorizationHosts::configurationKey(provider).toLatin1();
    // A variable that is set but empty also takes this branch; host treats it like a missing one.
    if (qEnvironmentVariableIsSet(name.constData())) {
        return AuthorizationHosts::host(provider, qEnvironmentVariable(name.constData()));
    }
    return AuthorizationHosts::host(provider, std::nullopt);
}

} // namespace dz
