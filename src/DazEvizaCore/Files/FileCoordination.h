// Coordinated access to one file shared by threads and processes, and whole-file atomic
// writes. A file that is replaced atomically changes its inode on every write, so the lock is
// an flock on a sidecar file beside it ("<file>.lock"), never on the file itself; the sidecar
// is left in place, since removing it would let two writers lock different inodes.
//
//   auto written = dz::coordinateWriting(path, [&] { return dz::writeFileAtomically(path, data); });
#pragma once

#include <QByteArray>
#include <QString>

#include <tl/expected.hpp>

#include "DazEvizaCore/Files/SystemError.h"

#include <functional>
#include <optional>

namespace dz {

// The sidecar lock file of `path`.
[[nodiscard]] QString coordinationLockPath(const QString &path);

// Runs `accessor` under a shared hold of `path`'s lock. When the folder of `path` does not
// exist there is nothing to read and nothing to lock: the accessor runs unlocked. Fails,
// without running the accessor, when the lock cannot be opened or taken.
tl::expected<void, SystemError> coordinateReading(const QString &path, const std::function<void()> &accessor);

// Runs `accessor` under an exclusive hold of `path`'s lock, creating the sidecar (mode 0600)
// if needed. The folder of `path` must exist. Fails, without running the accessor, when the
// lock cannot be opened or taken.
tl::expected<void, SystemError> coordinateWriting(const QString &path, const std::function<void()> &accessor);

// Reads the whole file. A missing file is the error ENOENT, so callers can tell it from one
// that exists but cannot be read.
tl::expected<QByteArray, SystemError> readWholeFile(const QString &path);

// Writes `data` to a temporary file (mode 0600) in the folder of `path`, flushes it to disk and
// renames it over `path`: readers see the old content or the new, never a mix, and a failed
// write leaves the old file as it was.
tl::expected<void, SystemError> writeFileAtomically(const QString &path, const QByteArray &data);

// Removes `path`; a file that is already gone is no error.
tl::expected<void, SystemError> removeFileIfPresent(const QString &path);

// Creates the folder with any missing parents; an existing folder is no error.
tl::expected<void, SystemError> createFolder(const QString &path);

} // namespace dz
