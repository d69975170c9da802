/*
 * Returns folder paths that the build fixes through compile definitions.
 */
#include "TestFolders.h"

namespace dz::test {

QString galleryFolder() { return QStringLiteral(DZ_GALLERY_DIR); }

QString sourceRoot() { return QStringLiteral(DZ_SOURCE_ROOT); }

} // namespace dz::test
