/*
 * Performs the diagnostic log's file operations through POSIX calls and the shared file helpers.
 * The object keeps no state between calls, so the caller supplies the order: folder, then empty
 * file, then a descriptor for appending, which it writes to, synchronises and closes. Failures
 * come back as a SystemError or an empty optional, except that exists and isDeleted read them as
 * false, while synchronize and close drop them.
 */
#include "DazEvizaDiagnostics/DiagnosticFileManager.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dz {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// Reads errno as it stands, so call it before another system call can overwrite it.
tl::unexpected<SystemError> lastError() { return tl::unexpected(SystemError::fromErrno(errno)); }

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::directory;
    }
    // Seen only because the callers pass modes read without following links; a plain stat would
    // give the target's kind.
    if (S_ISLNK(mode)) {
        return FileKind::symbolicLink;
    }
    return FileKind::other;
}

} // namespace

tl::expected<void, SystemError> DiagnosticFileManager::createDirectory(const QString &path) {
    // Log folders hold user text: only the user may enter the folders made here.
    return createFolder(path);
}

tl::expected<void, SystemError> DiagnosticFileManager::createEmptyFile(const QString &path) {
    // The map discards the descriptor and keeps only success or the error, so writing needs a
    // separate openForAppending.
    return openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW).map([](FileDescriptor) {});
}

tl::expected<FileDescriptor, SystemError> DiagnosticFileManager::openForAppending(const QString &path) {
    // Without O_CREAT a missing file is an error, so createEmptyFile must come first.
    return openFile(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
}

tl::expected<void, SystemError> DiagnosticFileManager::write(const FileDescriptor &file, QByteArrayView bytes) {
    return writeAll(file, bytes);
}

// The dz:: prefix selects the free function; the bare name would find this member.
void DiagnosticFileManager::synchronize(const FileDescriptor &file) { (void)dz::synchronize(file); }

void DiagnosticFileManager::close(FileDescriptor file) { (void)file.close(); }

bool DiagnosticFileManager::exists(const QString &path) {
    struct stat info {};
    // A dangling link counts as existing, since lstat looks at the link itself.
    return ::lstat(encoded(path).constData(), &info) == 0;
}

bool DiagnosticFileManager::isDeleted(const FileDescriptor &file) {
    struct stat info {};
    // A renamed file keeps its link count and is not taken for deleted.
    return ::fstat(file.get(), &info) == 0 && info.st_nlink == 0;
}

std::optional<QList<DirectoryEntry>> DiagnosticFileManager::list(const QString &path) {
    DIR *dir = ::opendir(encoded(path).constData());
    if (!dir) {
        return std::nullopt;
    }
    QList<DirectoryEntry> entries;
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue; // hidden names, "." and ".."
        }
        DirectoryEntry item;
        item.name = QFile::decodeName(entry->d_name);
        item.path = prefix + item.name;
        struct stat info {};
        // Looks the raw name up relative to the open folder, so neither decoding the name nor
        // renaming the folder can misdirect it.
        if (::fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // its values cannot be read: not a candidate
        }
        item.kind = kindOf(info.st_mode);
        entries.append(std::move(item));
    }
    ::closedir(dir);
    return entries;
}

std::optional<FileStatus> DiagnosticFileManager::status(const QString &path) {
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    FileStatus result;
    result.kind = kindOf(info.st_mode);
    result.size = static_cast<std::int64_t>(info.st_size);
    // Any date can be set on a file; keep it within what a nanosecond time point holds.
    constexpr std::int64_t limit = 9'200'000'000;
    // Signed 64-bit nanoseconds end near 9.223e9 seconds: a date of 10'000'000'000 s would
    // overflow, while the clamped 9.2e9 leaves room for the fraction added next.
    const std::int64_t seconds = std::clamp<std::int64_t>(info.st_mtim.tv_sec, -limit, limit);
    result.modified = WallTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    return result;
}

tl::expected<void, SystemError> DiagnosticFileManager::remove(const QString &path) {
    if (::unlink(encoded(path).constData()) != 0) {
        return lastError();
    }
    return {};
}

tl::expected<QByteArray, SystemError> DiagnosticFileManager::readFile(const QString &path) {
    return readWholeFile(path);
}

tl::expected<void, SystemError> DiagnosticFileManager::writeFileAtomically(const QString &path, QByteArrayView bytes) {
    return dz::writeFileAtomically(path, bytes, Durability::unsynchronized);
}

tl::expected<QByteArray, SystemError> DiagnosticFileManager::readExtendedAttribute(const QString &path,
                                                                                 const QByteArray &name) {
    // The mark is 8 bytes; a larger buffer tells an overlong attribute from a fitting one.
    char buffer[16];
    // An 8-byte mark returns 8 and a 12-byte value 12, but 17 bytes or more fail with ERANGE.
    const ssize_t got = ::getxattr(encoded(path).constData(), name.constData(), buffer, sizeof buffer);
    if (got < 0) {
        if (errno == ERANGE) {
            // Only the length, 17, matters: the store's decoder accepts exactly 8 bytes and so
            // rejects this filler.
            return QByteArray(sizeof buffer + 1, '\0'); // longer than any valid value
        }
        // ENOTSUP leaves this way too; the store looks for it to switch to its sidecar file.
        return lastError();
    }
    // The length is passed because a mark contains zero bytes, which would otherwise end the copy
    // early.
    return QByteArray(buffer, got);
}

tl::expected<void, SystemError> DiagnosticFileManager::writeExtendedAttribute(const QString &path,
                                                                            const QByteArray &name,
                                                                            QByteArrayView value) {
    if (::setxattr(encoded(path).constData(), name.constData(), value.data(), static_cast<size_t>(value.size()), 0) != 0) {
        return lastError();
    }
    return {};
}

std::shared_ptr<DiagnosticFileManager> DiagnosticFileManager::shared() {
    static const auto manager = std::make_shared<DiagnosticFileManager>();
    return manager;
}

} // namespace dz
