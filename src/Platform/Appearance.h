// How the desktop wants things drawn: dark or light, and whether decorative motion should stop.
// The kit's colours and the mascot read it; a change re-resolves every colour at once.
//
//   const QColor brand = appearance.isDark() ? darkValue : lightValue;
//   connect(&appearance, &dz::Appearance::changed, view, &View::update);
//
// The Linux backend follows the desktop portal's "color-scheme" (1 = dark; 0 "no preference"
// and 2 "light" are both light) and GNOME's "enable-animations" (false = reduce motion), and
// listens for their changes; without a portal it answers light with motion on. The simulated
// backend answers what a test sets. Main thread only.
#pragma once

#include <QObject>

namespace dz {

class Appearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Appearance() override = default;

    [[nodiscard]] virtual bool isDark() const = 0;
    [[nodiscard]] virtual bool reduceMotion() const = 0;

Q_SIGNALS:
    // Either value changed (emitted once per actual change).
    void changed();
};

} // namespace dz
