// What logind's signals say, decoded strictly and without any bus: a signal of another shape is
// ignored with one debug line ("dz.platform.logind"), never guessed at.
//
//   if (const auto starting = logind::decodePrepareForSleep(message.arguments())) { ... }
//   const logind::SessionChange change = logind::decodeSessionProperties(interface, changed, invalidated);
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace dz::logind {

// PrepareForSleep(b): true before the machine sleeps, false once it woke. Absent for any other
// number or type of arguments.
[[nodiscard]] std::optional<bool> decodePrepareForSleep(const QVariantList &arguments);

// A session's PropertiesChanged: the new "Active" and "LockedHint" when they are Booleans, and
// whether either was invalidated (its value must be read again). Another interface's change, or a
// value that is not a Boolean, yields nothing for that property.
struct SessionChange {
    std::optional<bool> active;
    std::optional<bool> lockedHint;
    bool activeInvalidated = false;
    bool lockedHintInvalidated = false;
    bool operator==(const SessionChange &) const = default;
};
[[nodiscard]] SessionChange decodeSessionProperties(const QString &interface, const QVariantMap &changed,
                                                    const QStringList &invalidated);

// A property's value as logind's Properties.Get answers it (the variant already unwrapped):
// absent unless it is a Boolean.
[[nodiscard]] std::optional<bool> decodeBooleanProperty(const QString &name, const QVariant &value);

} // namespace dz::logind
