/*
 * Works out what the menu bar window displays and carries out its controls. The mode is decided
 * first; the line and pose follow from it, and in the active mode from the assistant's state and
 * then the mood. Signals of the stores and the updater are funnelled into `changed`, which also
 * refreshes the power switch and the share card. The controls log the click first, then act
 * through the shell, the updater or the preferences.
 */
#include "Features/MenuBar/MenuBarModel.h"

#include "DazEvizaUI/ZuvCopy.h"
#include "Features/Common/LocaleFormats.h"
#include "Features/Share/ShareButtonModel.h"
#include "Features/Share/ShareCard.h"
#include "Features/Share/WrappedCopy.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace dz {

namespace {

// The context string is part of the key under which translations are looked up, so renaming it
// would lose them.
QString copy(const char *text) {
    return QCoreApplication::translate("MenuBarView", text);
}

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Holds the shell and the clock only: the window and its model may be gone when it resumes.
QCoro::Task<> showRewriteLater(std::shared_ptr<MenuBarShell> shell, const Clock *clock) {
    // The panel opens also when the wait ends early.
    co_await const_cast<Clock *>(clock)->sleep(MenuBarModel::rewriteDelay);
    // The shell is optional in the context, so without one the wait simply ends.
    if (shell) {
        shell->showRewrite();
    }
}

} // namespace

// The store, preferences, applications, journal and clock are used unchecked and must be set.
// m_context has to stay declared before m_power and m_openedAt, since both are initialised from
// it.
MenuBarModel::MenuBarModel(MenuBarContext context, QObject *parent)
    : QObject(parent), m_context(std::move(context)),
      m_power(*m_context.store, [this](const QString &item) { recordClick(item); }), m_openedAt(now()) {
    const auto redraw = [this] { Q_EMIT changed(); };
    AppStore *store = m_context.store;
    connect(store, &AppStore::stateChanged, this, redraw);
    connect(store, &AppStore::pauseUntilChanged, this, redraw);
    PreferencesStore *preferences = m_context.preferences;
    // The list compiles because these signals share one signature; a signal with other parameters
    // needs its own connect.
    for (const auto signal : {&PreferencesStore::onboardingCompletedChanged, &PreferencesStore::checkingPausedChanged,
                              &PreferencesStore::applicationPreferencesChanged, &PreferencesStore::fixStatsChanged,
                              &PreferencesStore::seriousModeChanged}) {
        connect(preferences, signal, this, redraw);
    }
    connect(m_context.applications, &ApplicationMonitor::lastExternalApplicationChanged, this, redraw);
    connect(m_context.journal, &FixJournalStore::entriesChanged, this, redraw);
    connect(m_context.journal, &FixJournalStore::keptStreakChanged, this, redraw);
    if (m_context.updater) {
        connect(m_context.updater, &AppUpdater::changed, this, redraw);
    }
    // Direct connections run in the order they were made, so the power switch is refreshed before
    // the share card gets its content.
    connect(this, &MenuBarModel::changed, &m_power, &PowerSwitchModel::refresh);
    connect(this, &MenuBarModel::changed, this, [this] {
        if (m_context.statsShare) {
            m_context.statsShare->setContent(ShareCardContent::stats(stats()));
        }
    });
    // Nothing has emitted `changed` yet, so the card's first content is set here.
    if (m_context.statsShare) {
        m_context.statsShare->setContent(ShareCardContent::stats(stats()));
    }
}

MenuBarModel::~MenuBarModel() = default;

Calendar MenuBarModel::calendar() const {
    return m_context.calendar ? m_context.calendar() : Calendar::current();
}

QLocale MenuBarModel::locale() const {
    return m_context.locale ? m_context.locale() : QLocale();
}

// The first unmet condition wins, so the order is the priority. An untrusted application that is
// also not onboarded gives permission, and setup once trust is granted; a paused but signed-out
// one gives signIn, not napping. An absent trust or sign-in check counts as a no.
MenuBarModel::Mode MenuBarModel::mode() const {
    if (!m_context.isTrusted || !m_context.isTrusted()) {
        return Mode::permission;
    }
    if (!m_context.preferences->onboardingCompleted()) {
        return Mode::setup;
    }
    if (!m_context.isSignedIn || !m_context.isSignedIn()) {
        return Mode::signIn;
    }
    if (m_context.store->isPaused()) {
        return Mode::napping;
    }
    return Mode::active;
}

// These strings reach both QML, as the `mode` property, and the log, so renaming one affects both.
// The switch has no default, which lets the compiler warn about a mode added without a name.
QString MenuBarModel::name(Mode mode) {
    switch (mode) {
    case Mode::setup:
        return QStringLiteral("setup");
    case Mode::permission:
        return QStringLiteral("permission");
    case Mode::signIn:
        return QStringLiteral("signIn");
    case Mode::napping:
        return QStringLiteral("napping");
    case Mode::active:
        return QStringLiteral("active");
    }
    return {};
}

// True for the states in which line() and pose() fall through to the mood. The false cases must
// match the ones those two switches name, or the plumpness would disagree with the pose.
bool MenuBarModel::moodState() const {
    using Kind = AssistantState::Kind;
    switch (m_context.store->state().kind()) {
    case Kind::launching:
    case Kind::onboarding:
    case Kind::accessibilityRequired:
    case Kind::paused:
    case Kind::idle:
    case Kind::observingField:
        return true;
    case Kind::error:
    case Kind::analyzingAI:
    case Kind::presentingCorrections:
    case Kind::applyingCorrection:
        return false;
    }
    return false;
}

ZezizMood MenuBarModel::mood() const {
    // Read once, so the week's count and the mood are judged at the same moment.
    const WallTime at = now();
    const Calendar cal = calendar();
    return ZezizMood::current(at, m_context.preferences->fixStats().current(at, cal).week,
                              m_context.journal->streakDays(), cal);
}

// The mode decides first; the assistant's state counts just in the active mode, and states without
// a line of their own take the mood's.
QString MenuBarModel::line() const {
    using Kind = AssistantState::Kind;
    switch (mode()) {
    case Mode::setup:
        return copy("Psst… finish setting me up!");
    case Mode::permission:
        return copy("I can’t see your typing yet 🥺");
    case Mode::signIn:
        return copy("Sign in and I’ll check every app for free.");
    case Mode::napping:
        // A pause may have no end time, and then the line names none.
        if (const auto &end = m_context.store->pauseUntil()) {
            return copy("Zzz… back at %1").arg(shortTime(*end, calendar(), locale()));
        }
        return copy("Zzz… napping");
    case Mode::active:
        break;
    }
    switch (m_context.store->state().kind()) {
    case Kind::analyzingAI:
        return copy("Sniffing out typos…");
    case Kind::presentingCorrections:
        return copy("Found some! Check the card by your text.");
    case Kind::applyingCorrection:
        return copy("Squashing… ✨");
    case Kind::error:
        return copy("Oops, my ink spilled. Retrying…");
    default:
        return mood().line;
    }
}

// Takes the same two steps as line(), so a state given its own text there usually needs its own
// pose here.
ZezizPose MenuBarModel::pose() const {
    using Kind = AssistantState::Kind;
    switch (mode()) {
    case Mode::setup:
        return ZezizPose::wave;
    case Mode::permission:
        return ZezizPose::oops;
    case Mode::signIn:
        return ZezizPose::heart;
    case Mode::napping:
        return ZezizPose::sleep;
    case Mode::active:
        break;
    }
    switch (m_context.store->state().kind()) {
    case Kind::analyzingAI:
        return ZezizPose::think;
    case Kind::presentingCorrections:
        return ZezizPose::bug;
    case Kind::applyingCorrection:
        return ZezizPose::celebrate;
    case Kind::error:
        return ZezizPose::oops;
    default:
        return mood().pose;
    }
}

QString MenuBarModel::poseName() const {
    return zezizRawValue(pose());
}

// Plumpness belongs to the mood, so it is 0 whenever the pose comes from the mode or from the
// assistant's work.
double MenuBarModel::chubbiness() const {
    if (mode() == Mode::active && moodState()) {
        return mood().chubbiness;
    }
    return 0;
}

bool MenuBarModel::showsUpdate() const {
    return mode() != Mode::permission && !updateVersion().isEmpty();
}

QString MenuBarModel::updateVersion() const {
    if (!m_context.updater) {
        return {};
    }
    // A downloaded version wins over a pending one: with 2.1 downloaded and 2.2 pending this gives
    // "2.1", in step with the "Restart" title. With neither it is empty, which hides the update
    // row.
    return m_context.updater->downloadedVersion().value_or(m_context.updater->pendingVersion().value_or(QString()));
}

QString MenuBarModel::updateActionTitle() const {
    return m_context.updater && m_context.updater->downloadedVersion() ? copy("Restart") : copy("Update");
}

// Has a title for the same two modes that primaryAction() acts on; a mode added to one must be
// added to the other.
QString MenuBarModel::primaryTitle() const {
    switch (mode()) {
    case Mode::setup:
        return copy("Finish setting me up");
    case Mode::signIn:
        return copy("Sign in to wake Zeziz");
    default:
        return {};
    }
}

QString MenuBarModel::primarySymbol() const {
    return mode() == Mode::setup ? QStringLiteral("sparkles") : QStringLiteral("person.crop.circle.fill");
}

// One empty string covers no application, no identifier and an empty identifier. showsAppRow(),
// appChecked() and setAppChecking() rely on that single test.
QString MenuBarModel::appBundleIdentifier() const {
    const auto &application = m_context.applications->lastExternalApplication();
    if (!application || !application->bundleIdentifier || application->bundleIdentifier->isEmpty()) {
        return {};
    }
    return *application->bundleIdentifier;
}

QString MenuBarModel::appTitle() const {
    const auto &application = m_context.applications->lastExternalApplication();
    // Tested apart from the bundle identifier, as an application may have one without the other.
    if (application && application->localizedName && !application->localizedName->isEmpty()) {
        return copy("Zeziz in %1").arg(*application->localizedName);
    }
    return copy("Zeziz in this app");
}

QString MenuBarModel::appSubtitle() const {
    return appChecked() ? copy("On here") : copy("Off here");
}

bool MenuBarModel::appChecked() const {
    const QString bundle = appBundleIdentifier();
    // With no identifier the answer is true without asking the preferences, so the subtitle then
    // reads "On here".
    return bundle.isEmpty() || m_context.preferences->isCheckingEnabled(bundle);
}

FixStats MenuBarModel::stats() const {
    return m_context.preferences->fixStats().current(now(), calendar());
}

qint64 MenuBarModel::statsCount() const {
    const FixStats counters = stats();
    // The week's count is used from the first fix on, the total before that: week 3 and total 1234
    // give 3, while week 0 and total 1234 give 1234.
    return counters.week >= 1 ? counters.week : counters.total;
}

QString MenuBarModel::statsNumber() const {
    return groupedInteger(statsCount(), locale());
}

QString MenuBarModel::statsCaption() const {
    return ShareCard::caption(stats());
}

qint64 MenuBarModel::streakDays() const {
    return m_context.journal->streakDays();
}

QString MenuBarModel::streakText() const {
    return ZuvCopy::streak(streakDays());
}

ZezizWrapped MenuBarModel::weekRecap() const {
    const WallTime at = now();
    // The same moment picks the week and is passed on as the present, so the two cannot fall in
    // different weeks.
    return m_context.journal->wrapped(ZezizWrapped::currentWeek(at, calendar()), at);
}

QString MenuBarModel::weekLine() const {
    const auto facts = WrappedCopy::facts(weekRecap(), calendar(), locale());
    if (facts.isEmpty()) {
        return copy("Zeziz Wrapped fills up as you write.");
    }
    // Just the first fact is shown, so the order WrappedCopy::facts() returns decides which one.
    return facts.first().text;
}

bool MenuBarModel::serious() const {
    return m_context.preferences->seriousMode();
}

// Does nothing without a log, so callers need no check of their own.
void MenuBarModel::record(const QString &name, const DiagnosticFields &metadata) const {
    if (m_context.diagnosticLog) {
        m_context.diagnosticLog->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, std::nullopt,
                                        std::nullopt, metadata);
    }
}

void MenuBarModel::setOnScreen(bool onScreen) {
    // Repeated reports of the same visibility stop here, so an opening is logged once and a close
    // follows an opening.
    if (onScreen == m_onScreen) {
        return;
    }
    m_onScreen = onScreen;
    if (onScreen) {
        // Kept until the window leaves the screen, when the duration is measured from it.
        m_openedAt = now();
        const WallTime at = m_openedAt;
        const auto &front = m_context.applications->lastExternalApplication();
        record(QStringLiteral("menu.opened"),
               {{QStringLiteral("mode"), modeName()},
                {QStringLiteral("assistantState"), m_context.store->state().diagnosticName()},
                {QStringLiteral("paused"), flag(m_context.store->isPaused())},
                {QStringLiteral("frontApplication"),
                 front && front->bundleIdentifier ? *front->bundleIdentifier : QStringLiteral("none")},
                {QStringLiteral("weekFixes"), QString::number(m_context.preferences->fixStats().current(at, calendar()).week)},
                {QStringLiteral("streakDays"), QString::number(streakDays())}});
    } else {
        // An opening at 10:00:00.000 and a close at 10:00:02.500 give a durationMs of "2500".
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - m_openedAt);
        record(QStringLiteral("menu.closed"),
               {{QStringLiteral("mode"), modeName()}, {QStringLiteral("durationMs"), QString::number(elapsed.count())}});
    }
    Q_EMIT onScreenChanged();
    // The trust check, the sign-in check and the clock send no signal, so showing the window is a
    // moment to read them again.
    Q_EMIT changed();
}

void MenuBarModel::recordClick(const QString &item, const DiagnosticFields &metadata) const {
    DiagnosticFields fields = metadata;
    // Filled in only where the caller gave no value: recordClick("settings") in the active mode
    // logs item "settings" and mode "active", while metadata with its own "mode" keeps it.
    if (!fields.contains(QStringLiteral("item"))) {
        fields.insert(QStringLiteral("item"), item);
    }
    if (!fields.contains(QStringLiteral("mode"))) {
        fields.insert(QStringLiteral("mode"), modeName());
    }
    record(QStringLiteral("item.clicked"), fields);
}

void MenuBarModel::primaryAction() {
    // Read once, so the logged title and the window opened below agree on the mode. Modes without
    // a primary button return before anything is logged.
    const Mode current = mode();
    if (current != Mode::setup && current != Mode::signIn) {
        return;
    }
    // The title's key, the English text, whatever the interface language.
    recordClick(QStringLiteral("primary_action"),
                {{QStringLiteral("title"), current == Mode::setup ? QStringLiteral("Finish setting me up")
                                                                  : QStringLiteral("Sign in to wake Zeziz")}});
    // The click is already logged at this point, with or without a shell.
    if (!m_context.shell) {
        return;
    }
    if (current == Mode::setup) {
        m_context.shell->showOnboarding(std::nullopt);
    } else {
        m_context.shell->present(MenuBarShell::Window::settings);
    }
}

void MenuBarModel::setAppChecking(bool enabled) {
    const QString bundle = appBundleIdentifier();
    if (bundle.isEmpty()) {
        return;
    }
    // A bundle identifier that is not empty proves the application is present, which is why it is
    // dereferenced unchecked below.
    const auto &application = m_context.applications->lastExternalApplication();
    // The preferences get a name along with the identifier; without a localized one the identifier
    // stands in.
    const QString name = application->localizedName && !application->localizedName->isEmpty() ? *application->localizedName
                                                                                              : bundle;
    recordClick(QStringLiteral("app_toggle"),
                {{QStringLiteral("bundleIdentifier"), bundle}, {QStringLiteral("enabled"), flag(enabled)}});
    m_context.preferences->setChecking(enabled, bundle, name);
}

void MenuBarModel::rewrite() {
    recordClick(QStringLiteral("rewrite"));
    Q_EMIT hideRequested();
    // A QCoro task starts at once and runs on after its returned object is dropped, so nothing
    // waits here.
    showRewriteLater(m_context.shell, m_context.clock);
}

void MenuBarModel::update() {
    // The version and the downloaded flag are read before the updater acts, so the log shows what
    // the user saw when clicking.
    const QString version = updateVersion();
    const bool downloaded = m_context.updater && m_context.updater->downloadedVersion().has_value();
    recordClick(QStringLiteral("update"), {{QStringLiteral("version"), version}, {QStringLiteral("downloaded"), flag(downloaded)}});
    if (m_context.updater) {
        m_context.updater->update(subsystem);
    }
}

void MenuBarModel::openWeek() {
    recordClick(QStringLiteral("week"));
    if (m_context.shell) {
        m_context.shell->present(MenuBarShell::Window::wrapped);
    }
}

void MenuBarModel::openSettings() {
    recordClick(QStringLiteral("settings"));
    if (m_context.shell) {
        m_context.shell->present(MenuBarShell::Window::settings);
    }
}

void MenuBarModel::quit() {
    recordClick(QStringLiteral("quit"));
    if (m_context.diagnosticLog) {
        // Written straight to the log because record() would file it under the menu bar's
        // subsystem instead of "app".
        m_context.diagnosticLog->record(DiagnosticLogLevel::info, QStringLiteral("app"),
                                        QStringLiteral("lifecycle.quit_requested"));
    }
    // The window goes as the click's menu would, before the orderly stop: its "menu.closed"
    // would otherwise come when the window is torn down, after "lifecycle.stopped".
    Q_EMIT hideRequested();
    if (m_context.shell) {
        m_context.shell->quit();
    }
}

void MenuBarModel::refresh() {
    // Besides the QML properties, this brings the power switch and the share card up to date
    // through the constructor's connections.
    Q_EMIT changed();
}

} // namespace dz
