#include "DazEvizaCore/Editing/FieldTextEquivalence.h"

#include "DazEvizaCore/Text/ListSafeEditPolicy.h"
#include "DazEvizaCore/Text/StringHelpers.h"

namespace dz {

namespace FieldTextEquivalence {

QString normalized(const QString &text)
{
    QString result = text;
    result.replace(QChar(0x00A0), QChar(u' '));
    // Every line-break scalar lies in the Basic Multilingual Plane, so a trailing low surrogate
    // is never one: looking at single units is enough.
    qsizetype end = result.size();
    while (end > 0 && ListSafeEditPolicy::isLineBreak(result.at(end - 1).unicode()))
        --end;
    result.truncate(end);
    return result;
}

bool matches(const QString &a, const QString &b)
{
    if (isUTF16Equal(QStringView(a), b))
        return true;
    return isUTF16Equal(QStringView(normalized(a)), normalized(b));
}

} // namespace FieldTextEquivalence

} // namespace dz
