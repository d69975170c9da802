// The stateful half of the reminders: brings one group of notifications at a time in line with
// the current state. The setup and sign-in ladders remember in the user defaults since when
// their step has been missing, so nudges keep their times across passes and launches; every
// group remembers in memory what it last handed over, so an unchanged plan costs nothing (no
// call of the notification center at all); what is scheduled and what fails is logged.
//
//   dz::ZezizReminders reminders(defaults, log, [&clock] { return clock.wallTime(); }, calendar,
//                                dz::ZezizReminders::defaultDeliver(center, clock));
//   co_await reminders.setup(dz::ZezizSetupGap::accessibility, false);
//   co_await reminders.weekly(stats, false);
//
// Main thread only; no operation fails towards its caller. One hand-over per group runs at a
// time: a call for a group that is being handed over waits for it and then compares with what
// was handed over, and a newer waiting call replaces an older waiting one (which returns
// without handing anything over). So the center always ends with the last list asked for, even
// when the center's calls of two hand-overs would otherwise interleave.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Reminders/ZezizNotifications.h"
#include "DazEvizaServices/Reminders/ZezizReminderPlan.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <map>
#include <memory>

namespace dz {

class ZezizReminders final {
public:
    using Deliver = std::function<QCoro::Task<tl::expected<void, ZezizNotificationError>>(
        QString group, QList<ZezizReminder> reminders, bool clearsDelivered)>;

    // The three user-defaults keys of a ladder.
    struct LadderKeys {
        QString gap;
        QString since;
        QString restarted;
    };
    static inline const LadderKeys setupKeys{QStringLiteral("reminders.setup.gap"),
                                             QStringLiteral("reminders.setup.since"),
                                             QStringLiteral("reminders.setup.restarted")};
    static inline const LadderKeys signInKeys{QStringLiteral("reminders.signIn.gap"),
                                              QStringLiteral("reminders.signIn.since"),
                                              QStringLiteral("reminders.signIn.restarted")};
    static inline const QString subsystem = QStringLiteral("reminders");

    // `diagnosticLog` may be empty (nothing is logged).
    ZezizReminders(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<DiagnosticLogStore> diagnosticLog,
                   std::function<WallTime()> now, Calendar calendar, Deliver deliver);
    ~ZezizReminders();
    ZezizReminders(const ZezizReminders &) = delete;
    ZezizReminders &operator=(const ZezizReminders &) = delete;

    // ZezizNotifications::replace on that center.
    [[nodiscard]] static Deliver defaultDeliver(std::shared_ptr<UserNotificationCenter> center, const Clock &clock);

    // The setup ladder of the gap (none: the ladder ends and its notifications go).
    QCoro::Task<> setup(std::optional<ZezizSetupGap> gap, bool restart);
    // The sign-in ladder while `needed`.
    QCoro::Task<> signIn(bool needed, bool restart);
    // This week's recap notification.
    QCoro::Task<> weekly(ZezizFixStats stats, bool countsLag);
    // This evening's streak warning, or none.
    QCoro::Task<> streak(ZezizFixStats stats);
    // Whether a setup ladder runs.
    [[nodiscard]] bool hasSetupNudges() const;
    // The application is stopping: a hand-over waiting for its turn, and every later call, hand
    // nothing over and log nothing (a call of the center already made runs out unlogged).
    void stop() { m_lifetime.cancel(); }

    // ---- what was handed over, per group (for tests and the demo)
    [[nodiscard]] const QHash<QString, QList<ZezizReminder>> &scheduled() const { return m_scheduled; }
    [[nodiscard]] const QSet<QString> &cleared() const { return m_cleared; }
    [[nodiscard]] const QHash<QString, QList<ZezizReminder>> &logged() const { return m_logged; }

    // "2026-01-04T17:00:00Z": UTC, whole seconds.
    [[nodiscard]] static QString isoDate(WallTime date);

private:
    // One group's hand-overs: whether one runs, and the call waiting for its turn.
    struct Lane {
        bool running = false;
        std::optional<OneShot<bool>> waiting;
    };

    QCoro::Task<> ladder(std::optional<ZezizSetupGap> gap, QString group, const LadderKeys &keys, bool restart);
    QCoro::Task<> replace(QString group, QList<ZezizReminder> reminders, bool clearsDelivered);
    QCoro::Task<> handOver(QString group, QList<ZezizReminder> reminders, bool clearsDelivered);
    void finishTurn(const QString &group);

    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    std::function<WallTime()> m_now;
    Calendar m_calendar;
    Deliver m_deliver;
    QHash<QString, QList<ZezizReminder>> m_scheduled;
    QSet<QString> m_cleared;
    QHash<QString, QList<ZezizReminder>> m_logged;
    // A map: a lane's address stays put while other groups are added.
    std::map<QString, Lane> m_lanes;
    CancellationSource m_lifetime;
};

} // namespace dz
