// Outside data the log upload reads: an object store's error document (its <Code>), the date in
// a log file's name, and the presign answer whose targets and headers become a PUT. None may
// crash; a code read is 1 to 64 letters and numbers; a PUT built from a target is https and
// carries no header that could split the request.
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isToken(const QByteArray &name) {
    if (name.isEmpty()) {
        return false;
    }
    for (const char c : name) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    if (const auto code = dz::DiagnosticLogUploader::s3ErrorCode(bytes)) {
        const auto points = code->toUcs4();
        if (points.isEmpty() || points.size() > 64) {
            std::abort();
        }
        for (const char32_t c : points) {
            if (!QChar::isLetterOrNumber(c)) {
                std::abort();
            }
        }
        if (!QString::fromUtf8(bytes.left(4096)).contains(QStringLiteral("<Code>") + *code + QStringLiteral("</Code>"))) {
            std::abort();
        }
    }

    const QString name = QStringLiteral("events-") + QString::fromUtf8(bytes.left(16));
    if (const auto day = dz::DiagnosticLogUploader::fileNameDay(name)) {
        for (int i = 7; i < 15; ++i) {
            if (!name.at(i).isDigit() || name.at(i).unicode() > 0x7F) {
                std::abort();
            }
        }
    }
    (void)dz::DiagnosticLogUploader::isFutureDated(QStringLiteral("/logs/") + name, dz::ManualClock::defaultStart());

    const auto answer = dz::LogUploadResponse::decode(bytes);
    if (!answer) {
        return 0;
    }
    for (const auto &target : answer->uploads) {
        const auto request = dz::DiagnosticLogUploader::requestFor(target);
        if (!request) {
            continue;
        }
        if (request->url().scheme() != QLatin1String("https") || request->url().host().isEmpty()) {
            std::abort();
        }
        for (const QByteArray &header : request->rawHeaderList()) {
            const QByteArray value = request->rawHeader(header);
            if (!isToken(header) || header.compare("content-length", Qt::CaseInsensitive) == 0 || value.contains('\r') ||
                value.contains('\n') || value.contains('\0')) {
                std::abort();
            }
        }
    }
    return 0;
}
