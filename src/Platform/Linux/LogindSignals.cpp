/*
 * Decodes the raw arguments of logind's D-Bus signals and property reads into optional Booleans,
 * without keeping state or touching the bus. An empty optional means the value was unusable, so
 * callers must test it before use. The session decoder reads both of its properties through the
 * same Boolean check as a single property read, so signals and replies follow one rule.
 */
#include "Platform/Linux/LogindSignals.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLogindSignals, "dz.platform.logind")

namespace dz::logind {

namespace {
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
} // namespace

std::optional<bool> decodePrepareForSleep(const QVariantList &arguments) {
    // The type is compared before toBool() because QVariant would convert other types as well: an
    // integer 1 would pass for true.
    if (arguments.size() != 1 || arguments.front().typeId() != QMetaType::Bool) {
        qCDebug(lcLogindSignals) << "a PrepareForSleep signal of another shape is ignored:" << arguments.size()
                                 << "arguments";
        return std::nullopt;
    }
    return arguments.front().toBool();
}

std::optional<bool> decodeBooleanProperty(const QString &name, const QVariant &value) {
    if (value.typeId() != QMetaType::Bool) {
        qCDebug(lcLogindSignals).noquote() << "logind's" << name << "is not a Boolean; ignored";
        return std::nullopt;
    }
    return value.toBool();
}

SessionChange decodeSessionProperties(const QString &interface, const QVariantMap &changed,
                                      const QStringList &invalidated) {
    SessionChange change;
    // PropertiesChanged carries the interface whose properties changed; for a foreign one the
    // default SessionChange asks the caller for nothing.
    if (interface != kSessionInterface) {
        return change;
    }
    // A value sent along wins over the invalidated list. {"Active": false} gives active = false;
    // an empty map with "Active" invalidated gives activeInvalidated = true. A sent value of the
    // wrong type leaves both unset, so the caller neither changes its state nor reads again.
    if (const auto value = changed.constFind(QStringLiteral("Active")); value != changed.constEnd()) {
        change.active = decodeBooleanProperty(QStringLiteral("Active"), *value);
    } else {
        change.activeInvalidated = invalidated.contains(QStringLiteral("Active"));
    }
    if (const auto value = changed.constFind(QStringLiteral("LockedHint")); value != changed.constEnd()) {
        change.lockedHint = decodeBooleanProperty(QStringLiteral("LockedHint"), *value);
    } else {
        change.lockedHintInvalidated = invalidated.contains(QStringLiteral("LockedHint"));
    }
    return change;
}

} // namespace dz::logind
