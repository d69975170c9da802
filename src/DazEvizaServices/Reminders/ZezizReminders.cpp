/*
 * Plans each kind of reminder and hands the list to m_deliver, one delivery at a time per group.
 * The public calls build a plan, ladder() first settling the stored start of a setup ladder, and
 * all go through replace(). There a lane per group lets one call run and one wait, with newer
 * calls displacing the waiting one. handOver() then skips lists that are already scheduled.
 * Coroutines can outlive this object, so they hold a cancellation token and test it after an await
 * before they touch a member.
 */
#include "DazEvizaServices/Reminders/ZezizReminders.h"

#include <QDateTime>
#include <QTimeZone>

namespace dz {

ZezizReminders::ZezizReminders(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<DiagnosticLogStore> diagnosticLog,
                               std::function<WallTime()> now, Calendar calendar, Deliver deliver)
    : m_defaults(std::move(defaults)), m_diagnosticLog(std::move(diagnosticLog)), m_now(std::move(now)),
      m_calendar(std::move(calendar)), m_deliver(std::move(deliver)) {}

ZezizReminders::~ZezizReminders() {
    // Must come before the waiting calls are completed, so that they find the token cancelled when
    // they resume. Completing them is still needed, or their coroutines would stay suspended.
    m_lifetime.cancel();
    // Waiting calls resume later, see the cancellation and touch nothing.
    for (auto &[group, lane] : m_lanes) {
        if (lane.waiting) {
            lane.waiting->complete(false);
        }
    }
}

ZezizReminders::Deliver ZezizReminders::defaultDeliver(std::shared_ptr<UserNotificationCenter> center,
                                                       const Clock &clock) {
    // The center is shared, but the clock is captured by reference and must outlive the returned
    // function and its running deliveries.
    return [center = std::move(center), &clock](QString group, QList<ZezizReminder> reminders, bool clearsDelivered) {
        return ZezizNotifications::replace(center, clock, std::move(group), std::move(reminders), clearsDelivered);
    };
}

QString ZezizReminders::isoDate(WallTime date) {
    const qint64 ns = date.time_since_epoch().count();
    // Whole seconds, rounded down also before 1970.
    const qint64 seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Looks at the setup ladder's stored gap, not at the sign-in one. Any string counts, even one that
// names no known gap.
bool ZezizReminders::hasSetupNudges() const {
    const auto gap = m_defaults->object(setupKeys.gap);
    return gap && gap->type() == DefaultsValue::Type::string;
}

QCoro::Task<> ZezizReminders::setup(std::optional<ZezizSetupGap> gap, bool restart) {
    // Arguments are named throughout: g++ 12 destroys some temporaries of a co_await expression twice.
    QString group = ZezizReminderPlan::setupGroup;
    co_await ladder(gap, std::move(group), setupKeys, restart);
}

QCoro::Task<> ZezizReminders::signIn(bool needed, bool restart) {
    const std::optional<ZezizSetupGap> gap = needed ? std::optional(ZezizSetupGap::signIn) : std::nullopt;
    QString group = ZezizReminderPlan::signInGroup;
    co_await ladder(gap, std::move(group), signInKeys, restart);
}

QCoro::Task<> ZezizReminders::weekly(ZezizFixStats stats, bool countsLag) {
    // The plan is made before the call queues in replace(), so its dates belong to the moment of
    // the call, not to its turn.
    const WallTime now = m_now();
    QString group = ZezizReminderPlan::weeklyGroup;
    QList<ZezizReminder> plan = ZezizReminderPlan::weekly(stats, now, m_calendar, countsLag);
    co_await replace(std::move(group), std::move(plan), false);
}

QCoro::Task<> ZezizReminders::streak(ZezizFixStats stats) {
    const WallTime now = m_now();
    QList<ZezizReminder> plan;
    // Without a warning the empty list is still passed on, which removes one that was planned
    // before the user made a fix.
    if (auto warning = ZezizReminderPlan::streakAtRisk(stats, now, m_calendar)) {
        plan.append(std::move(*warning));
    }
    QString group = ZezizReminderPlan::streakGroup;
    co_await replace(std::move(group), std::move(plan), false);
}

QCoro::Task<> ZezizReminders::ladder(std::optional<ZezizSetupGap> gap, QString group, const LadderKeys &keys,
                                     bool restart) {
    const WallTime now = m_now();
    // Nothing is missing any more: the ladder's memory is wiped, so the same gap starts afresh if
    // it returns, and nudges already on screen are cleared too.
    if (!gap) {
        m_defaults->removeObject(keys.gap);
        m_defaults->removeObject(keys.since);
        m_defaults->removeObject(keys.restarted);
        QList<ZezizReminder> none;
        co_await replace(std::move(group), std::move(none), true);
        co_return;
    }
    const QString raw = rawValue(*gap);
    const std::optional<WallTime> stored = m_defaults->date(keys.since);
    WallTime since = now;
    // The same gap continues from its stored start, and a restart is granted once. For a ladder
    // begun two days ago, the first restart moves the start to now; the next one finds the flag
    // set and keeps that start. A missing date counts as a new ladder.
    if (stored && m_defaults->string(keys.gap) == raw) {
        if (restart && !m_defaults->boolValue(keys.restarted)) {
            m_defaults->set(keys.since, DefaultsValue(now));
            m_defaults->set(keys.restarted, DefaultsValue(true));
        } else {
            since = *stored;
        }
    } else {
        m_defaults->set(keys.since, DefaultsValue(now));
        m_defaults->set(keys.gap, DefaultsValue(raw));
        // A ladder that begins with restart set has used up its one restart.
        m_defaults->set(keys.restarted, DefaultsValue(restart));
    }
    QList<ZezizReminder> plan = ZezizReminderPlan::setup(gap, since, now);
    co_await replace(std::move(group), std::move(plan), false);
}

// For one group, say A is delivering when B and then C arrive. B waits until C displaces it and it
// returns without delivering; C gets the lane when A ends. The newest list is thus delivered last,
// and deliveries of a group do not overlap.
QCoro::Task<> ZezizReminders::replace(QString group, QList<ZezizReminder> reminders, bool clearsDelivered) {
    const CancellationToken alive = m_lifetime.token();
    if (alive.isCancelled()) {
        co_return;
    }
    Lane &lane = m_lanes[group];
    if (lane.running) {
        if (lane.waiting) {
            // A newer list is asked for: the older waiting call has nothing left to do.
            lane.waiting->complete(false);
        }
        OneShot<bool> turn;
        lane.waiting = turn;
        const bool mine = co_await turn;
        if (alive.isCancelled() || !mine) {
            co_return;
        }
        // finishTurn() handed the running lane over to this call.
    } else {
        lane.running = true;
    }
    co_await handOver(group, std::move(reminders), clearsDelivered);
    // The object may have been destroyed during the delivery, and then there is no lane left to
    // release.
    if (alive.isCancelled()) {
        co_return;
    }
    finishTurn(group);
}

void ZezizReminders::finishTurn(const QString &group) {
    Lane &lane = m_lanes[group];
    if (lane.waiting) {
        // The lane stays running: no third call may slip in before the waiting one resumes.
        std::exchange(lane.waiting, std::nullopt)->complete(true);
    } else {
        lane.running = false;
    }
}

QCoro::Task<> ZezizReminders::handOver(QString group, QList<ZezizReminder> reminders, bool clearsDelivered) {
    const CancellationToken alive = m_lifetime.token();
    // A group that is not in the map is delivered even with an empty list, which clears leftovers
    // from an earlier run. An equal list is repeated just when clearing is asked for and has not
    // been done since the last list that did not clear.
    if (const auto previous = m_scheduled.constFind(group);
        previous != m_scheduled.constEnd() && *previous == reminders && (!clearsDelivered || m_cleared.contains(group))) {
        co_return;
    }
    // Recorded before the await and taken back on failure below. The lane keeps other calls of
    // this group out meanwhile, so the entry taken back is this call's own.
    m_scheduled.insert(group, reminders);
    if (clearsDelivered) {
        m_cleared.insert(group);
    } else {
        m_cleared.remove(group);
    }
    // Kept apart from m_scheduled because a failure does not erase it: retrying the same list does
    // not log it as scheduled again.
    if (const auto logged = m_logged.constFind(group); logged == m_logged.constEnd() || *logged != reminders) {
        m_logged.insert(group, reminders);
        if (m_diagnosticLog) {
            m_diagnosticLog->record(
                DiagnosticLogLevel::info, subsystem, QStringLiteral("reminders.scheduled"), std::nullopt, std::nullopt,
                std::nullopt, [group, reminders, clearsDelivered] {
                    QStringList ids;
                    QStringList dates;
                    for (const ZezizReminder &reminder : reminders) {
                        ids.append(reminder.id);
                        dates.append(isoDate(reminder.date));
                    }
                    return DiagnosticFields{
                        {QStringLiteral("group"), group},
                        {QStringLiteral("count"), QString::number(reminders.size())},
                        {QStringLiteral("ids"), ids.join(QLatin1Char(','))},
                        {QStringLiteral("dates"), dates.join(QLatin1Char(','))},
                        {QStringLiteral("clearsDelivered"),
                         clearsDelivered ? QStringLiteral("true") : QStringLiteral("false")},
                    };
                });
        }
    }
    const auto delivered = co_await m_deliver(group, reminders, clearsDelivered);
    if (alive.isCancelled() || delivered) {
        co_return;
    }
    // Forgetting the list lets the next identical call try again, for example once permission has
    // been given. Missing permission is an expected state and is not logged as a failed delivery.
    m_scheduled.remove(group);
    m_cleared.remove(group);
    if (ZezizNotificationsNotAllowed::matches(delivered.error()) || !m_diagnosticLog) {
        co_return;
    }
    m_diagnosticLog->record(DiagnosticLogLevel::warning, subsystem, QStringLiteral("reminders.delivery_failed"),
                            std::nullopt, std::nullopt, std::nullopt,
                            [group, reminders, error = describe(delivered.error())] {
                                QStringList ids;
                                for (const ZezizReminder &reminder : reminders) {
                                    ids.append(reminder.id);
                                }
                                return DiagnosticFields{{QStringLiteral("group"), group},
                                                        {QStringLiteral("ids"), ids.join(QLatin1Char(','))},
                                                        {QStringLiteral("error"), error}};
                            });
}

} // namespace dz
