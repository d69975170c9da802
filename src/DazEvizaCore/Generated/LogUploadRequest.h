// The log-upload exchange: the client offers its pending log files by name and compressed
// size, and the service answers with a presigned https target and headers for each file it
// accepts. Every key of every record is required.
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QUrl>

namespace dz {

struct LogUploadFile {
    QString name{};      // the log file's own name, not that of its compressed copy
    qint64 byteCount = 0; // the size of the gzip body that will be sent

    static auto jsonFields() {
        return std::tuple{json::field("name", &LogUploadFile::name), json::field("byteCount", &LogUploadFile::byteCount)};
    }
    DZ_JSON_RECORD(LogUploadFile)
};

struct LogUploadRequest {
    QList<LogUploadFile> files{};

    static auto jsonFields() { return std::tuple{json::field("files", &LogUploadRequest::files)}; }
    DZ_JSON_RECORD(LogUploadRequest)
};

struct LogUploadHeader {
    QString name{};
    QString value{};

    static auto jsonFields() {
        return std::tuple{json::field("name", &LogUploadHeader::name), json::field("value", &LogUploadHeader::value)};
    }
    DZ_JSON_RECORD(LogUploadHeader)
};

struct LogUpload {
    QString name{};
    QString url{};
    QList<LogUploadHeader> headers{};
    QString expiresAt{}; // carried as the service states it, never interpreted

    // The target of the PUT: only a URL that reads as https with a host; otherwise the upload
    // of this one file fails as an invalid response.
    [[nodiscard]] std::optional<QUrl> httpsURL() const;
    // The headers the PUT carries, in order; "content-length" in any letter case is left to
    // the HTTP layer, which sets it from the body.
    [[nodiscard]] QList<LogUploadHeader> headersToSend() const;

    static auto jsonFields() {
        return std::tuple{json::field("name", &LogUpload::name), json::field("url", &LogUpload::url),
                          json::field("headers", &LogUpload::headers),
                          json::field("expiresAt", &LogUpload::expiresAt)};
    }
    DZ_JSON_RECORD(LogUpload)
};

struct LogUploadResponse {
    QList<LogUpload> uploads{};

    // The first target whose name equals `fileName` exactly (UTF-16); later ones with the same
    // name are ignored. Absent: the file stays pending for the next run.
    [[nodiscard]] std::optional<LogUpload> upload(const QString &fileName) const;

    static auto jsonFields() { return std::tuple{json::field("uploads", &LogUploadResponse::uploads)}; }
    DZ_JSON_RECORD(LogUploadResponse)
};

} // namespace dz
