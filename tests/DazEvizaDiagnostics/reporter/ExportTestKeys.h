// A recipient key pair for the encrypted export: the public point (X9.63, 65 bytes) and the
// private scalar (32 bytes), made fresh for each test.
#pragma once

#include <QByteArray>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <utility>

inline std::pair<QByteArray, QByteArray> recipientKeys() {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
    QByteArray point(65, '\0');
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                    reinterpret_cast<unsigned char *>(point.data()), point.size(), &length);
    BIGNUM *scalar = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar);
    QByteArray raw(32, '\0');
    BN_bn2binpad(scalar, reinterpret_cast<unsigned char *>(raw.data()), 32);
    BN_clear_free(scalar);
    EVP_PKEY_free(key);
    return {point, raw};
}
