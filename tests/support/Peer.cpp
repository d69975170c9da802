/*
 * Drives the local service peer over HTTPS: it builds the URLs a client under test calls and sends
 * the peer its control commands. fromEnvironment() reads the ports and the CA file from the
 * fixture's ready file and draws a new tenant, which goes into the base URL and into each control
 * call. The commands pass through control(), which blocks until the answer is there or 15 seconds
 * are over. Callers look at its ok flag before they trust the returned bytes. The CA must already
 * be in the default TLS configuration, because no call here sets one.
 */
#include "support/Peer.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

namespace dz::test {

// A header sent with an empty value looks the same as an absent one; read the list itself to tell
// them apart or to see repeats.
QString PeerRequest::header(const QString &name) const {
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return pair.second;
        }
    }
    return {};
}

// Gives nothing when the variable is unset or the file can't be opened. Broken JSON reads as an
// empty object, which leaves the port at 0 and is turned away by the check below. Two calls give
// two tenants, so their journals are separate.
std::optional<Peer> Peer::fromEnvironment() {
    QFile file(qEnvironmentVariable("DZ_PEER_READY_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const auto info = QJsonDocument::fromJson(file.readAll()).object();
    Peer peer;
    peer.m_port = info.value(QStringLiteral("port")).toInt();
    peer.m_untrustedPort = info.value(QStringLiteral("untrustedPort")).toInt();
    peer.m_caFile = info.value(QStringLiteral("caFile")).toString();
    peer.m_tenant = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (peer.m_port <= 0) {
        return std::nullopt;
    }
    return peer;
}

// The slash at the end matters: resolved() replaces whatever follows the last slash, so without it
// "health" would take the tenant's place.
QUrl Peer::baseUrl() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1/t/%2/").arg(m_port).arg(m_tenant));
}

QUrl Peer::url(const QString &path) const {
    QString relative = path;
    // A leading slash would make resolved() start from the host's root and lose /t/TENANT. So
    // "/v2/thing" and "v2/thing" both end up below the tenant.
    while (relative.startsWith(QLatin1Char('/'))) {
        relative.remove(0, 1);
    }
    return baseUrl().resolved(QUrl(relative));
}

// The path is appended as it stands, so it must begin with a slash and carry the tenant prefix
// itself if it needs one.
QUrl Peer::untrustedUrl(const QString &path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_untrustedPort).arg(path));
}

// Runs a local event loop, so other events of this thread are handled while it waits. The bytes
// are returned on failure too; only ok tells the difference.
QByteArray Peer::control(const QByteArray &method, const QString &command, const QByteArray &body,
                         bool *ok) const {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/__peer/%2?tenant=%3")
                                     .arg(m_port)
                                     .arg(command, m_tenant)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A guard against a wedged peer; the control calls answer in milliseconds.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    // After the 15 second guard fires, the reply is unfinished but its error is still NoError, so
    // both have to be checked.
    const bool success = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    if (ok) {
        *ok = success;
    }
    // Read before returning: the reply is a child of the local manager and doesn't outlive it.
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    return data;
}

bool Peer::script(const QString &method, const QString &path, const QJsonArray &answers,
                  const std::optional<QJsonObject> &defaultAnswer) const {
    QJsonObject script{{QStringLiteral("tenant"), m_tenant},
                     {QStringLiteral("method"), method},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("answers"), answers}};
    // Without a default the key is left out of the order, rather than sent as null.
    if (defaultAnswer) {
        script.insert(QStringLiteral("default"), *defaultAnswer);
    }
    bool ok = false;
    control("POST", QStringLiteral("script"), QJsonDocument(script).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

// A failed control call gives an empty list, the same as a tenant with no requests.
QList<PeerRequest> Peer::journal() const {
    bool ok = false;
    const auto data = control("GET", QStringLiteral("journal"), {}, &ok);
    QList<PeerRequest> requests;
    if (!ok) {
        return requests;
    }
    for (const auto &value : QJsonDocument::fromJson(data).array()) {
        const auto entry = value.toObject();
        PeerRequest request;
        request.method = entry.value(QStringLiteral("method")).toString();
        request.path = entry.value(QStringLiteral("path")).toString();
        request.query = entry.value(QStringLiteral("query")).toString();
        for (const auto &header : entry.value(QStringLiteral("headers")).toArray()) {
            // Each header is a [name, value] pair in an array, not an object's key, so the order
            // and repeated names are kept.
            const auto pair = header.toArray();
            request.headers.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        // The body comes as Base64 because JSON text can't carry arbitrary bytes: "aGk=" becomes
        // "hi".
        request.body = QByteArray::fromBase64(entry.value(QStringLiteral("body")).toString().toLatin1());
        request.clientClosed = entry.value(QStringLiteral("clientClosed")).toBool();
        request.entry = entry;
        requests.append(request);
    }
    return requests;
}

bool Peer::setToken(const QString &token) const {
    bool ok = false;
    const QJsonObject order{{QStringLiteral("tenant"), m_tenant}, {QStringLiteral("token"), token}};
    control("POST", QStringLiteral("tenant"), QJsonDocument(order).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

// The order is taken by value, so the tenant is added to a copy, and it replaces any tenant the
// caller put in. An accepted command whose answer is no JSON object gives an empty object, not
// nothing.
std::optional<QJsonObject> Peer::post(const QString &command, QJsonObject order) const {
    bool ok = false;
    order.insert(QStringLiteral("tenant"), m_tenant);
    const auto data = control("POST", command, QJsonDocument(order).toJson(QJsonDocument::Compact), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return QJsonDocument::fromJson(data).object();
}

// Sends no body; the tenant in the control URL's query says whose state is meant.
bool Peer::reset() const {
    bool ok = false;
    control("POST", QStringLiteral("reset"), {}, &ok);
    return ok;
}

bool Peer::planLogUploads(const QJsonArray &plans) const {
    bool ok = false;
    const QJsonObject order{{QStringLiteral("tenant"), m_tenant}, {QStringLiteral("plans"), plans}};
    control("POST", QStringLiteral("log-uploads"), QJsonDocument(order).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

// The entries are handed on as the peer sent them. As with the journal, a failed call gives an
// empty array.
QJsonArray Peer::logUploads() const {
    bool ok = false;
    const auto data = control("GET", QStringLiteral("uploads"), {}, &ok);
    return ok ? QJsonDocument::fromJson(data).array() : QJsonArray();
}

} // namespace dz::test
