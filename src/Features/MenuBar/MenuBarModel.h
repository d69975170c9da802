// The menu bar window's rules: its mode, the mascot's pose, status line and plumpness in the
// header, the rows each mode shows, the counters of the statistics and week cards, and every
// opening, closing and click written to the log (subsystem "menu_bar"). Nothing is stored:
// each read derives from the stores, the trust check and the clock, and `changed` fires when
// any store publishes a change.
//
//   MenuBarModel menu(context);
//   menu.setOnScreen(true);          // the hosting window came on screen: "menu.opened"
//   menu.quit();                     // "item.clicked", "lifecycle.quit_requested", the orderly stop
//
// Contract:
// - main thread only; the stores, the clock and the updater must outlive the model;
// - a click is logged before its action runs; the caller's metadata wins over "item" and "mode";
// - the rewrite entry's short wait holds the shell and the clock, never the model, so it runs to
//   its end after the window and its model are gone.
#pragma once

#include "App/AppStore.h"
#include "App/AppUpdater.h"
#include "App/ApplicationMonitor.h"
#include "Core/Persistence/FixJournalStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaUI/ZezizMood.h"
#include "Features/MenuBar/MenuBarShell.h"
#include "Features/MenuBar/PowerSwitchModel.h"
#include "Features/Share/ShareButtonModel.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace dz {


struct MenuBarContext {
    AppStore *store = nullptr;
    PreferencesStore *preferences = nullptr;
    ApplicationMonitor *applications = nullptr;
    FixJournalStore *journal = nullptr;
    AppUpdater *updater = nullptr; // absent: no version is ever known
    std::function<bool()> isSignedIn;  // absent: signed out
    std::function<bool()> isTrusted;   // the Accessibility trust check, without prompting
    std::shared_ptr<DiagnosticLogStore> diagnosticLog;
    const Clock *clock = nullptr;
    std::function<Calendar()> calendar; // absent: Calendar::current()
    std::function<QLocale()> locale;    // absent: QLocale()
    std::shared_ptr<MenuBarShell> shell;
    // Made by the composition root for the statistics card's Share button; absent: none.
    ShareButtonModel *statsShare = nullptr;
};

class MenuBarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ modeName NOTIFY changed)
    Q_PROPERTY(QString line READ line NOTIFY changed)
    Q_PROPERTY(QString pose READ poseName NOTIFY changed)
    Q_PROPERTY(double chubbiness READ chubbiness NOTIFY changed)
    Q_PROPERTY(bool showsCards READ showsCards NOTIFY changed)
    Q_PROPERTY(bool showsUpdate READ showsUpdate NOTIFY changed)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY changed)
    Q_PROPERTY(QString updateActionTitle READ updateActionTitle NOTIFY changed)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(QString primarySymbol READ primarySymbol NOTIFY changed)
    Q_PROPERTY(bool showsAppRow READ showsAppRow NOTIFY changed)
    Q_PROPERTY(QString appBundleIdentifier READ appBundleIdentifier NOTIFY changed)
    Q_PROPERTY(QString appTitle READ appTitle NOTIFY changed)
    Q_PROPERTY(QString appSubtitle READ appSubtitle NOTIFY changed)
    Q_PROPERTY(bool appChecked READ appChecked NOTIFY changed)
    Q_PROPERTY(QString statsNumber READ statsNumber NOTIFY changed)
    Q_PROPERTY(qint64 statsCount READ statsCount NOTIFY changed)
    Q_PROPERTY(QString statsCaption READ statsCaption NOTIFY changed)
    Q_PROPERTY(qint64 streakDays READ streakDays NOTIFY changed)
    Q_PROPERTY(QString streakText READ streakText NOTIFY changed)
    Q_PROPERTY(QString weekLine READ weekLine NOTIFY changed)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(dz::PowerSwitchModel *power READ power CONSTANT)
    Q_PROPERTY(dz::ShareButtonModel *statsShare READ statsShare CONSTANT)
    Q_PROPERTY(bool serious READ serious NOTIFY changed)

public:
    enum class Mode { setup, permission, signIn, napping, active };
    Q_ENUM(Mode)

    static inline const QString subsystem = QStringLiteral("menu_bar");
    // How long the rewrite entry waits, after hiding the window, before the panel opens.
    static constexpr Duration rewriteDelay = std::chrono::milliseconds(150);

    explicit MenuBarModel(MenuBarContext context, QObject *parent = nullptr);
    ~MenuBarModel() override;

    [[nodiscard]] Mode mode() const;
    [[nodiscard]] static QString name(Mode mode);
    [[nodiscard]] QString modeName() const { return name(mode()); }
    [[nodiscard]] QString line() const;
    [[nodiscard]] ZezizPose pose() const;
    [[nodiscard]] QString poseName() const;
    [[nodiscard]] ZezizMood mood() const;
    [[nodiscard]] double chubbiness() const;
    [[nodiscard]] bool showsCards() const { return mode() != Mode::permission; }
    [[nodiscard]] bool showsUpdate() const;
    [[nodiscard]] QString updateVersion() const;
    [[nodiscard]] QString updateActionTitle() const;
    [[nodiscard]] QString primaryTitle() const;
    [[nodiscard]] QString primarySymbol() const;
    [[nodiscard]] bool showsAppRow() const { return appBundleIdentifier().size() > 0; }
    [[nodiscard]] QString appBundleIdentifier() const;
    [[nodiscard]] QString appTitle() const;
    [[nodiscard]] QString appSubtitle() const;
    [[nodiscard]] bool appChecked() const;
    [[nodiscard]] FixStats stats() const;
    [[nodiscard]] qint64 statsCount() const;
    [[nodiscard]] QString statsNumber() const;
    [[nodiscard]] QString statsCaption() const;
    [[nodiscard]] qint64 streakDays() const;
    [[nodiscard]] QString streakText() const;
    [[nodiscard]] ZezizWrapped weekRecap() const;
    [[nodiscard]] QString weekLine() const;
    [[nodiscard]] bool serious() const;
    [[nodiscard]] PowerSwitchModel *power() { return &m_power; }
    [[nodiscard]] ShareButtonModel *statsShare() const { return m_context.statsShare; }

    [[nodiscard]] bool onScreen() const { return m_onScreen; }
    // The hosting window's visibility: coming on screen sets `openedAt` and logs "menu.opened",
    // leaving it logs "menu.closed".
    void setOnScreen(bool onScreen);
    [[nodiscard]] WallTime openedAt() const { return m_openedAt; }

    // Logs "item.clicked" with `item` and the mode; the caller's fields win.
    void recordClick(const QString &item, const DiagnosticFields &metadata = {}) const;

    // ---- the controls
    Q_INVOKABLE void primaryAction();
    Q_INVOKABLE void setAppChecking(bool enabled);
    Q_INVOKABLE void rewrite();
    Q_INVOKABLE void update();
    Q_INVOKABLE void openWeek();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();
    // Reads everything again (the trust check and the clock are read, not watched).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();
    void onScreenChanged();
    // The rewrite entry closes the window before the panel opens.
    void hideRequested();

private:
    [[nodiscard]] WallTime now() const { return m_context.clock->wallTime(); }
    [[nodiscard]] Calendar calendar() const;
    [[nodiscard]] QLocale locale() const;
    [[nodiscard]] bool moodState() const;
    void record(const QString &name, const DiagnosticFields &metadata) const;

    MenuBarContext m_context;
    PowerSwitchModel m_power;
    WallTime m_openedAt;
    bool m_onScreen = false;
};

} // namespace dz
