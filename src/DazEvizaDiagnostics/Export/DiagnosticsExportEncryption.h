// The encrypted diagnostics export file (".dazeviza-log"): only the holder of the recipient's
// P-256 private key can read it. Layout, n = total length:
//
//   0   11      "DAZEVIZALOG"
//   11  1       format version 0x01
//   12  65      the sender's ephemeral P-256 public key, X9.63 uncompressed (0x04, X, Y)
//   77  12      AES-GCM nonce
//   89  n-105   ciphertext, as long as the plaintext
//   n-16 16     AES-GCM tag
//
// The key is HKDF-SHA256 over the ECDH secret with the built-in salt and the ephemeral public
// key as shared info; the cipher is AES-256-GCM without additional data.
#pragma once

#include "DazEvizaCore/Models/ReportedError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <tl/expected.hpp>

namespace dz {

enum class DiagnosticsExportError {
    invalidRecipientKey,
    invalidPrivateKey,
    keyAgreementFailed,
    sealingFailed,
    fileReadCorruptFile, // too short, another magic, or another format version
    authenticationFailed,
    fileWriteUnknown,
};

QString diagnosticName(DiagnosticsExportError error);
ReportedError reportedError(DiagnosticsExportError error);

class DiagnosticsExportEncryption {
public:
    DiagnosticsExportEncryption() = delete;

    static QByteArrayView magic() { return "DAZEVIZALOG"; }
    static constexpr char formatVersion = 0x01;
    static QByteArrayView salt() { return "DazEviza diagnostics export v1"; }
    static QString fileExtension() { return QStringLiteral("dazeviza-log"); }
    // A built-in recipient (X9.63, 88 characters of base64). No caller uses it.
    static QByteArray developerPublicKeyData();

    static constexpr qsizetype headerSize = 11 + 1 + 65;        // magic, version, ephemeral key
    static constexpr qsizetype minimumFileSize = headerSize + 12 + 16; // 105: an empty plaintext

    static tl::expected<QByteArray, DiagnosticsExportError> encrypt(QByteArrayView plaintext,
                                                                    QByteArrayView recipientPublicKeyData);
    // The recipient's side: the file and the private key as 32 raw bytes.
    static tl::expected<QByteArray, DiagnosticsExportError> decrypt(QByteArrayView file,
                                                                    QByteArrayView recipientPrivateKey);
};

} // namespace dz
