/*
 * Copies the serious mode of the current preferences store into the inherited scope at each
 * change, and prepares a QML engine with the kit's types and icon provider.
 */
#include "Features/Common/SeriousModeHost.h"

#include "Core/Persistence/PreferencesStore.h"
#include "Features/Common/AppIconView.h"
#include "Features/Common/CorrectionViews.h"

#include <QQmlEngine>

namespace dz {

SeriousModeHost::SeriousModeHost(QQuickItem *parent) : ZuvSeriousScope(parent) {}

void SeriousModeHost::setPreferences(PreferencesStore *preferences) {
    if (preferences == m_preferences) {
        return;
    }
    // Both old connections go first, or a replaced store would keep driving this host.
    disconnect(m_connection);
    disconnect(m_gone);
    m_preferences = preferences;
    if (preferences) {
        m_connection = connect(preferences, &PreferencesStore::seriousModeChanged, this, &SeriousModeHost::follow);
        // A store that goes away leaves the host playful rather than stuck.
        m_gone = connect(preferences, &QObject::destroyed, this, [this] { setSerious(false); });
    }
    follow();
    Q_EMIT preferencesChanged();
}

void SeriousModeHost::follow() {
    setSerious(m_preferences && m_preferences->seriousMode());
}

void setUpCommonEngine(QQmlEngine &engine, std::shared_ptr<ApplicationIcons> icons) {
    // Type registration is process-wide, so the static runs it once; the image provider below
    // belongs to one engine and is added on each call.
    static const bool registered = [] {
        qmlRegisterType<SeriousModeHost>("DazEviza.App", 1, 0, "SeriousModeHost");
        return true;
    }();
    Q_UNUSED(registered);
    registerCorrectionViews();
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("appicon"), new AppIconImageProvider(std::move(icons)));
}

} // namespace dz
