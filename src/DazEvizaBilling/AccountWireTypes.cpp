/*
 * Holds the parts of the account messages that a plain field list cannot express: the choice of
 * sign-in provider, a strict URL check, the stored snapshot text and an answer that is checked but
 * not kept. The decoders return either a whole value or a DecodeError.
 */
#include "DazEvizaBilling/AccountWireTypes.h"

namespace dz {

std::optional<AuthProvider> SubscriberAccount::provider() const {
    if (appleLinked) {
        return AuthProvider::apple;
    }
    // An absent googleLinked counts as not linked.
    if (googleLinked.value_or(false)) {
        return AuthProvider::google;
    }
    return std::nullopt;
}

QString SubscriberAccount::idText() const { return json::uuidText(id); }

tl::expected<WebSignInStart, DecodeError> WebSignInStart::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    WebSignInStart start;
    reader.readWith("url", start.url, [](const JsonValue &value) -> tl::expected<QUrl, DecodeError> {
        auto text = json::Coding<QString>::decode(value);
        if (!text) {
            return tl::unexpected(std::move(text.error()));
        }
        // An absolute URL, read strictly: what the browser would be sent to must be exactly
        // what the service wrote.
        const QUrl url(*text, QUrl::StrictMode);
        // A text such as "/login" parses as a valid URL but has no scheme, so isRelative is what
        // refuses it.
        if (!url.isValid() || url.isRelative() || text->isEmpty()) {
            return tl::unexpected(DecodeError{DecodeError::Kind::wrongType, {}, QStringLiteral("not a URL"), -1});
        }
        return url;
    });
    reader.read("state", start.state);
    // The outcome of the two reads is not looked at above; it reaches the caller through finish.
    return reader.finish(std::move(start));
}

JsonValue WebSignInStart::toJson() const {
    json::ObjectWriter writer;
    // Written percent-encoded, a space as %20 for instance, so that the strict parse in fromJson
    // accepts it again.
    writer.write("url", url.toString(QUrl::FullyEncoded));
    writer.write("state", state);
    return writer.take();
}

QString AccountSnapshot::text(const SubscriberAccount &account) {
    // Encoding fails only for a real that JSON cannot express; the snapshot holds none.
    const auto bytes = AccountSnapshot{account}.encode();
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

QSet<AuthProvider> SignInOptions::providers() const {
    QList<QString> names;
    // The list wins over the flag: an empty list with webSignInAvailable true gives no provider,
    // while an absent list with the same flag gives Apple. A name listed twice counts once, as the
    // result is a set.
    if (webSignInProviders) {
        names = *webSignInProviders;
    } else if (webSignInAvailable.value_or(false)) {
        names = {QStringLiteral("apple")};
    }
    QSet<AuthProvider> set;
    for (const QString &name : names) {
        if (const auto provider = fromRawValue<AuthProvider>(name)) {
            set.insert(*provider);
        }
    }
    return set;
}

tl::expected<RevocationAnswer, DecodeError> RevocationAnswer::fromJson(const JsonValue &json) {
    if (!json.isObject()) {
        return tl::unexpected(json::wrongType(json, QLatin1StringView("object")));
    }
    // The first member that is not a boolean ends the check, and null counts as one: {"a": true,
    // "b": null} fails at b. An empty object passes.
    for (const JsonMember &member : json.toObject()) {
        if (member.value.type() != JsonValue::Type::boolean) {
            // The key is the service's text, not one this system knows: it is not named.
            return tl::unexpected(DecodeError{DecodeError::Kind::wrongType, QStringLiteral("*"),
                                              QStringLiteral("expected boolean"), -1});
        }
    }
    return RevocationAnswer{};
}

} // namespace dz
