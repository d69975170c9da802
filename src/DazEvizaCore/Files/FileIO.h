// The one place where files are opened, read and written. Everything the application keeps
// on disk (settings, the fix journal, logs, queued reports, exports, the autostart entry)
// goes through these calls, so every file is private to the user and no planted symbolic
// link can redirect a write:
//
//   if (auto made = dz::createFolder(folder); !made) return made;
//   auto written = dz::writeFileAtomically(folder + u"/settings.json"_s, bytes);
//   if (!written) report(written.error());            // a typed SystemError, errno inside
//
// The contract:
// - files are created with mode 0600 and folders with mode 0700, each missing component of a
//   path on its own; an existing folder keeps its mode (the XDG rule);
// - a write never goes through a symbolic link: a file replaced atomically is written to a
//   fresh temporary file beside it (O_CREAT | O_EXCL | O_NOFOLLOW, so a link at any name makes
//   the open fail instead of being followed) and renamed over the target, which replaces a link
//   there instead of writing into the file it points at;
// - every call retries on EINTR, sets close-on-exec and reports failures as SystemError;
// - reads are capped so a file grown by someone else cannot exhaust memory.
// Nothing here is tied to a thread; callers run these calls on their own serial executors.
#pragma once

#include "DazEvizaCore/Files/SystemError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <tl/expected.hpp>

#include <sys/types.h>

namespace dz {

inline constexpr mode_t privateFileMode = 0600;
inline constexpr mode_t privateFolderMode = 0700;
// Larger than any file the application writes, small enough that QByteArray can hold it.
inline constexpr qint64 defaultMaximumReadBytes = qint64(1) << 30;

// Owns an open file descriptor and closes it on destruction.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release();
    // Closes now and reports the error of close(), which can carry a failed deferred write.
    tl::expected<void, SystemError> close();
    // Closes now; an error is ignored.
    void reset();

private:
    int m_fd = -1;
};

enum class FollowLinks { no, yes };

// open(2) with O_CLOEXEC added, retried on EINTR. A created file gets `mode` (0600 unless
// asked otherwise); pass O_NOFOLLOW where a link at `path` must not be followed.
tl::expected<FileDescriptor, SystemError> openFile(const QString &path, int flags, mode_t mode = privateFileMode);

// Writes all of `bytes`, across short writes and EINTR.
tl::expected<void, SystemError> writeAll(const FileDescriptor &file, QByteArrayView bytes);

// fsync(2), retried on EINTR.
tl::expected<void, SystemError> synchronize(const FileDescriptor &file);

// Reads from the current position to the end. More than `maximumBytes` is EFBIG.
tl::expected<QByteArray, SystemError> readAll(const FileDescriptor &file, qint64 maximumBytes = defaultMaximumReadBytes);

// Reads the whole file. A missing file is ENOENT, so callers can tell it from one that exists
// but cannot be read; a folder is EISDIR; with FollowLinks::no a link is ELOOP.
tl::expected<QByteArray, SystemError> readWholeFile(const QString &path, qint64 maximumBytes = defaultMaximumReadBytes,
                                                    FollowLinks follow = FollowLinks::yes);

// Whether an atomic replacement waits until the bytes are on the disk.
enum class Durability {
    // fsync of the file before the rename and of the folder after it: after a power loss
    // the file holds the old content or the new, never nothing.
    synchronized,
    // The rename alone: readers still never see a mix, but a power loss may lose the change.
    // For files whose loss costs nothing and whose writer must not wait on the disk.
    unsynchronized,
};

// Writes `bytes` to a new temporary file (mode 0600) in the folder of `path` and renames it
// over `path`: readers see the old content or the new, never a mix; a failed write leaves the
// old file as it was and no temporary file behind. The folder must exist.
tl::expected<void, SystemError> writeFileAtomically(const QString &path, QByteArrayView bytes,
                                                    Durability durability = Durability::synchronized);

// Creates the folder and each missing parent with mode 0700; an existing folder (or a link to
// one, as users link their dot-folders) is no error and keeps its mode. Something else at a
// component is ENOTDIR.
tl::expected<void, SystemError> createFolder(const QString &path);

// Makes a new folder of this process's own (mode 0700, a name nobody could have taken before)
// in `parent`, named `prefix` and six random characters; its path.
tl::expected<QString, SystemError> createPrivateTemporaryFolder(const QString &parent, const QString &prefix);

// Removes `path` (a link itself, never its target); a file that is already gone is no error.
tl::expected<void, SystemError> removeFileIfPresent(const QString &path);

} // namespace dz
