// The values the account service and the account store exchange, read and written through the
// one strict JSON codec: camelCase keys, unknown keys ignored, absent optionals left out (never
// null). A missing required member, a member of the wrong type, an identifier that is no UUID or
// a "url" that is no URL makes the whole value unreadable, and nothing of it is kept.
//
//   const auto answer = dz::SubscriberResponse::decode(body);   // tl::expected<..., DecodeError>
//   if (answer) show(answer->account);
//   const QByteArray snapshot = *dz::AccountSnapshot{account}.encode();
#pragma once

#include "DazEvizaBilling/AuthProvider.h"
#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QSet>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace dz {

// The signed-in account. Its id is read in either case and written upper-case.
struct SubscriberAccount {
    QUuid id{};
    std::optional<QString> email{};
    bool appleLinked = false;
    std::optional<bool> googleLinked{};

    // Apple when linked (also when both are), else Google when linked, else none.
    [[nodiscard]] std::optional<AuthProvider> provider() const;
    // The upper-case canonical text of the id.
    [[nodiscard]] QString idText() const;

    static auto jsonFields() {
        return std::tuple{json::field("id", &SubscriberAccount::id), json::field("email", &SubscriberAccount::email),
                          json::field("appleLinked", &SubscriberAccount::appleLinked),
                          json::field("googleLinked", &SubscriberAccount::googleLinked)};
    }
    DZ_JSON_RECORD(SubscriberAccount)
};

// The answer of the account call and of the sign-in exchanges.
struct SubscriberResponse {
    SubscriberAccount account{};
    std::optional<QString> token{};
    std::optional<bool> created{};

    static auto jsonFields() {
        return std::tuple{json::field("account", &SubscriberResponse::account),
                          json::field("token", &SubscriberResponse::token),
                          json::field("created", &SubscriberResponse::created)};
    }
    DZ_JSON_RECORD(SubscriberResponse)
};

// The answer of a browser sign-in's start: the provider's authorization page and the state the
// callback must bring back.
struct WebSignInStart {
    QUrl url;
    QString state;

    static tl::expected<WebSignInStart, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(WebSignInStart)
};

// The body of an error answer: {"error": {"message": text}}, both required.
struct AccountErrorEnvelope {
    struct Details {
        QString message{};
        static auto jsonFields() { return std::tuple{json::field("message", &Details::message)}; }
        DZ_JSON_RECORD(Details)
    };
    Details error{};

    static auto jsonFields() { return std::tuple{json::field("error", &AccountErrorEnvelope::error)}; }
    DZ_JSON_RECORD(AccountErrorEnvelope)
};

// The last known account as the secret store keeps it: {"account": {...}}.
struct AccountSnapshot {
    SubscriberAccount account{};

    static auto jsonFields() { return std::tuple{json::field("account", &AccountSnapshot::account)}; }
    DZ_JSON_RECORD(AccountSnapshot)

    // The text stored for `account`; the member order never varies, so equal accounts give
    // equal texts.
    [[nodiscard]] static QString text(const SubscriberAccount &account);
};

// The two members of the sign-in options answer that are read; both optional.
struct SignInOptions {
    std::optional<bool> webSignInAvailable{};
    std::optional<QList<QString>> webSignInProviders{};

    // The list when it is there (also empty), else Apple alone when browser sign-in is
    // available, else nothing; names that are no provider are dropped.
    [[nodiscard]] QSet<AuthProvider> providers() const;

    static auto jsonFields() {
        return std::tuple{json::field("webSignInAvailable", &SignInOptions::webSignInAvailable),
                          json::field("webSignInProviders", &SignInOptions::webSignInProviders)};
    }
    DZ_JSON_RECORD(SignInOptions)
};

// The answer of a revocation: an object whose members are all Bool; nothing of it is used.
struct RevocationAnswer {
    static tl::expected<RevocationAnswer, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const { return JsonObject{}; }
    DZ_JSON_CODING(RevocationAnswer)
};

// The answer of an account deletion: the member "success" is required, its value is not used.
struct DeletionAnswer {
    bool success = false;
    static auto jsonFields() { return std::tuple{json::field("success", &DeletionAnswer::success)}; }
    DZ_JSON_RECORD(DeletionAnswer)
};

} // namespace dz
