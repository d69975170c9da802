// The envelope wire format GlitchTip accepts: a JSON header line, then per item a JSON item
// header line (with the payload's "length" in bytes) and the payload bytes, each followed by
// a newline. Also the JSON forms of events, breadcrumbs and log lines inside the items.
#pragma once

#include "DazEvizaCore/Models/ReportedError.h"
#include "DazEvizaDiagnostics/Reporting/ErrorReport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>

#include <tl/expected.hpp>

namespace dz {

struct EnvelopeItem {
    QJsonObject header; // "type", and "length" once serialised
    QByteArray payload;
};

// Why bytes could not be read back as an envelope, and where.
struct EnvelopeParseError {
    enum class Kind {
        headerNotObject,      // the first line is not a JSON object
        itemHeaderInvalid,    // an item header is not a JSON object with a text "type"
        lengthOutOfRange,     // a declared length is not a whole number within the data
        payloadNotTerminated, // a payload of declared length is not followed by a newline
    };
    Kind kind = Kind::headerNotObject;
    qsizetype byteOffset = 0; // the start of the faulty line, or the end of the payload

    [[nodiscard]] QString message() const;
    bool operator==(const EnvelopeParseError &) const = default;
};

ReportedError reportedError(const EnvelopeParseError &error);

struct Envelope {
    QJsonObject header;
    QList<EnvelopeItem> items;

    [[nodiscard]] QByteArray serialized() const;
    // Strict: every header must be a JSON object, every item must name its type, and a
    // declared length must lie within the data.
    static tl::expected<Envelope, EnvelopeParseError> parse(QByteArrayView data);
};

QString eventIDText(const QUuid &id); // 32 lower-case hexadecimal digits
QJsonObject breadcrumbToJson(const ReportBreadcrumb &breadcrumb);
QJsonObject eventToJson(const ReportEvent &event);
QJsonObject logLineToJson(const ReportLogLine &line);

} // namespace dz
