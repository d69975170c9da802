#include "DazEvizaCore/Files/FileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dz {

namespace {

tl::unexpected<SystemError> lastError() { return tl::unexpected(SystemError::fromErrno(errno)); }

tl::unexpected<SystemError> errorFor(int code) { return tl::unexpected(SystemError::fromErrno(code)); }

int openRetrying(const QByteArray &path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int fsyncRetrying(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A name no other writer picks: hidden, so no listing of the folder takes it for its files.
QByteArray temporaryNameBeside(const QFileInfo &target) {
    const quint64 random = QRandomGenerator::system()->generate64();
    return QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-") +
                             QString::number(random, 36));
}

} // namespace

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int FileDescriptor::release() { return std::exchange(m_fd, -1); }

tl::expected<void, SystemError> FileDescriptor::close() {
    if (m_fd < 0) {
        return errorFor(EBADF);
    }
    // Linux frees the descriptor even when close() fails, so it is never retried.
    if (::close(release()) != 0 && errno != EINTR) {
        return lastError();
    }
    return {};
}

void FileDescriptor::reset() {
    if (m_fd >= 0) {
        ::close(release());
    }
}

tl::expected<FileDescriptor, SystemError> openFile(const QString &path, int flags, mode_t mode) {
    const int fd = openRetrying(QFile::encodeName(path), flags, mode);
    if (fd < 0) {
        return lastError();
    }
    return FileDescriptor(fd);
}

tl::expected<void, SystemError> writeAll(const FileDescriptor &file, QByteArrayView bytes) {
    const char *cursor = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(file.get(), cursor, static_cast<size_t>(left));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        cursor += count;
        left -= count;
    }
    return {};
}

tl::expected<void, SystemError> synchronize(const FileDescriptor &file) {
    if (fsyncRetrying(file.get()) != 0) {
        return lastError();
    }
    return {};
}

tl::expected<QByteArray, SystemError> readAll(const FileDescriptor &file, qint64 maximumBytes) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return lastError();
    }
    if (S_ISDIR(info.st_mode)) {
        return errorFor(EISDIR);
    }
    QByteArray data;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (info.st_size > maximumBytes) {
            return errorFor(EFBIG);
        }
        data.reserve(static_cast<qsizetype>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        if (count == 0) {
            break;
        }
        // The size may grow while reading: the cap holds for what is read, not what was seen.
        if (data.size() + count > maximumBytes) {
            return errorFor(EFBIG);
        }
        data.append(buffer, count);
    }
    return data;
}

tl::expected<QByteArray, SystemError> readWholeFile(const QString &path, qint64 maximumBytes, FollowLinks follow) {
    // Without O_NONBLOCK, opening a pipe planted at the name waits for a writer for good; a
    // device never ends. Only a plain file (or a folder, reported as EISDIR) is read: the rest
    // is EINVAL. On a plain file O_NONBLOCK changes nothing.
    const int flags = O_RDONLY | O_NONBLOCK | (follow == FollowLinks::no ? O_NOFOLLOW : 0);
    return openFile(path, flags).and_then([&](const FileDescriptor &file) -> tl::expected<QByteArray, SystemError> {
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) {
            return lastError();
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            return errorFor(EINVAL);
        }
        return readAll(file, maximumBytes);
    });
}

tl::expected<void, SystemError> writeFileAtomically(const QString &path, QByteArrayView bytes, Durability durability) {
    const QFileInfo target(path);
    QByteArray temporary;
    FileDescriptor file;
    // A clash with a name already there (a planted link included) is never followed: pick anew.
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temporary = temporaryNameBeside(target);
        const int fd = openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, privateFileMode);
        if (fd >= 0) {
            file = FileDescriptor(fd);
        } else if (errno != EEXIST) {
            return lastError();
        }
    }
    if (!file.valid()) {
        return errorFor(EEXIST);
    }
    const auto fail = [&temporary](int code) -> tl::unexpected<SystemError> {
        ::unlink(temporary.constData());
        return errorFor(code);
    };
    if (auto written = writeAll(file, bytes); !written) {
        return fail(written.error().code);
    }
    if (durability == Durability::synchronized && fsyncRetrying(file.get()) != 0) {
        return fail(errno);
    }
    if (auto closed = file.close(); !closed) {
        return fail(closed.error().code);
    }
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        return fail(errno);
    }
    if (durability == Durability::synchronized) {
        // The rename itself lives in the folder: without this a power loss can undo it.
        const int folder = openRetrying(QFile::encodeName(target.absolutePath()), O_RDONLY | O_DIRECTORY, 0);
        if (folder < 0) {
            return lastError();
        }
        const FileDescriptor owned(folder);
        if (fsyncRetrying(folder) != 0) {
            return lastError();
        }
    }
    return {};
}

tl::expected<void, SystemError> createFolder(const QString &path) {
    const QByteArray full = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // Each component from the root down: mkdir never follows a link at the name it makes, and
    // each folder made here gets 0700 itself, not only the last one.
    for (qsizetype end = 1; end <= full.size(); ++end) {
        if (end != full.size() && full.at(end) != '/') {
            continue;
        }
        const QByteArray prefix = full.left(end);
        if (prefix.endsWith('/')) {
            continue; // "//" or the root
        }
        if (::mkdir(prefix.constData(), privateFolderMode) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(prefix.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        // A component we may not create but that exists (a folder we cannot write) is fine.
        if ((error == EACCES || error == EROFS || error == EPERM) && ::stat(prefix.constData(), &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            continue;
        }
        return errorFor(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

tl::expected<QString, SystemError> createPrivateTemporaryFolder(const QString &parent, const QString &prefix) {
    QByteArray name = QFile::encodeName(QDir(parent).filePath(prefix)) + "XXXXXX";
    // mkdtemp makes the folder with 0700 and fails on any name that already exists.
    if (::mkdtemp(name.data()) == nullptr) {
        return errorFor(errno);
    }
    return QFile::decodeName(name);
}

tl::expected<void, SystemError> removeFileIfPresent(const QString &path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return lastError();
    }
    return {};
}

} // namespace dz
