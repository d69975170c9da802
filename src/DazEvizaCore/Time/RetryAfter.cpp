#include "DazEvizaCore/Time/RetryAfter.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace dz {

using namespace std::chrono;

namespace {

std::optional<WallTime> httpDate(const QString &text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": the zone is a name; only UTC's names mean offset 0.
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    if (space < 0) {
        return std::nullopt;
    }
    const QStringView zone = QStringView(text).mid(space + 1);
    if (zone != u"GMT" && zone != u"UTC") {
        return std::nullopt;
    }
    QDateTime date = QLocale::c().toDateTime(text.left(space), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!date.isValid()) {
        return std::nullopt;
    }
    date.setTimeZone(QTimeZone::utc());
    return WallTime(milliseconds(date.toMSecsSinceEpoch()));
}

} // namespace

std::optional<WallTime> retryAfterDate(QByteArrayView header, WallTime now, Duration longest) {
    const QString text = QString::fromLatin1(header.trimmed());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const WallTime latest = now + longest;
    bool isNumber = false;
    const double seconds = QLocale::c().toDouble(text, &isNumber);
    if (isNumber && std::isfinite(seconds)) {
        if (seconds < 0) {
            return std::nullopt;
        }
        if (seconds >= duration<double>(longest).count()) {
            return latest;
        }
        return now + duration_cast<Duration>(duration<double>(seconds));
    }
    const auto date = httpDate(text);
    if (!date || *date <= now) {
        return std::nullopt;
    }
    return std::min(*date, latest);
}

} // namespace dz
