// The session's secret store, in the vocabulary of a keychain of generic passwords: an item is
// found by a query (service, account, access group) and read, updated, added or deleted as a
// whole. Every call answers with a status: 0 success, -25300 no such item, -25299 an item of that
// query exists already; any other value is the backend's own code for what went wrong.
//
//   const SecretCopyResult found = co_await store->copyMatching(query);
//   if (found.status == SecretStatus::itemNotFound) co_return std::nullopt;
//
// Calls are coroutines on the main thread (the real store answers over the session bus). The
// real store bounds each call in time, so a store waiting on its unlock dialog answers
// `interactionNotAllowed` instead of holding its caller. Stored bytes are returned exactly as
// written: no text decoding happens here.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace dz {

using SecretStatusCode = qint32;

namespace SecretStatus {
inline constexpr SecretStatusCode success = 0;
inline constexpr SecretStatusCode itemNotFound = -25300;
inline constexpr SecretStatusCode duplicateItem = -25299;
// The call would have to wait for the user (a locked store's unlock dialog) longer than the
// store allows a call to take.
inline constexpr SecretStatusCode interactionNotAllowed = -25308;
} // namespace SecretStatus

// Which item a call means: all three must match.
struct SecretItemQuery {
    QString service;
    QString account;
    QString accessGroup;
    bool operator==(const SecretItemQuery &) const = default;
};

// When the item may be read. The real desktop's store unlocks with the login session and keeps
// its items on this machine, which is the one choice the application makes.
enum class SecretAccessibility { afterFirstUnlockThisDeviceOnly };

// What an update or add writes; an absent field is left as it is (update) or unset (add).
struct SecretItemAttributes {
    std::optional<QString> service; // an update that sets it moves the item to that service
    std::optional<QString> label;
    std::optional<SecretAccessibility> accessible;
    std::optional<QByteArray> data;
};

struct SecretCopyResult {
    SecretStatusCode status = SecretStatus::itemNotFound;
    // With success: the item's bytes; absent when the item holds no data.
    std::optional<QByteArray> data;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The data of the one item matching `query`.
    virtual QCoro::Task<SecretCopyResult> copyMatching(SecretItemQuery query) = 0;
    // Changes the item matching `query`: itemNotFound when there is none; duplicateItem when
    // `attributes.service` moves it onto an item that exists.
    virtual QCoro::Task<SecretStatusCode> update(SecretItemQuery query, SecretItemAttributes attributes) = 0;
    // Adds the item `query` names (its service, whatever `attributes.service` says), with the
    // other attributes: duplicateItem when it exists.
    virtual QCoro::Task<SecretStatusCode> add(SecretItemQuery query, SecretItemAttributes attributes) = 0;
    // Deletes the item matching `query`: itemNotFound when there is none.
    virtual QCoro::Task<SecretStatusCode> deleteItem(SecretItemQuery query) = 0;
};

} // namespace dz
