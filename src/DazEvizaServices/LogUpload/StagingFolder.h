// The staging folder of one upload run: made fresh (mode 0700, failing when anything already
// sits at its name, so a planted link is never followed), holding 0600 gzip copies written
// with O_EXCL | O_NOFOLLOW, and removed whole at the end of the run. Blocking calls for the
// uploader's executor.
#pragma once

#include "DazEvizaCore/Files/SystemError.h"

#include <QByteArrayView>
#include <QString>

#include <tl/expected.hpp>

namespace dz {

[[nodiscard]] tl::expected<void, SystemError> createStagingFolder(const QString &path);
[[nodiscard]] tl::expected<void, SystemError> writeStagedCopy(const QString &path, QByteArrayView bytes);
void removeStagingFolder(const QString &path);

} // namespace dz
