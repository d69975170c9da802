// The root of a window's content that carries the user's serious-mode setting down to every kit
// view inside (`Zuv.serious`), following the preferences as they change.
//
//   SeriousModeHost { preferences: appPreferences; SettingsPage { anchors.fill: parent } }
#pragma once

#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaUI/Zuv.h"
#include "Platform/ApplicationIcons.h"

#include <QPointer>

#include <memory>

class QQmlEngine;

namespace dz {

class SeriousModeHost : public ZuvSeriousScope {
    Q_OBJECT
    Q_PROPERTY(dz::PreferencesStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged)
public:
    explicit SeriousModeHost(QQuickItem *parent = nullptr);

    [[nodiscard]] PreferencesStore *preferences() const { return m_preferences; }
    void setPreferences(PreferencesStore *preferences);

Q_SIGNALS:
    void preferencesChanged();

private:
    void follow();

    QPointer<PreferencesStore> m_preferences;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_gone;
};

// Registers the application's kit types (SeriousModeHost, the correction views) under "DazEviza.App" and the
// "appicon" image provider; call once per engine, after setUpZuvEngine.
void setUpCommonEngine(QQmlEngine &engine, std::shared_ptr<ApplicationIcons> icons);

} // namespace dz
