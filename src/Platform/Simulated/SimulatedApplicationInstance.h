// The instance of the simulated desktop: the test decides what a claim finds and delivers the
// later launches' messages itself.
//
//   dz::SimulatedApplicationInstance instance;
//   instance.deliverOpen({QUrl(u"dazeviza-app://settings"_s)});   // emits openRequested
#pragma once

#include "Platform/ApplicationInstance.h"

namespace dz {

class SimulatedApplicationInstance final : public ApplicationInstance {
    Q_OBJECT
public:
    using ApplicationInstance::ApplicationInstance;

    // What the next claims answer; every claim's URLs are kept in `forwardedURLs`.
    Claim answer = Claim::primary;
    QList<QList<QUrl>> claims;

    Claim claim(const QList<QUrl> &urls) override {
        claims.append(urls);
        return answer;
    }
    void deliverActivate() { Q_EMIT activateRequested(); }
    // Only application URLs reach the instance, as over the bus.
    void deliverOpen(const QStringList &texts) {
        QList<QUrl> urls = applicationURLs(texts);
        if (!urls.isEmpty()) {
            Q_EMIT openRequested(urls);
        }
    }
};

} // namespace dz
