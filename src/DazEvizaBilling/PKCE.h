// The proof key of one browser sign-in: a verifier of 32 random bytes and its challenge, both
// in the unpadded base64url form (43 characters of A-Z, a-z, 0-9, "-" and "_"). The verifier
// is held only by the running sign-in: never stored, never logged.
//
//   const auto pkce = dz::PKCE::make();          // OpenSSL's RAND_bytes
//   if (!pkce) return fail(pkce.error());         // invalid response
//   co_await store.beginWebSignIn(provider, pkce->challenge);
#pragma once

#include "DazEvizaBilling/AccountError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>

namespace dz {

struct PKCE {
    // Fills the span completely, or answers false.
    using RandomSource = std::function<bool(std::span<unsigned char>)>;

    static constexpr int verifierBytes = 32;
    static constexpr int encodedLength = 43;

    QString verifier;
    QString challenge;

    // A new pair from `random` (by default RAND_bytes); a source that fails gives the
    // invalid-response error.
    [[nodiscard]] static AccountResult<PKCE> make(const RandomSource &random = {});
    // The pair of the given bytes.
    [[nodiscard]] static PKCE fromBytes(const QByteArray &bytes);
    // base64url(SHA-256(verifier as UTF-8)), unpadded.
    [[nodiscard]] static QString challengeFor(const QString &verifier);
    // Base64 with "+" -> "-", "/" -> "_" and no "=".
    [[nodiscard]] static QString base64URL(const QByteArray &bytes);
};

} // namespace dz
