/*
 * Converts report models to JSON, frames them as an envelope, and reads such bytes back. The
 * event, breadcrumb and log line converters build objects that a caller places in item payloads;
 * the envelope code treats those payloads as plain bytes and does not look inside. Serialising
 * writes each payload's length, and parsing uses it to find where the payload ends. Parsing walks
 * the data with a single position and stops at the first error, reporting its kind and byte
 * offset.
 */
#include "DazEvizaDiagnostics/Reporting/Envelope.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace dz {

namespace {

double seconds(WallTime time) {
    // Keeps the fraction: 1500 ms after the epoch becomes 1.5.
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

QJsonObject textMap(const QMap<QString, QString> &map) {
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

QJsonObject attributeJson(const ReportAttribute &attribute) {
    // The type name is picked at compile time from the alternative held. The last branch takes
    // whatever is not listed above it, so a new alternative in the variant needs its own branch or
    // it will be labelled "boolean".
    const QString type = std::visit(
        [](const auto &value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QString>) {
                return QStringLiteral("string");
            } else if constexpr (std::is_same_v<T, QStringList>) {
                return QStringLiteral("array");
            } else if constexpr (std::is_same_v<T, qint64>) {
                return QStringLiteral("integer");
            } else if constexpr (std::is_same_v<T, double>) {
                return QStringLiteral("double");
            } else {
                return QStringLiteral("boolean");
            }
        },
        attribute);
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("value"), reportAttributeToJson(attribute)}};
}

} // namespace

QString eventIDText(const QUuid &id) {
    return id.toString(QUuid::Id128);
}

QJsonObject breadcrumbToJson(const ReportBreadcrumb &breadcrumb) {
    QJsonObject object{{QStringLiteral("timestamp"), seconds(breadcrumb.timestamp)},
                       {QStringLiteral("level"), reportLevelName(breadcrumb.level)},
                       {QStringLiteral("category"), breadcrumb.category}};
    if (breadcrumb.message) {
        object.insert(QStringLiteral("message"), *breadcrumb.message);
    }
    if (!breadcrumb.data.isEmpty()) {
        object.insert(QStringLiteral("data"), breadcrumb.data);
    }
    if (breadcrumb.type) {
        object.insert(QStringLiteral("type"), *breadcrumb.type);
    }
    return object;
}

QJsonObject eventToJson(const ReportEvent &event) {
    QJsonObject object{{QStringLiteral("event_id"), eventIDText(event.eventID)},
                       {QStringLiteral("timestamp"), seconds(event.timestamp)},
                       {QStringLiteral("platform"), QStringLiteral("native")},
                       {QStringLiteral("level"), reportLevelName(event.level)}};
    // From here on, an absent optional leaves its key out instead of writing null. One that is
    // present but empty is still written, for example as {} or as {"values":[]}.
    if (event.logger) {
        object.insert(QStringLiteral("logger"), *event.logger);
    }
    if (event.message) {
        QJsonObject message{{QStringLiteral("formatted"), event.message->formatted}};
        if (event.message->message) {
            message.insert(QStringLiteral("message"), *event.message->message);
        }
        if (event.message->params) {
            message.insert(QStringLiteral("params"), QJsonArray::fromStringList(*event.message->params));
        }
        object.insert(QStringLiteral("message"), message);
    }
    if (event.extra) {
        object.insert(QStringLiteral("extra"), *event.extra);
    }
    if (event.tags) {
        object.insert(QStringLiteral("tags"), textMap(*event.tags));
    }
    if (event.contexts) {
        QJsonObject contexts;
        for (auto it = event.contexts->cbegin(); it != event.contexts->cend(); ++it) {
            contexts.insert(it.key(), it.value());
        }
        object.insert(QStringLiteral("contexts"), contexts);
    }
    if (event.fingerprint) {
        object.insert(QStringLiteral("fingerprint"), QJsonArray::fromStringList(*event.fingerprint));
    }
    if (event.breadcrumbs) {
        QJsonArray values;
        for (const auto &breadcrumb : *event.breadcrumbs) {
            values.append(breadcrumbToJson(breadcrumb));
        }
        object.insert(QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (event.request) {
        // The request object is inserted even when none of its fields are set, and is then {}.
        QJsonObject request;
        const auto &r = *event.request;
        if (r.url) request.insert(QStringLiteral("url"), *r.url);
        if (r.method) request.insert(QStringLiteral("method"), *r.method);
        if (r.headers) request.insert(QStringLiteral("headers"), textMap(*r.headers));
        if (r.cookies) request.insert(QStringLiteral("cookies"), *r.cookies);
        if (r.queryString) request.insert(QStringLiteral("query_string"), *r.queryString);
        if (r.fragment) request.insert(QStringLiteral("fragment"), *r.fragment);
        object.insert(QStringLiteral("request"), request);
    }
    if (event.exceptions) {
        QJsonArray values;
        for (const auto &exception : *event.exceptions) {
            QJsonObject value{{QStringLiteral("type"), exception.type}};
            if (exception.value) {
                value.insert(QStringLiteral("value"), *exception.value);
            }
            if (exception.mechanism) {
                QJsonObject mechanism{{QStringLiteral("type"), exception.mechanism->type}};
                if (exception.mechanism->data) {
                    mechanism.insert(QStringLiteral("data"), *exception.mechanism->data);
                }
                value.insert(QStringLiteral("mechanism"), mechanism);
            }
            values.append(value);
        }
        object.insert(QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (event.user) {
        object.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), event.user->id}});
    }
    if (event.release) {
        object.insert(QStringLiteral("release"), *event.release);
    }
    if (event.environment) {
        object.insert(QStringLiteral("environment"), *event.environment);
    }
    if (event.stacktrace) {
        // The tracker lists frames outermost first.
        QJsonArray frames;
        // Walks the trace backwards, so it must be stored innermost first: frames a, b, c are
        // written as c, b, a.
        for (auto it = event.stacktrace->crbegin(); it != event.stacktrace->crend(); ++it) {
            // The address is written as hexadecimal text, so 4096 becomes "0x1000". As text it
            // keeps all its digits, which a JSON number read as a double could lose above 2^53.
            QJsonObject frame{{QStringLiteral("instruction_addr"),
                               QString(QStringLiteral("0x") + QString::number(it->instructionAddress, 16))}};
            if (!it->function.isEmpty()) {
                frame.insert(QStringLiteral("function"), it->function);
            }
            if (!it->module.isEmpty()) {
                frame.insert(QStringLiteral("package"), it->module);
            }
            frames.append(frame);
        }
        // The trace is attached to a single thread entry marked as current and not crashed,
        // separate from the exception list.
        object.insert(QStringLiteral("threads"),
                      QJsonObject{{QStringLiteral("values"),
                                   QJsonArray{QJsonObject{{QStringLiteral("current"), true},
                                                          {QStringLiteral("crashed"), false},
                                                          {QStringLiteral("stacktrace"),
                                                           QJsonObject{{QStringLiteral("frames"), frames}}}}}}});
    }
    return object;
}

QJsonObject logLineToJson(const ReportLogLine &line) {
    QJsonObject attributes;
    for (auto it = line.attributes.cbegin(); it != line.attributes.cend(); ++it) {
        attributes.insert(it.key(), attributeJson(it.value()));
    }
    // Log lines spell this level "warn", whereas events and breadcrumbs use the name from
    // reportLevelName unchanged.
    const QString level = line.level == ReportLevel::warning ? QStringLiteral("warn")
                                                              : reportLevelName(line.level);
    return QJsonObject{{QStringLiteral("timestamp"), seconds(line.timestamp)},
                       {QStringLiteral("level"), level},
                       {QStringLiteral("body"), line.body},
                       {QStringLiteral("attributes"), attributes}};
}

QByteArray Envelope::serialized() const {
    // Compact output has no raw line breaks, since those inside strings are escaped. The newline
    // added after it is therefore the only one in the header, which lets the parser read it as one
    // line.
    QByteArray out = QJsonDocument(header).toJson(QJsonDocument::Compact);
    out.append('\n');
    for (const auto &item : items) {
        QJsonObject itemHeader = item.header;
        // Set on a copy, so the stored item stays unchanged, and any length already in the header
        // is overwritten with the real size. It counts the payload's bytes without the newline
        // that follows: "hello" gives 5.
        itemHeader.insert(QStringLiteral("length"), qint64(item.payload.size()));
        out.append(QJsonDocument(itemHeader).toJson(QJsonDocument::Compact));
        out.append('\n');
        out.append(item.payload);
        out.append('\n');
    }
    return out;
}

QString EnvelopeParseError::message() const {
    QString text;
    switch (kind) {
    case Kind::headerNotObject:
        text = QStringLiteral("the envelope header is not a JSON object");
        break;
    case Kind::itemHeaderInvalid:
        text = QStringLiteral("an item header is not a JSON object with a type");
        break;
    case Kind::lengthOutOfRange:
        text = QStringLiteral("an item length lies outside the envelope");
        break;
    case Kind::payloadNotTerminated:
        text = QStringLiteral("an item payload is not followed by a newline");
        break;
    }
    return text + QStringLiteral(" at byte ") + QString::number(byteOffset);
}

ReportedError reportedError(const EnvelopeParseError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::EnvelopeParseError");
    reported.domain = QStringLiteral("DazEviza.EnvelopeParseError");
    // The code is the enumerator's position, so reordering the kinds changes the reported codes.
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.message();
    return reported;
}

tl::expected<Envelope, EnvelopeParseError> Envelope::parse(QByteArrayView data) {
    using Kind = EnvelopeParseError::Kind;
    // Returns the line without its newline and moves the position past it; the last line may lack
    // one. In "ab\ncd", the first call gives "ab" and position 3, the second "cd" and position 5.
    auto readLine = [&data](qsizetype &position) {
        const qsizetype end = data.indexOf('\n', position);
        const qsizetype stop = end < 0 ? data.size() : end;
        const QByteArrayView line = data.sliced(position, stop - position);
        position = end < 0 ? data.size() : end + 1;
        return line;
    };
    // An empty line is not valid JSON, so it gives nothing, just as an array or malformed text
    // does.
    auto object = [](QByteArrayView line) -> std::optional<QJsonObject> {
        QJsonParseError error{};
        const auto document = QJsonDocument::fromJson(line.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return std::nullopt;
        }
        return document.object();
    };
    // Any failure ends the parse, and items read before it are dropped with the local envelope.
    auto failure = [](Kind kind, qsizetype at) { return tl::unexpected(EnvelopeParseError{kind, at}); };
    qsizetype position = 0;
    // Empty data fails here with offset 0, while a header with nothing after it is a valid
    // envelope without items.
    const auto header = object(readLine(position));
    if (!header) {
        return failure(Kind::headerNotObject, 0);
    }
    Envelope envelope;
    envelope.header = *header;
    while (position < data.size()) {
        // Kept because readLine moves the position, while header and length errors are reported at
        // the start of the item's header line.
        const qsizetype lineStart = position;
        const QByteArrayView headerLine = readLine(position);
        // Accepts one extra newline at the very end. A blank line with more data after it goes on
        // to the header check and fails there.
        if (headerLine.isEmpty() && position >= data.size()) {
            break; // a trailing newline
        }
        const auto itemHeader = object(headerLine);
        if (!itemHeader || !itemHeader->value(QStringLiteral("type")).isString()) {
            return failure(Kind::itemHeaderInvalid, lineStart);
        }
        EnvelopeItem item;
        item.header = *itemHeader;
        const QJsonValue length = itemHeader->value(QStringLiteral("length"));
        // Without a length the payload is the next line, so it cannot contain a newline itself. If
        // the data ends after the item header, the payload is empty.
        if (length.isUndefined()) {
            item.payload = readLine(position).toByteArray();
        } else {
            const double declared = length.toDouble(-1);
            // A length that is not a number, is negative or has a fraction, such as 2.5, is
            // refused. The upper bound is compared as a double before the cast, because converting
            // a huge value such as 1e300 to an integer would be undefined. With 10 bytes left, 10
            // is accepted and 11 refused.
            if (!length.isDouble() || declared < 0 || declared != std::floor(declared) ||
                declared > double(data.size() - position)) {
                return failure(Kind::lengthOutOfRange, lineStart);
            }
            const auto size = static_cast<qsizetype>(declared);
            // Copies the bytes, so the envelope does not depend on the input buffer staying alive.
            item.payload = data.sliced(position, size).toByteArray();
            position += size;
            // A payload that ends exactly at the end of the data needs no newline. Otherwise the
            // next byte must be one, and an error gives the offset of that byte, not of the header
            // line.
            if (position < data.size()) {
                if (data.at(position) != '\n') {
                    return failure(Kind::payloadNotTerminated, position);
                }
                ++position;
            }
        }
        envelope.items.append(item);
    }
    return envelope;
}

} // namespace dz
