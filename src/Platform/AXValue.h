// One value read from or written to an Accessibility attribute, with the kinds the system
// converts kept apart: a Boolean is not the integer 1, an integer is not a real, an attributed
// string is not a plain string (the reads that accept both take its plain text), and a batch
// read answers an error value in the place of an attribute that could not be read.
//
//   AXValue range = AXValue::range({5, 3});
//   if (const auto *text = value.string()) use(*text);   // nullptr unless a plain string
//
// Points, sizes and rectangles are in points of the Accessibility API's global space (origin at
// the top left of the primary display, y growing downward). Plain value; any thread.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"
#include "Platform/AXElement.h"
#include "Platform/AXError.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace dz {

// An attributed string; only its characters matter to the system.
struct AXAttributedString {
    QString string;
    friend bool operator==(const AXAttributedString &, const AXAttributedString &) = default;
};

class AXValue {
public:
    enum class Kind {
        none,            // the attribute exists but holds nothing
        string,
        attributedString,
        boolean,
        integer,
        real,
        url,
        range,           // a UTF-16 range
        point,
        size,
        rect,
        element,
        array,
        error,           // an entry of a batch answer that could not be read
    };

    AXValue() = default;
    static AXValue string(QString text) { return AXValue(std::move(text)); }
    static AXValue attributedString(QString text) { return AXValue(AXAttributedString{std::move(text)}); }
    static AXValue boolean(bool value) { return AXValue(value); }
    static AXValue integer(qint64 value) { return AXValue(value); }
    static AXValue real(double value) { return AXValue(value); }
    static AXValue url(QUrl value) { return AXValue(std::move(value)); }
    static AXValue range(UTF16Range value) { return AXValue(value); }
    static AXValue point(QPointF value) { return AXValue(value); }
    static AXValue size(QSizeF value) { return AXValue(value); }
    static AXValue rect(QRectF value) { return AXValue(value); }
    static AXValue element(AXElement value) { return AXValue(std::move(value)); }
    static AXValue array(std::vector<AXValue> values) { return AXValue(std::move(values)); }
    static AXValue error(AXError value) { return AXValue(value); }
    static AXValue strings(const QStringList &values);

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] bool isNone() const { return kind() == Kind::none; }

    // Each gives the value when it is of that kind, else nothing.
    [[nodiscard]] const QString *stringValue() const { return std::get_if<QString>(&m_value); }
    [[nodiscard]] const AXAttributedString *attributedStringValue() const {
        return std::get_if<AXAttributedString>(&m_value);
    }
    [[nodiscard]] std::optional<bool> booleanValue() const;
    [[nodiscard]] std::optional<qint64> integerValue() const;
    [[nodiscard]] std::optional<double> realValue() const;
    [[nodiscard]] const QUrl *urlValue() const { return std::get_if<QUrl>(&m_value); }
    [[nodiscard]] std::optional<UTF16Range> rangeValue() const;
    [[nodiscard]] std::optional<QPointF> pointValue() const;
    [[nodiscard]] std::optional<QSizeF> sizeValue() const;
    [[nodiscard]] std::optional<QRectF> rectValue() const;
    [[nodiscard]] const AXElement *elementValue() const { return std::get_if<AXElement>(&m_value); }
    [[nodiscard]] const std::vector<AXValue> *arrayValue() const {
        return std::get_if<std::vector<AXValue>>(&m_value);
    }
    [[nodiscard]] std::optional<AXError> errorValue() const;

    // A plain string, or the characters of an attributed string.
    [[nodiscard]] std::optional<QString> plainText() const;

    friend bool operator==(const AXValue &a, const AXValue &b) { return a.m_value == b.m_value; }

private:
    template <typename T>
    explicit AXValue(T value) : m_value(std::in_place_type<T>, std::move(value)) {}

    std::variant<std::monostate, QString, AXAttributedString, bool, qint64, double, QUrl, UTF16Range,
                 QPointF, QSizeF, QRectF, AXElement, std::vector<AXValue>, AXError>
        m_value;
};

} // namespace dz
