#include "DazEvizaCore/Files/PrivateFolder.h"

#include "DazEvizaCore/Files/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dz {

QString sharedPrivateFolderPath(const QString &runtimeFolder, const QString &temporaryFolder) {
    // A relative runtime folder is no runtime folder: it would put the files wherever the
    // process happened to start.
    if (runtimeFolder.startsWith(QLatin1Char('/'))) {
        return runtimeFolder + QStringLiteral("/DazEviza");
    }
    return temporaryFolder + QStringLiteral("/DazEviza-") + QString::number(::geteuid());
}

tl::expected<QString, SystemError> ownPrivateFolder(const QString &path) {
    if (path.isEmpty()) {
        return tl::unexpected(SystemError::fromErrno(ENOENT));
    }
    const QByteArray native = path.toLocal8Bit();
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return tl::unexpected(SystemError::fromErrno(errno));
        }
        // mkdir never follows a link at the last component, so a name planted between the
        // look and the make fails here and is refused below.
        if (auto made = createFolder(path); !made) {
            return tl::unexpected(made.error());
        }
        if (::lstat(native.constData(), &info) != 0) {
            return tl::unexpected(SystemError::fromErrno(errno));
        }
    }
    if (S_ISLNK(info.st_mode)) {
        return tl::unexpected(SystemError::fromErrno(EPERM));
    }
    if (!S_ISDIR(info.st_mode)) {
        return tl::unexpected(SystemError::fromErrno(ENOTDIR));
    }
    if (info.st_uid != ::geteuid()) {
        return tl::unexpected(SystemError::fromErrno(EPERM));
    }
    if ((info.st_mode & 077) != 0) {
        // Ours, but open to others: close it through a descriptor of the very folder checked.
        auto folder = openFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!folder) {
            return tl::unexpected(folder.error());
        }
        struct stat opened {};
        if (::fstat(folder->get(), &opened) != 0 || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev ||
            opened.st_uid != ::geteuid()) {
            return tl::unexpected(SystemError::fromErrno(EPERM));
        }
        if (::fchmod(folder->get(), privateFolderMode) != 0) {
            return tl::unexpected(SystemError::fromErrno(errno));
        }
    }
    return path;
}

} // namespace dz
