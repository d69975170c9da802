/*
 * Converts report levels to their wire names and log attributes to and from JSON, keeping integers
 * distinct from doubles on the way back.
 */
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
    // Reached only by a value outside the enumerators, such as one cast from a number; it is
    // reported as an error.
    return QStringLiteral("error");
}

QJsonValue reportAttributeToJson(const ReportAttribute &attribute) {
    return std::visit(
        [](const auto &value) -> QJsonValue {
            using T = std::decay_t<decltype(value)>;
            // QJsonValue has no constructor for a string list, so this type needs its own branch.
            if constexpr (std::is_same_v<T, QStringList>) {
                return QJsonArray::fromStringList(value);
            } else {
                return QJsonValue(value);
            }
        },
        attribute);
}

// Returns false for null, objects and mixed arrays, and leaves `attribute` as it was.
bool reportAttributeFromJson(const QJsonValue &value, ReportAttribute &attribute) {
    switch (value.type()) {
    case QJsonValue::String:
        attribute = value.toString();
        return true;
    case QJsonValue::Bool:
        attribute = value.toBool();
        return true;
    case QJsonValue::Double: {
        // QJsonValue keeps integers apart from doubles inside; its CBOR form tells which.
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        if (cbor.isInteger()) {
            attribute = static_cast<qint64>(cbor.toInteger());
        } else {
            attribute = value.toDouble();
        }
        return true;
    }
    case QJsonValue::Array: {
        QStringList texts;
        for (const auto &element : value.toArray()) {
            if (!element.isString()) {
                // One element that is not text rejects the whole array, so ["a", 1] fails; an
                // empty array gives an empty list.
                return false;
            }
            texts.append(element.toString());
        }
        attribute = texts;
        return true;
    }
    default:
        return false;
    }
}

} // namespace dz
