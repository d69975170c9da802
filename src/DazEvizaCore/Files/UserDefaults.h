// The user defaults: a small typed key-value store for settings and learned state.
//
// Values keep their type (Boolean, integer, real, text, data, date) and the typed reads follow
// the rules the stores rely on: a Boolean read accepts numbers and "YES"/"true"/"1" text, an
// integer read parses numeric text and gives 0 otherwise, a data read ignores text, a date read
// gives only dates. Structured values are JSON kept inside data values by their owners.
//
//   auto defaults = std::make_shared<dz::JsonFileUserDefaults>(dz::JsonFileUserDefaults::standardFilePath());
//   defaults->set(u"checking.paused"_s, true);
//   bool paused = defaults->boolValue(u"checking.paused"_s);
//
// Two backends: a JSON file in $XDG_CONFIG_HOME/DazEviza/ replaced atomically after every
// change (the real desktop), and memory only (tests, the simulated desktop). Both are safe to
// use from any thread.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace dz {

// One stored value with its type. A date is an instant (nanoseconds since the Unix epoch).
class DefaultsValue {
public:
    enum class Type { boolean, integer, real, string, data, date };

    DefaultsValue(bool value) : m_value(value) {}
    DefaultsValue(int value) : m_value(static_cast<qint64>(value)) {}
    DefaultsValue(qint64 value) : m_value(value) {}
    DefaultsValue(double value) : m_value(value) {}
    DefaultsValue(const QString &value) : m_value(value) {}
    DefaultsValue(const QByteArray &value) : m_value(value) {}
    DefaultsValue(WallTime value) : m_value(value) {}
    // Kept from turning a string literal into a Boolean.
    DefaultsValue(const char *) = delete;

    [[nodiscard]] Type type() const { return static_cast<Type>(m_value.index()); }

    // The typed reads.
    [[nodiscard]] bool toBool() const;
    [[nodiscard]] qint64 toInteger() const;
    [[nodiscard]] double toDouble() const;
    // Text as it is; numbers in their text form ("1" for true); nothing for data and dates.
    [[nodiscard]] std::optional<QString> toString() const;
    // Data only: text is not data.
    [[nodiscard]] std::optional<QByteArray> toData() const;
    [[nodiscard]] std::optional<WallTime> toDate() const;

    // Equal type and equal value (reals compare as numbers, so NaN never equals).
    friend bool operator==(const DefaultsValue &a, const DefaultsValue &b) { return a.m_value == b.m_value; }

    static QString typeName(Type type);

private:
    // The order of the alternatives is the order of Type.
    std::variant<bool, qint64, double, QString, QByteArray, WallTime> m_value;
};

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or nothing when the key is absent.
    [[nodiscard]] virtual std::optional<DefaultsValue> object(const QString &key) const = 0;
    // Stores the value under the key, replacing what was there.
    virtual void set(const QString &key, const DefaultsValue &value) = 0;
    // Removes the key; removing an absent key does nothing.
    virtual void removeObject(const QString &key) = 0;
    // Every stored key, sorted.
    [[nodiscard]] virtual QStringList keys() const = 0;

    [[nodiscard]] bool contains(const QString &key) const { return object(key).has_value(); }

    // Typed reads; an absent key gives false, 0, 0.0 or nothing.
    [[nodiscard]] bool boolValue(const QString &key) const;
    [[nodiscard]] qint64 integer(const QString &key) const;
    [[nodiscard]] double doubleValue(const QString &key) const;
    [[nodiscard]] std::optional<QString> string(const QString &key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString &key) const;
    [[nodiscard]] std::optional<WallTime> date(const QString &key) const;
};

// Memory only; starts empty.
class InMemoryUserDefaults final : public UserDefaults {
public:
    [[nodiscard]] std::optional<DefaultsValue> object(const QString &key) const override;
    void set(const QString &key, const DefaultsValue &value) override;
    void removeObject(const QString &key) override;
    [[nodiscard]] QStringList keys() const override;

private:
    mutable QMutex m_mutex;
    QHash<QString, DefaultsValue> m_values;
};

// A JSON file, read once at construction and replaced atomically after every change.
//
// Outside data is read strictly: a file that is not a defaults file is left untouched on disk
// until the first change, which first keeps a copy of it beside the file with ".unreadable"
// appended; a single entry that does not decode is invisible to reads but kept and written
// back as it was, so a later version's values survive an older one.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(QString filePath);

    [[nodiscard]] std::optional<DefaultsValue> object(const QString &key) const override;
    void set(const QString &key, const DefaultsValue &value) override;
    void removeObject(const QString &key) override;
    [[nodiscard]] QStringList keys() const override;

    [[nodiscard]] QString filePath() const { return m_filePath; }
    // Why the file could not be used at construction, if it could not.
    [[nodiscard]] std::optional<QString> loadError() const;
    // Why the last write failed, if it did; memory keeps the value in that case.
    [[nodiscard]] std::optional<QString> lastWriteError() const;

    // "$XDG_CONFIG_HOME/DazEviza/defaults.json" (default ~/.config).
    static QString standardFilePath();

    // The file's text for a set of values plus kept entries, and back. Pure, for tests and
    // fuzzing: decode never fails on a single bad entry, only on a file that is not ours.
    struct Contents {
        QHash<QString, DefaultsValue> values;
        QJsonObject undecodedEntries;
    };
    static QByteArray encode(const Contents &contents);
    static std::variant<Contents, QString> decode(const QByteArray &bytes);

private:
    void writeLocked();

    QString m_filePath;
    mutable QMutex m_mutex;
    Contents m_contents;
    std::optional<QString> m_loadError;
    bool m_unreadableFileKept = false;
    std::optional<QString> m_lastWriteError;
};

} // namespace dz
