// What of an event's message, metadata and content may reach the log line and the error
// tracker. Credentials are removed in every mode; outside full fidelity the message and
// content are dropped, content-bearing metadata is blanked, correction ids are hashed, line
// breaks are escaped and values are cut short.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticEvent.h"

#include <QString>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

namespace dz {

namespace DiagnosticPrivacy {

inline constexpr const char *redacted = "[REDACTED]";
inline constexpr const char *contentRedacted = "[CONTENT_REDACTED]";
inline constexpr qsizetype fullFidelityCharacterCap = 1'000'000;
inline constexpr qsizetype normalCharacterCap = 1024;

// Lower case, then only the Unicode letters and numbers: request_body, Request-Body and
// requestBody all become requestbody.
QString normalizedKey(const QString &key);

// Keys whose values are user content ("input", "documentText", "windowTitle", ...).
bool metadataKeyRequiresFullFidelity(const QString &key);

// Keys naming a credential ("authorization", "apiKey", "sessionToken", ...), but not the
// token counters ("promptTokens", "tokenCount", "firstTokenLatencyMs"). Answers are
// remembered per process for the first 1024 keys.
bool isCredentialKey(const QString &key);

// Bearer tokens, "password: x"-style credentials and provider API keys inside a value, each
// replaced by "[REDACTED]" where what was found looks like a credential rather than prose;
// then everything else the credential detector recognises (vendor tokens, passwords in URLs,
// key blocks, header lines, ...).
QString scrubInlineCredentials(const QString &value);
// The same without the shortcut for values too short or too plain to hold a credential: the
// result scrubInlineCredentials is checked against.
QString scrubInlineCredentialsInFull(const QString &value);

// The value kept under full fidelity (the message goes through it under the key "message").
QString fullFidelityValue(const QString &value, const QString &key);

// The metadata value kept outside full fidelity.
QString redact(const QString &value, const QString &key);

// The first `cap` user-perceived characters of `value`.
QString truncatedToCharacters(const QString &value, qsizetype cap);

// The type name of an error, the only form in which the log names an error: never its
// message, code or details.
template <typename Error>
QString publicErrorType(const Error &error) {
    const char *mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}

// Memo size, for tests of its bound.
qsizetype credentialKeyMemoSize();

} // namespace DiagnosticPrivacy

} // namespace dz
