// Keeps a step that runs many times a second from flooding the log with identical events: the
// first event of a key passes, repeats of that key are swallowed for `heartbeat` seconds, and
// the next admitted event carries a summary of what was swallowed, for the caller to merge
// into its metadata:
//
//   if (auto summary = filter.admit(key, clock)) log(event + *summary);
//
// Elapsed time is measured on the clock's continuous reading, which never goes back: a wall
// clock set back by hours must not silence a key for the whole jump. The wall date of the
// run start is kept for callers that report it. A plain value; the owner serialises calls.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QMap>
#include <QString>

#include <optional>

namespace dz {

class DiagnosticRepeatFilter {
public:
    struct Instant {
        WallTime wall;
        Duration elapsedReference; // a reading that never goes back
        static Instant of(const Clock &clock) { return Instant{clock.wallTime(), clock.continuous()}; }
    };

    explicit DiagnosticRepeatFilter(double heartbeat) : m_heartbeat(heartbeat) {}

    // Absent: drop the event. Present (maybe empty): log it with these entries merged in,
    // "repeatsSuppressed" and "repeatRunMs" when repeats of the previous key were swallowed.
    std::optional<QMap<QString, QString>> admit(const QString &key, Instant now);
    std::optional<QMap<QString, QString>> admit(const QString &key, const Clock &clock) {
        return admit(key, Instant::of(clock));
    }
    void reset();

    [[nodiscard]] const std::optional<QString> &lastKey() const { return m_lastKey; }
    [[nodiscard]] qint64 suppressed() const { return m_suppressed; }
    [[nodiscard]] std::optional<WallTime> runStartedAt() const {
        return m_runStartedAt ? std::optional<WallTime>(m_runStartedAt->wall) : std::nullopt;
    }
    [[nodiscard]] double heartbeat() const { return m_heartbeat; }

private:
    std::optional<QString> m_lastKey;
    qint64 m_suppressed = 0;
    std::optional<Instant> m_runStartedAt;
    double m_heartbeat;
};

} // namespace dz
