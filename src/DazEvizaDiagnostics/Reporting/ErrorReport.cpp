#include "DazEvizaDiagnostics/Reporting/ErrorReport.h"

#include <QCborValue>

namespace dz {

QString reportLevelName(ReportLevel level) {
    switch (level) {
    case ReportLevel::debug:
        return QStringLiteral("debug");
    case ReportLevel::info:
        return QStringLiteral("info");
    case ReportLevel::warning:
        return QStringLiteral("warning");
    case ReportLevel::error:
        return QStringLiteral("error");
    case ReportLevel::fatal:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("error");
}

QJsonValue reportAttributeToJson(const ReportAttribute &attribute) {
    return std::visit(
        [](const auto &value) -> QJsonValue {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QStringList>) {
                return QJsonArray::fromStringList(value);
            } else {
                return QJsonValue(value);
            }
        },
        attribute);
}

std::optional<ReportAttribute> reportAttributeFromJson(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return ReportAttribute(value.toString());
    case QJsonValue::Bool:
        return ReportAttribute(value.toBool());
    case QJsonValue::Double: {
        // QJsonValue keeps integers apart from doubles inside; its CBOR form tells which.
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        if (cbor.isInteger()) {
            return ReportAttribute(static_cast<qint64>(cbor.toInteger()));
        }
        return ReportAttribute(value.toDouble());
    }
    case QJsonValue::Array: {
        QStringList texts;
        for (const auto &element : value.toArray()) {
            if (!element.isString()) {
                return std::nullopt;
            }
            texts.append(element.toString());
        }
        return ReportAttribute(texts);
    }
    default:
        return std::nullopt;
    }
}

} // namespace dz
