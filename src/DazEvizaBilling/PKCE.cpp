/*
 * Makes the key pair of a sign-in: make fills a buffer with random bytes, and fromBytes encodes
 * them as the verifier and derives the challenge from that text.
 */
#include "DazEvizaBilling/PKCE.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

namespace dz {

QString PKCE::base64URL(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString PKCE::challengeFor(const QString &verifier) {
    // The hash covers the verifier's encoded text, not the raw bytes, because PKCE has the server
    // hash the text it receives.
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

PKCE PKCE::fromBytes(const QByteArray &bytes) {
    PKCE pkce;
    pkce.verifier = base64URL(bytes);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

AccountResult<PKCE> PKCE::make(const RandomSource &random) {
    QByteArray bytes(verifierBytes, '\0');
    const std::span<unsigned char> span(reinterpret_cast<unsigned char *>(bytes.data()), verifierBytes);
    // RAND_bytes signals success only with 1, so both 0 and -1 end here as failure.
    const bool filled = random ? random(span) : RAND_bytes(span.data(), verifierBytes) == 1;
    if (!filled) {
        return tl::unexpected(AccountError(SubscriptionAPIError::invalidResponse()));
    }
    return fromBytes(bytes);
}

} // namespace dz
