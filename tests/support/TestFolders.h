#pragma once

#include <QString>

namespace dz::test {

// Where gallery and review pictures go: build/gallery of the build folder the tests run from.
QString galleryFolder();
// The repository's root, for tests that read the sources (the QML files).
QString sourceRoot();

} // namespace dz::test
