/*
 * Builds error values through four factories and answers questions about them from the stored
 * fields. The code is an HTTP status or a URL loading code depending on the kind, so the queries
 * settle the kind before they use it. The retry decisions narrow in steps: isTransient() picks the
 * test that fits the kind, and permitsImmediateRetry() takes further cases away from that result.
 * reportedError() then flattens a value for the reporter through the public accessors.
 */
#include "DazEvizaServices/Correction/CorrectionAPIError.h"

#include <QCoreApplication>

#include <array>

namespace dz {

namespace {

// A code outside the table counts as permanent: cancelledURLErrorCode (-999) and
// unknownURLErrorCode (-1) give false, timedOutURLErrorCode (-1001) gives true.
bool isTransientURLErrorCode(qint64 code) {
    static constexpr std::array<qint64, 11> codes{-997, -1001, -1003, -1004, -1005, -1006,
                                                  -1008, -1009, -1018, -1019, -1020};
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Just three 4xx statuses count, but the whole 5xx range does: 404 gives false, 501 and 599 give
// true, 600 gives false.
bool isTransientStatus(qint64 status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

QString translated(const char *text) {
    return QCoreApplication::translate("CorrectionAPIError", text);
}

} // namespace

CorrectionAPIError CorrectionAPIError::http(qint64 statusCode, QString message, std::optional<WallTime> retryAfter) {
    return CorrectionAPIError(Kind::http, statusCode, std::move(message), retryAfter);
}

CorrectionAPIError CorrectionAPIError::transport(qint64 urlErrorCode) {
    return CorrectionAPIError(Kind::transport, urlErrorCode, {}, std::nullopt);
}

CorrectionAPIError CorrectionAPIError::invalidConfiguration() {
    return CorrectionAPIError(Kind::invalidConfiguration, 0, {}, std::nullopt);
}

CorrectionAPIError CorrectionAPIError::invalidResponse() {
    return CorrectionAPIError(Kind::invalidResponse, 0, {}, std::nullopt);
}

QString CorrectionAPIError::errorDescription() const {
    // Without a default label the compiler can warn when a new Kind is not handled; the return
    // after the switch serves only a value outside the enum.
    switch (m_kind) {
    case Kind::http:
        return m_message;
    case Kind::transport:
        return translated("AI corrections are temporarily unavailable. Check your connection and try again.");
    case Kind::invalidConfiguration:
        return translated("DazEviza's correction service is not configured.");
    case Kind::invalidResponse:
        return translated("DazEviza returned invalid correction data.");
    }
    return {};
}

std::optional<qint64> CorrectionAPIError::statusCode() const {
    if (m_kind == Kind::http) {
        return m_code;
    }
    return std::nullopt;
}

std::optional<WallTime> CorrectionAPIError::retryAfter() const {
    return m_kind == Kind::http ? m_retryAfter : std::nullopt;
}

bool CorrectionAPIError::isTransient() const {
    switch (m_kind) {
    case Kind::http:
        return isTransientStatus(m_code);
    case Kind::transport:
        return isTransientURLErrorCode(m_code);
    case Kind::invalidConfiguration:
    case Kind::invalidResponse:
        return false;
    }
    return false;
}

// Narrower than statusCode(): a 404 has a status code but no transient one, so it yields nullopt
// here.
std::optional<qint64> CorrectionAPIError::transientHTTPStatusCode() const {
    if (m_kind == Kind::http && isTransient()) {
        return m_code;
    }
    return std::nullopt;
}

std::optional<QMap<QString, QString>> CorrectionAPIError::transientTransportMetadata() const {
    if (!isTransient()) {
        return std::nullopt;
    }
    // The two invalid kinds are never transient and have already returned, so a two-way choice is
    // enough. A 503 gives {"statusCode": "503"}.
    const QString key = m_kind == Kind::http ? QStringLiteral("statusCode") : QStringLiteral("urlErrorCode");
    return QMap<QString, QString>{{key, QString::number(m_code)}};
}

bool CorrectionAPIError::permitsImmediateRetry() const {
    switch (m_kind) {
    case Kind::transport:
        // The timeout code is in the transient table, so it has to be excluded here by name.
        return m_code != timedOutURLErrorCode && isTransient();
    case Kind::http:
        // These statuses are transient, yet must wait, and so must an answer that carries a retry
        // date. A 503 without a date may be retried at once; the same 503 with one may not.
        if (m_code == 408 || m_code == 429 || m_code == 504 || m_retryAfter) {
            return false;
        }
        return isTransient();
    case Kind::invalidConfiguration:
    case Kind::invalidResponse:
        return false;
    }
    return false;
}

QString CorrectionAPIError::caseName(Kind kind) {
    switch (kind) {
    case Kind::http: return QStringLiteral("http");
    case Kind::transport: return QStringLiteral("transport");
    case Kind::invalidConfiguration: return QStringLiteral("invalidConfiguration");
    case Kind::invalidResponse: return QStringLiteral("invalidResponse");
    }
    return {};
}

ReportedError reportedError(const CorrectionAPIError &error) {
    ReportedError reported;
    reported.type = CorrectionAPIError::typeName();
    reported.domain = QStringLiteral("DazEvizaServices.CorrectionAPIError");
    // The code is the enumerator's position (http 0, transport 1 and so on), so reordering Kind
    // changes the reported codes. The HTTP status or URL code travels in the underlying error
    // instead.
    reported.code = static_cast<qint64>(error.kind());
    reported.message = error.errorDescription();
    if (error.kind() == CorrectionAPIError::Kind::transport) {
        reported.underlying = ReportedError::Underlying{QStringLiteral("NSURLErrorDomain"), error.urlErrorCode(),
                                                        error.errorDescription()};
    } else if (const auto status = error.statusCode()) {
        reported.underlying = ReportedError::Underlying{QStringLiteral("HTTPStatus"), *status, {}};
    }
    return reported;
}

} // namespace dz
