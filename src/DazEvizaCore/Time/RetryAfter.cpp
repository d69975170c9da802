#include "DazEvizaCore/Time/RetryAfter.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace dz {

using namespace std::chrono;

namespace {

// The date as milliseconds since the epoch: a year far ahead does not fit the clock's nanoseconds,
// so the caller bounds it before it becomes a WallTime.
std::optional<qint64> httpDateMs(const QString &text) {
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
    return date.toMSecsSinceEpoch();
}

} // namespace

std::optional<WallTime> retryAfterDate(QByteArrayView header, WallTime now, Duration longest) {
    const QString text = QString::fromLatin1(header.trimmed());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const WallTime latest = now + longest;
    bool isNumber = false;
    // Digits and a fraction: "1,000" is no number of seconds.
    QLocale numbers = QLocale::c();
    numbers.setNumberOptions(QLocale::RejectGroupSeparator);
    const double seconds = numbers.toDouble(text, &isNumber);
    if (isNumber && std::isfinite(seconds)) {
        if (seconds < 0) {
            return std::nullopt;
        }
        if (seconds >= duration<double>(longest).count()) {
            return latest;
        }
        return now + duration_cast<Duration>(duration<double>(seconds));
    }
    const auto dateMs = httpDateMs(text);
    if (!dateMs) {
        return std::nullopt;
    }
    // Compared in milliseconds; only a date within reach becomes a WallTime.
    const qint64 nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const qint64 latestMs = duration_cast<milliseconds>(latest.time_since_epoch()).count();
    if (*dateMs < nowMs) {
        return std::nullopt;
    }
    if (*dateMs >= latestMs) {
        return latest;
    }
    const WallTime date{milliseconds(*dateMs)};
    if (date <= now) {
        return std::nullopt;
    }
    return date;
}

} // namespace dz
