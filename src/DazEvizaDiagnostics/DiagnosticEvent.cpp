#include "DazEvizaDiagnostics/DiagnosticEvent.h"

#include "BuildInfo.h"

#include <QDateTime>
#include <QJsonObject>

#include <charconv>
#include <cstdio>
#include <limits>

namespace dz {

using namespace std::chrono;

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
    return QStringLiteral("debug");
}

std::optional<DiagnosticLogLevel> diagnosticLogLevelFromRawValue(const QString &raw) {
    for (auto level : {DiagnosticLogLevel::debug, DiagnosticLogLevel::info, DiagnosticLogLevel::warning,
                       DiagnosticLogLevel::error}) {
        if (raw == rawValue(level)) {
            return level;
        }
    }
    return std::nullopt;
}

QString diagnosticFileNameComponent(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t scalar = scalarAt(text, i);
        const auto category = QChar::category(scalar);
        const bool letterMarkOrDigit =
            QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
            category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        if (letterMarkOrDigit || scalar == U'.' || scalar == U'-' || scalar == U'_') {
            result.append(QStringView(QChar::fromUcs4(scalar)));
        } else {
            result.append(QLatin1Char('_'));
        }
    }
    return result.isEmpty() ? QStringLiteral("unknown") : result;
}

DiagnosticBuildIdentity DiagnosticBuildIdentity::current() {
    auto valueOrUnknown = [](const char *value) {
        const QString text = QString::fromUtf8(value);
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    return {valueOrUnknown(build::version), valueOrUnknown(build::buildNumber)};
}

QString DiagnosticBuildIdentity::pathComponent() const {
    return QStringLiteral("v") + diagnosticFileNameComponent(applicationVersion) + QStringLiteral("-b") +
        diagnosticFileNameComponent(applicationBuild);
}

QJsonValue DiagnosticBuildIdentity::toJson() const {
    return QJsonObject{{QStringLiteral("applicationVersion"), applicationVersion},
                       {QStringLiteral("applicationBuild"), applicationBuild}};
}

QJsonValue GlitchTipReporterIdentity::toJson() const {
    return QJsonObject{{QStringLiteral("userID"), userID}, {QStringLiteral("accountState"), accountState}};
}

std::int64_t diagnosticTimestampMs(WallTime time) {
    const std::int64_t ns = time.time_since_epoch().count();
    // Half a millisecond rounds away from zero, on either side of 1970.
    if (ns >= 0) {
        return (ns + 500'000) / 1'000'000;
    }
    const std::uint64_t magnitude = static_cast<std::uint64_t>(-(ns + 1)) + 1;
    return -static_cast<std::int64_t>((magnitude + 500'000) / 1'000'000);
}

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::int64_t wholeSeconds(WallTime time) { return floorDiv(time.time_since_epoch().count(), 1'000'000'000); }

} // namespace

std::int64_t utcDayNumber(WallTime time) { return floorDiv(wholeSeconds(time), 86'400); }

QString diagnosticTimestampText(WallTime time) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(wholeSeconds(time), Qt::UTC);
    const QDate day = date.date();
    const QTime clock = date.time();
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(),
                  clock.hour(), clock.minute(), clock.second());
    return QString::fromLatin1(buffer);
}

QString canonicalUuidText(const QUuid &uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

// MARK: encoding

namespace {

void appendJsonString(QByteArray &out, QStringView text) {
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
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

void appendKey(QByteArray &out, bool &first, const char *key) {
    if (!first) {
        out.append(',');
    }
    first = false;
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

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

} // namespace

QByteArray DiagnosticEvent::jsonLine() const {
    QByteArray out;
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

// MARK: decoding

ReportedError reportedError(const DiagnosticEventDecodeError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::DiagnosticEventDecodeError");
    reported.domain = QStringLiteral("DazEviza.DiagnosticEventDecodeError");
    reported.message = error.keyPath + QStringLiteral(": missing or of the wrong type");
    reported.codingPath = error.keyPath;
    return reported;
}

namespace {

using Failure = tl::unexpected<DiagnosticEventDecodeError>;

Failure failure(const QString &path) { return Failure(DiagnosticEventDecodeError{path}); }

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
            return failure(key + QLatin1Char('.') + it.key());
        }
        fields.insert(it.key(), it.value().toString());
    }
    return fields;
}

std::optional<WallTime> parseTimestamp(const QString &text) {
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid() || !text.endsWith(QLatin1Char('Z'))) {
        return std::nullopt;
    }
    // A time point counts nanoseconds in 64 bits: years 1677 to 2262.
    const qint64 ms = date.toMSecsSinceEpoch();
    constexpr qint64 limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (ms > limit || ms < -limit) {
        return std::nullopt;
    }
    return WallTime(milliseconds(ms));
}

} // namespace

tl::expected<DiagnosticEvent, DiagnosticEventDecodeError> DiagnosticEvent::fromJson(const QJsonValue &value) {
    if (!value.isObject()) {
        return failure(QString());
    }
    const QJsonObject object = value.toObject();
    DiagnosticEvent event;

    auto schema = requiredInteger(object, QStringLiteral("schemaVersion"), -2147483648.0, 2147483647.0);
    if (!schema) {
        return Failure(schema.error());
    }
    event.schemaVersion = static_cast<int>(*schema);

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
