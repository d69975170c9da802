/*
 * Turns the store's pause into the switch's texts, and the user's taps into pause or resume calls.
 * The four properties share one changed() signal, set off by the pause time, the preferences'
 * paused flag and the taps themselves, so QML re-reads them together.
 */
#include "Features/MenuBar/PowerSwitchModel.h"

#include <QCoreApplication>

namespace dz {

PowerSwitchModel::PowerSwitchModel(AppStore &store, std::function<void(const QString &)> clicked, QObject *parent)
    : QObject(parent), m_store(store), m_clicked(std::move(clicked)) {
    connect(&store, &AppStore::pauseUntilChanged, this, &PowerSwitchModel::changed);
    connect(&store.preferences(), &PreferencesStore::checkingPausedChanged, this, &PowerSwitchModel::changed);
}

QString PowerSwitchModel::title() const {
    return isOn() ? QCoreApplication::translate("PowerSwitch", "Zeziz is on")
                  : QCoreApplication::translate("PowerSwitch", "Zeziz is napping");
}

QString PowerSwitchModel::subtitle() const {
    return isOn() ? QCoreApplication::translate("PowerSwitch", "Fixing typos in every app")
                  : QCoreApplication::translate("PowerSwitch", "Tap to wake him up");
}

QString PowerSwitchModel::accessibleValue() const {
    return isOn() ? QCoreApplication::translate("PowerSwitch", "On") : QCoreApplication::translate("PowerSwitch", "Napping");
}

void PowerSwitchModel::press() {
    // Read once, before the callback runs: the reported name and the action below then agree even
    // if the callback changes the pause.
    const bool on = isOn();
    if (m_clicked) {
        m_clicked(on ? QStringLiteral("power_off") : QStringLiteral("power_on"));
    }
    if (on) {
        m_store.pause();
    } else {
        m_store.resume();
    }
    Q_EMIT changed();
}

// Unlike press(), the nap calls don't look at isOn() first: they send the store a new pause during
// a nap too.
void PowerSwitchModel::napOneHour() {
    if (m_clicked) {
        m_clicked(QStringLiteral("nap_1_hour"));
    }
    m_store.pause(napLength);
    Q_EMIT changed();
}

void PowerSwitchModel::napTillTomorrow() {
    if (m_clicked) {
        m_clicked(QStringLiteral("nap_till_tomorrow"));
    }
    m_store.pauseUntilTomorrow();
    Q_EMIT changed();
}

} // namespace dz
