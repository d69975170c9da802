/*
 * Accepts a token only when the service's host is local, then swaps the platform's secret store
 * for a new one and saves the token there.
 */
#include "App/Demo/LocalRun.h"

#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedSecretStore.h"

#include <QHostAddress>

namespace dz {

bool LocalRun::isOnThisMachine(const QUrl &service) {
    const QString host = service.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Only literal addresses parse, without a name lookup: ::1 passes, while any other host name
    // gives a null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> LocalRun::token(const QUrl &service, const QString &variable) {
    if (variable.isEmpty() || !service.isValid() || !isOnThisMachine(service)) {
        return std::nullopt;
    }
    return variable;
}

QCoro::Task<bool> LocalRun::handOver(PlatformServices &platform, Clock &clock, QString token) {
    auto store = std::make_shared<SimulatedSecretStore>(clock);
    // Replaced before the save, so the new store stays in place even when saving fails.
    platform.secretStore = store;
    SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store);
    const auto saved = co_await credentials.save(std::move(token));
    co_return bool(saved);
}

} // namespace dz
