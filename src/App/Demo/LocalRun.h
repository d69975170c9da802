// A run on the real desktop against the local service peer, as `scripts/run` starts it until
// onboarding and sign-in exist. The peer's token for this run arrives as the demo's does
// (DAZEVIZA_DEMO_TOKEN) and is held in memory only, never written to the user's keyring; the
// runtime then checks as if onboarding were done, records nothing of that and leaves launch at
// login alone (a login start would find no local service).
//
//   if (const auto token = dz::LocalRun::token(dz::DazEvizaEndpoints::api(), environmentToken)) {
//       QCoro::waitFor(dz::LocalRun::handOver(*options.platform, clock, *token));
//       options.localRun = true;
//   }
//
// A token is taken only for a service on this machine (a loopback address or "localhost"):
// what is meant for the local peer never travels anywhere else.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/PlatformServices.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <optional>

namespace dz {

struct LocalRun {
    // `variable`: the value of DAZEVIZA_DEMO_TOKEN (empty when unset). The token when there is
    // one and `service` is on this machine; absent otherwise.
    [[nodiscard]] static std::optional<QString> token(const QUrl &service, const QString &variable);
    [[nodiscard]] static bool isOnThisMachine(const QUrl &service);

    // Gives `platform` a secret store in memory that holds `token` as the session token;
    // false when the token could not be stored.
    static QCoro::Task<bool> handOver(PlatformServices &platform, Clock &clock, QString token);
};

} // namespace dz
