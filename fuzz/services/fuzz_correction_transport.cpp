// Outside data the correction client reads from an answer: the "Retry-After" header, the
// "Server-Timing" header, and a status with its body on the way to the service error. None may
// crash, overflow, or give a retry date beyond an hour.
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const dz::WallTime now = dz::ManualClock::defaultStart();
    const dz::WallTime latest = now + dz::longestServiceRetryAfter;

    if (const auto date = dz::correctionRetryAfter(bytes, now)) {
        if (*date < now || *date > latest) {
            std::abort();
        }
    }

    const QString text = QString::fromUtf8(bytes);
    const qsizetype split = text.indexOf(QLatin1Char('|'));
    const QString clientMs = split >= 0 ? text.left(split) : QStringLiteral("100");
    const QString header = split >= 0 ? text.mid(split + 1) : text;
    const auto latency = dz::latencySplit(clientMs, header);
    if (!latency.isEmpty() && latency.value(QStringLiteral("networkMs")).toLongLong() < 0) {
        std::abort();
    }

    const qint64 status = size >= 2 ? 100 + (data[0] << 8 | data[1]) % 500 : 500;
    const auto error = dz::correctionStatusError(status, bytes, bytes, now);
    if (error.statusCode() != status) {
        std::abort();
    }
    if (const auto retry = error.retryAfter(); retry && *retry > latest) {
        std::abort();
    }
    (void)error.errorDescription();
    (void)error.transientTransportMetadata();
    return 0;
}
