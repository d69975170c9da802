/*
 * Draws from a decoded response what one file's PUT needs: the target matched by name, then its
 * checked URL and filtered headers, all returned as copies.
 */
#include "DazEvizaCore/Generated/LogUploadRequest.h"

namespace dz {

std::optional<QUrl> LogUpload::httpsURL() const {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != u"https" || parsed.host().isEmpty()) {
        return std::nullopt;
    }
    return parsed;
}

QList<LogUploadHeader> LogUpload::headersToSend() const {
    QList<LogUploadHeader> kept;
    kept.reserve(headers.size());
    for (const auto &header : headers) {
        if (header.name.compare(u"content-length", Qt::CaseInsensitive) != 0) {
            kept.append(header);
        }
    }
    return kept;
}

std::optional<LogUpload> LogUploadResponse::upload(const QString &fileName) const {
    for (const auto &target : uploads) {
        if (target.name == fileName) {
            return target;
        }
    }
    return std::nullopt;
}

} // namespace dz
