/*
 * Compares and hashes field identities, names and decodes write capabilities, and turns a field's
 * diagnostic context into string maps of rising detail. The hashed map is built on its own, so
 * plain titles and addresses do not enter it; the fullest map starts from the plain-text one and
 * adds encoded attributes. Nothing here keeps state between calls.
 */
#include "Models/FieldModel.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

bool FieldHandle::matches(const FieldHandle &other) const {
    if (processID != other.processID || windowIdentity != other.windowIdentity) {
        return false;
    }
    if (role != other.role || subrole != other.subrole) {
        return false;
    }
    if (elementIdentity == other.elementIdentity) {
        return true;
    }
    // Elements 7 and 9 match if both carry "body", but not if either lacks an identifier. The
    // relation is not transitive: a handle without an identifier can match a second by element,
    // and that one a third by identifier, while first and third differ.
    return identifier.has_value() && other.identifier.has_value() && *identifier == *other.identifier;
}

// Agrees with operator==, not with matches(): two matching handles may hash differently, so a hash
// lookup finds only the exact handle.
size_t qHash(const FieldHandle &handle, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, handle.processID);
    // Hashing presence separately feeds different input for an absent window and for window 0,
    // which value_or(0) alone would merge.
    seed = combine(seed, handle.windowIdentity.has_value());
    seed = combine(seed, handle.windowIdentity.value_or(0));
    seed = combine(seed, handle.elementIdentity);
    seed = combine(seed, handle.role);
    seed = combine(seed, handle.subrole);
    seed = combine(seed, handle.identifier.has_value());
    seed = combine(seed, handle.identifier.value_or(QString()));
    return seed;
}

// Raw value 5 gives "selectedRange+fullValue". Unknown bits are passed over, so 16 gives
// "unavailable" although isEmpty() is false.
QString MutationCapabilities::diagnosticName() const {
    QStringList names;
    if (rawValue & selectedRangeBit) {
        names.append(u"selectedRange"_s);
    }
    if (rawValue & selectedTextBit) {
        names.append(u"selectedText"_s);
    }
    if (rawValue & fullValueBit) {
        names.append(u"fullValue"_s);
    }
    if (rawValue & pasteFallbackBit) {
        names.append(u"pasteFallback"_s);
    }
    return names.isEmpty() ? u"unavailable"_s : names.join(u'+');
}

tl::expected<MutationCapabilities, DecodeError> MutationCapabilities::fromJson(const JsonValue &json) {
    auto raw = json::Coding<qint64>::decode(json);
    if (!raw) {
        return tl::unexpected(raw.error());
    }
    // Bits without a known name are kept, so toJson() writes the same integer back.
    return MutationCapabilities{*raw};
}

QMap<QString, QString> FieldDiagnosticContext::metadata() const {
    QMap<QString, QString> result;
    // Presence decides, not content: an empty URL still counts, and a window title alone does not.
    result.insert(u"webContextAvailable"_s, (pageURL || pageTitle) ? u"true"_s : u"false"_s);
    if (pageURL) {
        result.insert(u"pageURLHash"_s, sha256(*pageURL));
        const QUrl url(*pageURL, QUrl::StrictMode);
        // An address without a host, such as "about:blank", keeps its URL hash but gets no host
        // hash.
        if (!pageURL->isEmpty() && url.isValid() && !url.host().isEmpty()) {
            result.insert(u"pageHostHash"_s, sha256(url.host()));
        }
    }
    if (pageTitle) {
        result.insert(u"pageTitleHash"_s, sha256(*pageTitle));
    }
    if (windowTitle) {
        result.insert(u"windowTitleHash"_s, sha256(*windowTitle));
    }
    return result;
}

QMap<QString, QString> FieldDiagnosticContext::summaryContent() const {
    QMap<QString, QString> result;
    if (pageURL) {
        result.insert(u"pageURL"_s, *pageURL);
    }
    if (pageTitle) {
        result.insert(u"pageTitle"_s, *pageTitle);
    }
    if (windowTitle) {
        result.insert(u"windowTitle"_s, *windowTitle);
    }
    // The ancestor path appears only in the plain maps; metadata() has no hash of it.
    if (ancestorPath) {
        result.insert(u"accessibilityAncestorPath"_s, *ancestorPath);
    }
    return result;
}

QMap<QString, QString> FieldDiagnosticContext::fullContent() const {
    QMap<QString, QString> result = summaryContent();
    result.insert(u"focusedElementAccessibilityAttributes"_s, encodedAttributes(focusedElementAttributes));
    result.insert(u"webAreaAccessibilityAttributes"_s, encodedAttributes(webAreaAttributes));
    result.insert(u"windowAccessibilityAttributes"_s, encodedAttributes(windowAttributes));
    return result;
}

QString FieldDiagnosticContext::encodedAttributes(const QMap<QString, QString> &attributes) {
    if (attributes.isEmpty()) {
        return u"{}"_s;
    }
    // QMap iterates in key order: the members come out sorted.
    JsonObject object;
    object.reserve(std::size_t(attributes.size()));
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        object.push_back(JsonMember{it.key(), JsonValue(it.value())});
    }
    const auto bytes = json::write(JsonValue(std::move(object)));
    if (!bytes) {
        return u"{}"_s;
    }
    return QString::fromUtf8(*bytes);
}

QMap<QString, QString> FieldDiagnosticContext::surroundings(UTF16Range range, const QString &text) {
    const std::int64_t length = text.size();
    const std::int64_t start = std::clamp<std::int64_t>(range.location, 0, length);
    // Saturating: a range from outside data must not overflow.
    std::int64_t rawEnd = 0;
    if (__builtin_add_overflow(range.location, range.length, &rawEnd)) {
        // The sum overflows upwards only with a positive length, so the range runs to the text's
        // end; downwards it collapses to empty at start.
        rawEnd = range.length > 0 ? length : start;
    }
    // Location -5 with length 10 selects units 0 to 5; a negative length selects nothing.
    const std::int64_t end = std::min(std::max(rawEnd, start), length);
    // For location 600 and length 20 in 1000 units, the context before is 100 to 600 and the
    // context after 620 to 820.
    const std::int64_t beforeStart = std::max<std::int64_t>(start - 500, 0);
    QMap<QString, QString> result;
    result.insert(u"contextBefore"_s, text.mid(beforeStart, start - beforeStart));
    result.insert(u"selectedText"_s, text.mid(start, end - start));
    result.insert(u"contextAfter"_s, text.mid(end, 200));
    return result;
}

} // namespace dz
