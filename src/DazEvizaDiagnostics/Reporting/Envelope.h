// The envelope wire format GlitchTip accepts: a JSON header line, then per item a JSON item
// header line (with the payload's "length" in bytes) and the payload bytes, each followed by
// a newline. Also the JSON forms of events, breadcrumbs and log lines inside the items.
#pragma once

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

struct Envelope {
    QJsonObject header;
    QList<EnvelopeItem> items;

    [[nodiscard]] QByteArray serialized() const;
    // Strict: every header must be a JSON object, every item must name its type, and a
    // declared length must lie within the data. The reason is given on failure.
    static tl::expected<Envelope, QString> parse(QByteArrayView data);
};

QString eventIDText(const QUuid &id); // 32 lower-case hexadecimal digits
QJsonObject breadcrumbToJson(const ReportBreadcrumb &breadcrumb);
QJsonObject eventToJson(const ReportEvent &event);
QJsonObject logLineToJson(const ReportLogLine &line);

} // namespace dz
