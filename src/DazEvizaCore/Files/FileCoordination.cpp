#include "DazEvizaCore/Files/FileCoordination.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dz {

namespace {

// Larger than any journal the caps allow, small enough that QByteArray can hold it.
constexpr qint64 maximumReadBytes = qint64(1) << 30;

tl::unexpected<SystemError> lastError() {
    return tl::unexpected(SystemError::fromErrno(errno));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now and reports the error of close(), which can carry a failed deferred write.
    int close() { return ::close(std::exchange(m_fd, -1)); }
    void reset() {
        if (m_fd >= 0) {
            ::close(std::exchange(m_fd, -1));
        }
    }

private:
    int m_fd;
};

int openRetrying(const QByteArray &path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int lockRetrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    return result;
}

QByteArray folderOf(const QString &path) {
    return QFile::encodeName(QFileInfo(path).absolutePath());
}

bool folderExists(const QString &path) {
    struct stat info {};
    return ::stat(folderOf(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

QString coordinationLockPath(const QString &path) {
    return path + QStringLiteral(".lock");
}

tl::expected<void, SystemError> coordinateReading(const QString &path, const std::function<void()> &accessor) {
    const QByteArray lockPath = QFile::encodeName(coordinationLockPath(path));
    FileDescriptor lock(openRetrying(lockPath, O_RDWR | O_CREAT, 0600));
    if (!lock.valid() && (errno == EACCES || errno == EROFS)) {
        // A folder the reader may not write to can still hold a lock file made by a writer.
        lock = FileDescriptor(openRetrying(lockPath, O_RDONLY));
    }
    if (!lock.valid()) {
        const int code = errno;
        if (code == ENOENT && !folderExists(path)) {
            accessor();
            return {};
        }
        return tl::unexpected(SystemError::fromErrno(code));
    }
    if (lockRetrying(lock.get(), LOCK_SH) != 0) {
        return lastError();
    }
    accessor();
    return {};
}

tl::expected<void, SystemError> coordinateWriting(const QString &path, const std::function<void()> &accessor) {
    FileDescriptor lock(openRetrying(QFile::encodeName(coordinationLockPath(path)), O_RDWR | O_CREAT, 0600));
    if (!lock.valid()) {
        return lastError();
    }
    if (lockRetrying(lock.get(), LOCK_EX) != 0) {
        return lastError();
    }
    accessor();
    return {};
}

tl::expected<QByteArray, SystemError> readWholeFile(const QString &path) {
    FileDescriptor file(openRetrying(QFile::encodeName(path), O_RDONLY));
    if (!file.valid()) {
        return lastError();
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return lastError();
    }
    if (S_ISDIR(info.st_mode)) {
        return tl::unexpected(SystemError::fromErrno(EISDIR));
    }
    QByteArray data;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (info.st_size > maximumReadBytes) {
            return tl::unexpected(SystemError::fromErrno(EFBIG));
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
        if (data.size() + count > maximumReadBytes) {
            return tl::unexpected(SystemError::fromErrno(EFBIG));
        }
        data.append(buffer, count);
    }
    return data;
}

tl::expected<void, SystemError> writeFileAtomically(const QString &path, const QByteArray &data) {
    const QFileInfo target(path);
    QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.")
                                             + target.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file with mode 0600.
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) {
        return lastError();
    }
    const auto fail = [&temporary]() -> tl::unexpected<SystemError> {
        const int code = errno;
        ::unlink(temporary.constData());
        return tl::unexpected(SystemError::fromErrno(code));
    };
    const char *cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t count = ::write(file.get(), cursor, static_cast<size_t>(left));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        cursor += count;
        left -= count;
    }
    if (::fsync(file.get()) != 0 || file.close() != 0) {
        return fail();
    }
    // The folder is not synced: after a power loss the rename may be lost, which leaves the
    // old file whole; syncing it would double the cost of every write.
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        return fail();
    }
    return {};
}

tl::expected<void, SystemError> removeFileIfPresent(const QString &path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return lastError();
    }
    return {};
}

tl::expected<void, SystemError> createFolder(const QString &path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(absolute);
    if (::stat(encoded.constData(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? tl::expected<void, SystemError>{} : tl::unexpected(SystemError::fromErrno(ENOTDIR));
    }
    if (errno != ENOENT) {
        return lastError();
    }
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute) {
        if (auto made = createFolder(parent); !made) {
            return made;
        }
    }
    // Another process may create it between the check and here.
    if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST) {
        return lastError();
    }
    return {};
}

} // namespace dz
