#include "DazEvizaUI/ZuvCopy.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dz {

namespace {

// Qt's plural forms take an int; counts beyond it are shown as the largest int.
int pluralCount(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

namespace ZuvCopy {

QString fix() {
    //: Button: apply one correction
    return QCoreApplication::translate("ZuvCopy", "Fix");
}

QString skip() {
    //: Button: dismiss one correction
    return QCoreApplication::translate("ZuvCopy", "Skip");
}

QString alwaysIgnore() {
    return QCoreApplication::translate("ZuvCopy", "Always ignore");
}

QString fixAll(qint64 count) {
    if (count < 2) {
        return QCoreApplication::translate("ZuvCopy", "Fix all");
    }
    return QCoreApplication::translate("ZuvCopy", "Fix all %n", nullptr, pluralCount(count));
}

QString streak(qint64 days) {
    if (days == 1) {
        return QCoreApplication::translate("ZuvCopy", "1-day streak");
    }
    return QCoreApplication::translate("ZuvCopy", "%n-day streak", nullptr, pluralCount(days));
}

} // namespace ZuvCopy

} // namespace dz
