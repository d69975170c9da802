// The stores of a run for the menu bar window's tests and gallery: memory defaults, a journal in
// a temporary folder, the simulated workspace, a pinned calendar (en_GB, UTC) and virtual time
// at Wednesday 14 January 2026, 10:00; a shell and an updater that record what they are asked.
#pragma once

#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Persistence/FixJournalStore.h"
#include "Features/MenuBar/MenuBarModel.h"
#include "Features/Share/ShareButtonModel.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace dz::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;


// An offset in the text decides the instant, so "2026-01-14T10:00:00Z" is ten o'clock UTC on any
// machine. Text without one is read as local time and would make a test depend on the machine's
// zone.
inline WallTime at(const QString &iso) {
    return WallTime(std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

// Uses the same locale and zone as the fixture's calendar, so a test can place events just before
// or after the boundary the stores use. Both results are dereferenced unchecked: the instant must
// have a week interval.
inline WallTime weekStart(WallTime now) {
    return Calendar::make(u"en_GB"_s, u"UTC"_s)->weekInterval(now)->start;
}

// Keeps one text per call in a single list, so a test compares the order across different kinds of
// call as well as their number.
class RecordingMenuShell : public MenuBarShell {
public:
    // The number is the enumerator's underlying value, so reordering Window changes the texts that
    // tests expect.
    void present(Window window) override { calls.append(u"present:"_s + QString::number(int(window))); }
    void showOnboarding(std::optional<OnboardingStep> step) override {
        // Records whether a step was given, not which one.
        calls.append(step ? u"onboarding:step"_s : u"onboarding:saved"_s);
    }
    void showRewrite() override { calls.append(u"rewrite"_s); }
    void quit() override { calls.append(u"quit"_s); }
    QStringList calls;
};

// The two versions are read from public fields at each call, so a test can change them after the
// menu is built. A requested update leaves its source in `updates`; a check for updates leaves no
// trace.
class FakeUpdater : public AppUpdater {
public:
    std::optional<QString> downloadedVersion() const override { return downloaded; }
    std::optional<QString> pendingVersion() const override { return pending; }
    bool canCheckForUpdates() const override { return true; }
    bool hasController() const override { return true; }
    void update(const QString &source) override { updates.append(source); }
    void checkForUpdates(const QString &) override {}
    std::optional<QString> downloaded;
    std::optional<QString> pending;
    QStringList updates;
};

inline const RunningApplication kNotes{501, u"com.example.notes"_s, u"Notes"_s};
// Has no name, for the paths that must cope with an application that reports none.
inline const RunningApplication kNameless{502, u"org.example.nameless"_s, std::nullopt};

// The stores of a run over memory defaults, a journal in a temporary folder and a pinned
// calendar (en_GB, UTC); Wednesday 14 January 2026 at 10:00.
struct Fixture {
    // With an engine, the statistics card gets a Share button whose cards go to `shareFolder`.
    explicit Fixture(std::optional<RunningApplication> front = std::nullopt, QQmlEngine *engine = nullptr)
        : clock(at(u"2026-01-14T10:00:00Z"_s)) {
        // One calendar source for the preferences, store, journal, menu and share cards, so that
        // they agree on where days and weeks begin.
        const auto calendar = [] { return *Calendar::make(u"en_GB"_s, u"UTC"_s); };
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
            clock, PreferencesStoreContext{calendar, {}, {}, {}});
        store = std::make_unique<AppStore>(*preferences, recorder.log, clock, calendar);
        // Set before the monitor is built over this workspace, so the application is already in
        // front when the monitor is constructed.
        workspace.setFrontmostApplication(front);
        monitor = std::make_unique<ApplicationMonitor>(workspace, 7, nullptr);
        FixJournalStore::Context context;
        context.calendar = calendar;
        journal = std::make_unique<FixJournalStore>(folder.path() + u"/journal.json"_s, clock, context);
        // The spy is attached before the event loop turns again. When no signal arrives within
        // five seconds `loaded` stays false and construction goes on, so a test that needs the
        // journal checks the flag itself.
        QSignalSpy loads(journal.get(), &FixJournalStore::loaded);
        loaded = loads.wait(5000);
        shell = std::make_shared<RecordingMenuShell>();
        MenuBarContext menuContext;
        menuContext.store = store.get();
        menuContext.preferences = preferences.get();
        menuContext.applications = monitor.get();
        menuContext.journal = journal.get();
        menuContext.updater = &updater;
        // These two read the flags at each call, so a test can flip them after construction. They
        // capture `this`, so the fixture must stay at one address.
        menuContext.isSignedIn = [this] { return signedIn; };
        menuContext.isTrusted = [this] { return trusted; };
        menuContext.diagnosticLog = recorder.log;
        menuContext.clock = &clock;
        menuContext.calendar = calendar;
        menuContext.locale = [] { return QLocale(u"en_GB"_s); };
        menuContext.shell = shell;
        // Without an engine both pointers stay null and the menu's context keeps its default for
        // statsShare.
        if (engine) {
            ShareCardRenderer::Context shareContext;
            shareContext.calendar = calendar;
            shareContext.locale = [] { return QLocale(u"en_GB"_s); };
            shareContext.folder = [this]() -> QString { return folder.path() + u"/share"_s; };
            renderer = std::make_unique<ShareCardRenderer>(*engine, shareContext);
            share = std::make_unique<ShareButtonModel>(*renderer, recorder.log, clock, ShareButtonModel::Services{});
            menuContext.statsShare = share.get();
        }
        // Built last, once the context has its pointers into the other members.
        menu = std::make_unique<MenuBarModel>(menuContext);
    }
    // Trusted, onboarded and signed in: the mode follows the pause and the state.
    void ready() {
        trusted = true;
        signedIn = true;
        // Trust and sign-in reach the menu through the context's functions, onboarding through the
        // preferences store, so this works on a menu that already exists.
        preferences->setOnboardingCompleted(true);
    }
    // Event names from every subsystem in recorded order, repeats kept.
    QStringList names() {
        QStringList list;
        for (const auto &event : recorder.events()) {
            list.append(event.name);
        }
        return list;
    }

    // Declaration order matters: members are destroyed in reverse, so the menu goes before the
    // share button, journal and stores it points to, and the clock they were built with goes last.
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    test::LogRecorder recorder{clock};
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    SimulatedWorkspace workspace;
    std::unique_ptr<ApplicationMonitor> monitor;
    std::unique_ptr<FixJournalStore> journal;
    bool loaded = false;
    FakeUpdater updater;
    std::shared_ptr<RecordingMenuShell> shell;
    bool trusted = false;
    bool signedIn = false;
    std::unique_ptr<ShareCardRenderer> renderer;
    std::unique_ptr<ShareButtonModel> share;
    std::unique_ptr<MenuBarModel> menu;
};


} // namespace dz::test
