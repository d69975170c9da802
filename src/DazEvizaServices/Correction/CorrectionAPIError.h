// The one error of the correction service clients. It carries the user-facing message shown in
// the status badge and the cards, and it is the single place that decides which failures are
// transient (worth a back-off and a later retry) and which of those may be retried at once.
//
//   const auto error = dz::CorrectionAPIError::http(503, message, std::nullopt);
//   if (auto status = error.transientHTTPStatusCode()) backoff.recordTransientFailure(now);
//   if (error.permitsImmediateRetry()) retrySoon();
//
// Cancellation is never one of its cases: a cancelled request ends with dz::Cancelled.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QMap>
#include <QString>

#include <optional>

namespace dz {

class CorrectionAPIError {
public:
    enum class Kind { http, transport, invalidConfiguration, invalidResponse };

    // The URL loading codes the transport produces (the rest of the transient set comes from
    // mobile and background sessions this platform never reports).
    static constexpr qint64 unknownURLErrorCode = -1;
    static constexpr qint64 cancelledURLErrorCode = -999;
    static constexpr qint64 timedOutURLErrorCode = -1001;

    static CorrectionAPIError http(qint64 statusCode, QString message, std::optional<WallTime> retryAfter);
    static CorrectionAPIError transport(qint64 urlErrorCode);
    static CorrectionAPIError invalidConfiguration();
    static CorrectionAPIError invalidResponse();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The status of `http` (also statusCode()), the code of `transport`; 0 otherwise.
    [[nodiscard]] qint64 urlErrorCode() const { return m_kind == Kind::transport ? m_code : 0; }
    [[nodiscard]] const QString &message() const { return m_message; }

    // The user-facing text: the carried message of `http` (even when empty), else a fixed text.
    [[nodiscard]] QString errorDescription() const;
    [[nodiscard]] std::optional<qint64> statusCode() const;
    [[nodiscard]] bool requiresSignIn() const { return isHTTP(401); }
    [[nodiscard]] bool requiresUpdate() const { return isHTTP(426); }
    [[nodiscard]] bool isThrottled() const { return isHTTP(429); }
    [[nodiscard]] std::optional<WallTime> retryAfter() const;

    [[nodiscard]] std::optional<qint64> transientHTTPStatusCode() const;
    // One entry naming the code of a transient failure ("statusCode" or "urlErrorCode").
    [[nodiscard]] std::optional<QMap<QString, QString>> transientTransportMetadata() const;
    [[nodiscard]] bool permitsImmediateRetry() const;

    // The name the logs and reports give the type.
    static QString typeName() { return QStringLiteral("dz::CorrectionAPIError"); }
    [[nodiscard]] static QString caseName(Kind kind);

    bool operator==(const CorrectionAPIError &) const = default;

private:
    CorrectionAPIError(Kind kind, qint64 code, QString message, std::optional<WallTime> retryAfter)
        : m_kind(kind), m_code(code), m_message(std::move(message)), m_retryAfter(retryAfter) {}
    [[nodiscard]] bool isHTTP(qint64 status) const { return m_kind == Kind::http && m_code == status; }
    [[nodiscard]] bool isTransient() const;

    Kind m_kind = Kind::invalidResponse;
    qint64 m_code = 0;
    QString m_message;
    std::optional<WallTime> m_retryAfter;
};

// The error as the reporter describes it: the case decides the code, the description is the
// user-facing text (never a server's or the network library's own text).
[[nodiscard]] ReportedError reportedError(const CorrectionAPIError &error);

} // namespace dz
