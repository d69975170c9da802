// A folder of this user's own in a place other users can write to as well (the runtime folder,
// the temporary folder): made with mode 0700 when missing and refused unless it is a real folder
// (not a link) owned by this user, so a name planted first by someone else can neither take the
// files nor redirect them.
//
//   auto folder = dz::ownPrivateFolder(dz::sharedPrivateFolderPath(runtimeDir, QDir::tempPath()));
//   if (folder) dz::writeFileAtomically(*folder + u"/card.png"_s, bytes);
#pragma once

#include "DazEvizaCore/Files/SystemError.h"

#include <QString>

#include <tl/expected.hpp>

namespace dz {

// "<runtime>/DazEviza" when an absolute runtime folder is given, else "<temporary>/DazEviza-<uid>".
[[nodiscard]] QString sharedPrivateFolderPath(const QString &runtimeFolder, const QString &temporaryFolder);

// Makes the folder (0700, its parents too) when missing; then checks without following a link
// that it is a folder owned by this user, and closes it to others when its mode lets them in.
// A link, a file or someone else's folder at the path is EPERM / ENOTDIR.
tl::expected<QString, SystemError> ownPrivateFolder(const QString &path);

} // namespace dz
