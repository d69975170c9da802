// The desktop's appearance through the desktop portal's Settings interface on the session bus:
// "org.freedesktop.appearance" "color-scheme" (1 = dark, anything else light) and
// "org.gnome.desktop.interface" "enable-animations" (false = reduce motion), read once at start
// and followed through SettingChanged. Until the answers come, and without a portal, it is
// light with motion on. Answers of the wrong type are ignored (logged once), never guessed at.
#pragma once

#include "Platform/Appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QSet>

#include <optional>

namespace dz {

class PortalAppearance final : public Appearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    [[nodiscard]] bool isDark() const override { return m_dark; }
    [[nodiscard]] bool reduceMotion() const override { return m_reduceMotion; }

    // The portal's answers, decoded strictly (the older portal wraps a value in one more
    // variant, which is unwrapped). Nothing for a value of another type.
    static std::optional<bool> darkFromColorScheme(const QVariant &value);
    static std::optional<bool> reduceMotionFromEnableAnimations(const QVariant &value);

private Q_SLOTS:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &nameSpace, const QString &key);
    // Whether the value was one of ours and readable.
    bool apply(const QString &nameSpace, const QString &key, const QVariant &value);
    [[nodiscard]] static QString settingName(const QString &nameSpace, const QString &key);

    QDBusConnection m_bus;
    bool m_dark = false;
    bool m_reduceMotion = false;
    // Settings a change signal has already told of: a Read answer arriving later is older news.
    QSet<QString> m_changed;
};

} // namespace dz
