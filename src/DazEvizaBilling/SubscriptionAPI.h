// The HTTPS client of the account service: one generic request that builds a JSON request on
// the service's base URL (the path replaces the base URL's own), adds the correlation headers
// and, when asked, the bearer session token, sends it with a 30-second deadline, turns an error
// answer into SubscriptionAPIError::service(status, message), reads a success answer into the
// caller's type and logs every request under "subscription_api". It keeps no state between
// requests: no cache, no retry, no back-off.
//
//   dz::SubscriptionAPI api(dz::SubscriptionAPI::Dependencies{
//       .baseURL = dz::DazEvizaEndpoints::api(), .credentials = tokens, .diagnosticLog = log,
//       .clock = clock, .reporting = reporting});
//   const auto answer = co_await api.request<dz::SubscriberResponse>(u"/v2/account"_s, "GET",
//                                                                   std::nullopt, true);
//
// Without an injected transport the client sends through a network manager of its own with no
// cache and a cookie jar that keeps nothing. Records never hold a token or a body value: a
// body shows only as its member names ("bodyFields"). A QObject of the main thread; several
// requests may be in flight at once. Destroying the client ends every request still running
// (its caller receives Cancelled) and nothing of the client runs afterwards.
#pragma once

#include "DazEvizaBilling/AccountError.h"
#include "DazEvizaBilling/AccountReporting.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Network/HttpTransport.h"

#include <QMap>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace dz {

class DiagnosticLogStore;

class SubscriptionAPI final : public QObject {
    Q_OBJECT
public:
    // A JSON object of text members; an empty map is sent as {}.
    using Body = QMap<QString, QString>;

    struct FailureClassification {
        std::optional<qint64> status; // the HTTP status of a service answer
        QString kind;                 // "http", "transport" or "client"
        QString fingerprint;          // "503", "transport.-1009", "client.<domain>.<code>"
        bool operator==(const FailureClassification &) const = default;
    };

    struct Dependencies {
        QUrl baseURL;
        std::shared_ptr<SessionCredentials> credentials;
        Clock &clock;
        // Absent: records go to no log, and completed and failed requests straight to the
        // error reporter.
        std::shared_ptr<DiagnosticLogStore> diagnosticLog{};
        AccountReporting reporting{};
        // Absent: a network manager of the client's own (no cache, no cookies kept).
        std::shared_ptr<HttpTransport> transport{};
    };

    static constexpr Duration requestTimeout = std::chrono::seconds(30);
    static inline const QString subsystem = QStringLiteral("subscription_api");

    explicit SubscriptionAPI(Dependencies dependencies, QObject *parent = nullptr);
    ~SubscriptionAPI() override;
    SubscriptionAPI(const SubscriptionAPI &) = delete;
    SubscriptionAPI &operator=(const SubscriptionAPI &) = delete;

    [[nodiscard]] const QUrl &baseURL() const { return m_baseURL; }

    // One request. `path` is absolute ("/v2/account"); `sessionToken`, when given, is the
    // bearer instead of the stored token (only when authenticated). Cancelling `token` ends
    // the request with Cancelled.
    template <typename Answer>
    QCoro::Task<AccountResult<Answer>> request(QString path, QString method, std::optional<Body> body,
                                               bool authenticated, std::optional<QString> sessionToken = std::nullopt,
                                               CancellationToken token = {});

    // ---- grading, pure and callable from any thread
    [[nodiscard]] static FailureClassification failureClassification(const AccountError &error);
    // Offline, the connection lost, data or roaming not allowed, a call active; a time-out
    // only when the request was idempotent.
    [[nodiscard]] static bool isConnectivityFailure(const AccountError &error, bool idempotent);
    // info for a connectivity failure (idempotent exactly for "GET"); error without a status;
    // info for an authenticated 401; error for 500 and above; warning otherwise.
    [[nodiscard]] static DiagnosticLogLevel failureLevel(const AccountError &error, QStringView method,
                                                         bool authenticated);

private:
    struct Exchange {
        QUuid requestID;
        Duration startedAt{};
        QString path;
        QString method;
        bool authenticated = false;
    };

    [[nodiscard]] Exchange begin(const QString &path, const QString &method, const std::optional<Body> &body,
                                 bool authenticated);
    // Steps up to the answer's body; every failure is recorded before it is returned.
    QCoro::Task<AccountResult<QByteArray>> send(Exchange exchange, std::optional<Body> body,
                                                std::optional<QString> sessionToken, CancellationToken token);
    void recordFailure(const Exchange &exchange, const AccountError &error);
    void recordCancelled(const Exchange &exchange);
    [[nodiscard]] QString elapsedMilliseconds(const Exchange &exchange) const;

    QUrl m_baseURL;
    std::shared_ptr<SessionCredentials> m_credentials;
    Clock &m_clock;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    AccountReporting m_reporting;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    std::shared_ptr<HttpTransport> m_transport;
    CancellationSource m_lifetime;
};

template <typename Answer>
QCoro::Task<AccountResult<Answer>> SubscriptionAPI::request(QString path, QString method, std::optional<Body> body,
                                                            bool authenticated, std::optional<QString> sessionToken,
                                                            CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    const Exchange exchange = begin(path, method, body, authenticated);
    auto bytes = co_await send(exchange, std::move(body), std::move(sessionToken), std::move(token));
    if (alive.isCancelled()) {
        co_return tl::unexpected(AccountError(Cancelled{}));
    }
    if (!bytes) {
        co_return tl::unexpected(std::move(bytes.error()));
    }
    auto decoded = Answer::decode(*bytes);
    if (!decoded) {
        AccountError error(std::move(decoded.error()));
        recordFailure(exchange, error);
        co_return tl::unexpected(std::move(error));
    }
    co_return std::move(*decoded);
}

} // namespace dz
