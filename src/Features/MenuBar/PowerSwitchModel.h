// The on/nap switch of the menu bar window: it keeps no state of its own, reads the store's
// pause at every call and reports each press through `clicked` before it changes the store, so
// the log shows the press before the store's own pause or resume event.
//
//   PowerSwitchModel power(store, [&](const QString &item) { menu.recordClick(item); });
//   power.press();          // "power_off", then an open-ended pause
#pragma once

#include "App/AppStore.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace dz {

class PowerSwitchModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY changed)
public:
    static constexpr Duration napLength = std::chrono::hours(1);

    // The store must outlive the switch.
    PowerSwitchModel(AppStore &store, std::function<void(const QString &item)> clicked, QObject *parent = nullptr);

    [[nodiscard]] bool isOn() const { return !m_store.isPaused(); }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString accessibleValue() const;

    Q_INVOKABLE void press();
    Q_INVOKABLE void napOneHour();
    Q_INVOKABLE void napTillTomorrow();
    // The window redraws the switch when the store or the preferences change.
    Q_INVOKABLE void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    AppStore &m_store;
    std::function<void(const QString &)> m_clicked;
};

} // namespace dz
