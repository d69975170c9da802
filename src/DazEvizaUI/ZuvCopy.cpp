#include "DazEvizaUI/ZuvCopy.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dz {

namespace {

// Qt's plural forms take an int; counts beyond it are shown as the largest int.
// Qt fills %n only for counts of 0 and above; a negative count is written in by hand.
QString counted(const char *context, const char *text, qint64 value) {
    const int n = static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    QString result = QCoreApplication::translate(context, text, nullptr, n);
    if (n < 0) {
        result.replace(QStringLiteral("%n"), QString::number(n));
    }
    return result;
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
    return counted("ZuvCopy", QT_TRANSLATE_N_NOOP("ZuvCopy", "Fix all %n"), count);
}

QString streak(qint64 days) {
    if (days == 1) {
        return QCoreApplication::translate("ZuvCopy", "1-day streak");
    }
    return counted("ZuvCopy", QT_TRANSLATE_N_NOOP("ZuvCopy", "%n-day streak"), days);
}

} // namespace ZuvCopy

} // namespace dz
