/*
 * Turns a diagnostic event into one JSON object and back, and supplies the texts that go with it:
 * level names, UTC timestamps, upper-case UUIDs and components for file names. Writing exists
 * twice: a plain path that converts each text to UTF-8 on its own, and a faster one that reserves
 * an upper bound, writes through a raw pointer and cuts the array to the bytes used. Both must
 * give the same bytes, so keys, their sorted order and the escapes have to change in both
 * together. Reading goes through a parsed QJsonValue and stops at the first key that does not fit,
 * returning that key's path as the error. The fast path shares one piece of state between calls, a
 * per-thread cache of the last second's timestamp text.
 */
#include "DazEvizaDiagnostics/DiagnosticEvent.h"

#include "BuildInfo.h"

#include <QDateTime>
#include <QJsonObject>

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace dz {

using namespace std::chrono;

// These texts are what the event's "level" key holds and what fromJson accepts, so changing one
// makes events written earlier unreadable. levelText holds the same words already quoted and must
// stay in step.
QString rawValue(DiagnosticLogLevel level) {
    switch (level) {
    case DiagnosticLogLevel::debug:
        return QStringLiteral("debug");
    case DiagnosticLogLevel::info:
        return QStringLiteral("info");
    case DiagnosticLogLevel::warning:
        return QStringLiteral("warning");
    case DiagnosticLogLevel::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the four enumerators, for example one made by a cast; it is
    // then written as "debug".
    return QStringLiteral("debug");
}

// Searches by comparing with rawValue, so the two directions cannot drift apart. The comparison is
// exact: "Warning" or an empty text gives nullopt. A new level must also be added to this list, or
// it could be written but not read back.
std::optional<DiagnosticLogLevel> diagnosticLogLevelFromRawValue(const QString &raw) {
    for (auto level : {DiagnosticLogLevel::debug, DiagnosticLogLevel::info, DiagnosticLogLevel::warning,
                       DiagnosticLogLevel::error}) {
        if (raw == rawValue(level)) {
            return level;
        }
    }
    return std::nullopt;
}

// Keeps letters, numbers and combining marks of any script plus ".", "-" and "_"; each other
// character becomes its own "_", without merging neighbours. "1.2 (beta)" gives "1.2__beta_".
// Different inputs can therefore end up with the same name.
QString diagnosticFileNameComponent(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t scalar = scalarAt(text, i);
        const auto category = QChar::category(scalar);
        // Marks are tested separately because isLetterOrNumber does not include them; without this
        // a decomposed accented letter would lose its accent to an underscore.
        const bool letterMarkOrDigit =
            QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
            category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        if (letterMarkOrDigit || scalar == U'.' || scalar == U'-' || scalar == U'_') {
            result.append(QStringView(QChar::fromUcs4(scalar)));
        } else {
            result.append(QLatin1Char('_'));
        }
    }
    // The loop emits something for whatever it reads, so the result is empty only for an empty
    // input. The fallback keeps a path component from vanishing.
    return result.isEmpty() ? QStringLiteral("unknown") : result;
}

DiagnosticBuildIdentity DiagnosticBuildIdentity::current() {
    auto valueOrUnknown = [](const char *value) {
        const QString text = QString::fromUtf8(value);
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    // Filled by position: the version first, then the build number, as the members are declared.
    return {valueOrUnknown(build::version), valueOrUnknown(build::buildNumber)};
}

// Version "2.1" and build "45" give "v2.1-b45". Each part is cleaned on its own, so a slash in
// either cannot split the component in two.
QString DiagnosticBuildIdentity::pathComponent() const {
    return QStringLiteral("v") + diagnosticFileNameComponent(applicationVersion) + QStringLiteral("-b") +
        diagnosticFileNameComponent(applicationBuild);
}

QJsonValue DiagnosticBuildIdentity::toJson() const {
    return QJsonObject{{QStringLiteral("applicationVersion"), applicationVersion},
                       {QStringLiteral("applicationBuild"), applicationBuild}};
}

// The event writers spell out these two keys themselves instead of calling this, and fromJson
// reads them, so a renamed key has to change there as well.
QJsonValue GlitchTipReporterIdentity::toJson() const {
    return QJsonObject{{QStringLiteral("userID"), userID}, {QStringLiteral("accountState"), accountState}};
}

// Rounds to the nearest millisecond: 1,499,999 ns gives 1, 1,500,000 ns gives 2 and -1,500,000 ns
// gives -2. The timestamp text rounds down to the second instead, so 1.9996 s after the epoch is
// 2000 here but second 01 in the text.
std::int64_t diagnosticTimestampMs(WallTime time) {
    const std::int64_t ns = time.time_since_epoch().count();
    // Half a millisecond rounds away from zero, on either side of 1970.
    if (ns >= 0) {
        // Unsigned, so the latest time a nanosecond clock can hold rounds without overflow.
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(ns) + 500'000) / 1'000'000);
    }
    // Negating the smallest 64-bit value would overflow. Adding one first makes the negation
    // representable, and the one is given back after the change to unsigned.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(-(ns + 1)) + 1;
    return -static_cast<std::int64_t>((magnitude + 500'000) / 1'000'000);
}

namespace {

// C++ division drops the fraction towards zero, which would put times just before 1970 into the
// second or day after them. Stepping down when there is a remainder and the signs differ corrects
// this: floorDiv(-1, 86400) is -1, not 0. The divisor must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::int64_t wholeSeconds(WallTime time) { return floorDiv(time.time_since_epoch().count(), 1'000'000'000); }

} // namespace

// Day 0 is 1 January 1970 in UTC, and the second before it belongs to day -1. Both divisions round
// down, so dividing in two steps gives the same day as dividing the nanoseconds once.
std::int64_t utcDayNumber(WallTime time) { return floorDiv(wholeSeconds(time), 86'400); }

QString diagnosticTimestampText(WallTime time) {
    // Half a second before the epoch becomes second -1 and so reads 1969-12-31T23:59:59Z.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(wholeSeconds(time), Qt::UTC);
    const QDate day = date.date();
    const QTime clock = date.time();
    char buffer[40];
    // A 64-bit nanosecond clock spans only the years 1677 to 2262, so the year takes four digits
    // and the text 20 characters. The fixed width makes these texts sort in time order.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(),
                  clock.hour(), clock.minute(), clock.second());
    return QString::fromLatin1(buffer);
}

// QUuid prints lower-case digits, hence toUpper. writeUuid builds the same form digit by digit for
// the fast path.
QString canonicalUuidText(const QUuid &uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

// MARK: encoding

namespace reference {

// The former encoder, one converted copy per text: the bytes every faster path must give.

void appendJsonString(QByteArray &out, QStringView text) {
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // The unsigned type matters: where char is signed, the bytes of a multi-byte UTF-8
        // sequence would be negative, fall below 0x20 and be escaped one by one. As unsigned
        // values they are 0x80 or more and pass through untouched.
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        // Bytes that need no escape are not copied one at a time: the run since the last escape is
        // copied in one go, and the next run starts after the current byte. The append after the
        // loop writes the last run.
        out.append(utf8.constData() + runStart, i - runStart);
        runStart = i + 1;
        switch (byte) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(utf8.constData() + runStart, utf8.size() - runStart);
    out.append('"');
}

// The key is written without escaping, so it must be a plain ASCII literal free of quotes and
// backslashes. The caller carries `first` through all keys of one object, so that the comma stands
// before every key but the first, whichever optional keys are left out.
void appendKey(QByteArray &out, bool &first, const char *key) {
    if (!first) {
        out.append(',');
    }
    first = false;
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

// Keys here are data, unlike those given to appendKey, so they are escaped just as the values are.
// An empty map gives "{}".
void appendFields(QByteArray &out, const DiagnosticFields &fields) {
    out.append('{');
    bool first = true;
    // QMap iterates its keys in ascending order: the sorted keys of the line.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!first) {
            out.append(',');
        }
        first = false;
        appendJsonString(out, it.key());
        out.append(':');
        appendJsonString(out, it.value());
    }
    out.append('}');
}

void appendInteger(QByteArray &out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void appendUnsigned(QByteArray &out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

} // namespace reference

// The keys are appended in ascending order by hand; a new one must go to its sorted place here and
// to the same place in appendJsonLine. An optional that is not set leaves out its key altogether
// rather than writing null, because fromJson refuses a null under such a key.
QByteArray DiagnosticEvent::jsonLineByQtConversion() const {
    using namespace reference;
    QByteArray out;
    // Only a first guess to save reallocations; the appends below grow the array when it is too
    // small.
    out.reserve(256 + subsystem.size() + name.size() + (message ? message->size() : 0));
    bool first = true;
    out.append('{');
    appendKey(out, first, "applicationBuild");
    appendJsonString(out, applicationBuild);
    appendKey(out, first, "applicationVersion");
    appendJsonString(out, applicationVersion);
    appendKey(out, first, "content");
    appendFields(out, content);
    if (identity) {
        appendKey(out, first, "identity");
        out.append("{\"accountState\":");
        appendJsonString(out, identity->accountState);
        out.append(",\"userID\":");
        appendJsonString(out, identity->userID);
        out.append('}');
    }
    appendKey(out, first, "launchID");
    appendJsonString(out, canonicalUuidText(launchID));
    appendKey(out, first, "level");
    appendJsonString(out, rawValue(level));
    if (message) {
        appendKey(out, first, "message");
        appendJsonString(out, *message);
    }
    appendKey(out, first, "metadata");
    appendFields(out, metadata);
    appendKey(out, first, "name");
    appendJsonString(out, name);
    appendKey(out, first, "process");
    appendJsonString(out, process);
    if (requestID) {
        appendKey(out, first, "requestID");
        appendJsonString(out, canonicalUuidText(*requestID));
    }
    appendKey(out, first, "schemaVersion");
    appendInteger(out, schemaVersion);
    appendKey(out, first, "sequence");
    appendUnsigned(out, sequence);
    if (sessionID) {
        appendKey(out, first, "sessionID");
        appendJsonString(out, canonicalUuidText(*sessionID));
    }
    appendKey(out, first, "subsystem");
    appendJsonString(out, subsystem);
    appendKey(out, first, "timestamp");
    appendJsonString(out, diagnosticTimestampText(timestamp));
    if (timestampMs) {
        appendKey(out, first, "timestampMs");
        appendInteger(out, *timestampMs);
    }
    out.append('}');
    return out;
}

namespace {

// Room for the longest form of `text`: six bytes per unit ("\u001f"), and its quotes.
qsizetype jsonStringBound(QStringView text) { return text.size() * 6 + 2; }

// The text as a JSON string in UTF-8, as QString::toUtf8 gives it (an unpaired surrogate becomes
// "?"), then with quote, backslash and control bytes escaped. Writes into room the caller made.
char *writeJsonString(char *out, QStringView text) {
    static constexpr char hex[] = "0123456789abcdef";
    *out++ = '"';
    // Works on the UTF-16 units directly, so no temporary UTF-8 copy is made as in the reference
    // encoder.
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
#if defined(__SSE2__)
        // Eight units at a time while they are printable ASCII that needs no escape: most of a
        // line is. The room left for the rest of the text (six bytes a unit) holds the eight-byte store.
        if (end - p >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed compares: a unit of 0x8000 or more reads as negative, below the space.
            const __m128i escaped =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                          _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F))),
                             _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')),
                                          _mm_cmpeq_epi16(units, _mm_set1_epi16('\\'))));
            // The mask has one bit per byte, so two bits for each of the eight units; zero means
            // that all eight can be taken as they are.
            const unsigned mask = unsigned(_mm_movemask_epi8(escaped));
            // Stored before the mask is looked at. The narrowing is right for the plain units;
            // whatever it leaves for the others is overwritten, since `out` advances only over the
            // plain ones.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
            if (mask == 0) {
                p += 8;
                out += 8;
                continue;
            }
            // The units before the first one that needs care are in place already.
            const int plain = std::countr_zero(mask) / 2;
            p += plain;
            out += plain;
        }
#endif
        // One unit at a time: the one that stopped the block above, the last seven or fewer, or
        // the whole text without SSE2. After a stopped block there is still a unit to read,
        // because a non-zero mask leaves at most seven plain units before it.
        const char16_t c = *p++;
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *out++ = char(c);
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case u'"': *out++ = '"'; break;
            case u'\\': *out++ = '\\'; break;
            case u'\n': *out++ = 'n'; break;
            case u'\r': *out++ = 'r'; break;
            case u'\t': *out++ = 't'; break;
            case u'\b': *out++ = 'b'; break;
            case u'\f': *out++ = 'f'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex[c >> 4];
                *out++ = hex[c & 0xF];
            }
            continue;
        }
        // Two bytes up to U+07FF: U+00E9 becomes C3 A9. Units from 0x800 on that are not
        // surrogates take three bytes at the end of the loop.
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
            continue;
        }
        if (QChar::isSurrogate(c)) {
            // The test against `end` comes before the look at the next unit, so a high surrogate
            // that closes the text does not read past it. Only a complete pair uses up two units;
            // after a lone one the next unit is handled on its own.
            if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
                // The pair D83D DE00 is U+1F600 and gives the four bytes F0 9F 98 80.
                const char32_t scalar = QChar::surrogateToUcs4(c, *p++);
                *out++ = char(0xF0 | (scalar >> 18));
                *out++ = char(0x80 | ((scalar >> 12) & 0x3F));
                *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
                *out++ = char(0x80 | (scalar & 0x3F));
            } else {
                *out++ = '?';
            }
            continue;
        }
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    *out++ = '"';
    return out;
}

// Copies the bytes as given, with no escaping and no terminator, and returns the position after
// them; the other writers hand back the new position in the same way.
char *writeLiteral(char *out, const char *text, std::size_t size) {
    std::memcpy(out, text, size);
    return out + size;
}

template <std::size_t N>
char *writeLiteral(char *out, const char (&text)[N]) {
    // The array's size counts the closing zero byte, which must not get into the JSON.
    return writeLiteral(out, text, N - 1);
}

// Upper-case canonical text, quoted: 38 bytes.
char *writeUuid(char *out, const QUuid &uuid) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Uses only the low eight bits of its argument, so the shifted fields below need no masking of
    // their own.
    const auto byte = [&out](unsigned value) {
        *out++ = hex[(value >> 4) & 0xF];
        *out++ = hex[value & 0xF];
    };
    *out++ = '"';
    for (int shift = 24; shift >= 0; shift -= 8) {
        byte(uuid.data1 >> shift);
    }
    *out++ = '-';
    byte(uuid.data2 >> 8);
    byte(uuid.data2);
    *out++ = '-';
    byte(uuid.data3 >> 8);
    byte(uuid.data3);
    *out++ = '-';
    // The first two bytes of data4 form the fourth group and the other six the last one, which
    // gives groups of 8, 4, 4, 4 and 12 digits.
    byte(uuid.data4[0]);
    byte(uuid.data4[1]);
    *out++ = '-';
    for (int i = 2; i < 8; ++i) {
        byte(uuid.data4[i]);
    }
    *out++ = '"';
    return out;
}

// The 2 at the start stands for the braces, the 2 per entry for its colon and comma. {"a":"b"}
// takes 9 bytes where the bound is 2 + 8 + 8 + 2 = 20. It has to follow whatever writeFields puts
// between the texts.
qsizetype fieldsBound(const DiagnosticFields &fields) {
    qsizetype bound = 2;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        bound += jsonStringBound(it.key()) + jsonStringBound(it.value()) + 2;
    }
    return bound;
}

char *writeFields(char *out, const DiagnosticFields &fields) {
    *out++ = '{';
    bool first = true;
    // QMap iterates its keys in ascending order: the sorted keys of the line.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!first) {
            *out++ = ',';
        }
        first = false;
        out = writeJsonString(out, it.key());
        *out++ = ':';
        out = writeJsonString(out, it.value());
    }
    *out++ = '}';
    return out;
}

// to_chars writes no terminator and needs no more than 20 characters for a 64-bit value, sign
// included, so the limit of 24 cannot make it fail.
char *writeInteger(char *out, std::int64_t value) { return std::to_chars(out, out + 24, value).ptr; }
char *writeUnsigned(char *out, std::uint64_t value) { return std::to_chars(out, out + 24, value).ptr; }

// The timestamp text of the last second asked for on this thread: a log writes many lines a
// second, and calendar arithmetic costs more than the rest of a line.
QByteArrayView timestampText(WallTime time) {
    struct Last {
        // A starting value that no time can produce: nanoseconds in 64 bits reach only about 9.2
        // billion seconds either way. The first call on a thread therefore always fills the text.
        std::int64_t second = std::numeric_limits<std::int64_t>::min();
        QByteArray text;
    };
    // One copy per thread, so no lock is needed. The returned view points into this copy and holds
    // only until the same thread asks for another second; a caller that needs it longer must copy
    // it.
    thread_local Last last;
    const std::int64_t second = floorDiv(time.time_since_epoch().count(), 1'000'000'000);
    if (second != last.second) {
        last.text = diagnosticTimestampText(time).toUtf8();
        last.second = second;
    }
    return last.text;
}

// The quotes are part of the text, so the caller copies it as it stands without going through
// writeJsonString. The words must equal those of rawValue.
const char *levelText(DiagnosticLogLevel level) {
    switch (level) {
    case DiagnosticLogLevel::debug:
        return "\"debug\"";
    case DiagnosticLogLevel::info:
        return "\"info\"";
    case DiagnosticLogLevel::warning:
        return "\"warning\"";
    case DiagnosticLogLevel::error:
        return "\"error\"";
    }
    return "\"debug\"";
}

} // namespace

QByteArray DiagnosticEvent::jsonLine() const {
    QByteArray out;
    appendJsonLine(out);
    return out;
}

// Adds the object behind whatever `out` already holds and puts no line break after it, so several
// events can be gathered in one array if the caller separates them.
void DiagnosticEvent::appendJsonLine(QByteArray &out) const {
    const QByteArrayView timestampJson = timestampText(timestamp);
    qsizetype bound = 400 + jsonStringBound(applicationBuild) + jsonStringBound(applicationVersion) +
        fieldsBound(content) + fieldsBound(metadata) + jsonStringBound(name) + jsonStringBound(process) +
        jsonStringBound(subsystem) + timestampJson.size();
    if (identity) {
        bound += jsonStringBound(identity->accountState) + jsonStringBound(identity->userID);
    }
    if (message) {
        bound += jsonStringBound(*message);
    }
    const qsizetype start = out.size();
    out.resize(start + bound);
    // Taken only after the resize, which may move the array to new memory; `out` must not change
    // size again until the last byte is written.
    char *const begin = out.data() + start;
    char *p = begin;
    p = writeLiteral(p, "{\"applicationBuild\":");
    p = writeJsonString(p, applicationBuild);
    p = writeLiteral(p, ",\"applicationVersion\":");
    p = writeJsonString(p, applicationVersion);
    p = writeLiteral(p, ",\"content\":");
    p = writeFields(p, content);
    if (identity) {
        p = writeLiteral(p, ",\"identity\":{\"accountState\":");
        p = writeJsonString(p, identity->accountState);
        p = writeLiteral(p, ",\"userID\":");
        p = writeJsonString(p, identity->userID);
        *p++ = '}';
    }
    p = writeLiteral(p, ",\"launchID\":");
    p = writeUuid(p, launchID);
    p = writeLiteral(p, ",\"level\":");
    const char *level = levelText(this->level);
    p = writeLiteral(p, level, std::strlen(level));
    if (message) {
        p = writeLiteral(p, ",\"message\":");
        p = writeJsonString(p, *message);
    }
    p = writeLiteral(p, ",\"metadata\":");
    p = writeFields(p, metadata);
    p = writeLiteral(p, ",\"name\":");
    p = writeJsonString(p, name);
    p = writeLiteral(p, ",\"process\":");
    p = writeJsonString(p, process);
    if (requestID) {
        p = writeLiteral(p, ",\"requestID\":");
        p = writeUuid(p, *requestID);
    }
    p = writeLiteral(p, ",\"schemaVersion\":");
    p = writeInteger(p, schemaVersion);
    p = writeLiteral(p, ",\"sequence\":");
    p = writeUnsigned(p, sequence);
    if (sessionID) {
        p = writeLiteral(p, ",\"sessionID\":");
        p = writeUuid(p, *sessionID);
    }
    p = writeLiteral(p, ",\"subsystem\":");
    p = writeJsonString(p, subsystem);
    p = writeLiteral(p, ",\"timestamp\":\"");
    p = writeLiteral(p, timestampJson.data(), std::size_t(timestampJson.size()));
    *p++ = '"';
    if (timestampMs) {
        p = writeLiteral(p, ",\"timestampMs\":");
        p = writeInteger(p, *timestampMs);
    }
    *p++ = '}';
    // The bound assumes the longest escape for each unit, so usually much of the room is left
    // over; this cuts it off and keeps the earlier content before `start`.
    out.truncate(start + (p - begin));
}

// MARK: decoding

ReportedError reportedError(const DiagnosticEventDecodeError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::DiagnosticEventDecodeError");
    reported.domain = QStringLiteral("DazEviza.DiagnosticEventDecodeError");
    // The same wording serves each kind of failure, including a number out of range or an unknown
    // level; only the key path tells them apart.
    reported.message = error.keyPath + QStringLiteral(": missing or of the wrong type");
    reported.codingPath = error.keyPath;
    return reported;
}

namespace {

using Failure = tl::unexpected<DiagnosticEventDecodeError>;

Failure failure(const QString &path) { return Failure(DiagnosticEventDecodeError{path}); }

// A missing key yields an undefined value, which is not a string, so absence and a wrong type fail
// alike. An empty string is accepted.
tl::expected<QString, DiagnosticEventDecodeError> requiredString(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        return failure(key);
    }
    return value.toString();
}

// A JSON number that is an integer in [minimum, maximum], without going through a double
// when the value is exact in 64 bits.
tl::expected<std::int64_t, DiagnosticEventDecodeError> requiredInteger(const QJsonObject &object, const QString &key,
                                                                      double minimum, double maximum) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        return failure(key);
    }
    const double number = value.toDouble();
    // The range is tested first, so that the cast to 64 bits sees only numbers that fit; callers
    // must keep their limits within that type. The comparison after the cast refuses fractions:
    // 3.5 becomes 3, which differs, while 3.0 passes.
    if (!(number >= minimum && number <= maximum) || number != static_cast<double>(static_cast<std::int64_t>(number))) {
        return failure(key);
    }
    return value.toInteger();
}

tl::expected<QUuid, DiagnosticEventDecodeError> uuidValue(const QJsonValue &value, const QString &key) {
    if (!value.isString()) {
        return failure(key);
    }
    const QString text = value.toString();
    const QUuid uuid = QUuid::fromString(text);
    // QUuid also parses the form in braces, which has 38 characters; the length admits only the
    // bare form. Parsing reports failure as the null UUID, so an all-zero one is refused as well.
    // Lower-case digits are accepted.
    if (text.size() != 36 || uuid.isNull()) {
        return failure(key);
    }
    return uuid;
}

tl::expected<DiagnosticFields, DiagnosticEventDecodeError> fieldsValue(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        return failure(key);
    }
    DiagnosticFields fields;
    const QJsonObject inner = value.toObject();
    for (auto it = inner.begin(); it != inner.end(); ++it) {
        if (!it.value().isString()) {
            // The path names the inner key, so a number under "count" in the metadata is reported
            // as "metadata.count". One bad value fails the whole map.
            return failure(key + QLatin1Char('.') + it.key());
        }
        fields.insert(it.key(), it.value().toString());
    }
    return fields;
}

std::optional<WallTime> parseTimestamp(const QString &text) {
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Without the "Z" Qt would read the text as local time, so such texts are refused, and so are
    // those with an offset such as "+02:00". Fractions of a second are accepted, though the writer
    // produces none.
    if (!date.isValid() || !text.endsWith(QLatin1Char('Z'))) {
        return std::nullopt;
    }
    // A time point counts nanoseconds in 64 bits: years 1677 to 2262.
    const qint64 ms = date.toMSecsSinceEpoch();
    // Dividing the largest count by the nanoseconds in a millisecond gives 9,223,372,036,854 ms,
    // the largest value whose conversion to nanoseconds below does not overflow.
    constexpr qint64 limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (ms > limit || ms < -limit) {
        return std::nullopt;
    }
    return WallTime(milliseconds(ms));
}

} // namespace

// Checks run in a fixed order and the first failure ends the reading, so an event with several
// faults reports just one. Keys it does not know are ignored. A value that is not an object gives
// an error with an empty path.
tl::expected<DiagnosticEvent, DiagnosticEventDecodeError> DiagnosticEvent::fromJson(const QJsonValue &value) {
    if (!value.isObject()) {
        return failure(QString());
    }
    const QJsonObject object = value.toObject();
    DiagnosticEvent event;

    // The limits are those of a 32-bit int, so the narrowing below loses nothing. The number
    // itself is not compared with a supported version.
    auto schema = requiredInteger(object, QStringLiteral("schemaVersion"), -2147483648.0, 2147483647.0);
    if (!schema) {
        return Failure(schema.error());
    }
    event.schemaVersion = static_cast<int>(*schema);

    // The lower limit of 0 makes the cast to unsigned harmless; the upper one is 2 to the 53rd, up
    // to which a double holds each integer exactly.
    auto sequence = requiredInteger(object, QStringLiteral("sequence"), 0, 9007199254740992.0);
    if (!sequence) {
        return Failure(sequence.error());
    }
    event.sequence = static_cast<std::uint64_t>(*sequence);

    auto timestampText = requiredString(object, QStringLiteral("timestamp"));
    if (!timestampText) {
        return Failure(timestampText.error());
    }
    const auto timestamp = parseTimestamp(*timestampText);
    if (!timestamp) {
        return failure(QStringLiteral("timestamp"));
    }
    event.timestamp = *timestamp;

    // Presence is asked for separately from the type: a missing key leaves the optional unset, but
    // a key that is there with null or a text is an error. The other optional keys below follow
    // the same rule.
    if (object.contains(QStringLiteral("timestampMs"))) {
        auto ms = requiredInteger(object, QStringLiteral("timestampMs"), -9007199254740992.0, 9007199254740992.0);
        if (!ms) {
            return Failure(ms.error());
        }
        event.timestampMs = *ms;
    }

    auto launch = uuidValue(object.value(QStringLiteral("launchID")), QStringLiteral("launchID"));
    if (!launch) {
        return Failure(launch.error());
    }
    event.launchID = *launch;

    struct TextField {
        const char *key;
        QString *target;
    };
    // Each row pairs a required key with the member it fills, so another required text needs just
    // one more row. The order of the rows decides which missing key is reported first.
    for (const TextField &field : {TextField{"process", &event.process},
                                   TextField{"applicationVersion", &event.applicationVersion},
                                   TextField{"applicationBuild", &event.applicationBuild},
                                   TextField{"subsystem", &event.subsystem}, TextField{"name", &event.name}}) {
        auto text = requiredString(object, QString::fromLatin1(field.key));
        if (!text) {
            return Failure(text.error());
        }
        *field.target = *text;
    }

    auto levelText = requiredString(object, QStringLiteral("level"));
    if (!levelText) {
        return Failure(levelText.error());
    }
    const auto level = diagnosticLogLevelFromRawValue(*levelText);
    if (!level) {
        return failure(QStringLiteral("level"));
    }
    event.level = *level;

    if (object.contains(QStringLiteral("message"))) {
        auto message = requiredString(object, QStringLiteral("message"));
        if (!message) {
            return Failure(message.error());
        }
        event.message = *message;
    }
    for (auto [key, target] : {std::pair{"sessionID", &event.sessionID}, std::pair{"requestID", &event.requestID}}) {
        const QString name = QString::fromLatin1(key);
        if (object.contains(name)) {
            auto uuid = uuidValue(object.value(name), name);
            if (!uuid) {
                return Failure(uuid.error());
            }
            *target = *uuid;
        }
    }

    auto metadata = fieldsValue(object, QStringLiteral("metadata"));
    if (!metadata) {
        return Failure(metadata.error());
    }
    event.metadata = std::move(*metadata);
    auto content = fieldsValue(object, QStringLiteral("content"));
    if (!content) {
        return Failure(content.error());
    }
    event.content = std::move(*content);

    if (object.contains(QStringLiteral("identity"))) {
        const QJsonValue identity = object.value(QStringLiteral("identity"));
        if (!identity.isObject()) {
            return failure(QStringLiteral("identity"));
        }
        const QJsonObject inner = identity.toObject();
        auto userID = requiredString(inner, QStringLiteral("userID"));
        auto accountState = requiredString(inner, QStringLiteral("accountState"));
        // The error from requiredString names only the inner key, so it is replaced by the full
        // path. Both members are required as soon as "identity" is present, and userID is reported
        // first when both are missing.
        if (!userID) {
            return failure(QStringLiteral("identity.userID"));
        }
        if (!accountState) {
            return failure(QStringLiteral("identity.accountState"));
        }
        event.identity = GlitchTipReporterIdentity{*userID, *accountState};
    }
    return event;
}

} // namespace dz
