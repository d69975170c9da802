// How the field writer compares field texts exactly and writes values into its log events; the
// writer's two source files share these, nothing else includes them.
//
//   if (!fieldwriter::sameUnits(*current, running)) ...                 // the text changed
//   {u"range"_s, fieldwriter::rangeText(edit.range)}                    // "12:3"
//   {u"delivery"_s, fieldwriter::deliveryName(PasteDelivery::editMenu)} // "editMenu"
//
// Contract: pure functions; booleans are "true" or "false", a range is its location, a colon and
// its length in decimal, a delivery its case name.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"
#include "Models/FieldModel.h"

#include <QString>
#include <QStringView>

namespace dz::fieldwriter {

// Unit by unit, no normalisation of any kind.
inline bool sameUnits(QStringView a, QStringView b) { return isUTF16Equal(a, b); }

inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

inline QString rangeText(UTF16Range range) {
    return QString::number(range.location) + u':' + QString::number(range.length);
}

inline QString deliveryName(PasteDelivery delivery) {
    return delivery == PasteDelivery::editMenu ? QStringLiteral("editMenu") : QStringLiteral("keyboardShortcut");
}

} // namespace dz::fieldwriter
