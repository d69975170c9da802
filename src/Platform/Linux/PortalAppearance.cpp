/*
 * Keeps two cached flags, dark and reduced motion, in step with the desktop portal's settings. The
 * constructor subscribes to changes and then sends one asynchronous read for each setting; answers
 * and change signals both go through apply(), which decodes the value, stores it and emits
 * changed() if a flag really moved. The set of already changed settings decides between the two
 * sources when a read is answered late.
 */
#include "Platform/Linux/PortalAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppearance, "dz.platform.appearance")

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceNamespace = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;
const QString interfaceNamespace = u"org.gnome.desktop.interface"_s;
const QString animationsKey = u"enable-animations"_s;

// Read() answers v, older portals v(v): peel every variant layer (bounded, as the bus is outside
// input).
QVariant unwrapped(QVariant value) {
    // Each pass removes one layer, and a plain value is returned on the pass after the last layer.
    // v(v(1)) is peeled on the first two passes and returned on the third; four layers use up all
    // passes and give an invalid QVariant, which the decoders reject by type.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            // Checked before extracting, since a QDBusArgument may also hold a structure, array or
            // map, which cannot be read as a variant.
            if (argument.currentType() != QDBusArgument::VariantType) {
                return {};
            }
            QDBusVariant inner;
            argument >> inner;
            value = inner.variant();
        } else {
            return value;
        }
    }
    return {};
}

} // namespace

std::optional<bool> PortalAppearance::darkFromColorScheme(const QVariant &value) {
    const QVariant plain = unwrapped(value);
    // Only an unsigned integer is accepted; a signed 1 gives nothing. Of the accepted values 1
    // gives true, while 0 and 2 both give false.
    if (plain.metaType() != QMetaType::fromType<uint>()) {
        return std::nullopt;
    }
    return plain.toUInt() == 1;
}

std::optional<bool> PortalAppearance::reduceMotionFromEnableAnimations(const QVariant &value) {
    const QVariant plain = unwrapped(value);
    if (plain.metaType() != QMetaType::fromType<bool>()) {
        return std::nullopt;
    }
    // The setting says whether animations are on, the flag whether to reduce them, hence the
    // negation: false becomes true.
    return !plain.toBool();
}

PortalAppearance::PortalAppearance(QDBusConnection bus, QObject *parent) : Appearance(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) {
        qCInfo(lcAppearance) << "no session bus: light appearance, motion on";
        return;
    }
    // The slot's argument type must be known by name before the connection is parsed; in a
    // process where nothing has used QDBusVariant yet, the connection would silently not exist.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads are sent, so a change made while they are under way is not
    // missed.
    const bool following = m_bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                                         SLOT(settingChanged(QString, QString, QDBusVariant)));
    if (!following) {
        // The reads below still go out, so the appearance at start is picked up even when later
        // changes are not.
        qCWarning(lcAppearance) << "cannot follow the portal's setting changes";
    }
    read(appearanceNamespace, colorSchemeKey);
    read(interfaceNamespace, animationsKey);
}

void PortalAppearance::read(const QString &nameSpace, const QString &key) {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    call << nameSpace << key;
    // The call gives up after 3000 milliseconds; a timeout reaches the same handler as an error
    // reply and leaves the current flag alone.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nameSpace, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            qCInfo(lcAppearance) << "portal setting not available:" << nameSpace << key << reply.errorName();
            return;
        }
        // If SettingChanged brings color-scheme 1 while the read is pending, and the read then
        // answers 0, the 0 is dropped and the appearance stays dark.
        if (m_changed.contains(settingName(nameSpace, key))) {
            return; // a change came first; this answer is older
        }
        apply(nameSpace, key, reply.arguments().constFirst());
    });
}

void PortalAppearance::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value) {
    qCDebug(lcAppearance) << "setting changed:" << nameSpace << key;
    // Only a change we could read makes the answer to our first read stale.
    if (apply(nameSpace, key, value.variant())) {
        m_changed.insert(settingName(nameSpace, key));
    }
}

QString PortalAppearance::settingName(const QString &nameSpace, const QString &key) {
    // The separator keeps different pairs apart: without it "ab" with "c" and "a" with "bc" would
    // give the same name.
    return nameSpace + u'\n' + key;
}

bool PortalAppearance::apply(const QString &nameSpace, const QString &key, const QVariant &value) {
    // The old flags are kept to compare effects rather than raw values: a color-scheme going from
    // 0 to 2 is light both times and emits nothing.
    const bool wasDark = m_dark;
    const bool wasReduced = m_reduceMotion;
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
        const auto dark = darkFromColorScheme(value);
        if (!dark) {
            qCWarning(lcAppearance) << "ignored a color-scheme of an unexpected type";
            return false;
        }
        m_dark = *dark;
    } else if (nameSpace == interfaceNamespace && key == animationsKey) {
        const auto reduce = reduceMotionFromEnableAnimations(value);
        if (!reduce) {
            qCWarning(lcAppearance) << "ignored an enable-animations of an unexpected type";
            return false;
        }
        m_reduceMotion = *reduce;
    } else {
        // SettingChanged also reports settings not followed here; returning false keeps them out
        // of m_changed.
        return false;
    }
    if (m_dark != wasDark || m_reduceMotion != wasReduced) {
        Q_EMIT changed();
    }
    // True even when no flag moved, because a readable change with the same value still makes a
    // pending read outdated.
    return true;
}

} // namespace dz
