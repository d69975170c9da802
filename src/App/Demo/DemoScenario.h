// The headless road: what stands in for the user when DazEviza runs with --demo on the simulated
// desktop, and what its integration test plays. It sets the stage as onboarding and sign-in
// will later (onboarding recorded as completed, the session token in the secret store, an
// editor "Simulated Notes" with one focused multi-line field), starts the runtime, loads the
// account behind the token (what the housekeeping loop's first pass does), types a
// sentence one character every 60 ms as a user types, waits for the corrections, opens the review
// card with its shortcut on the simulated keyboard, steps to the second correction and fixes it
// with the card's keys, presses the card's Fix all for the rest, waits for the result and the
// check that follows, rewrites and undoes on the rewrite card, dictates into a second field, then
// in a chat application with the send guard on has Return held and sends with Command-Return,
// and quits through the menu bar window's Quit, which stops the runtime.
//
//   DiagnosticEventTee tee;
//   options.eventTee = tee.sink();
//   AppRuntime runtime(std::move(options));
//   DemoScenario scenario(runtime, *runtime.platform().simulatedDesktop, tee, print);
//   co_await scenario.stage(token);
//   const DemoScenario::Outcome outcome = co_await scenario.play();   // quits: the runtime stops
//
// The transcript (`print`, one line per step with the time since play() began) is taken from
// what happened: the simulated field's value, the app store's changes, the fix's result and the
// road's log events, never from what the scenario asked for.
//
// Contract: main thread; every wait runs on the runtime's clock and gives up after `stepLimit`
// (the outcome names that step). It presses keys on the simulated keyboard and the card's
// controls as a user would.
// interrupt() ends the steps at their next wait, and play() still stops the runtime; destroying
// the scenario ends them without touching anything more.
#pragma once

#include "App/AppRuntime.h"
#include "App/OrderlyQuit.h"
#include "App/Demo/DiagnosticEventTee.h"
#include "Core/Hotkeys/KeyRoutingContext.h"
#include "DazEvizaBilling/AuthProvider.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "Platform/AXElement.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace dz {

class DemoScenario final : public QObject {
    Q_OBJECT

public:
    using Print = std::function<void(const QString &line)>;

    // Three misspellings and a doubled word: the local service finds both kinds.
    static inline const QString sentence = QStringLiteral("We will definately recieve the the parcel tomorow.");
    static inline const QString applicationTitle = QStringLiteral("Simulated Notes");
    static inline const QString applicationBundleIdentifier = QStringLiteral("org.example.SimulatedNotes");
    static constexpr std::int32_t applicationProcessID = 4242;
    // The chat application of the send guard's road: Return sends there.
    static inline const QString chatMessage = QStringLiteral("See you tomorow");
    static inline const QString chatTitle = QStringLiteral("Simulated Chat");
    static inline const QString chatBundleIdentifier = QStringLiteral("com.slack.Slack");
    static constexpr std::int32_t chatProcessID = 4343;
    static constexpr Duration keystrokeInterval = std::chrono::milliseconds(60);
    static constexpr Duration defaultStepLimit = std::chrono::seconds(10);
    // How often a wait looks again.
    static constexpr Duration waitInterval = std::chrono::milliseconds(10);

    struct Outcome {
        enum class Kind { completed, stepMissed, interrupted };
        Kind kind = Kind::completed;
        QString step; // stepMissed: the step that did not happen in time
        QString detail;
    };

    DemoScenario(AppRuntime &runtime, SimulatedDesktop &desktop, DiagnosticEventTee &tee, Print print,
                 QObject *parent = nullptr);
    ~DemoScenario() override;
    DemoScenario(const DemoScenario &) = delete;
    DemoScenario &operator=(const DemoScenario &) = delete;

    // Before the runtime starts: onboarding completed, `token` (unless empty) saved as the
    // session token, the editor with its focused, empty field in front.
    QCoro::Task<> stage(QString token);
    // The steps, then stop(). Once.
    QCoro::Task<Outcome> play();
    // Ends the steps at their next wait (SIGINT, SIGTERM); play() stops the runtime and answers
    // `interrupted`.
    void interrupt();

    [[nodiscard]] const AXElement &field() const { return m_field; }
    // How long each step may take on the clock (a test that lets a back-off run out waits longer).
    [[nodiscard]] Duration stepLimit() const { return m_stepLimit; }
    // Signs in with `provider` through the runtime's browser session once the runtime has
    // started, before the account is loaded (the headless demo, instead of a planted token).
    void setSignIn(std::optional<AuthProvider> provider) { m_signIn = provider; }
    void setStepLimit(Duration limit) { m_stepLimit = limit; }
    // The log events the tee handed over so far, by name.
    [[nodiscard]] int eventCount(const QString &name) const { return m_eventCounts.value(name); }

Q_SIGNALS:
    // Each log event the tee hands over, on the main thread.
    void observed(const dz::DiagnosticEvent &event);

private:
    void observeStore();
    void observe(const DiagnosticEvent &event);
    // The menu's status line and count, and the statistics share card written to its folder.
    void sayMenuAndShareCard();
    void say(const QString &text);
    [[nodiscard]] QString timing(const DiagnosticEvent &event);
    [[nodiscard]] QString fieldText() const;
    // A control of the review card by name, while the card is up and the control can be pressed.
    [[nodiscard]] QQuickItem *cardControl(const QString &name) const;
    // A click on the control's centre, delivered to the card's window; false when it cannot be pressed.
    bool pressCardControl(const QString &name);
    // Says each title the card's result face shows.
    void watchCard();
    // The simulated user's keys: says them in their Linux form, then presses them; false
    // without a simulated keyboard.
    bool pressKeys(std::uint16_t keyCode, KeyModifiers modifiers, const QString &key);
    [[nodiscard]] static QString keyName(KeyStroke stroke, const QString &key);
    // The card's reviewed correction, "card: 2 of 4, recieve → receive".
    void sayReview();
    // The review shortcut, until the card reviews a correction.
    QCoro::Task<bool> openCardByShortcut(CancellationToken alive);
    // A card key (with Control and Option), until the card reviews correction `index` (from 1).
    QCoro::Task<bool> pressCardKey(std::uint16_t keyCode, QString key, qint64 index, CancellationToken alive);
    // Waits on the clock until `condition` holds: true, or false after `stepLimit` or once
    // interrupted. The caller re-checks `alive` after it.
    QCoro::Task<bool> waitUntil(std::function<bool()> condition, CancellationToken alive);
    QCoro::Task<Outcome> steps(CancellationToken alive);
    // The rewrite card's road after the others: the badge's rewrite press, "Improve it",
    // Replace, then Undo on the card; nothing when it went through, else the step it missed.
    QCoro::Task<std::optional<Outcome>> rewriteRoad(CancellationToken alive);
    // After the steps: dictation into an empty second field with the simulated microphone; the
    // transcript shows each status of the run, the field's new text before "idle", and whether
    // the dictated text was checked afterwards (it must not be).
    QCoro::Task<Outcome> dictate(CancellationToken alive);
    void observeDictation(const DiagnosticEvent &event);
    // Last, in a chat application with the send guard switched on: Return after a message with a
    // typo is held, Command-Return (Ctrl+Return) fixes it and sends; the transcript says how many
    // Returns the application received and what its line held then.
    QCoro::Task<Outcome> chat(CancellationToken alive);

    AppRuntime &m_runtime;
    SimulatedDesktop &m_desktop;
    DiagnosticEventTee &m_tee;
    Print m_print;
    AXElement m_field;
    AXElement m_window;
    AXElement m_dictationField;
    bool m_dictationEnded = false;
    Duration m_startedAt{};
    Duration m_stepLimit = defaultStepLimit;
    QHash<QString, int> m_eventCounts;
    // The sessions whose check the log recorded as answered.
    QSet<QUuid> m_checkedSessions;
    int m_editMessages = 0;
    // What the transcript last said of the store, so an equal assignment says nothing.
    std::optional<QString> m_lastState;
    std::optional<QString> m_lastCorrections;
    std::optional<bool> m_lastCanUndo;
    bool m_watchingCard = false;
    QString m_lastCardTitle;
    // What the timing of a check is measured from: when the scenario last typed, the debounce
    // each scheduled check waits (by its ticket) and when the store's corrections changed lately.
    std::optional<WallTime> m_lastKeystrokeAt;
    QHash<QString, QString> m_debounceByTicket;
    QList<WallTime> m_correctionChanges;
    bool m_played = false;
    std::optional<AuthProvider> m_signIn;
    // The end of the road: the menu's Quit (or the signal's) over the runtime.
    std::unique_ptr<OrderlyQuit> m_quit;
    CancellationSource m_interrupt;
    CancellationSource m_lifetime;
};

} // namespace dz
