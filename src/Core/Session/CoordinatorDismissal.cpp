// Skipping a suggestion, adding its word to the dictionary, ignoring its rule.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

void FieldSessionCoordinator::dismiss(const Correction &) {}

void FieldSessionCoordinator::addToDictionary(const Correction &) {}

void FieldSessionCoordinator::ignoreRule(const Correction &) {}

} // namespace dz
