/*
 * Hands the fixed label to the executor; the thread check vanishes where Q_ASSERT_X is compiled
 * out.
 */
#include "Core/Accessibility/AXActor.h"

namespace dz {

AXActor::AXActor() : m_executor(QString::fromLatin1(label)) {}

void AXActor::assertIsolated() const {
    Q_ASSERT_X(m_executor.isCurrentThread(), "AXActor", "accessibility work off the accessibility executor");
}

} // namespace dz
