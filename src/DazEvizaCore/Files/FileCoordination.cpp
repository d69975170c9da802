/*
 * Serialises access to a file through an flock on its sidecar, so threads and processes cooperate
 * as long as they all come through here. Both entry points open the sidecar, wait for the lock,
 * run the accessor and release the lock when the descriptor closes on return. The result covers
 * the lock alone; the accessor hands its own outcome out through its captures.
 */
#include "DazEvizaCore/Files/FileCoordination.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace dz {

namespace {

int lockRetrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool folderExists(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

QString coordinationLockPath(const QString &path) {
    return path + QStringLiteral(".lock");
}

tl::expected<void, SystemError> coordinateReading(const QString &path, const std::function<void()> &accessor) {
    const QString lockPath = coordinationLockPath(path);
    auto lock = openFile(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!lock && (lock.error().code == EACCES || lock.error().code == EROFS)) {
        // A folder the reader may not write to can still hold a lock file made by a writer.
        lock = openFile(lockPath, O_RDONLY | O_NOFOLLOW);
    }
    if (!lock) {
        // The fallback open has no O_CREAT, so ENOENT can also mean a missing sidecar in an
        // existing folder; that stays an error.
        if (lock.error().code == ENOENT && !folderExists(path)) {
            accessor();
            return {};
        }
        return tl::unexpected(lock.error());
    }
    if (lockRetrying(lock->get(), LOCK_SH) != 0) {
        return tl::unexpected(SystemError::fromErrno(errno));
    }
    accessor();
    return {};
}

// The accessor must not coordinate the same path again: a second open gets its own lock, which
// would wait for this one without end.
tl::expected<void, SystemError> coordinateWriting(const QString &path, const std::function<void()> &accessor) {
    auto lock = openFile(coordinationLockPath(path), O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!lock) {
        return tl::unexpected(lock.error());
    }
    if (lockRetrying(lock->get(), LOCK_EX) != 0) {
        return tl::unexpected(SystemError::fromErrno(errno));
    }
    accessor();
    return {};
}

} // namespace dz
