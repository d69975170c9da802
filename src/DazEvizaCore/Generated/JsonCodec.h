// The one strict JSON codec of every message and stored record.
//
// Reading is strict and never trusts its input: malformed UTF-8, an unpaired surrogate escape,
// nesting deeper than 64 levels, a missing or null required key, a wrong JSON type, a fraction
// or an out-of-range value where an integer is required, bad UUID text or an unknown value of a
// strict enumeration fails the whole message with a DecodeError naming the key path
// ("corrections[3].ruleID: missing"). Unknown keys are ignored at every level. Integers are
// read exactly as signed 64-bit values (never through a double); 1.0 and 1e2 are integers,
// and a real accepts an integer. Of two equal keys in one object the last counts.
//
// Writing is compact, leaves absent optionals out, writes UUIDs in upper case and "/" as "\/".
// It fails only for a real that JSON cannot express (NaN, infinity).
//
// A record declares its fields once, in declaration order, and gets coding, equality and
// hashing from them (a std::optional field is an optional key, every other field required):
//
//   struct Entry {                              // an aggregate: Entry{.name = ..., .count = 2}
//       QString name{};                         // every member initialised, so designated
//       qint64 count = 0;                       // initialisers may leave any out
//       std::optional<CorrectionCategory> category{};
//       QList<QString> words{};
//
//       static auto jsonFields() {
//           return std::tuple{dz::json::field("name", &Entry::name),
//                             dz::json::field("count", &Entry::count),
//                             dz::json::field("category", &Entry::category),
//                             dz::json::field("words", &Entry::words)};
//       }
//       DZ_JSON_RECORD(Entry)   // fromJson/toJson, decode/encode, ==, qHash (std::hash too)
//   };
//
//   auto entry = Entry::decode(bytes);            // tl::expected<Entry, DecodeError>
//   if (!entry) log(entry.error().message());
//   auto bytes = entry->encode();                 // tl::expected<QByteArray, EncodeError>
//
// A record whose JSON does not map field for field writes fromJson/toJson itself with
// json::ObjectReader / json::ObjectWriter (and declares DZ_JSON_CODING for decode/encode):
//
//   static tl::expected<Entry, DecodeError> fromJson(const JsonValue &json) {
//       json::ObjectReader reader(json);
//       Entry entry;
//       reader.read("name", entry.name);              // required
//       reader.read("category", entry.category);      // std::optional: missing or null = absent
//       reader.readWith("when", entry.when, &decodeDate);  // own conversion, same error paths
//       return reader.finish(std::move(entry));
//   }
//
// A string enumeration specialises dz::StringEnum (cases in order, optional fallback for a
// lenient one) and then has rawValue(e), fromRawValue<E>(text), allCases<E>() and JSON coding.
// Other value types plug in by specialising dz::json::Coding<T>.
#pragma once

#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Models/ReportedError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QUuid>

#include <tl/expected.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dz {

// Why a message could not be read. `path` names where (empty for the message itself or a
// syntax error); it is built from the keys this system knows and list indices, never from the
// received text.
struct DecodeError {
    enum class Kind {
        syntax,        // not JSON, bad UTF-8, unpaired surrogate, a number JSON cannot hold
        tooDeep,       // nesting beyond maximumDepth
        missing,       // a required key is absent or null
        wrongType,     // a value of another JSON type
        notAnInteger,  // a number with a fraction where an integer is required
        outOfRange,    // an integer beyond signed 64 bits
        invalidUUID,   // not the 36-character UUID form
        unknownValue,  // not a wire value of a strict enumeration
    };
    Kind kind = Kind::syntax;
    QString path;
    QString detail;
    qsizetype byteOffset = -1; // where a syntax error was found

    // "corrections[3].ruleID: missing"
    [[nodiscard]] QString message() const;
    // The kind as one word, for logs that must not carry message text.
    [[nodiscard]] static QLatin1StringView kindName(Kind kind);

    bool operator==(const DecodeError &) const = default;
};

// A decoding error always carries its key path, empty for the message itself.
ReportedError reportedError(const DecodeError &error);

// Why a value could not be written: a real that JSON cannot express.
struct EncodeError {
    QString path;
    [[nodiscard]] QString message() const;
    bool operator==(const EncodeError &) const = default;
};

ReportedError reportedError(const EncodeError &error);

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;

// A parsed JSON value. Numbers that denote an integer within signed 64 bits are integers,
// every other number is a real. Object members keep their order.
class JsonValue {
public:
    enum class Type : quint8 { null, boolean, integer, real, string, array, object };

    // Defined below, once JsonMember is complete.
    JsonValue();
    JsonValue(std::nullptr_t);
    JsonValue(bool value);
    template <typename Integer>
        requires(std::is_integral_v<Integer> && std::is_signed_v<Integer>)
    JsonValue(Integer value);
    JsonValue(double value);
    JsonValue(QString value);
    JsonValue(QLatin1StringView value);
    JsonValue(JsonArray value);
    JsonValue(JsonObject value);

    [[nodiscard]] Type type() const { return Type(m_value.index()); }
    [[nodiscard]] bool isNull() const { return type() == Type::null; }
    [[nodiscard]] bool isObject() const { return type() == Type::object; }
    [[nodiscard]] bool isArray() const { return type() == Type::array; }

    // Each accessor requires the matching type (toReal also takes an integer).
    [[nodiscard]] bool toBool() const { return std::get<bool>(m_value); }
    [[nodiscard]] qint64 toInteger() const { return std::get<qint64>(m_value); }
    [[nodiscard]] double toReal() const {
        return type() == Type::integer ? double(std::get<qint64>(m_value)) : std::get<double>(m_value);
    }
    [[nodiscard]] const QString &toString() const { return std::get<QString>(m_value); }
    [[nodiscard]] const JsonArray &toArray() const { return std::get<JsonArray>(m_value); }
    [[nodiscard]] const JsonObject &toObject() const { return std::get<JsonObject>(m_value); }
    [[nodiscard]] JsonArray &array() { return std::get<JsonArray>(m_value); }
    [[nodiscard]] JsonObject &object() { return std::get<JsonObject>(m_value); }

    // The member under `key` of an object (the last one when a key repeats), else nullptr.
    [[nodiscard]] const JsonValue *find(QLatin1StringView key) const;

    [[nodiscard]] static QLatin1StringView typeName(Type type);

    // Structural equality (for tests): integer 1 and real 1.0 differ, members compare in order.
    friend bool operator==(const JsonValue &a, const JsonValue &b);

private:
    std::variant<std::monostate, bool, qint64, double, QString, JsonArray, JsonObject> m_value;
};

struct JsonMember {
    QString key;
    JsonValue value;
    friend bool operator==(const JsonMember &a, const JsonMember &b) = default;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool value) : m_value(value) {}
template <typename Integer>
    requires(std::is_integral_v<Integer> && std::is_signed_v<Integer>)
inline JsonValue::JsonValue(Integer value) : m_value(qint64(value)) {}
inline JsonValue::JsonValue(double value) : m_value(value) {}
inline JsonValue::JsonValue(QString value) : m_value(std::move(value)) {}
inline JsonValue::JsonValue(QLatin1StringView value) : m_value(QString(value)) {}
inline JsonValue::JsonValue(JsonArray value) : m_value(std::move(value)) {}
inline JsonValue::JsonValue(JsonObject value) : m_value(std::move(value)) {}
inline bool operator==(const JsonValue &a, const JsonValue &b) { return a.m_value == b.m_value; }

namespace json {

// Containers nested deeper than this fail to parse: outside input must not exhaust the stack.
inline constexpr int maximumDepth = 64;

// Parses one JSON text of UTF-8 bytes (RFC 8259; no byte-order mark, no trailing content).
[[nodiscard]] tl::expected<JsonValue, DecodeError> parse(QByteArrayView utf8);
// Writes the compact form. A lone surrogate in a string is written as U+FFFD.
[[nodiscard]] tl::expected<QByteArray, EncodeError> write(const JsonValue &value);

// The writing variants a log or a digest needs; the defaults are the wire form above.
struct WriteOptions {
    // Members of every object in ascending order of their keys' UTF-16 code units (members
    // with equal keys keep their order).
    bool sortedKeys = false;
    // "/" as "\/" (the wire form) or as itself.
    bool escapeSlashes = true;
};
[[nodiscard]] tl::expected<QByteArray, EncodeError> write(const JsonValue &value, WriteOptions options);

// Upper-case canonical text of a UUID, and the strict reading of the 36-character form.
[[nodiscard]] QString uuidText(const QUuid &uuid);
[[nodiscard]] std::optional<QUuid> parseUUID(QStringView text);

// Adds the outer key or index to an error raised inside a nested value.
[[nodiscard]] DecodeError nested(DecodeError error, QLatin1StringView key);
[[nodiscard]] DecodeError nested(DecodeError error, qsizetype index);
[[nodiscard]] DecodeError wrongType(const JsonValue &found, QLatin1StringView expected);

} // namespace json

// ---- String enumerations -------------------------------------------------------------------

template <typename E>
struct EnumCase {
    E value;
    QLatin1StringView rawValue;
};

// Specialise for each string enumeration:
//   static constexpr std::array<EnumCase<E>, N> cases{{...}};   // in case order
//   static constexpr std::optional<E> fallback = ...;           // std::nullopt when strict
template <typename E>
struct StringEnum;

template <typename E>
concept StringEnumeration = std::is_enum_v<E> && requires {
    StringEnum<E>::cases;
    StringEnum<E>::fallback;
};

// Qt 6.4 has no qHash for enumerations; this one lets them key a QHash or QSet. The
// using-declaration keeps Qt's own overloads visible to unqualified calls inside dz.
using ::qHash;
template <StringEnumeration E>
[[nodiscard]] constexpr size_t qHash(E value, size_t seed = 0) noexcept {
    return ::qHash(std::underlying_type_t<E>(value), seed);
}

template <StringEnumeration E>
[[nodiscard]] QLatin1StringView rawValue(E value) {
    for (const auto &c : StringEnum<E>::cases) {
        if (c.value == value) {
            return c.rawValue;
        }
    }
    return {};
}

// Exact, case-sensitive match of the wire value; no fallback.
template <StringEnumeration E>
[[nodiscard]] std::optional<E> fromRawValue(QStringView raw) {
    for (const auto &c : StringEnum<E>::cases) {
        if (raw == c.rawValue) {
            return c.value;
        }
    }
    return std::nullopt;
}

template <StringEnumeration E>
[[nodiscard]] constexpr auto allCases() {
    constexpr auto &cases = StringEnum<E>::cases;
    std::array<E, cases.size()> values{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        values[i] = cases[i].value;
    }
    return values;
}

namespace json {

// ---- Value coding --------------------------------------------------------------------------

// Coding<T>::decode(const JsonValue &) -> tl::expected<T, DecodeError>
// Coding<T>::encode(const T &) -> JsonValue
template <typename T>
struct Coding;

template <>
struct Coding<QString> {
    static tl::expected<QString, DecodeError> decode(const JsonValue &json) {
        if (json.type() != JsonValue::Type::string) {
            return tl::unexpected(wrongType(json, QLatin1StringView("string")));
        }
        return json.toString();
    }
    static JsonValue encode(const QString &value) { return value; }
};

template <>
struct Coding<bool> {
    static tl::expected<bool, DecodeError> decode(const JsonValue &json) {
        if (json.type() != JsonValue::Type::boolean) {
            return tl::unexpected(wrongType(json, QLatin1StringView("boolean")));
        }
        return json.toBool();
    }
    static JsonValue encode(bool value) { return value; }
};

template <>
struct Coding<qint64> {
    static tl::expected<qint64, DecodeError> decode(const JsonValue &json);
    static JsonValue encode(qint64 value) { return value; }
};

template <>
struct Coding<double> {
    static tl::expected<double, DecodeError> decode(const JsonValue &json) {
        if (json.type() != JsonValue::Type::integer && json.type() != JsonValue::Type::real) {
            return tl::unexpected(wrongType(json, QLatin1StringView("number")));
        }
        return json.toReal();
    }
    static JsonValue encode(double value) { return value; }
};

template <>
struct Coding<QUuid> {
    static tl::expected<QUuid, DecodeError> decode(const JsonValue &json);
    static JsonValue encode(const QUuid &value) { return uuidText(value); }
};

template <StringEnumeration E>
struct Coding<E> {
    static tl::expected<E, DecodeError> decode(const JsonValue &json) {
        if (json.type() != JsonValue::Type::string) {
            return tl::unexpected(wrongType(json, QLatin1StringView("string")));
        }
        if (auto value = fromRawValue<E>(json.toString())) {
            return *value;
        }
        if constexpr (StringEnum<E>::fallback.has_value()) {
            return *StringEnum<E>::fallback;
        } else {
            return tl::unexpected(DecodeError{DecodeError::Kind::unknownValue, {},
                                              QStringLiteral("unknown value"), -1});
        }
    }
    static JsonValue encode(E value) { return QString(rawValue(value)); }
};

template <typename T>
struct Coding<QList<T>> {
    static tl::expected<QList<T>, DecodeError> decode(const JsonValue &json) {
        if (json.type() != JsonValue::Type::array) {
            return tl::unexpected(wrongType(json, QLatin1StringView("array")));
        }
        const auto &array = json.toArray();
        QList<T> values;
        values.reserve(qsizetype(array.size()));
        for (std::size_t i = 0; i < array.size(); ++i) {
            auto value = Coding<T>::decode(array[i]);
            if (!value) {
                return tl::unexpected(nested(std::move(value.error()), qsizetype(i)));
            }
            values.append(std::move(*value));
        }
        return values;
    }
    static JsonValue encode(const QList<T> &values) {
        JsonArray array;
        array.reserve(std::size_t(values.size()));
        for (const auto &value : values) {
            array.push_back(Coding<T>::encode(value));
        }
        return array;
    }
};

// Records that bring their own fromJson/toJson.
template <typename T>
concept JsonCodable = requires(const JsonValue &json, const T &value) {
    { T::fromJson(json) } -> std::same_as<tl::expected<T, DecodeError>>;
    { value.toJson() } -> std::same_as<JsonValue>;
};

template <JsonCodable T>
struct Coding<T> {
    static tl::expected<T, DecodeError> decode(const JsonValue &json) { return T::fromJson(json); }
    static JsonValue encode(const T &value) { return value.toJson(); }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- Objects -------------------------------------------------------------------------------

// Reads the members of one object. The first failure is kept and later reads do nothing, so a
// decoder reads every field and checks once at the end.
class ObjectReader {
public:
    explicit ObjectReader(const JsonValue &json) : m_json(json) {
        if (!json.isObject()) {
            m_error = wrongType(json, QLatin1StringView("object"));
        }
    }

    // A required key (a missing key or null fails), or, for a std::optional, an optional one
    // (a missing key or null is absent).
    template <typename T>
    void read(QLatin1StringView key, T &out) {
        readWith(key, out, &Coding<typename Unwrap<T>::type>::decode);
    }
    template <std::size_t N>
    void read(const char (&key)[N], auto &out) {
        read(QLatin1StringView(key, qsizetype(N - 1)), out);
    }

    // The same with an own conversion: decode(const JsonValue &) -> tl::expected<V, DecodeError>.
    template <typename T, typename Decode>
    void readWith(QLatin1StringView key, T &out, Decode &&decode) {
        if (m_error) {
            return;
        }
        const JsonValue *member = m_json.find(key);
        if (member == nullptr || member->isNull()) {
            if constexpr (IsOptional<T>::value) {
                out.reset();
            } else {
                m_error = DecodeError{DecodeError::Kind::missing, QString(key), QStringLiteral("missing"), -1};
            }
            return;
        }
        auto value = std::invoke(decode, *member);
        if (!value) {
            m_error = nested(std::move(value.error()), key);
            return;
        }
        out = std::move(*value);
    }
    template <std::size_t N, typename T, typename Decode>
    void readWith(const char (&key)[N], T &out, Decode &&decode) {
        readWith(QLatin1StringView(key, qsizetype(N - 1)), out, std::forward<Decode>(decode));
    }

    [[nodiscard]] bool ok() const { return !m_error.has_value(); }
    [[nodiscard]] const std::optional<DecodeError> &error() const { return m_error; }

    template <typename T>
    tl::expected<T, DecodeError> finish(T &&value) {
        if (m_error) {
            return tl::unexpected(std::move(*m_error));
        }
        return std::forward<T>(value);
    }

private:
    template <typename T>
    struct Unwrap {
        using type = T;
    };
    template <typename T>
    struct Unwrap<std::optional<T>> {
        using type = T;
    };

    const JsonValue &m_json;
    std::optional<DecodeError> m_error;
};

// Builds one object; absent optionals leave no key.
class ObjectWriter {
public:
    template <typename T>
    void write(QLatin1StringView key, const T &value) {
        if constexpr (IsOptional<T>::value) {
            if (value) {
                m_object.push_back({QString(key), Coding<typename T::value_type>::encode(*value)});
            }
        } else {
            m_object.push_back({QString(key), Coding<T>::encode(value)});
        }
    }
    template <std::size_t N, typename T>
    void write(const char (&key)[N], const T &value) {
        write(QLatin1StringView(key, qsizetype(N - 1)), value);
    }
    // A value already in JSON form.
    void writeJson(QLatin1StringView key, JsonValue value) { m_object.push_back({QString(key), std::move(value)}); }

    [[nodiscard]] JsonValue take() { return std::move(m_object); }

private:
    JsonObject m_object;
};

// ---- Records declared by their fields ------------------------------------------------------

template <typename Record, typename T>
struct Field {
    QLatin1StringView key;
    T Record::*member;
};

template <typename Record, typename T, std::size_t N>
constexpr Field<Record, T> field(const char (&key)[N], T Record::*member) {
    return {QLatin1StringView(key, qsizetype(N - 1)), member};
}

template <typename T>
concept FieldRecord = requires { T::jsonFields(); };

template <FieldRecord Record>
tl::expected<Record, DecodeError> decodeRecord(const JsonValue &json) {
    ObjectReader reader(json);
    Record record{};
    std::apply([&](const auto &...fields) { (reader.read(fields.key, record.*(fields.member)), ...); },
               Record::jsonFields());
    return reader.finish(std::move(record));
}

template <FieldRecord Record>
JsonValue encodeRecord(const Record &record) {
    ObjectWriter writer;
    std::apply([&](const auto &...fields) { (writer.write(fields.key, record.*(fields.member)), ...); },
               Record::jsonFields());
    return writer.take();
}

template <FieldRecord Record>
bool recordEqual(const Record &a, const Record &b) {
    return std::apply(
        [&](const auto &...fields) { return (valueEqual(a.*(fields.member), b.*(fields.member)) && ...); },
        Record::jsonFields());
}

template <FieldRecord Record>
size_t recordHash(const Record &record, size_t seed) noexcept {
    std::apply([&](const auto &...fields) { ((seed = valueHash(record.*(fields.member), seed)), ...); },
               Record::jsonFields());
    return seed;
}

// Parses the bytes and decodes T from them.
template <typename T>
tl::expected<T, DecodeError> decodeBytes(QByteArrayView utf8) {
    auto json = parse(utf8);
    if (!json) {
        return tl::unexpected(std::move(json.error()));
    }
    return Coding<T>::decode(*json);
}

} // namespace json
} // namespace dz

// Decoding and encoding to bytes for a record that has fromJson/toJson.
#define DZ_JSON_CODING(Type)                                                                       \
    static tl::expected<Type, ::dz::DecodeError> decode(QByteArrayView utf8) {                     \
        return ::dz::json::decodeBytes<Type>(utf8);                                                \
    }                                                                                              \
    [[nodiscard]] tl::expected<QByteArray, ::dz::EncodeError> encode() const {                     \
        return ::dz::json::write(toJson());                                                        \
    }

// Coding, equality and hashing of a record declared by jsonFields().
#define DZ_JSON_RECORD(Type)                                                                       \
    static tl::expected<Type, ::dz::DecodeError> fromJson(const ::dz::JsonValue &json) {           \
        return ::dz::json::decodeRecord<Type>(json);                                               \
    }                                                                                              \
    [[nodiscard]] ::dz::JsonValue toJson() const { return ::dz::json::encodeRecord(*this); }       \
    DZ_JSON_CODING(Type)                                                                           \
    friend bool operator==(const Type &a, const Type &b) { return ::dz::json::recordEqual(a, b); } \
    friend size_t qHash(const Type &value, size_t seed = 0) noexcept {                             \
        return ::dz::json::recordHash(value, seed);                                                \
    }

// std::hash of every record declared by jsonFields() agrees with its qHash.
template <dz::json::FieldRecord T>
struct std::hash<T> {
    size_t operator()(const T &value) const noexcept { return qHash(value, 0); }
};
