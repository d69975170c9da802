// Coordinated access to one file shared by threads and processes. A file that is replaced atomically changes its inode on every write, so the lock is
// an flock on a sidecar file beside it ("<file>.lock"), never on the file itself; the sidecar
// is left in place, since removing it would let two writers lock different inodes. The
// sidecar is never opened through a symbolic link: a link planted there fails the access.
// Reading and writing the file itself are the calls of FileIO.h.
//
//   auto written = dz::coordinateWriting(path, [&] { return dz::writeFileAtomically(path, data); });
#pragma once

#include <QByteArray>
#include <QString>

#include <tl/expected.hpp>

#include "DazEvizaCore/Files/FileIO.h"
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

} // namespace dz
