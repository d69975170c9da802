/*
 * Seals bytes for the holder of a P-256 private key and opens them again, using OpenSSL. encrypt
 * makes a one-time key pair, combines it with the recipient's public key into an AES-256-GCM key,
 * and writes magic, version, one-time public point, nonce, ciphertext and tag in that order.
 * decrypt reads the same layout by offset, takes the point from the file and derives the same key
 * from the recipient's private key. Both directions share symmetricKey, so a change to its inputs
 * makes existing files unreadable. Failures come back as DiagnosticsExportError values.
 */
#include "DazEvizaDiagnostics/Export/DiagnosticsExportEncryption.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>

namespace dz {

namespace {

// An uncompressed P-256 point is one prefix byte plus two 32-byte coordinates: 1 + 32 + 32 = 65.
// The file layout depends on this size as well as on the nonce and tag sizes.
constexpr int pointSize = 65;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
// Serves both as the length of the raw private scalar and as that of the AES-256 key.
constexpr int keySize = 32;
// OpenSSL's name for P-256.
constexpr char curveName[] = "prime256v1";

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD *bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM *params) const { OSSL_PARAM_free(params); }
};
// Clears the number's memory before freeing it, because it holds the private scalar.
struct BnDeleter {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

const auto *bytes(QByteArrayView view) {
    return reinterpret_cast<const unsigned char *>(view.data());
}

// Builds an EC key from parameters; selection tells OpenSSL whether they describe a public key or
// a key pair. The result owns the key and is null on failure. The const_cast is there because
// EVP_PKEY_fromdata takes a non-const pointer.
Pkey keyFromParams(const OSSL_PARAM *params, int selection) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, const_cast<OSSL_PARAM *>(params)) <= 0) {
        return nullptr;
    }
    return Pkey(key);
}

// A P-256 public key from its X9.63 uncompressed form; the point must lie on the curve.
Pkey publicKey(QByteArrayView point) {
    // The size is tested first, so at(0) is not reached on an empty view. Compressed points, which
    // start with 0x02 or 0x03, are refused.
    if (point.size() != pointSize || point.at(0) != 0x04) {
        return nullptr;
    }
    // The builder refers to the pushed data until OSSL_PARAM_BLD_to_param copies it, so the point
    // must stay alive up to that call.
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Pkey key = params ? keyFromParams(params.get(), EVP_PKEY_PUBLIC_KEY) : nullptr;
    if (!key) {
        return nullptr;
    }
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Checks the point itself, since a peer key off the curve must not enter the key agreement.
    // Both the recipient's key and the point read from a file pass through here.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return nullptr;
    }
    return key;
}

// Takes the bare 32-byte big-endian scalar, without a public point; the key agreement in decrypt
// needs only the scalar.
Pkey privateKey(QByteArrayView raw) {
    if (raw.size() != keySize) {
        return nullptr;
    }
    // Declared before the builder and kept until the parameters are built, because the builder
    // refers to the number rather than copying it when pushed.
    std::unique_ptr<BIGNUM, BnDeleter> scalar(BN_bin2bn(bytes(raw), keySize, nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> builder(OSSL_PARAM_BLD_new());
    if (!scalar || !builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get())) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
    return params ? keyFromParams(params.get(), EVP_PKEY_KEYPAIR) : nullptr;
}

// Exports the public half in the form publicKey accepts. Any length other than 65 is a failure,
// since decrypt finds the later fields by fixed offsets.
std::optional<QByteArray> encodedPoint(EVP_PKEY *key) {
    QByteArray point(pointSize, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char *>(point.data()), point.size(),
                                        &length) != 1 ||
        length != pointSize) {
        return std::nullopt;
    }
    return point;
}

// ECDH, then HKDF-SHA256 with the salt and the ephemeral point as shared info.
std::optional<QByteArray> symmetricKey(EVP_PKEY *own, EVP_PKEY *peer, QByteArrayView ephemeralPoint) {
    // The roles swap between the two directions: encrypt passes the one-time private key and the
    // recipient's public key, decrypt the recipient's private key and the one-time public key.
    // ECDH gives both the same secret.
    PkeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    size_t secretLength = 0;
    if (!derive || EVP_PKEY_derive_init(derive.get()) <= 0 || EVP_PKEY_derive_set_peer(derive.get(), peer) <= 0 ||
        EVP_PKEY_derive(derive.get(), nullptr, &secretLength) <= 0) {
        return std::nullopt;
    }
    QByteArray secret(static_cast<qsizetype>(secretLength), Qt::Uninitialized);
    if (EVP_PKEY_derive(derive.get(), reinterpret_cast<unsigned char *>(secret.data()), &secretLength) <= 0) {
        return std::nullopt;
    }
    secret.truncate(static_cast<qsizetype>(secretLength));

    PkeyCtx hkdf(EVP_PKEY_CTX_new_from_name(nullptr, "HKDF", nullptr));
    QByteArray key(keySize, Qt::Uninitialized);
    size_t keyLength = keySize;
    const QByteArrayView salt = DiagnosticsExportEncryption::salt();
    // The chain stops at the first failing call. Including the one-time point ties the key to it,
    // so both sides must pass the same 65 bytes or they derive different keys.
    const bool ok = hkdf && EVP_PKEY_derive_init(hkdf.get()) > 0 &&
                    EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(hkdf.get(), bytes(salt), static_cast<int>(salt.size())) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), bytes(secret), static_cast<int>(secret.size())) > 0 &&
                    EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), bytes(ephemeralPoint),
                                                static_cast<int>(ephemeralPoint.size())) > 0 &&
                    EVP_PKEY_derive(hkdf.get(), reinterpret_cast<unsigned char *>(key.data()), &keyLength) > 0 &&
                    keyLength == keySize;
    // Wiped before the result is examined, so success and failure both clear the shared secret.
    secret.fill('\0');
    if (!ok) {
        return std::nullopt;
    }
    return key;
}

} // namespace

QString diagnosticName(DiagnosticsExportError error) {
    switch (error) {
    case DiagnosticsExportError::invalidRecipientKey:
        return QStringLiteral("invalidRecipientKey");
    case DiagnosticsExportError::invalidPrivateKey:
        return QStringLiteral("invalidPrivateKey");
    case DiagnosticsExportError::keyAgreementFailed:
        return QStringLiteral("keyAgreementFailed");
    case DiagnosticsExportError::sealingFailed:
        return QStringLiteral("sealingFailed");
    case DiagnosticsExportError::fileReadCorruptFile:
        return QStringLiteral("fileReadCorruptFile");
    case DiagnosticsExportError::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    case DiagnosticsExportError::fileWriteUnknown:
        return QStringLiteral("fileWriteUnknown");
    }
    return QStringLiteral("unknown");
}

ReportedError reportedError(DiagnosticsExportError error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::DiagnosticsExportError");
    reported.domain = QStringLiteral("DazEviza.DiagnosticsExportError");
    // The code is the enumerator's numeric value, so reordering the enumeration changes what is
    // reported.
    reported.code = static_cast<qint64>(error);
    reported.message = diagnosticName(error);
    return reported;
}

// Nothing is validated while decoding; encrypt checks the length, prefix and curve and answers
// invalidRecipientKey if they do not fit.
QByteArray DiagnosticsExportEncryption::developerPublicKeyData() {
    return QByteArray::fromBase64(
        "BBR3+GDZfGyo6Qr9H7XmU9ka1m5N1rCIhPkT8qOrG2eyKaetpeaq+qPRtD+OISyADK3D7OHd7sPoGUoEBvt3kMo=");
}

tl::expected<QByteArray, DiagnosticsExportError>
DiagnosticsExportEncryption::encrypt(QByteArrayView plaintext, QByteArrayView recipientPublicKeyData) {
    const Pkey recipient = publicKey(recipientPublicKeyData);
    if (!recipient) {
        return tl::unexpected(DiagnosticsExportError::invalidRecipientKey);
    }
    // A new key pair for each call gives each file its own AES key. The private half is freed on
    // return and not stored, so opening the file takes the recipient's private key.
    const Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName));
    const auto point = ephemeral ? encodedPoint(ephemeral.get()) : std::nullopt;
    if (!point) {
        return tl::unexpected(DiagnosticsExportError::keyAgreementFailed);
    }
    auto key = symmetricKey(ephemeral.get(), recipient.get(), *point);
    if (!key) {
        return tl::unexpected(DiagnosticsExportError::keyAgreementFailed);
    }

    QByteArray out;
    // With the point at offset 12, where decrypt reads it, a 100-byte plaintext gives 12 + 65 + 12
    // + 100 + 16 = 205 bytes, and an empty one 105.
    out.reserve(minimumFileSize + plaintext.size());
    out.append(magic());
    out.append(formatVersion);
    out.append(*point);
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceSize) != 1) {
        return tl::unexpected(DiagnosticsExportError::sealingFailed);
    }
    out.append(nonce);

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> cipher(EVP_CIPHER_CTX_new());
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    QByteArray tag(tagSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The tag exists only after the final call. An empty plaintext skips the
    // update, leaving written at 0, and still gets a tag.
    const bool sealed =
        cipher && EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(cipher.get(), nullptr, nullptr, bytes(*key), bytes(nonce)) == 1 &&
        (plaintext.isEmpty() ||
         EVP_EncryptUpdate(cipher.get(), reinterpret_cast<unsigned char *>(ciphertext.data()), &written,
                           bytes(plaintext), static_cast<int>(plaintext.size())) == 1) &&
        EVP_EncryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char *>(ciphertext.data()) + written,
                            &finalWritten) == 1 &&
        written + finalWritten == plaintext.size() &&
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) == 1;
    // The key is cleared before the outcome is tested, so the failure path does not skip it.
    key->fill('\0');
    if (!sealed) {
        return tl::unexpected(DiagnosticsExportError::sealingFailed);
    }
    out.append(ciphertext);
    out.append(tag);
    return out;
}

tl::expected<QByteArray, DiagnosticsExportError>
DiagnosticsExportEncryption::decrypt(QByteArrayView file, QByteArrayView recipientPrivateKey) {
    // The smallest file holds an empty plaintext: header, nonce and tag. Anything shorter
    // would have the nonce or the tag read past its end.
    if (file.size() < minimumFileSize || file.first(magic().size()) != magic() ||
        file.at(magic().size()) != formatVersion) {
        return tl::unexpected(DiagnosticsExportError::fileReadCorruptFile);
    }
    const Pkey own = privateKey(recipientPrivateKey);
    if (!own) {
        return tl::unexpected(DiagnosticsExportError::invalidPrivateKey);
    }
    // Starts right after the magic and the version byte, which together take 12 bytes; a longer
    // magic would have to move this offset.
    const QByteArrayView point = file.sliced(12, pointSize);
    const Pkey ephemeral = publicKey(point);
    if (!ephemeral) {
        return tl::unexpected(DiagnosticsExportError::keyAgreementFailed);
    }
    auto key = symmetricKey(own.get(), ephemeral.get(), point);
    if (!key) {
        return tl::unexpected(DiagnosticsExportError::keyAgreementFailed);
    }
    const QByteArrayView nonce = file.sliced(headerSize, nonceSize);
    // Whatever exceeds the minimum size is ciphertext: a file of exactly minimumFileSize gives an
    // empty view, and one 100 bytes longer gives 100 bytes.
    const QByteArrayView ciphertext = file.sliced(headerSize + nonceSize, file.size() - minimumFileSize);
    // Copied because the control call takes a non-const pointer, while the view is read-only.
    QByteArray tag = file.last(tagSize).toByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> cipher(EVP_CIPHER_CTX_new());
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // The expected tag must be set before the final call, which compares it. Up to then the
    // decrypted bytes are unverified and must not be handed out.
    const bool ready = cipher && EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                       EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
                       EVP_DecryptInit_ex(cipher.get(), nullptr, nullptr, bytes(*key), bytes(nonce)) == 1 &&
                       (ciphertext.isEmpty() ||
                        EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char *>(plaintext.data()), &written,
                                          bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1) &&
                       EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1;
    key->fill('\0');
    if (!ready) {
        return tl::unexpected(DiagnosticsExportError::authenticationFailed);
    }
    // A wrong private key or altered ciphertext shows up here as a tag mismatch. The unverified
    // output is wiped and only the error leaves the method.
    if (EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char *>(plaintext.data()) + written,
                            &finalWritten) != 1) {
        plaintext.fill('\0');
        return tl::unexpected(DiagnosticsExportError::authenticationFailed);
    }
    plaintext.truncate(written + finalWritten);
    return plaintext;
}

} // namespace dz
