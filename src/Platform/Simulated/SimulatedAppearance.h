// The simulated desktop's appearance: light with motion on until a test sets otherwise.
#pragma once

#include "Platform/Appearance.h"

namespace dz {

class SimulatedAppearance final : public Appearance {
    Q_OBJECT
public:
    using Appearance::Appearance;

    [[nodiscard]] bool isDark() const override { return m_dark; }
    [[nodiscard]] bool reduceMotion() const override { return m_reduceMotion; }

    void setDark(bool dark);
    void setReduceMotion(bool reduce);

private:
    bool m_dark = false;
    bool m_reduceMotion = false;
};

} // namespace dz
