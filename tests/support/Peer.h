// The tests' side of the local service peer: where it listens, a private tenant per test
// (so parallel tests never see each other's scripts or requests), scripting and the journal.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace dz::test {

struct PeerRequest {
    QString method;
    QString path;
    QString query;
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    // The client closed the connection while the peer held the answer (a stall).
    bool clientClosed = false;
    // The whole journal entry, for what an endpoint adds to it (the socket's "frames", ...).
    QJsonObject entry;

    // First header of that name, compared without case; empty when absent.
    [[nodiscard]] QString header(const QString &name) const;
};

class Peer {
public:
    // The peer the CTest fixture started (DZ_PEER_READY_FILE), with a fresh tenant.
    static std::optional<Peer> fromEnvironment();

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] int untrustedPort() const { return m_untrustedPort; }
    [[nodiscard]] const QString &caFile() const { return m_caFile; }
    [[nodiscard]] const QString &tenant() const { return m_tenant; }

    // https://127.0.0.1:PORT/t/TENANT/ : the base URL a client under test is given.
    [[nodiscard]] QUrl baseUrl() const;
    [[nodiscard]] QUrl url(const QString &path) const;
    // Same path on the listener whose certificate nobody trusts.
    [[nodiscard]] QUrl untrustedUrl(const QString &path) const;

    // Queues answers for one method and path of this tenant (see tools/peer/README.md).
    bool script(const QString &method, const QString &path, const QJsonArray &answers,
                const std::optional<QJsonObject> &defaultAnswer = std::nullopt) const;
    [[nodiscard]] QList<PeerRequest> journal() const;
    // The bearer token this tenant's correction endpoints accept.
    bool setToken(const QString &token) const;
    bool reset() const;
    // Any other control command (POST /__peer/COMMAND) with this tenant added to the order;
    // the answer's JSON object, or nothing when the peer refused it.
    std::optional<QJsonObject> post(const QString &command, QJsonObject order) const;

    // The log upload's object store: one plan per coming presign (see tools/peer/README.md),
    // and what arrived there ({"key", "name", "gzipBytes", "length", "sha256"} each).
    bool planLogUploads(const QJsonArray &plans) const;
    [[nodiscard]] QJsonArray logUploads() const;

private:
    QByteArray control(const QByteArray &method, const QString &command, const QByteArray &body,
                       bool *ok) const;

    int m_port = 0;
    int m_untrustedPort = 0;
    QString m_caFile;
    QString m_tenant;
};

} // namespace dz::test
