/*
 * Runs the mascot's click reaction as two independent waits on a clock, one for the squish and one
 * for the reaction pose. Each click raises the tap count and hands its number to both waits, and a
 * wait acts only if its number is still the latest. The setters signal only real changes.
 */
#include "DazEvizaUI/ZezizReaction.h"

#include "DazEvizaUI/ZuvEnvironment.h"

#include <algorithm>
#include <cmath>

namespace dz {

ZezizReaction::ZezizReaction(QObject *parent) : QObject(parent) {}

ZezizReaction::ZezizReaction(Clock &clock, Chooser chooser, QObject *parent)
    : QObject(parent), m_clock(&clock), m_chooser(std::move(chooser)) {}

ZezizReaction::~ZezizReaction() {
    // The waits use this object when they resume; cancelling makes them return before they touch
    // its members.
    m_lifetime.cancel();
}

// An object made by QML has no clock of its own and asks the environment at each use.
Clock &ZezizReaction::clock() const {
    return m_clock ? *m_clock : ZuvEnvironment::of(this)->clock();
}

int ZezizReaction::choose(int count) const {
    if (m_chooser) {
        const int picked = m_chooser(count);
        // A chooser's pick outside the list falls back to the first candidate.
        return (picked >= 0 && picked < count) ? picked : 0;
    }
    return ZuvEnvironment::of(this)->choose(count);
}

void ZezizReaction::setPose(const QString &raw) {
    const ZezizPose pose = zezizPoseFromRawValue(raw).value_or(ZezizPose::wave);
    if (pose != m_pose) {
        m_pose = pose;
        Q_EMIT poseChanged();
        if (!m_reaction) {
            Q_EMIT reactionChanged(); // the shown pose follows the resting one
        }
    }
}

void ZezizReaction::setReduceMotion(bool reduce) {
    if (reduce != m_reduceMotion) {
        m_reduceMotion = reduce;
        Q_EMIT reduceMotionChanged();
    }
}

double ZezizReaction::clampedChubbiness(double chubbiness) {
    // std::clamp passes NaN through, and as NaN differs from itself the setter would then signal
    // on every call.
    return std::isnan(chubbiness) ? 0.0 : std::clamp(chubbiness, 0.0, 1.0);
}

void ZezizReaction::setChubbiness(double chubbiness) {
    const double clamped = clampedChubbiness(chubbiness);
    if (clamped != m_chubbiness) {
        m_chubbiness = clamped;
        Q_EMIT chubbinessChanged();
    }
}

// Never empty: resting on `wave` leaves four poses, and resting on `key`, which is no reaction,
// leaves all five.
QList<ZezizPose> ZezizReaction::candidates(ZezizPose resting) {
    QList<ZezizPose> list;
    for (const ZezizPose pose : zezizReactions) {
        if (pose != resting) {
            list.append(pose);
        }
    }
    return list;
}

void ZezizReaction::react() {
    ++m_taps;
    Q_EMIT tapsChanged();
    setSquish(true);
    // The task is not awaited; it runs up to its sleep, then react() goes on.
    releaseSquish(m_taps);
    if (m_reduceMotion) {
        return;
    }
    const auto list = candidates(m_pose);
    setReaction(list.at(choose(static_cast<int>(list.size()))));
    clearReaction(m_taps);
}

QCoro::Task<> ZezizReaction::releaseSquish(int tap) {
    const CancellationToken alive = m_lifetime.token();
    co_await clock().sleep(squishRelease, alive);
    if (alive.isCancelled()) {
        co_return;
    }
    // With clicks at 0 and 100 ms, the first wait ends at 120 ms, finds a newer tap and does
    // nothing; the second releases the squish at 220 ms.
    if (tap == m_taps) {
        setSquish(false);
    }
}

QCoro::Task<> ZezizReaction::clearReaction(int tap) {
    const CancellationToken alive = m_lifetime.token();
    co_await clock().sleep(reactionHold, alive);
    if (alive.isCancelled()) {
        co_return; // the view is gone
    }
    if (tap == m_taps) {
        setReaction(std::nullopt);
    }
}

void ZezizReaction::setSquish(bool squish) {
    if (squish != m_squish) {
        m_squish = squish;
        Q_EMIT squishChanged();
    }
}

void ZezizReaction::setReaction(std::optional<ZezizPose> reaction) {
    if (reaction != m_reaction) {
        m_reaction = reaction;
        Q_EMIT reactionChanged();
    }
}

} // namespace dz
