// The session credentials kept in the session's secret store: one item per account name
// ("session" for the bearer token, "subscriber" for the account snapshot) under the service
// "com.DazEviza.account". Items that earlier versions left under the legacy service are moved
// over the first time they are needed, and never read for their value.
//
//   dz::SessionCredentialStore store(QStringLiteral("session"), platform.secretStore, log);
//   const auto saved = co_await store.save(token);      // update, else insert
//   const auto token = co_await store.token();          // nothing when no item exists
//
// A value: copies share the secret store and the log, and each call keeps its own copy of the
// store for as long as it runs, so a caller may drop the store while a call is under way. The
// calls run on the main thread. Records go to the "auth" subsystem of the log, when one is
// given; no record ever holds the stored value.
#pragma once

#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "Platform/SecretStore.h"

#include <QByteArrayView>

#include <memory>

namespace dz {

class DiagnosticLogStore;

class SessionCredentialStore final : public SessionCredentials {
public:
    static QString currentService() { return QStringLiteral("com.DazEviza.account"); }
    static QString legacyService() { return QStringLiteral("com.tessavornick.DazEviza.account"); }
    // The developer team identifier, a full stop, then the shared group's name.
    static QString accessGroup() { return QStringLiteral("DZ7EV1ZA42.com.tessavornick.DazEviza.shared"); }
    static QString sessionAccount() { return QStringLiteral("session"); }
    static QString subscriberAccount() { return QStringLiteral("subscriber"); }

    // `diagnosticLog` may be empty: the store then performs the same steps and records nothing.
    SessionCredentialStore(QString account, std::shared_ptr<SecretStore> secretStore,
                           std::shared_ptr<DiagnosticLogStore> diagnosticLog = nullptr);

    [[nodiscard]] const QString &account() const { return m_account; }
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_diagnosticLog; }

    // The current item's text; when there is none, the legacy item is moved over first and the
    // current one read again.
    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override;
    // Moves the legacy item first (its failure writes nothing), then updates the current item,
    // or inserts it when there is none.
    QCoro::Task<SessionCredentialResult<void>> save(QString token) override;
    // Deletes the item under the legacy service, then under the current one.
    QCoro::Task<SessionCredentialResult<void>> remove() override;

    // The item's bytes as text: nothing unless they are well-formed UTF-8 (a leading byte-order
    // mark is kept as a character).
    static std::optional<QString> decodedUTF8(QByteArrayView bytes);

private:
    [[nodiscard]] SecretItemQuery query(const QString &service) const;
    void record(const QString &name, DiagnosticFields metadata = {}) const;

    // The steps take the store by value: their frames own what they use.
    static QCoro::Task<SessionCredentialResult<std::optional<QString>>> readToken(SessionCredentialStore self);
    static QCoro::Task<SessionCredentialResult<std::optional<QString>>> tokenOf(SessionCredentialStore self);
    static QCoro::Task<SessionCredentialResult<void>> migrateLegacyItem(SessionCredentialStore self);
    static QCoro::Task<SessionCredentialResult<void>> saveTo(SessionCredentialStore self, QString token);
    static QCoro::Task<SessionCredentialResult<void>> removeItem(SessionCredentialStore self, SecretItemQuery query);
    static QCoro::Task<SessionCredentialResult<void>> removeAll(SessionCredentialStore self);

    QString m_account;
    std::shared_ptr<SecretStore> m_secretStore;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
};

} // namespace dz
