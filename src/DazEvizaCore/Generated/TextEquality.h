// Equality of values as the service contracts and the stored records define it.
//
// Text is compared as Unicode text: two spellings that are canonically equivalent (a
// precomposed "é" and "e" + U+0301) are equal, so comparison and hashing both work on the NFC
// form. Where the system asks for UTF-16 equality instead (ranges, offsets), compare the
// QStrings directly.
//
//   dz::textEquals(a, b)         canonical equivalence
//   dz::textHash(a, seed)        agrees with textEquals
//   dz::valueEqual / valueHash   the same rules over every value a record holds: integers
//                                exactly, reals numerically (0 == -0, NaN equal to nothing),
//                                lists in order, optionals, nested records by their operator==
#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>

namespace dz {

[[nodiscard]] bool textEquals(const QString &a, const QString &b);
[[nodiscard]] size_t textHash(const QString &text, size_t seed = 0) noexcept;

// Combines one more hash into a running seed; the order of combination matters.
[[nodiscard]] constexpr size_t hashCombine(size_t seed, size_t hash) noexcept {
    return seed ^ (hash + size_t(0x9e3779b97f4a7c15ULL) + (seed << 6) + (seed >> 2));
}

inline bool valueEqual(const QString &a, const QString &b) { return textEquals(a, b); }
inline size_t valueHash(const QString &value, size_t seed) noexcept { return textHash(value, seed); }

inline bool valueEqual(double a, double b) { return a == b; }
inline size_t valueHash(double value, size_t seed) noexcept {
    // 0 and -0 are equal, so they must hash alike; NaN equals nothing, any hash will do.
    return qHash(value == 0.0 ? 0.0 : value, seed);
}

inline bool valueEqual(const QUuid &a, const QUuid &b) { return a == b; }
inline size_t valueHash(const QUuid &value, size_t seed) noexcept { return qHash(value, seed); }

template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
bool valueEqual(T a, T b) {
    return a == b;
}
template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
size_t valueHash(T value, size_t seed) noexcept {
    if constexpr (std::is_enum_v<T>) {
        return qHash(std::underlying_type_t<T>(value), seed);
    } else {
        return qHash(value, seed);
    }
}

template <typename T>
bool valueEqual(const std::optional<T> &a, const std::optional<T> &b);
template <typename T>
size_t valueHash(const std::optional<T> &value, size_t seed) noexcept;
template <typename T>
bool valueEqual(const QList<T> &a, const QList<T> &b);
template <typename T>
size_t valueHash(const QList<T> &value, size_t seed) noexcept;

// Records: their own operator== and qHash (which follow these same rules field by field).
template <typename T>
    requires(std::is_class_v<T> && requires(const T &a, size_t seed) {
        { a == a } -> std::convertible_to<bool>;
        { qHash(a, seed) } -> std::convertible_to<size_t>;
    })
bool valueEqual(const T &a, const T &b) {
    return a == b;
}
template <typename T>
    requires(std::is_class_v<T> && requires(const T &a, size_t seed) {
        { qHash(a, seed) } -> std::convertible_to<size_t>;
    })
size_t valueHash(const T &value, size_t seed) noexcept {
    return qHash(value, seed);
}

template <typename T>
bool valueEqual(const std::optional<T> &a, const std::optional<T> &b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a.has_value() || valueEqual(*a, *b);
}
template <typename T>
size_t valueHash(const std::optional<T> &value, size_t seed) noexcept {
    if (!value) {
        return hashCombine(seed, 0);
    }
    return valueHash(*value, hashCombine(seed, 1));
}

template <typename T>
bool valueEqual(const QList<T> &a, const QList<T> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!valueEqual(a.at(i), b.at(i))) {
            return false;
        }
    }
    return true;
}
template <typename T>
size_t valueHash(const QList<T> &value, size_t seed) noexcept {
    size_t hash = hashCombine(seed, size_t(value.size()));
    for (const auto &element : value) {
        hash = valueHash(element, hash);
    }
    return hash;
}

} // namespace dz
