// Everything the Settings page reads and changes, for its QML views: the update card and the
// update check, whether the Accessibility section shows (decided once, when the page is made),
// the General switches, the applications with checking off, the personal dictionary and the
// shortcut caps. The page keeps no state of its own; each value follows its store.
//
//   SettingsModel model({.shell = runtime, .preferences = prefs, .store = appStore,
//                        .subscription = account, .diagnosticLog = log, .trusted = trustedNow,
//                        .makePermissionMonitor = [&] { return runtime.makePermissionMonitor(); }});
//   model.addWord(u"  Zeziz "_s);     // stored as "Zeziz"
//
// Main thread only; the stores and the shell must outlive the model.
#pragma once

#include "App/AppUpdater.h"
#include "Features/Onboarding/AccessibilityShell.h"
#include "Features/Onboarding/PermissionMonitor.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class AccessibilityGateModel;
class AccountSectionModel;
class AppStore;
class DiagnosticLogStore;
class PreferencesStore;
class SubscriptionStore;

class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *preferences READ preferencesObject CONSTANT)
    Q_PROPERTY(QObject *account READ accountObject CONSTANT)
    Q_PROPERTY(QObject *gate READ gateObject CONSTANT)
    Q_PROPERTY(bool trusted READ trusted CONSTANT)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool keyTapActive READ keyTapActive NOTIFY keyTapActiveChanged)
    Q_PROPERTY(QString sendGuardSubtitle READ sendGuardSubtitle NOTIFY keyTapActiveChanged)
    Q_PROPERTY(int writerGenderIndex READ writerGenderIndex WRITE setWriterGenderIndex NOTIFY writerGenderChanged)
    Q_PROPERTY(bool showsUpdateCard READ showsUpdateCard NOTIFY updaterChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updaterChanged)
    Q_PROPERTY(QString updateActionTitle READ updateActionTitle NOTIFY updaterChanged)
    Q_PROPERTY(bool showsCheckForUpdates READ showsCheckForUpdates NOTIFY updaterChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY updaterChanged)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString genderTitle READ genderTitle CONSTANT)
    Q_PROPERTY(QString genderHelp READ genderHelp CONSTANT)
    Q_PROPERTY(QVariantList disabledApplications READ disabledApplications NOTIFY applicationsChanged)
    Q_PROPERTY(QVariantList dictionary READ dictionary NOTIFY dictionaryChanged)
    Q_PROPERTY(QVariantList globalShortcuts READ globalShortcuts CONSTANT)
    Q_PROPERTY(QVariantList cardShortcuts READ cardShortcuts CONSTANT)
public:
    struct Dependencies {
        AccessibilityShell &shell;
        PreferencesStore &preferences;
        AppStore &store;
        SubscriptionStore &subscription;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // None while updates are not configured in this build (Linux: always).
        AppUpdater *updater = nullptr;
        // The Accessibility trust check, read by the caller as the page is made.
        bool trusted = false;
        // Called once, only when not trusted, for the section's gate.
        std::function<std::unique_ptr<PermissionMonitor>()> makePermissionMonitor;
        // The build's short version (the version string of the package); none leaves "DazEviza ".
        std::optional<QString> shortVersion;
    };

    explicit SettingsModel(Dependencies dependencies, QObject *parent = nullptr);
    ~SettingsModel() override;

    [[nodiscard]] QObject *preferencesObject() const;
    [[nodiscard]] QObject *accountObject() const;
    [[nodiscard]] AccountSectionModel &account() const { return *m_account; }
    // The Accessibility section's gate; null when the page was made while trusted.
    [[nodiscard]] QObject *gateObject() const;
    [[nodiscard]] AccessibilityGateModel *gate() const { return m_gate.get(); }
    [[nodiscard]] bool trusted() const { return m_trusted; }

    [[nodiscard]] bool launchAtLogin() const;
    [[nodiscard]] bool keyTapActive() const;
    [[nodiscard]] QString sendGuardSubtitle() const;
    // The row of WriterGenderOptions: 0 for not set.
    [[nodiscard]] int writerGenderIndex() const;
    void setWriterGenderIndex(int row);

    [[nodiscard]] bool showsUpdateCard() const;
    [[nodiscard]] QString updateVersion() const;
    [[nodiscard]] QString updateActionTitle() const;
    [[nodiscard]] bool showsCheckForUpdates() const;
    [[nodiscard]] bool canCheckForUpdates() const;
    [[nodiscard]] QString versionLine() const { return m_versionLine; }
    [[nodiscard]] static QString genderTitle();
    [[nodiscard]] static QString genderHelp();

    // {id, bundleIdentifier, displayName} per application with checking off, the store's order.
    [[nodiscard]] QVariantList disabledApplications() const;
    // {id, word} per entry, the list's order.
    [[nodiscard]] QVariantList dictionary() const;
    // {title, keys, card} per row, the keys those that work here.
    [[nodiscard]] QVariantList globalShortcuts() const;
    [[nodiscard]] QVariantList cardShortcuts() const;

    // "Open at login" flipped to `on`: the user's choice is written first, then the login item
    // is asked; the switch shows the outcome.
    Q_INVOKABLE void setOpenAtLogin(bool on);
    Q_INVOKABLE void update();
    Q_INVOKABLE void checkForUpdates();
    // "Turn back on".
    Q_INVOKABLE void turnBackOn(const QString &bundleIdentifier, const QString &displayName);
    Q_INVOKABLE bool canAddWord(const QString &word) const;
    // Adds the text as typed (the store trims it and skips duplicates).
    Q_INVOKABLE void addWord(const QString &word);
    // Removes every entry with this id.
    Q_INVOKABLE void removeWord(const QString &id);

Q_SIGNALS:
    void launchAtLoginChanged();
    void keyTapActiveChanged();
    void writerGenderChanged();
    void updaterChanged();
    void applicationsChanged();
    void dictionaryChanged();

private:
    [[nodiscard]] QVariantList shortcutRows(bool card) const;

    PreferencesStore &m_preferences;
    AppStore &m_store;
    QPointer<AppUpdater> m_updater;
    bool m_trusted = false;
    QString m_versionLine;
    std::unique_ptr<AccountSectionModel> m_account;
    std::unique_ptr<AccessibilityGateModel> m_gate;
};

} // namespace dz
