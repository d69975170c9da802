// The record of one diagnostic event and the JSON line the event log writes for it.
//
// A log file holds nothing but these lines: one event per line, keys sorted, no nulls, every
// line ended by a single line feed. The same in-memory record goes to the event sink, which
// forwards it to the error tracker.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Models/ReportedError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUuid>

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

namespace dz {

enum class DiagnosticLogLevel { debug = 0, info = 1, warning = 2, error = 3 };

// Levels order by severity; the enum values are the ranks.
constexpr bool operator<(DiagnosticLogLevel a, DiagnosticLogLevel b) {
    return static_cast<int>(a) < static_cast<int>(b);
}
constexpr bool operator<=(DiagnosticLogLevel a, DiagnosticLogLevel b) { return !(b < a); }
constexpr bool operator>(DiagnosticLogLevel a, DiagnosticLogLevel b) { return b < a; }
constexpr bool operator>=(DiagnosticLogLevel a, DiagnosticLogLevel b) { return !(a < b); }

QString rawValue(DiagnosticLogLevel level);
std::optional<DiagnosticLogLevel> diagnosticLogLevelFromRawValue(const QString &raw);

using DiagnosticFields = QMap<QString, QString>;

// Metadata or content handed to the log without building it first: a ready map, an
// initializer list, or a callable that returns the map and runs only when the store keeps the
// event. Callers pass user text freely; the store alone decides what survives.
class LazyDiagnosticFields {
public:
    LazyDiagnosticFields() = default;
    LazyDiagnosticFields(DiagnosticFields fields) : m_fields(std::move(fields)) {}
    LazyDiagnosticFields(std::initializer_list<std::pair<QString, QString>> fields)
        : m_fields(fields) {}
    template <typename F>
        requires(std::is_invocable_r_v<DiagnosticFields, F> &&
                 !std::is_convertible_v<F, DiagnosticFields>)
    LazyDiagnosticFields(F &&make) : m_make(std::forward<F>(make)) {}

    [[nodiscard]] DiagnosticFields evaluate() const { return m_make ? m_make() : m_fields; }

private:
    DiagnosticFields m_fields;
    std::function<DiagnosticFields()> m_make;
};

// The version and build every record and every log file name carries.
struct DiagnosticBuildIdentity {
    QString applicationVersion;
    QString applicationBuild;

    // The version and build number this binary was built with; "unknown" for a value the
    // build did not set.
    static DiagnosticBuildIdentity current();
    // "v" + version + "-b" + build, each reduced to a file-name component.
    [[nodiscard]] QString pathComponent() const;

    [[nodiscard]] QJsonValue toJson() const;
    bool operator==(const DiagnosticBuildIdentity &) const = default;
};

// The Unicode scalar starting at `index`, advancing `index` past a surrogate pair; a lone
// surrogate reads as U+FFFD.
inline char32_t scalarAt(QStringView text, qsizetype &index) {
    const QChar unit = text[index];
    if (unit.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
        ++index;
        return QChar::surrogateToUcs4(unit, text[index]);
    }
    return unit.isSurrogate() ? U'\uFFFD' : char32_t(unit.unicode());
}

// Letters, marks, digits, ".", "-" and "_" kept, every other Unicode scalar becoming "_";
// "unknown" when the result is empty.
QString diagnosticFileNameComponent(const QString &text);

// The user identity the error reporter holds: stamped on every event the log writes. The
// reporter's own `GlitchTipReporter::Identity` is this type.
struct GlitchTipReporterIdentity {
    QString userID;
    QString accountState; // "signed_in", "signed_out" or "unknown"

    [[nodiscard]] QJsonValue toJson() const;
    bool operator==(const GlitchTipReporterIdentity &) const = default;
};

// A strict decoding failure of an event line: the key path that was missing or wrong.
struct DiagnosticEventDecodeError {
    QString keyPath;
    bool operator==(const DiagnosticEventDecodeError &) const = default;
};

ReportedError reportedError(const DiagnosticEventDecodeError &error);

struct DiagnosticEvent {
    int schemaVersion = 3;
    std::uint64_t sequence = 0;
    WallTime timestamp{};
    std::optional<std::int64_t> timestampMs;
    QUuid launchID;
    QString process;
    QString applicationVersion;
    QString applicationBuild;
    DiagnosticLogLevel level = DiagnosticLogLevel::info;
    QString subsystem;
    QString name;
    std::optional<QString> message;
    std::optional<QUuid> sessionID;
    std::optional<QUuid> requestID;
    DiagnosticFields metadata;
    DiagnosticFields content;
    std::optional<GlitchTipReporterIdentity> identity;

    // The line's JSON object, without the line feed: sorted keys, "/" unescaped, UTF-8.
    [[nodiscard]] QByteArray jsonLine() const;
    // The same line appended to `out`, the way the log writer gathers a batch.
    void appendJsonLine(QByteArray &out) const;
    // The line as the former encoder built it (a converted copy of every text): the bytes the
    // faster encoder is checked against.
    [[nodiscard]] QByteArray jsonLineByQtConversion() const;
    // Strict decoding: the optional fields may be missing, everything else must be there
    // with its type.
    static tl::expected<DiagnosticEvent, DiagnosticEventDecodeError> fromJson(const QJsonValue &value);

    bool operator==(const DiagnosticEvent &) const = default;
};

// Milliseconds since 1970, rounded half away from zero.
std::int64_t diagnosticTimestampMs(WallTime time);
// Whole days since 1970-01-01 UTC, rounded down.
std::int64_t utcDayNumber(WallTime time);
// ISO 8601 in UTC with whole seconds: 2026-12-15T05:06:55Z.
QString diagnosticTimestampText(WallTime time);
// Canonical upper-case UUID text, 36 characters.
QString canonicalUuidText(const QUuid &uuid);

} // namespace dz
