/*
 * Turns UTF-8 JSON text into a JsonValue tree and back, and supplies the integer, UUID and error
 * helpers that typed decoding builds on. parse() runs a recursive-descent Parser over the bytes
 * once, stopping at the first error with its byte offset. write() walks a tree through a Writer
 * that appends to one byte buffer and stops at a number JSON cannot express. Errors start with an
 * empty path at the point of failure, and the enclosing levels prepend their key or index as the
 * call unwinds, so the finished path reads from the outside in.
 */
#include "DazEvizaCore/Generated/JsonCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace dz {

using namespace Qt::Literals::StringLiterals;

// Builds "path: text", leaving out the path when it is empty. The kind's name stands in when no
// detail was given. Only syntax errors show their offset, as in "expected ':' at byte 12"; a
// negative offset means the position is unknown and is not shown.
QString DecodeError::message() const {
    QString text = detail.isEmpty() ? QString(kindName(kind)) : detail;
    if (kind == Kind::syntax && byteOffset >= 0) {
        text += u" at byte "_s + QString::number(byteOffset);
    }
    return path.isEmpty() ? text : path + u": "_s + text;
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a name. A value outside the enum reaches the final return.
QLatin1StringView DecodeError::kindName(Kind kind) {
    switch (kind) {
    case Kind::syntax: return "syntax"_L1;
    case Kind::tooDeep: return "tooDeep"_L1;
    case Kind::missing: return "missing"_L1;
    case Kind::wrongType: return "wrongType"_L1;
    case Kind::notAnInteger: return "notAnInteger"_L1;
    case Kind::outOfRange: return "outOfRange"_L1;
    case Kind::invalidUUID: return "invalidUUID"_L1;
    case Kind::unknownValue: return "unknownValue"_L1;
    }
    return "unknown"_L1;
}

QString EncodeError::message() const {
    const QString text = u"number not representable in JSON"_s;
    return path.isEmpty() ? text : path + u": "_s + text;
}

ReportedError reportedError(const DecodeError &error) {
    ReportedError reported;
    reported.type = u"dz::DecodeError"_s;
    reported.domain = u"DazEviza.DecodeError"_s;
    // The reported code is the enumerator's number, so reordering Kind or inserting into its
    // middle changes the codes that reports carry.
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.message();
    reported.codingPath = error.path;
    return reported;
}

// No code is set here, and the path travels only as part of the message text.
ReportedError reportedError(const EncodeError &error) {
    ReportedError reported;
    reported.type = u"dz::EncodeError"_s;
    reported.domain = u"DazEviza.EncodeError"_s;
    reported.message = error.message();
    return reported;
}

// Returns null both for a missing key and for a value that is not an object, so a caller that must
// tell them apart has to check the type first. The pointer refers into this value's own object and
// is good only while that object stays unchanged.
const JsonValue *JsonValue::find(QLatin1StringView key) const {
    const auto *object = std::get_if<JsonObject>(&m_value);
    if (object == nullptr) {
        return nullptr;
    }
    // Keys are short and mostly differ in length: compare the length first, then the units,
    // without a call into the general string comparison.
    const qsizetype size = key.size();
    const char *const latin1 = key.data();
    // Walking backwards makes the last of several equal keys win: the parser keeps duplicates, so
    // {"a":1,"a":2} answers 2 for "a".
    for (auto it = object->rbegin(); it != object->rend(); ++it) {
        if (it->key.size() != size) {
            continue;
        }
        const QChar *units = it->key.constData();
        qsizetype i = 0;
        // The cast to unsigned matters for Latin-1 bytes from 0x80 up: a signed char would turn
        // negative and not match the UTF-16 unit of the same character.
        while (i < size && units[i].unicode() == static_cast<unsigned char>(latin1[i])) {
            ++i;
        }
        if (i == size) {
            return &it->value;
        }
    }
    return nullptr;
}

// These names end up in wrongType messages. A real is called "number", giving texts such as
// "expected string, found number".
QLatin1StringView JsonValue::typeName(Type type) {
    switch (type) {
    case Type::null: return "null"_L1;
    case Type::boolean: return "boolean"_L1;
    case Type::integer: return "integer"_L1;
    case Type::real: return "number"_L1;
    case Type::string: return "string"_L1;
    case Type::array: return "array"_L1;
    case Type::object: return "object"_L1;
    }
    return "unknown"_L1;
}

namespace json {

// Adds an enclosing object key to the front of the path as an error travels outwards. A failure at
// "id" inside element 0 of "items" grows from "id" to "[0].id" and then to "items[0].id".
DecodeError nested(DecodeError error, QLatin1StringView key) {
    if (error.path.isEmpty()) {
        // An index attaches directly to its key, without a dot: "items" and "[0].id" give
        // "items[0].id".
        error.path = QString(key);
    } else if (error.path.startsWith(u'[')) {
        error.path.prepend(key);
    } else {
        error.path = key + u'.' + error.path;
    }
    return error;
}

// The counterpart for array elements. Indexes of nested arrays join without a dot, so "[2]" inside
// element 1 becomes "[1][2]", while a key after an index gets one, as in "[1].name".
DecodeError nested(DecodeError error, qsizetype index) {
    const QString element = u'[' + QString::number(index) + u']';
    if (error.path.isEmpty() || error.path.startsWith(u'[')) {
        error.path.prepend(element);
    } else {
        error.path = element + u'.' + error.path;
    }
    return error;
}

// A null counts as a missing value, not as a wrong type, so a null where a value is required
// reports the kind "missing". The path starts empty for nested() to fill, and the offset is -1
// because a decoded tree no longer knows its byte positions.
DecodeError wrongType(const JsonValue &found, QLatin1StringView expected) {
    if (found.isNull()) {
        return DecodeError{DecodeError::Kind::missing, {}, u"missing"_s, -1};
    }
    return DecodeError{DecodeError::Kind::wrongType, {},
                       u"expected "_s + expected + u", found "_s + JsonValue::typeName(found.type()), -1};
}

// Writes the 36-character form in upper case without braces. parseUUID takes either case, so the
// text reads back to the same UUID.
QString uuidText(const QUuid &uuid) {
    return QString::fromLatin1(uuid.toByteArray(QUuid::WithoutBraces).toUpper());
}

// Checks the exact 8-4-4-4-12 layout before handing over to Qt. QUuid::fromString also takes a
// form with braces and reports failure as a null UUID, which could not be told apart from text
// that spells one; after this check a bad text is answered with nullopt.
std::optional<QUuid> parseUUID(QStringView text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        // The dashes sit at these four positions; the other 32 characters must be hex digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') {
                return std::nullopt;
            }
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

// Accepts integers only and does not round. Since the parser already turns 1.0 or 1.5e3 into
// integers, those decode here, while 1.5 gives notAnInteger and 1e19 gives outOfRange.
tl::expected<qint64, DecodeError> Coding<qint64>::decode(const JsonValue &json) {
    switch (json.type()) {
    case JsonValue::Type::integer:
        return json.toInteger();
    case JsonValue::Type::real: {
        // The parser keeps every number that denotes an integer within 64 bits as an integer,
        // so a real here had a fraction (which may have rounded away, as in
        // 999999.99999999999999) or lies beyond 64 bits.
        const double value = json.toReal();
        // The bound is 2^63, which a double holds exactly. Writing the test as a negated "less
        // than" also sends NaN into this branch, because every ordered comparison with NaN is
        // false.
        if (!(std::fabs(value) < 9223372036854775808.0)) {
            return tl::unexpected(DecodeError{DecodeError::Kind::outOfRange, {}, u"integer out of range"_s, -1});
        }
        return tl::unexpected(DecodeError{DecodeError::Kind::notAnInteger, {}, u"not an integer"_s, -1});
    }
    default:
        return tl::unexpected(wrongType(json, "integer"_L1));
    }
}

// A value that is not a string is a type error, or "missing" for null; a string in the wrong
// layout is reported as invalidUUID.
tl::expected<QUuid, DecodeError> Coding<QUuid>::decode(const JsonValue &json) {
    if (json.type() != JsonValue::Type::string) {
        return tl::unexpected(wrongType(json, "string"_L1));
    }
    if (auto uuid = parseUUID(json.toString())) {
        return *uuid;
    }
    return tl::unexpected(DecodeError{DecodeError::Kind::invalidUUID, {}, u"invalid UUID"_s, -1});
}

namespace {

// ---- Parsing -------------------------------------------------------------------------------

class Parser {
public:
    // Keeps pointers into the caller's bytes without copying them, so the input must outlive the
    // parser. An empty input makes all three pointers equal and ends in "unexpected end of input".
    explicit Parser(QByteArrayView utf8)
        : m_begin(utf8.data()), m_p(utf8.data()), m_end(utf8.data() + utf8.size()) {}

    // Parses exactly one value with optional whitespace around it. Call it once per Parser: it
    // moves the error out, and after a failure the shared stacks still hold the members and
    // elements of unfinished containers.
    tl::expected<JsonValue, DecodeError> run() {
        JsonValue value;
        skipWhitespace();
        if (!parseValue(value, 0)) {
            return tl::unexpected(std::move(m_error));
        }
        skipWhitespace();
        // The value parsers stop at the first byte they cannot use, so this check is what rejects
        // text such as "truex" or "01" at the top level.
        if (m_p != m_end) {
            fail("unexpected content after the value");
            return tl::unexpected(std::move(m_error));
        }
        return value;
    }

private:
    // Records the error at the current m_p and returns false so that callers can write "return
    // fail(...)". A caller that wants to blame another byte must move m_p there first.
    bool fail(const char *what, DecodeError::Kind kind = DecodeError::Kind::syntax) {
        m_error = DecodeError{kind, {}, QString::fromLatin1(what), qsizetype(m_p - m_begin)};
        return false;
    }

    void skipWhitespace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    // Compares the remaining length first, so memcmp does not read past the end of the input. It
    // does not look at the byte after the word; the enclosing container or run() rejects whatever
    // does not belong there.
    bool literal(const char *word, std::size_t size) {
        if (std::size_t(m_end - m_p) < size || std::memcmp(m_p, word, size) != 0) {
            return fail("invalid literal");
        }
        m_p += size;
        return true;
    }

    // Expects m_p on the first byte of a value, after whitespace, and leaves it just past the
    // value on success. On false, out may already be changed, as the literal cases assign it
    // before checking the word, so callers must discard it.
    bool parseValue(JsonValue &out, int depth) {
        if (m_p == m_end) {
            return fail("unexpected end of input");
        }
        switch (*m_p) {
        // Only containers add to the depth: a top-level scalar is at 0 and a top-level object or
        // array at 1. The limit bounds the recursion, and with it the call stack, however deeply
        // the input nests.
        case '{': return parseObject(out, depth + 1);
        case '[': return parseArray(out, depth + 1);
        case '"': {
            QString text;
            if (!parseString(text)) {
                return false;
            }
            out = JsonValue(std::move(text));
            return true;
        }
        case 't':
            out = JsonValue(true);
            return literal("true", 4);
        case 'f':
            out = JsonValue(false);
            return literal("false", 5);
        case 'n':
            out = JsonValue();
            return literal("null", 4);
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')) {
                return parseNumber(out);
            }
            return fail("unexpected character");
        }
    }

    bool parseObject(JsonValue &out, int depth) {
        if (depth > maximumDepth) {
            return fail("nesting too deep", DecodeError::Kind::tooDeep);
        }
        ++m_p; // '{'
        // Members collect on one shared stack and move into an object of exact size at the
        // end: one allocation per object instead of one per growth step.
        const std::size_t base = m_members.size();
        skipWhitespace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            out = JsonValue(JsonObject());
            return true;
        }
        for (;;) {
            // This runs again after each comma, so a trailing comma as in {"a":1,} fails here with
            // "expected a key".
            if (m_p == m_end || *m_p != '"') {
                return fail("expected a key");
            }
            // The member goes onto the stack before its value is parsed. In {"a":{"b":1}} the
            // outer object has base 0 and pushes "a"; the inner one has base 1, pushes "b", and
            // cuts the stack back to size 1 when it closes. The last entry is then "a" again,
            // ready to take its value.
            m_members.emplace_back();
            // Handing out a reference into the stack works here because parseKey does not touch
            // m_members.
            if (!parseKey(m_members.back().key)) {
                return false;
            }
            skipWhitespace();
            if (m_p == m_end || *m_p != ':') {
                return fail("expected ':'");
            }
            ++m_p;
            skipWhitespace();
            JsonValue value;
            if (!parseValue(value, depth)) {
                return false;
            }
            // parseValue may have grown the stack: index, never hold a reference across it.
            m_members[m_members.size() - 1].value = std::move(value);
            skipWhitespace();
            if (m_p == m_end) {
                return fail("unexpected end of input");
            }
            if (*m_p == '}') {
                ++m_p;
                JsonObject object(std::make_move_iterator(m_members.begin() + std::ptrdiff_t(base)),
                                  std::make_move_iterator(m_members.end()));
                // Drops the emptied entries but keeps the vector's capacity for the next object.
                // Restoring the size to base is what lets the enclosing object find its own member
                // at the end.
                m_members.resize(base);
                out = JsonValue(std::move(object));
                return true;
            }
            if (*m_p != ',') {
                return fail("expected ',' or '}'");
            }
            ++m_p;
            skipWhitespace();
        }
    }

    // Works like parseObject with its own stack, with one difference: an element is pushed only
    // after it is complete. In [[1,2],3] the inner array collects 1 and 2, clears them off again,
    // and only then does the outer array push the inner one.
    bool parseArray(JsonValue &out, int depth) {
        if (depth > maximumDepth) {
            return fail("nesting too deep", DecodeError::Kind::tooDeep);
        }
        ++m_p; // '['
        const std::size_t base = m_elements.size();
        skipWhitespace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            out = JsonValue(JsonArray());
            return true;
        }
        for (;;) {
            JsonValue value;
            // After a comma this expects a value, so [1,] fails on the ']' with "unexpected
            // character".
            if (!parseValue(value, depth)) {
                return false;
            }
            m_elements.push_back(std::move(value));
            skipWhitespace();
            if (m_p == m_end) {
                return fail("unexpected end of input");
            }
            if (*m_p == ']') {
                ++m_p;
                JsonArray array(std::make_move_iterator(m_elements.begin() + std::ptrdiff_t(base)),
                                std::make_move_iterator(m_elements.end()));
                m_elements.resize(base);
                out = JsonValue(std::move(array));
                return true;
            }
            if (*m_p != ',') {
                return fail("expected ',' or ']'");
            }
            ++m_p;
            skipWhitespace();
        }
    }

    // Keys repeat in every element of a list: short plain keys are made once per parse and
    // shared after that.
    bool parseKey(QString &out) {
        // m_p stays on the opening quote while scan looks ahead, so that parseString can start
        // over from the quote if the key turns out to be long, escaped or not ASCII.
        const char *start = m_p + 1;
        const char *scan = start;
        // Allows the closing quote at offset 32 at the latest, so keys of up to 32 characters
        // qualify.
        while (scan != m_end && scan - start <= maximumCachedKey) {
            const auto c = static_cast<unsigned char>(*scan);
            if (c == '"') {
                // The cache compares raw input bytes. That is enough because a key that gets this
                // far has no escapes and is pure ASCII, so equal bytes mean equal keys.
                const std::string_view key(start, std::size_t(scan - start));
                for (const auto &cached : m_keys) {
                    if (cached.first == key) {
                        out = cached.second;
                        m_p = scan + 1;
                        return true;
                    }
                }
                out = QString::fromLatin1(start, scan - start);
                // Once the cache is full, further keys are still made, just not remembered. The
                // cap keeps the linear search above short for objects with many distinct keys.
                if (m_keys.size() < maximumCachedKeys) {
                    m_keys.emplace_back(key, out);
                }
                m_p = scan + 1;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                break;
            }
            ++scan;
        }
        return parseString(out);
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads the four hex digits after "\u" (m_p at the 'u').
    bool readHex4(char16_t &unit) {
        // The 'u' and its four digits need five bytes. The check comes first because the loop
        // below indexes ahead of m_p without looking at the end.
        if (m_end - m_p < 5) {
            ++m_p;
            return fail("truncated \\u escape");
        }
        unsigned value = 0;
        for (int i = 1; i <= 4; ++i) {
            const int digit = hexDigit(m_p[i]);
            if (digit < 0) {
                // Moves to the offending character so that the error offset names it.
                m_p += i;
                return fail("invalid \\u escape");
            }
            value = value * 16 + unsigned(digit);
        }
        m_p += 5;
        unit = char16_t(value);
        return true;
    }

    // Expects m_p on the opening quote. It first tries a straight conversion; at the first escape,
    // control character or non-ASCII byte it breaks off, measures the rest and decodes it unit by
    // unit, keeping the prefix already checked.
    bool parseString(QString &out) {
        ++m_p; // opening quote
        const char *start = m_p;
        // Plain ASCII without escapes: the common case, converted in one go.
        while (m_p != m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                out = QString::fromLatin1(start, m_p - start);
                ++m_p;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                break;
            }
            ++m_p;
        }
        if (m_p == m_end) {
            return fail("unterminated string");
        }
        // Find the closing quote to size the buffer: UTF-16 never needs more units than the
        // UTF-8 text has bytes.
        const char *scan = m_p;
        while (scan != m_end && *scan != '"') {
            // Skips the character after a backslash, so an escaped quote does not end the search.
            scan += (*scan == '\\' && scan + 1 != m_end) ? 2 : 1;
        }
        if (scan == m_end) {
            m_p = m_end;
            return fail("unterminated string");
        }
        // The buffer has one unit per input byte. Escapes shrink, and a four-byte sequence becomes
        // two units, so the writes through o stay within it.
        QString text(qsizetype(scan - start), Qt::Uninitialized);
        char16_t *const first = reinterpret_cast<char16_t *>(text.data());
        char16_t *o = first;
        // Copies the ASCII prefix the first loop accepted; decoding then goes on at m_p.
        for (const char *a = start; a != m_p; ++a) {
            *o++ = char16_t(static_cast<unsigned char>(*a));
        }
        for (;;) {
            // No end check is needed in this loop: the scan above found a closing quote, escapes
            // step over the same bytes it skipped, and decodeUtf8 refuses a quote as a
            // continuation byte, so the loop meets that quote or fails before it.
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                break;
            }
            if (c < 0x20) {
                return fail("control character in string");
            }
            if (c == '\\') {
                ++m_p;
                switch (*m_p) {
                case '"': *o++ = u'"'; ++m_p; break;
                case '\\': *o++ = u'\\'; ++m_p; break;
                case '/': *o++ = u'/'; ++m_p; break;
                case 'b': *o++ = u'\b'; ++m_p; break;
                case 'f': *o++ = u'\f'; ++m_p; break;
                case 'n': *o++ = u'\n'; ++m_p; break;
                case 'r': *o++ = u'\r'; ++m_p; break;
                case 't': *o++ = u'\t'; ++m_p; break;
                case 'u': {
                    char16_t unit = 0;
                    if (!readHex4(unit)) {
                        return false;
                    }
                    // A low surrogate may only follow a high one, so meeting it first is an error.
                    // Stepping back 6 bytes puts the offset on the backslash of the escape.
                    if (QChar::isLowSurrogate(unit)) {
                        m_p -= 6;
                        return fail("unpaired surrogate escape");
                    }
                    if (QChar::isHighSurrogate(unit)) {
                        char16_t low = 0;
                        if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
                            return fail("unpaired surrogate escape");
                        }
                        ++m_p;
                        if (!readHex4(low)) {
                            return false;
                        }
                        if (!QChar::isLowSurrogate(low)) {
                            m_p -= 6;
                            return fail("unpaired surrogate escape");
                        }
                        *o++ = unit;
                        unit = low;
                    }
                    *o++ = unit;
                    break;
                }
                default:
                    return fail("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                *o++ = char16_t(c);
                ++m_p;
                continue;
            }
            if (!decodeUtf8(o)) {
                return false;
            }
        }
        // Cuts off the units that were not needed: a two-byte "é" reserved two and used one.
        text.truncate(qsizetype(o - first));
        out = std::move(text);
        return true;
    }

    static bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // One multi-byte UTF-8 sequence, strictly: no overlong forms, no encoded surrogates,
    // nothing beyond U+10FFFF.
    bool decodeUtf8(char16_t *&o) {
        const auto *s = reinterpret_cast<const unsigned char *>(m_p);
        const auto available = m_end - m_p;
        const unsigned char lead = s[0];
        char32_t code = 0;
        int length = 0;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII; a stray
        // continuation byte and leads above F4 fall through to the error as well.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return fail("invalid UTF-8");
        }
        // The length must be checked before the continuation bytes are read, since the sequence
        // may be cut off by the end of the input.
        if (available < length) {
            return fail("invalid UTF-8");
        }
        for (int i = 1; i < length; ++i) {
            if (!continuation(s[i])) {
                return fail("invalid UTF-8");
            }
        }
        if (length == 2) {
            code = char32_t(lead & 0x1F) << 6 | (s[1] & 0x3F);
        } else if (length == 3) {
            // After E0, a second byte below A0 would encode something under U+0800, which fits in
            // two bytes; after ED, one above 9F would encode a surrogate.
            if ((lead == 0xE0 && s[1] < 0xA0) || (lead == 0xED && s[1] > 0x9F)) {
                return fail("invalid UTF-8");
            }
            code = char32_t(lead & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
        } else {
            // After F0, a second byte below 90 would stay under U+10000, and after F4 one above 8F
            // would pass U+10FFFF.
            if ((lead == 0xF0 && s[1] < 0x90) || (lead == 0xF4 && s[1] > 0x8F)) {
                return fail("invalid UTF-8");
            }
            code = char32_t(lead & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6 |
                   (s[3] & 0x3F);
        }
        if (code >= 0x10000) {
            *o++ = QChar::highSurrogate(code);
            *o++ = QChar::lowSurrogate(code);
        } else {
            *o++ = char16_t(code);
        }
        m_p += length;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // First checks the JSON grammar while marking where the digits lie, then picks the
    // representation: a number that is mathematically an integer within 64 bits becomes an
    // integer, however it is written, and the rest become a double. The integer test works on the
    // decimal digits, so no rounding can influence it.
    bool parseNumber(JsonValue &out) {
        const char *start = m_p;
        const bool negative = *m_p == '-';
        if (negative) {
            ++m_p;
        }
        if (m_p == m_end || !isDigit(*m_p)) {
            return fail("invalid number");
        }
        const char *integerBegin = m_p;
        // A leading zero stands alone. For "012" the number ends after the 0, and the caller
        // rejects the 1 that follows.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && isDigit(*m_p)) {
                ++m_p;
            }
        }
        const char *integerEnd = m_p;
        const char *fractionBegin = m_p;
        const char *fractionEnd = m_p;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            fractionBegin = m_p;
            if (m_p == m_end || !isDigit(*m_p)) {
                return fail("invalid number");
            }
            while (m_p != m_end && isDigit(*m_p)) {
                ++m_p;
            }
            fractionEnd = m_p;
        }
        qint64 exponent = 0;
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            bool negativeExponent = false;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) {
                negativeExponent = *m_p == '-';
                ++m_p;
            }
            if (m_p == m_end || !isDigit(*m_p)) {
                return fail("invalid number");
            }
            while (m_p != m_end && isDigit(*m_p)) {
                // Saturate: far beyond any double, and no overflow on absurd exponents.
                if (exponent < 100000000) {
                    exponent = exponent * 10 + (*m_p - '0');
                }
                ++m_p;
            }
            if (negativeExponent) {
                exponent = -exponent;
            }
        }

        // Fast path: a plain integer of at most 18 digits always fits.
        if (fractionBegin == fractionEnd && exponent == 0 && m_p == integerEnd && integerEnd - integerBegin <= 18) {
            qint64 value = 0;
            for (const char *d = integerBegin; d != integerEnd; ++d) {
                value = value * 10 + (*d - '0');
            }
            out = JsonValue(negative ? -value : value);
            return true;
        }

        // Significant digits d1..dn (integer digits then fraction digits) and the power of ten
        // that scales them: value = d1..dn * 10^scale.
        const char *digitsBegin = integerBegin;
        while (digitsBegin != integerEnd && *digitsBegin == '0') {
            ++digitsBegin;
        }
        const qint64 integerDigits = integerEnd - digitsBegin;
        const qint64 fractionDigits = fractionEnd - fractionBegin;
        // Trailing zeros of the fraction, then of the integer part when the fraction is all zero.
        qint64 trimmedFraction = fractionDigits;
        while (trimmedFraction > 0 && fractionBegin[trimmedFraction - 1] == '0') {
            --trimmedFraction;
        }
        qint64 trimmedInteger = integerDigits;
        // Each fraction digit kept moves the scale down by one. For 1.50e3 the fraction trims to
        // "5", so the scale is 3 - 1 = 2, the significant digits are 15, and the value is 15 *
        // 10^2 = 1500.
        qint64 scale = exponent - trimmedFraction;
        if (trimmedFraction == 0) {
            // Moves trailing zeros from the digits into the scale, so 1200e-2 becomes 12 with
            // scale 0 and is recognised as an integer.
            while (trimmedInteger > 0 && digitsBegin[trimmedInteger - 1] == '0') {
                --trimmedInteger;
                ++scale;
            }
        }
        // With no integer digits the leading zeros of the fraction are not significant.
        qint64 fractionSkip = 0;
        if (trimmedInteger == 0) {
            // For 0.05e2 the scale is 2 - 2 = 0, and skipping the first zero leaves the single
            // digit 5, so the result is the integer 5.
            while (fractionSkip < trimmedFraction && fractionBegin[fractionSkip] == '0') {
                ++fractionSkip;
            }
        }
        const qint64 significant = trimmedInteger + (trimmedFraction - fractionSkip);
        // Zero in any spelling, such as 0.00 or -0e5, becomes the integer 0.
        if (significant == 0) {
            out = JsonValue(qint64(0));
            return true;
        }
        // The last significant digit is not zero, so a negative scale means a real fraction
        // remains. The sum is the number of digits the integer has when written out, and 64 bits
        // signed hold at most 19.
        if (scale >= 0 && significant + scale <= 19) {
            quint64 magnitude = 0;
            auto addDigit = [&magnitude](char d) { magnitude = magnitude * 10 + quint64(d - '0'); };
            for (qint64 i = 0; i < trimmedInteger; ++i) {
                addDigit(digitsBegin[i]);
            }
            for (qint64 i = fractionSkip; i < trimmedFraction; ++i) {
                addDigit(fractionBegin[i]);
            }
            bool fits = true;
            for (qint64 i = 0; i < scale && fits; ++i) {
                if (magnitude > std::numeric_limits<quint64>::max() / 10) {
                    fits = false;
                } else {
                    magnitude *= 10;
                }
            }
            // 19 digits may still overflow 64 bits by their value; the loop above catches the
            // scale, this catches the digits (at most 19 digits cannot wrap an unsigned 64).
            const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                           : quint64(std::numeric_limits<qint64>::max());
            if (fits && magnitude <= limit) {
                // Negating in unsigned arithmetic makes the smallest value work:
                // -9223372036854775808 has a magnitude of 2^63, which does not exist as a positive
                // qint64. The same digits without the minus exceed the limit and become a double.
                out = JsonValue(negative ? qint64(0 - magnitude) : qint64(magnitude));
                return true;
            }
        }

        double value = 0;
        // Converts the original text, sign included, so the double is rounded once from all the
        // digits and does not depend on the locale.
        const auto result = std::from_chars(start, m_p, value, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            // The decimal point of 0.d1..dn sits at `magnitude10`: positive overflows a double,
            // otherwise the value is too small and reads as zero.
            const qint64 magnitude10 = significant + scale;
            // Tells the two causes of the same error code apart: 1e400 has 1 + 400 = 401 and
            // fails, while 1e-400 has 1 - 400 = -399 and reads as zero, keeping its sign.
            if (magnitude10 > 0) {
                // Points the error offset at the start of the number instead of its end.
                m_p = start;
                return fail("number out of range");
            }
            value = negative ? -0.0 : 0.0;
        } else if (result.ec != std::errc() || result.ptr != m_p || !std::isfinite(value)) {
            m_p = start;
            return fail("number out of range");
        }
        out = JsonValue(value);
        return true;
    }

    static constexpr std::ptrdiff_t maximumCachedKey = 32;
    static constexpr std::size_t maximumCachedKeys = 64;

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    DecodeError m_error;
    // The shared member stack: the entries of every object still open, outermost first.
    std::vector<JsonMember> m_members;
    JsonArray m_elements;
    // The views point into the input bytes; the QString beside each is the shared key handed out
    // for it.
    std::vector<std::pair<std::string_view, QString>> m_keys;
};

// ---- Writing -------------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(QByteArray &out, WriteOptions options = {})
        : m_out(out), m_sortedKeys(options.sortedKeys), m_escapeSlashes(options.escapeSlashes) {}

    // Appends the value to m_out and returns false only when a number inside it is infinite or
    // NaN. By then m_out holds an unfinished prefix, which the caller must drop. A false return
    // implies that m_error is set, and the container cases rely on that when they extend its path.
    bool value(const JsonValue &json) {
        switch (json.type()) {
        case JsonValue::Type::null: m_out.append("null"); return true;
        case JsonValue::Type::boolean: m_out.append(json.toBool() ? "true" : "false"); return true;
        case JsonValue::Type::integer: {
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, json.toInteger());
            m_out.append(buffer, result.ptr - buffer);
            return true;
        }
        case JsonValue::Type::real: {
            const double number = json.toReal();
            if (!std::isfinite(number)) {
                m_error = EncodeError{};
                return false;
            }
            char buffer[32];
            // Without a precision, std::to_chars gives the shortest text that reads back to the
            // same double, at most 24 characters. A whole number such as 1.0 comes out as "1", so
            // parsing the output yields an integer.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
            m_out.append(buffer, result.ptr - buffer);
            return true;
        }
        case JsonValue::Type::string: string(json.toString()); return true;
        case JsonValue::Type::array: {
            m_out.append('[');
            const auto &array = json.toArray();
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i != 0) {
                    m_out.append(',');
                }
                if (!value(array[i])) {
                    *m_error = EncodeError{prefix(u'[' + QString::number(i) + u']', m_error->path)};
                    return false;
                }
            }
            m_out.append(']');
            return true;
        }
        case JsonValue::Type::object: {
            m_out.append('{');
            bool first = true;
            const auto member = [&](const JsonMember &m) {
                if (!first) {
                    m_out.append(',');
                }
                first = false;
                string(m.key);
                m_out.append(':');
                if (!value(m.value)) {
                    // Joins the path by the same rule as nested(): no dot before an index, one
                    // before a key, giving for example "a.b[2].c".
                    m_error->path = m.key + (m_error->path.isEmpty() || m_error->path.startsWith(u'[')
                                                 ? m_error->path
                                                 : u'.' + m_error->path);
                    return false;
                }
                return true;
            };
            if (m_sortedKeys) {
                // Sorts pointers, as the input is const and this avoids copying whole members.
                std::vector<const JsonMember *> sorted;
                sorted.reserve(json.toObject().size());
                for (const auto &m : json.toObject()) {
                    sorted.push_back(&m);
                }
                // Orders keys by UTF-16 unit, so "B" comes before "a". The sort must be stable:
                // duplicates keep their order, and find() on the parsed output still picks the
                // same one as before.
                std::stable_sort(sorted.begin(), sorted.end(), [](const JsonMember *a, const JsonMember *b) {
                    return QStringView(a->key).compare(QStringView(b->key)) < 0;
                });
                for (const JsonMember *m : sorted) {
                    if (!member(*m)) {
                        return false;
                    }
                }
            } else {
                for (const auto &m : json.toObject()) {
                    if (!member(m)) {
                        return false;
                    }
                }
            }
            m_out.append('}');
            return true;
        }
        }
        return true;
    }

    [[nodiscard]] EncodeError error() const { return m_error.value_or(EncodeError{}); }

private:
    // Puts an array index before the path collected so far, with a dot only when a key follows it.
    static QString prefix(const QString &element, const QString &path) {
        if (path.isEmpty() || path.startsWith(u'[')) {
            return element + path;
        }
        return element + u'.' + path;
    }

    // Appends the text as a quoted JSON string in two passes: the first counts the bytes, the
    // second writes them through a raw pointer without bounds checks. Both must treat each
    // character alike; a change to the escaping in one pass needs the same change in the other, or
    // the writes overrun the buffer.
    void string(const QString &text) {
        static constexpr char hex[] = "0123456789abcdef";
        const qsizetype units = text.size();
        const qsizetype start = m_out.size();
        const char16_t *s = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t *const end = s + units;
        // Size the output exactly first: a worst-case buffer for long texts costs more in
        // allocation than this pass does.
        qsizetype bytes = 2;
        for (const char16_t *c = s; c != end; ++c) {
            if (*c < 0x80) {
                bytes += (*c >= 0x20 && *c != u'"' && *c != u'\\' && (*c != u'/' || !m_escapeSlashes)) ? 1
                         : (*c == u'"' || *c == u'\\' || *c == u'/' || *c == u'\b' || *c == u'\f' ||
                            *c == u'\n' || *c == u'\r' || *c == u'\t')
                             ? 2
                             : 6;
            } else if (*c < 0x800) {
                bytes += 2;
            } else {
                // A surrogate pair takes four bytes, two units of three would take six: the
                // count may run over by two per pair, and is trimmed below.
                bytes += 3;
            }
        }
        m_out.resize(start + bytes);
        char *o = m_out.data() + start;
        *o++ = '"';
        while (s != end) {
            const char16_t c = *s++;
            if (c < 0x80) {
                // The same condition as in the counting pass. A slash passes unescaped only when
                // the option is off.
                if (c >= 0x20 && c != u'"' && c != u'\\' && (c != u'/' || !m_escapeSlashes)) {
                    *o++ = char(c);
                    continue;
                }
                *o++ = '\\';
                switch (c) {
                case u'"': *o++ = '"'; break;
                case u'\\': *o++ = '\\'; break;
                case u'/': *o++ = '/'; break;
                case u'\b': *o++ = 'b'; break;
                case u'\f': *o++ = 'f'; break;
                case u'\n': *o++ = 'n'; break;
                case u'\r': *o++ = 'r'; break;
                case u'\t': *o++ = 't'; break;
                default:
                    *o++ = 'u';
                    *o++ = '0';
                    *o++ = '0';
                    *o++ = hex[c >> 4];
                    *o++ = hex[c & 0xF];
                }
                continue;
            }
            char32_t code = c;
            // A valid pair is joined into one code point, consuming the second unit as well. A
            // surrogate on its own has no UTF-8 form and is replaced by U+FFFD, which takes the
            // three bytes counted for it.
            if (QChar::isHighSurrogate(c) && s != end && QChar::isLowSurrogate(*s)) {
                code = QChar::surrogateToUcs4(c, *s++);
            } else if (QChar::isSurrogate(c)) {
                code = 0xFFFD;
            }
            if (code < 0x800) {
                *o++ = char(0xC0 | (code >> 6));
                *o++ = char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                *o++ = char(0xE0 | (code >> 12));
                *o++ = char(0x80 | ((code >> 6) & 0x3F));
                *o++ = char(0x80 | (code & 0x3F));
            } else {
                *o++ = char(0xF0 | (code >> 18));
                *o++ = char(0x80 | ((code >> 12) & 0x3F));
                *o++ = char(0x80 | ((code >> 6) & 0x3F));
                *o++ = char(0x80 | (code & 0x3F));
            }
        }
        *o++ = '"';
        // Removes the surplus counted for surrogate pairs, leaving the closing quote as the last
        // byte.
        m_out.truncate(o - m_out.data());
    }

    QByteArray &m_out;
    bool m_sortedKeys = false;
    bool m_escapeSlashes = true;
    std::optional<EncodeError> m_error;
};

} // namespace

// The parser and its views into the input live only for this call. The returned tree owns its
// strings, so the bytes may go away afterwards.
tl::expected<JsonValue, DecodeError> parse(QByteArrayView utf8) {
    return Parser(utf8).run();
}

tl::expected<QByteArray, EncodeError> write(const JsonValue &value) { return write(value, WriteOptions{}); }

// On failure the partly written bytes are dropped with the local buffer, and the caller gets just
// the error with the path to the offending number.
tl::expected<QByteArray, EncodeError> write(const JsonValue &value, WriteOptions options) {
    QByteArray out;
    out.reserve(256);
    Writer writer(out, options);
    if (!writer.value(value)) {
        return tl::unexpected(writer.error());
    }
    return out;
}

} // namespace json
} // namespace dz
