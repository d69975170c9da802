/*
 * Everything here works on text that came from outside and refuses it at the first doubt.
 * `authorizationCode` takes the returned URL, has `strictQueryItems` split and decode its query,
 * then tests state, error and code in that order, so a later test can rely on the earlier ones.
 * The outgoing URL goes through a separate check of scheme and host. The Apple helpers at the end
 * only map an error's fields to a text or a flag. Nothing keeps state between calls.
 */
#include "DazEvizaBilling/WebSignInCallback.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <openssl/crypto.h>

namespace dz {

namespace {

const QString stateName = QStringLiteral("state");
const QString codeName = QStringLiteral("code");
const QString errorName = QStringLiteral("error");

// The -1 lets the caller reject a non-digit, which no digit value of 0 to 15 can be mistaken for.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Works in two stages, bytes first and characters second, because one character may be spread over
// several escapes: "%C4%85" is two bytes but one letter. Either stage can fail the whole text, and
// no partial result is returned.
std::optional<QString> strictPercentDecoded(QByteArrayView encoded) {
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // Both digits must lie inside the view. For "%4" the size is 2 and i + 2 is 2, so it
        // fails; for "%41" the size is 3 and the digits are read.
        if (i + 2 >= encoded.size()) {
            return std::nullopt;
        }
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%C4" gives 12 * 16 + 4 = 196. The decoded byte is not looked at again, so "%2541"
        // becomes "%41" and not "A".
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error, since no later call could complete
    // it. The assignment to QString runs the conversion, so hasError() may be asked only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

qsizetype count(const QList<URLQueryItem> &items, const QString &name) {
    return std::count_if(items.cbegin(), items.cend(), [&](const URLQueryItem &item) { return item.name == name; });
}

// The pointer refers into `items`, so the list must outlive it and stay unchanged. Null means no
// item has the name; of duplicates the earliest is given.
const URLQueryItem *first(const QList<URLQueryItem> &items, const QString &name) {
    const auto found =
        std::find_if(items.cbegin(), items.cend(), [&](const URLQueryItem &item) { return item.name == name; });
    return found == items.cend() ? nullptr : &*found;
}

bool isCodeCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

tl::unexpected<WebSignInError> invalidResponse() {
    return tl::unexpected(WebSignInError(AccountError(SubscriptionAPIError::invalidResponse())));
}

QString translated(const char *text) { return QCoreApplication::translate("WebSignIn", text); }

} // namespace

std::optional<QList<URLQueryItem>> strictQueryItems(const QUrl &url) {
    QList<URLQueryItem> items;
    if (!url.isValid()) {
        return std::nullopt;
    }
    if (!url.hasQuery()) {
        return items;
    }
    // The query is taken still encoded, so that "&" and "=" are split on before decoding: an
    // escaped "%26" inside a value stays part of that value. The encoded form is ASCII, so
    // toLatin1 loses nothing.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty()) {
        return items;
    }
    for (const QByteArray &part : query.split('&')) {
        // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c". An empty
        // part, as in "a&&b", becomes an item with an empty name.
        const qsizetype equals = part.indexOf('=');
        const auto name = strictPercentDecoded(equals < 0 ? QByteArrayView(part) : QByteArrayView(part).first(equals));
        if (!name) {
            return std::nullopt;
        }
        URLQueryItem item{*name, std::nullopt};
        if (equals >= 0) {
            item.value = strictPercentDecoded(QByteArrayView(part).sliced(equals + 1));
            if (!item.value) {
                return std::nullopt;
            }
        }
        items.append(std::move(item));
    }
    return items;
}

// The host is compared whole and in its encoded ASCII form, so `allowedHost` has to be given in
// that form. An empty `allowedHost` is refused, otherwise a URL without a host would match it.
bool isAllowedAuthorizationURL(const QUrl &url, const QString &allowedHost) {
    return url.isValid() && url.scheme() == QLatin1StringView("https") && !allowedHost.isEmpty() &&
           url.host(QUrl::FullyEncoded) == allowedHost;
}

bool isAllowedAuthorizationURL(const QUrl &url, AuthProvider provider) {
    return isAllowedAuthorizationURL(url, authorizationHost(provider));
}

// Only the lengths can end the comparison early; the bytes are all read by CRYPTO_memcmp. Two
// empty texts count as equal, which is why `authorizationCode` rejects an empty expected state
// itself.
bool constantTimeEquals(const QString &a, const QString &b) {
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size()) {
        return false;
    }
    return left.isEmpty() || CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(left.size())) == 0;
}

tl::expected<QString, WebSignInError> authorizationCode(const QUrl &url, const QString &expectedState) {
    // 1, 2: the application's own scheme and the sign-in host.
    if (!url.isValid() || url.scheme() != WebSignInCallback::scheme || url.host() != WebSignInCallback::host) {
        return invalidResponse();
    }
    // 3: decodes, and has query items.
    const auto items = strictQueryItems(url);
    if (!items || items->isEmpty()) {
        return invalidResponse();
    }
    // 4, 5: the one state, equal to the one the start call returned.
    if (count(*items, stateName) != 1) {
        return invalidResponse();
    }
    // The count of exactly one makes this pointer non-null. The reference stays valid because
    // `items` lives to the end of the function.
    const auto &state = first(*items, stateName)->value;
    if (!state || expectedState.isEmpty() || !constantTimeEquals(*state, expectedState)) {
        return invalidResponse();
    }
    // 6: the provider refused or the user declined: handled like a closed browser.
    if (first(*items, errorName)) {
        return tl::unexpected(WebSignInError(WebAuthenticationSessionError::cancelled()));
    }
    // 7 to 9: one code of 43 base64url characters.
    if (count(*items, codeName) != 1) {
        return invalidResponse();
    }
    const auto &code = first(*items, codeName)->value;
    // size() counts UTF-16 units, and the accepted characters are all ASCII, so 43 units are 43
    // characters here.
    if (!code || code->size() != 43 || !std::all_of(code->cbegin(), code->cend(), isCodeCharacter)) {
        return invalidResponse();
    }
    return *code;
}

// The code counts only together with `isAuthorizationError`: the same number from another kind of
// error gets the general text.
QString appleNativeFailureMessage(const AppleAuthorizationFailure &error) {
    if (error.isAuthorizationError && error.code == 1005) {
        return translated("Apple sign-in needs DazEviza open in the foreground. Try again.");
    }
    if (error.isAuthorizationError && error.code == 1000) {
        return translated("Apple sign-in is unavailable on this device. Check that you are signed in to your Apple "
                          "Account in Settings, or use another sign-in option.");
    }
    return translated("Apple sign-in failed. Try again.");
}

// Narrower than the message above: a 1000 with an underlying error shows the "unavailable" text
// there but gives false here.
bool isAppleSignInUnavailable(const AppleAuthorizationFailure &error) {
    return error.isAuthorizationError && error.code == 1000 && !error.hasUnderlyingError;
}

} // namespace dz
