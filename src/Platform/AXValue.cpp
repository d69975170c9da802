/*
 * Builds string arrays and reads a value back by kind. Each typed reader asks the variant for
 * exactly one alternative and returns a copy, or nothing on a mismatch, without converting or
 * throwing; only plainText accepts two kinds.
 */
#include "Platform/AXValue.h"

#include <QStringList>

namespace dz {

// An empty list gives an array with no entries, not a value of kind none.
AXValue AXValue::strings(const QStringList &values) {
    std::vector<AXValue> entries;
    entries.reserve(std::size_t(values.size()));
    for (const QString &value : values) {
        entries.push_back(AXValue::string(value));
    }
    return array(std::move(entries));
}

// A held false comes back as a filled optional, so testing the optional tells the kind, not the
// truth value.
std::optional<bool> AXValue::booleanValue() const {
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<qint64> AXValue::integerValue() const {
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// An integer 3 gives nothing here; a caller that accepts any number must also ask integerValue.
std::optional<double> AXValue::realValue() const {
    if (const auto *value = std::get_if<double>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<UTF16Range> AXValue::rangeValue() const {
    if (const auto *value = std::get_if<UTF16Range>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<QPointF> AXValue::pointValue() const {
    if (const auto *value = std::get_if<QPointF>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<QSizeF> AXValue::sizeValue() const {
    if (const auto *value = std::get_if<QSizeF>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<QRectF> AXValue::rectValue() const {
    if (const auto *value = std::get_if<QRectF>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<AXError> AXValue::errorValue() const {
    if (const auto *value = std::get_if<AXError>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// An empty string still gives a filled optional; nothing means the value is neither kind of text.
std::optional<QString> AXValue::plainText() const {
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return *value;
    }
    if (const auto *value = std::get_if<AXAttributedString>(&m_value)) {
        return value->string;
    }
    return std::nullopt;
}

} // namespace dz
