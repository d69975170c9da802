// The staging step of a run: gzip copies of the log files, written into the run's own folder.
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"
#include "DazEvizaServices/LogUpload/StagingFolder.h"

#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QDir>
#include <QFileInfo>

#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace dz {

namespace {

// Puts the zlib status into both the number and the text, so Z_MEM_ERROR reads "compression failed
// (zlib status -4)".
SystemError compressionError(int status) {
    return SystemError{QStringLiteral("zlib"), status, QStringLiteral("compression failed (zlib status %1)").arg(status), {}};
}

// Lowest byte first whatever the host's byte order, as the gzip trailer requires: 0x01020304 is
// appended as 04 03 02 01.
void appendLittleEndian(QByteArray &out, quint32 value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

} // namespace

// The leading :: picks zlib's function over this member, and the crc32_z form takes a full-width
// length.
quint32 DiagnosticLogUploader::crc32(QByteArrayView bytes) {
    return static_cast<quint32>(
        ::crc32_z(0L, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

// Compresses the whole input in one call into a buffer sized beforehand, then adds the gzip header
// and trailer around the raw stream.
tl::expected<QByteArray, SystemError> DiagnosticLogUploader::gzip(QByteArrayView bytes) {
    z_stream stream{};
    // Negative window bits: a raw DEFLATE stream, framed by hand below.
    int status = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        return tl::unexpected(compressionError(status));
    }
    // The gzip magic, method 8 (DEFLATE), no flags, a zero timestamp and an unknown system. With
    // no name or time inside, the header is the same for each file.
    static constexpr char header[10] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\xff'};
    const uLong bound = deflateBound(&stream, static_cast<uLong>(bytes.size()));
    QByteArray out;
    // Room for the header, the worst case of the compressed data, and 8 trailer bytes: 4 of
    // checksum and 4 of length.
    out.resize(static_cast<qsizetype>(sizeof header + bound + 8));
    std::copy(std::begin(header), std::end(header), out.begin());
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data() + sizeof header);
    stream.avail_out = static_cast<uInt>(bound);
    status = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    // Released before the status is checked, so the failure path frees the zlib state too.
    deflateEnd(&stream);
    // Anything but Z_STREAM_END means an unfinished stream, even Z_OK.
    if (status != Z_STREAM_END) {
        return tl::unexpected(compressionError(status));
    }
    // Cuts off the unused part of the bound so the trailer follows the data directly: 100
    // compressed bytes give 110 here and 118 in the end. The checksum and length describe the
    // uncompressed input.
    out.resize(static_cast<qsizetype>(sizeof header + written));
    appendLittleEndian(out, crc32(bytes));
    appendLittleEndian(out, static_cast<quint32>(static_cast<quint64>(bytes.size()) & 0xFFFFFFFFu));
    return out;
}

// The result keeps the order of the paths but can be shorter, or empty, because unreadable, empty
// and oversized files are skipped. A compression or write error fails the whole batch instead;
// copies already written stay in the folder until the caller removes it.
tl::expected<QList<DiagnosticLogUploader::PreparedFile>, LogUploadError>
DiagnosticLogUploader::prepare(const QStringList &paths, const QString &folder) const {
    QList<PreparedFile> prepared;
    for (const QString &path : paths) {
        // A file that vanished or cannot be read stays pending; nothing to report.
        const auto contents = m_store->uploadContents(path);
        if (!contents || contents->isEmpty()) {
            continue;
        }
        auto member = gzip(*contents);
        if (!member) {
            return tl::unexpected(LogUploadError(member.error()));
        }
        // The limit is on the compressed size, and a copy of exactly that size still passes.
        if (member->size() > m_maximumUploadBytes) {
            continue;
        }
        // The UUID keeps staged names distinct even when two logs share a file name;
        // writeStagedCopy fails on a name that exists.
        const QString name = QFileInfo(path).fileName() + QLatin1Char('-') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".gz");
        const QString body = folder + QLatin1Char('/') + name;
        auto written = writeStagedCopy(body, *member);
        if (!written) {
            return tl::unexpected(LogUploadError(written.error()));
        }
        // Both sizes are needed later: the uncompressed one when the log is marked as uploaded,
        // the gzip one in the presign request.
        prepared.append(PreparedFile{path, body, contents->size(), member->size()});
    }
    return prepared;
}

tl::expected<void, SystemError> createStagingFolder(const QString &path) {
    // mkdir makes a single level, so the parent has to exist first.
    if (auto parent = createFolder(QFileInfo(path).absolutePath()); !parent) {
        return parent;
    }
    // Fails when anything, a planted link included, already sits at the name.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), privateFolderMode) != 0) {
        return tl::unexpected(SystemError::fromErrno(errno));
    }
    return {};
}

tl::expected<void, SystemError> writeStagedCopy(const QString &path, QByteArrayView bytes) {
    auto file = openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, privateFileMode);
    if (!file) {
        return tl::unexpected(file.error());
    }
    if (auto written = writeAll(*file, bytes); !written) {
        return written;
    }
    // The result of closing is passed on, because a write error may show up only then.
    return file->close();
}

void removeStagingFolder(const QString &path) {
    // Only ever called for a folder this process made with mode 0700: nobody else can have put
    // a link inside it.
    QDir(path).removeRecursively();
}

} // namespace dz
