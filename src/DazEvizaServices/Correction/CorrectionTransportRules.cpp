/*
 * Interprets what comes back from an HTTP exchange and formats values for the records, with no
 * state kept between calls. Unreadable input does not raise an error: it becomes an absent value,
 * an empty map or a fallback phrase. correctionStatusError() combines the envelope reader with
 * correctionRetryAfter(), and latencySplit() relies on the trimming and number helpers. The
 * current time is passed in where it is needed, so results depend on the arguments alone.
 */
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"

#include "DazEvizaCore/Time/RetryAfter.h"

#include "DazEvizaServices/Network/NetworkErrorCodes.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace dz {

using namespace std::chrono;

namespace {

struct ErrorEnvelopeDetails {
    std::optional<QString> code;
    QString message;
};

// An empty body, text that is not JSON and an envelope of the wrong shape all give nullopt, which
// lets the caller use one fallback for all of them.
std::optional<QString> errorEnvelopeMessage(QByteArrayView body) {
    if (body.isEmpty()) {
        return std::nullopt;
    }
    const auto json = json::parse(body);
    if (!json) {
        return std::nullopt;
    }
    json::ObjectReader reader(*json);
    ErrorEnvelopeDetails details;
    reader.readWith("error", details, [](const JsonValue &value) -> tl::expected<ErrorEnvelopeDetails, DecodeError> {
        json::ObjectReader inner(value);
        ErrorEnvelopeDetails decoded;
        inner.read("code", decoded.code);
        inner.read("message", decoded.message);
        return inner.finish(std::move(decoded));
    });
    if (!reader.ok()) {
        return std::nullopt;
    }
    return details.message;
}

bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Returns a view into the caller's text without copying, so it must not outlive that text. Input
// made up of blanks gives an empty view.
QStringView trimmedSpacesAndTabs(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

std::optional<double> finiteNumber(QStringView text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    // The C locale keeps the decimal point independent of the user's settings. The parser can
    // accept "inf" and "nan", hence the separate finiteness test.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<WallTime> correctionRetryAfter(const std::optional<QByteArray> &header, WallTime now) {
    if (!header) {
        return std::nullopt;
    }
    return retryAfterDate(*header, now, duration_cast<Duration>(longestServiceRetryAfter));
}

CorrectionAPIError correctionStatusError(qint64 status, QByteArrayView body,
                                         const std::optional<QByteArray> &retryAfterHeader, WallTime now) {
    // The fallback replaces an absent message only; an envelope message decoded as an empty string
    // is kept.
    QString message = errorEnvelopeMessage(body).value_or(httpReasonPhrase(status));
    return CorrectionAPIError::http(status, std::move(message), correctionRetryAfter(retryAfterHeader, now));
}

QMap<QString, QString> latencySplit(const QString &clientMs, const std::optional<QString> &serverTiming) {
    bool ok = false;
    const qint64 client = clientMs.toLongLong(&ok);
    // toLongLong() tolerates surrounding whitespace, so " 40" must be refused explicitly. The
    // isEmpty() test precedes front() and back(), which require a character.
    if (!ok || !serverTiming || clientMs.isEmpty() || clientMs.front().isSpace() || clientMs.back().isSpace()) {
        return {};
    }
    std::optional<QStringView> duration;
    for (const QStringView entry : QStringView(*serverTiming).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QList<QStringView> parts;
        for (const QStringView piece : entry.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Trimming lets "db;dur=3, total ; dur=41" match: its second entry becomes "total" and
            // "dur=41". The name comparison is case-sensitive.
            parts.append(trimmedSpacesAndTabs(piece));
        }
        if (parts.isEmpty() || parts.front() != u"total") {
            continue;
        }
        for (const QStringView part : parts) {
            if (part.startsWith(u"dur=")) {
                duration = part.mid(4);
                break;
            }
        }
        break; // later "total" entries are never consulted
    }
    if (!duration) {
        return {};
    }
    const auto server = finiteNumber(*duration);
    // A value no integer holds is as unreadable as one that is not a number.
    if (!server || std::fabs(*server) >= 9.0e15) {
        return {};
    }
    const qint64 serverMs = qint64(std::round(*server));
    qint64 networkMs = 0;
    if (__builtin_sub_overflow(client, serverMs, &networkMs)) {
        return {};
    }
    // Rounding or differing clocks can put the server's time above the client's: 40 ms against
    // "dur=40.6" gives 40 - 41 = -1, recorded as 0.
    if (networkMs < 1) {
        networkMs = 0;
    }
    return {{QStringLiteral("serverMs"), QString::number(serverMs)},
            {QStringLiteral("networkMs"), QString::number(networkMs)}};
}

QString diagnosticSummary(const QList<Correction> &corrections) {
    QString summary;
    summary.reserve(corrections.size() * 24);
    for (const auto &correction : corrections) {
        // An empty summary reliably means the first entry, because each entry contributes at least
        // its punctuation.
        if (!summary.isEmpty()) {
            summary += QLatin1Char(',');
        }
        // Only the replacement's length in UTF-16 units is written, not its text: rule "R1" at 4,
        // length 3, replaced by "their" gives "R1@4:3->5".
        summary += correction.ruleID + QLatin1Char('@') + QString::number(correction.rangeUTF16.location) +
                   QLatin1Char(':') + QString::number(correction.rangeUTF16.length) + QStringLiteral("->") +
                   QString::number(correction.replacement.size());
    }
    return summary;
}

QString isoDateText(WallTime date) {
    const auto ms = duration_cast<milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

} // namespace dz
