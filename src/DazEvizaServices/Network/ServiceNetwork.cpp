/*
 * Builds the shared network manager and stamps the same policy on single requests. The two overlap
 * on purpose: attributes on a request take effect whichever manager sends it, while the cookie jar
 * and reply ownership can be set only on the manager.
 */
#include "DazEvizaServices/Network/ServiceNetwork.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace dz {

namespace {

// Accepts no cookie and offers none.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
    bool updateCookie(const QNetworkCookie &) override { return false; }
};

} // namespace

std::unique_ptr<QNetworkAccessManager> makeServiceNetworkManager(QObject *parent) {
    auto manager = std::make_unique<QNetworkAccessManager>(parent);
    manager->setCache(nullptr);
    // The manager takes ownership of the jar and deletes it.
    manager->setCookieJar(new DiscardingCookieJar(manager.get()));
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setTransferTimeout(0);
    // Whoever sends a request must delete its reply; the transport does so once the exchange is
    // over.
    manager->setAutoDeleteReplies(false);
    return manager;
}

void applyServiceRequestSettings(QNetworkRequest &request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Manual stops Qt from adding cookies out of the jar, whatever jar the manager has.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(0);
}

} // namespace dz
