/*
 * Keeps one session token per account in the secret store and moves items from a legacy service
 * name to the current one. Reading tries the current item first and migrates only when it is
 * absent; saving migrates before it writes; removing deletes both items. The public methods pass a
 * copy of the store to static coroutines, which do the work and report failures as values.
 * Outcomes go to the diagnostic log when one is present, without the token itself.
 */
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QStringDecoder>

namespace dz {

namespace {
const QString authSubsystem = QStringLiteral("auth");

QString decimal(SecretStatusCode status) {
    return QString::number(status);
}
} // namespace

SessionCredentialStore::SessionCredentialStore(QString account, std::shared_ptr<SecretStore> secretStore,
                                               std::shared_ptr<DiagnosticLogStore> diagnosticLog)
    : m_account(std::move(account)), m_secretStore(std::move(secretStore)), m_diagnosticLog(std::move(diagnosticLog)) {}

std::optional<QString> SessionCredentialStore::decodedUTF8(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. ConvertInitialBom keeps a leading byte order mark as a character, so the text matches
    // the stored bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens when the result is converted to QString, so hasError() is meaningful only
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

SecretItemQuery SessionCredentialStore::query(const QString &service) const {
    return SecretItemQuery{service, m_account, accessGroup()};
}

// Does nothing without a log. The metadata is taken by value because the account is added to it,
// replacing any entry under the same key.
void SessionCredentialStore::record(const QString &name, DiagnosticFields metadata) const {
    if (!m_diagnosticLog) {
        return;
    }
    metadata.insert(QStringLiteral("keychainAccount"), m_account);
    m_diagnosticLog->record(DiagnosticLogLevel::info, authSubsystem, name, std::nullopt, std::nullopt, std::nullopt,
                            LazyDiagnosticFields(std::move(metadata)));
}

QCoro::Task<SessionCredentialResult<std::optional<QString>>> SessionCredentialStore::token() {
    // The copy lives in the coroutine's frame, so the account and the shared pointers stay valid
    // across suspensions even if this object is destroyed meanwhile. save() and remove() depend on
    // the same arrangement.
    return tokenOf(*this);
}

QCoro::Task<SessionCredentialResult<void>> SessionCredentialStore::save(QString token) {
    return saveTo(*this, std::move(token));
}

QCoro::Task<SessionCredentialResult<void>> SessionCredentialStore::remove() {
    return removeAll(*this);
}

QCoro::Task<SessionCredentialResult<std::optional<QString>>> SessionCredentialStore::readToken(SessionCredentialStore self) {
    const SecretCopyResult found = co_await self.m_secretStore->copyMatching(self.query(currentService()));
    // No item is a successful answer with an empty optional, which tokenOf() takes as its cue to
    // look for a legacy item.
    if (found.status == SecretStatus::itemNotFound) {
        co_return std::optional<QString>();
    }
    if (found.status != SecretStatus::success) {
        self.record(QStringLiteral("session.read_failed"), {{QStringLiteral("osStatus"), decimal(found.status)}});
        co_return tl::unexpected(SessionCredentialError::keychain(found.status));
    }
    // A success status without data is handled like undecodable bytes. An item of zero bytes,
    // however, gives a present but empty string.
    std::optional<QString> text = found.data ? decodedUTF8(*found.data) : std::nullopt;
    if (!text) {
        self.record(QStringLiteral("session.read_failed"), {{QStringLiteral("reason"), QStringLiteral("invalid_encoding")}});
        co_return tl::unexpected(SessionCredentialError::invalidEncoding());
    }
    co_return text;
}

QCoro::Task<SessionCredentialResult<std::optional<QString>>> SessionCredentialStore::tokenOf(SessionCredentialStore self) {
    auto first = co_await readToken(self);
    // Both a failure and a found token end the lookup here, so an unreadable current item never
    // triggers a migration.
    if (!first || first->has_value()) {
        co_return first;
    }
    if (const auto migrated = co_await migrateLegacyItem(self); !migrated) {
        co_return tl::unexpected(migrated.error());
    }
    // The migration returns no token, so the value has to be read again. If neither item existed,
    // this second read reports absence once more.
    co_return co_await readToken(self);
}

// Renames the legacy item in place by updating its service and label, so the token's bytes are not
// read here. Having nothing to migrate counts as success, which lets callers run this
// unconditionally.
QCoro::Task<SessionCredentialResult<void>> SessionCredentialStore::migrateLegacyItem(SessionCredentialStore self) {
    SecretItemAttributes moved;
    moved.service = currentService();
    moved.label = currentService();
    const SecretStatusCode status = co_await self.m_secretStore->update(self.query(legacyService()), moved);
    switch (status) {
    case SecretStatus::itemNotFound:
        co_return SessionCredentialResult<void>();
    case SecretStatus::success:
        self.record(QStringLiteral("session.legacy_migrated"));
        co_return SessionCredentialResult<void>();
    // The rename collides when a current item already exists, for example one saved between
    // tokenOf()'s first read and this update.
    case SecretStatus::duplicateItem: {
        // The current item wins; the legacy value is discarded unread.
        const auto removed = co_await removeItem(self, self.query(legacyService()));
        if (!removed) {
            co_return removed;
        }
        self.record(QStringLiteral("session.legacy_duplicate_removed"));
        co_return SessionCredentialResult<void>();
    }
    default:
        self.record(QStringLiteral("session.legacy_migration_failed"), {{QStringLiteral("osStatus"), decimal(status)}});
        co_return tl::unexpected(SessionCredentialError::keychain(status));
    }
}

QCoro::Task<SessionCredentialResult<void>> SessionCredentialStore::saveTo(SessionCredentialStore self, QString token) {
    // Migrating first means a legacy item is either renamed and then overwritten below, or
    // removed, so no old token stays beside the new one. If it fails, the new token is not
    // written.
    if (const auto migrated = co_await migrateLegacyItem(self); !migrated) {
        co_return migrated;
    }
    SecretItemAttributes attributes;
    attributes.data = token.toUtf8();
    attributes.label = currentService();
    attributes.accessible = SecretAccessibility::afterFirstUnlockThisDeviceOnly;

    // Update comes before add, and only itemNotFound leads on to the add. Both use the same
    // attributes, so an item that already existed also receives the current label and
    // accessibility.
    const SecretStatusCode updated = co_await self.m_secretStore->update(self.query(currentService()), attributes);
    if (updated == SecretStatus::success) {
        self.record(QStringLiteral("session.saved"), {{QStringLiteral("mode"), QStringLiteral("update")}});
        co_return SessionCredentialResult<void>();
    }
    if (updated != SecretStatus::itemNotFound) {
        self.record(QStringLiteral("session.save_failed"),
                    {{QStringLiteral("osStatus"), decimal(updated)}, {QStringLiteral("mode"), QStringLiteral("update")}});
        co_return tl::unexpected(SessionCredentialError::keychain(updated));
    }
    const SecretStatusCode added = co_await self.m_secretStore->add(self.query(currentService()), attributes);
    // A duplicateItem status from the add is reported as a failure too; the update is not tried
    // again.
    if (added != SecretStatus::success) {
        self.record(QStringLiteral("session.save_failed"),
                    {{QStringLiteral("osStatus"), decimal(added)}, {QStringLiteral("mode"), QStringLiteral("insert")}});
        co_return tl::unexpected(SessionCredentialError::keychain(added));
    }
    self.record(QStringLiteral("session.saved"), {{QStringLiteral("mode"), QStringLiteral("insert")}});
    co_return SessionCredentialResult<void>();
}

QCoro::Task<SessionCredentialResult<void>> SessionCredentialStore::removeItem(SessionCredentialStore self,
                                                                              SecretItemQuery query) {
    const SecretStatusCode status = co_await self.m_secretStore->deleteItem(std::move(query));
    // Deleting an absent item counts as success, so removal can be repeated and works when just
    // one of the two items exists.
    if (status == SecretStatus::success || status == SecretStatus::itemNotFound) {
        co_return SessionCredentialResult<void>();
    }
    self.record(QStringLiteral("session.remove_failed"), {{QStringLiteral("osStatus"), decimal(status)}});
    co_return tl::unexpected(SessionCredentialError::keychain(status));
}

QCoro::Task<SessionCredentialResult<void>> SessionCredentialStore::removeAll(SessionCredentialStore self) {
    // The legacy item must go first. If the current one were deleted and the legacy deletion then
    // failed, the next token() would migrate the leftover and bring the session back. In this
    // order, a failure in the second step leaves just the current item.
    if (const auto legacy = co_await removeItem(self, self.query(legacyService())); !legacy) {
        co_return legacy;
    }
    if (const auto current = co_await removeItem(self, self.query(currentService())); !current) {
        co_return current;
    }
    self.record(QStringLiteral("session.removed"));
    co_return SessionCredentialResult<void>();
}

} // namespace dz
