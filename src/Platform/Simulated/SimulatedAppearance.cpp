/*
 * Keeps two appearance switches and emits changed() once per real change; setting the value
 * already held stays silent.
 */
#include "Platform/Simulated/SimulatedAppearance.h"

namespace dz {

void SimulatedAppearance::setDark(bool dark) {
    if (m_dark == dark) {
        return;
    }
    m_dark = dark;
    Q_EMIT changed();
}

void SimulatedAppearance::setReduceMotion(bool reduce) {
    if (m_reduceMotion == reduce) {
        return;
    }
    m_reduceMotion = reduce;
    Q_EMIT changed();
}

} // namespace dz
