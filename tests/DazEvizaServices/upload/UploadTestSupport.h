// Shared by the log upload tests: the uploader with its protected steps in reach, log files
// planted in a real diagnostic log's folder, and gzip decoding through zlib.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

namespace dz::test {

class ExposedUploader : public DiagnosticLogUploader {
public:
    using DiagnosticLogUploader::DiagnosticLogUploader;
    using DiagnosticLogUploader::prepare;
};

// A log file of another process, in the folder of `store`; the name carries "-peer-" so the
// tests' `includes` keeps the store's own current file out of the runs.
inline QString plantLog(const DiagnosticLogStore &store, const QString &stamp, int sequence, const QByteArray &bytes) {
    const QString path = store.configuration().directory + QStringLiteral("/events-%1-peer-%2.jsonl")
                                                               .arg(stamp)
                                                               .arg(sequence, 3, 10, QLatin1Char('0'));
    QDir().mkpath(store.configuration().directory);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        qFatal("cannot plant a log file");
    }
    return path;
}

inline bool isPlanted(const QString &path) { return path.contains(QStringLiteral("-peer-")); }

// Lines of event-like text, each ending in a line feed.
inline QByteArray logLines(int count, int seed = 0) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += QStringLiteral("{\"seq\":%1,\"name\":\"event.%2\",\"message\":\"line %1 of %2\"}\n")
                     .arg(i)
                     .arg(seed)
                     .toUtf8();
    }
    return bytes;
}

// Any gzip member, through zlib's own reader.
inline std::optional<QByteArray> gunzip(const QByteArray &member) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - static_cast<qsizetype>(stream.avail_out));
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional<QByteArray>(out) : std::nullopt;
}

} // namespace dz::test
