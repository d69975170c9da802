/*
 * Fetches an https page with a GET and passes the address in its redirect to the simulated
 * instance as an opened URL.
 */
#include "App/Demo/DemoBrowser.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace dz {

DemoBrowser::DemoBrowser(std::shared_ptr<SimulatedApplicationInstance> instance, QObject *parent)
    : QObject(parent), m_instance(std::move(instance)) {}

bool DemoBrowser::openUrl(const QUrl &url) {
    if (url.scheme() != u"https") {
        return false;
    }
    QNetworkRequest request(url);
    // Without the manual policy Qt could follow the redirect itself, and the handler below would
    // not see its Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(10000);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // A request that failed before any HTTP answer has no status, which reads as 0 and
        // delivers nothing.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        // A page that sends the browser nowhere leaves the sign-in waiting, as a real one would.
        if (status >= 300 && status < 400 && !location.isEmpty()) {
            m_instance->deliverOpen({QString::fromUtf8(location)});
        }
    });
    return true;
}

} // namespace dz
