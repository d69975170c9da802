/*
 * Backs the Settings page by forwarding reads and changes to the stores and the updater rather
 * than holding their values. The constructor wires each store's change signal to one of the
 * model's own, so a setter writes to its store and the new value comes back to the page as a
 * notification. Update texts are worked out again on each read through SettingsRules. The lists
 * are rebuilt as QVariantMap rows, whose string ids come back in removeWord. Updater calls check
 * the pointer first, because the updater can be absent from the start or destroyed while the page
 * lives.
 */
#include "Features/Settings/SettingsModel.h"

#include "App/AppStore.h"
#include "Core/Hotkeys/ShortcutCaps.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaCore/Models/DisplayTitles.h"
#include "DazEvizaUI/WriterGenderOptions.h"
#include "DazEvizaUI/ZuvCopy.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Settings/AccountSectionModel.h"
#include "Features/Settings/SettingsRules.h"

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// The contexts and texts are literals so that lupdate can collect them; building them at run time
// would leave them out of the translation files. Fix and skip take their words from ZuvCopy
// instead.
QString shortcutTitle(ShortcutAction action) {
    switch (action) {
    case ShortcutAction::review:
        return QCoreApplication::translate("ShortcutsSection", "Review suggestions");
    case ShortcutAction::rewrite:
        return QCoreApplication::translate("ShortcutsSection", "Rewrite with Zeziz");
    case ShortcutAction::togglePause:
        return QCoreApplication::translate("ShortcutsSection", "Pause or wake Zeziz");
    case ShortcutAction::fix:
        return ZuvCopy::fix();
    case ShortcutAction::skip:
        return ZuvCopy::skip();
    case ShortcutAction::nextPrevious:
        return QCoreApplication::translate("ShortcutsSection", "Next / previous suggestion");
    case ShortcutAction::explain:
        return QCoreApplication::translate("ShortcutsSection", "Why this fix?");
    }
    // The switch has no default, which lets a compiler warn when a new action gets no title; a
    // value outside the enum ends here with an empty title.
    return {};
}

} // namespace

// The dependencies are read, not moved from, because diagnosticLog is needed twice: by the account
// model here and by the gate in the body.
SettingsModel::SettingsModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_preferences(dependencies.preferences),
      m_store(dependencies.store),
      m_updater(dependencies.updater),
      m_trusted(dependencies.trusted),
      m_versionLine(SettingsRules::versionLine(dependencies.shortVersion)),
      m_account(std::make_unique<AccountSectionModel>(dependencies.subscription, dependencies.diagnosticLog)) {
    // The gate needs both conditions: not trusted, and a factory to make its monitor. Untrusted
    // without a factory therefore also leaves gate() null, so callers must test the pointer and
    // not infer it from trusted(). Trust granted later does not remove the gate, since this runs
    // only at construction.
    if (!m_trusted && dependencies.makePermissionMonitor) {
        m_gate = std::make_unique<AccessibilityGateModel>(dependencies.shell, dependencies.diagnosticLog, u"settings"_s,
                                                          dependencies.makePermissionMonitor());
    }
    connect(&m_preferences, &PreferencesStore::launchAtLoginChanged, this, &SettingsModel::launchAtLoginChanged);
    connect(&m_preferences, &PreferencesStore::writerGenderChanged, this, &SettingsModel::writerGenderChanged);
    connect(&m_preferences, &PreferencesStore::applicationPreferencesChanged, this, &SettingsModel::applicationsChanged);
    connect(&m_preferences, &PreferencesStore::dictionaryChanged, this, &SettingsModel::dictionaryChanged);
    // This one signal also refreshes sendGuardSubtitle, whose text depends on the same flag.
    connect(&m_store, &AppStore::keyTapActiveChanged, this, &SettingsModel::keyTapActiveChanged);
    // All five update properties share updaterChanged, so one signal makes the page read the card,
    // its texts and the check button again.
    if (m_updater) {
        connect(m_updater, &AppUpdater::changed, this, &SettingsModel::updaterChanged);
        // QObject clears its QPointers before it emits destroyed, so the getters read again here
        // already see a null updater and report no card and no check.
        connect(m_updater, &QObject::destroyed, this, &SettingsModel::updaterChanged);
    }
}

// Defined here because the unique_ptr members need the complete types of the account and gate
// models, which the header only declares.
SettingsModel::~SettingsModel() = default;

QObject *SettingsModel::preferencesObject() const { return &m_preferences; }
// The model keeps ownership of this object and of the gate; the raw pointers are valid only as
// long as the model is.
QObject *SettingsModel::accountObject() const { return m_account.get(); }
QObject *SettingsModel::gateObject() const { return m_gate.get(); }

bool SettingsModel::launchAtLogin() const { return m_preferences.launchAtLogin(); }
bool SettingsModel::keyTapActive() const { return m_store.keyTapActive(); }
QString SettingsModel::sendGuardSubtitle() const { return SettingsRules::sendGuardSubtitle(m_store.keyTapActive()); }

// The picker works with row numbers while the store keeps the gender itself; rowOf and genderAt
// must stay inverse to each other, or the row shown would differ from the one picked.
int SettingsModel::writerGenderIndex() const { return WriterGenderOptions::rowOf(m_preferences.writerGender()); }

// Emits nothing itself: the page hears of the change through the store's writerGenderChanged,
// relayed by the constructor.
void SettingsModel::setWriterGenderIndex(int row) { m_preferences.setWriterGender(WriterGenderOptions::genderAt(row)); }

// True exactly when updateCard yields a card, the same test that fills updateVersion and
// updateActionTitle, so the three agree for the same updater state.
bool SettingsModel::showsUpdateCard() const {
    return m_updater && SettingsRules::updateCard(m_updater->downloadedVersion(), m_updater->pendingVersion());
}

QString SettingsModel::updateVersion() const {
    if (!m_updater) {
        return {};
    }
    const auto card = SettingsRules::updateCard(m_updater->downloadedVersion(), m_updater->pendingVersion());
    return card ? card->version : QString();
}

QString SettingsModel::updateActionTitle() const {
    if (!m_updater) {
        return {};
    }
    const auto card = SettingsRules::updateCard(m_updater->downloadedVersion(), m_updater->pendingVersion());
    return card ? card->actionTitle : QString();
}

QString SettingsModel::genderTitle() { return writerGenderSettingTitle(); }
QString SettingsModel::genderHelp() { return writerGenderSettingHelp(); }

// Visibility and enablement are separate: a controller makes the check appear, while
// canCheckForUpdates decides whether it can be pressed now.
bool SettingsModel::showsCheckForUpdates() const { return m_updater && m_updater->hasController(); }
bool SettingsModel::canCheckForUpdates() const { return m_updater && m_updater->canCheckForUpdates(); }

QVariantList SettingsModel::disabledApplications() const {
    QVariantList rows;
    for (const AppPreference &application : m_preferences.disabledApplications()) {
        rows.append(QVariantMap{{u"id"_s, application.id.toString(QUuid::WithoutBraces)},
                                {u"bundleIdentifier"_s, application.bundleIdentifier},
                                {u"displayName"_s, application.displayName}});
    }
    return rows;
}

// The ids are written without braces, a form the QUuid constructor reads back, so removeWord can
// find the entry from the row's id.
QVariantList SettingsModel::dictionary() const {
    QVariantList rows;
    rows.reserve(m_preferences.dictionary().size());
    for (const CustomDictionaryEntry &entry : m_preferences.dictionary()) {
        rows.append(QVariantMap{{u"id"_s, entry.id.toString(QUuid::WithoutBraces)}, {u"word"_s, entry.displayWord}});
    }
    return rows;
}

QVariantList SettingsModel::shortcutRows(bool card) const {
    QVariantList rows;
    for (const ShortcutCaps &caps : shortcutCaps()) {
        // Compares two booleans so that one loop serves both lists: with card true it keeps the
        // card group, with card false every other group. A new group would thus land among the
        // global shortcuts.
        if ((caps.group == ShortcutGroup::card) == card) {
            rows.append(QVariantMap{{u"title"_s, shortcutTitle(caps.action)}, {u"keys"_s, caps.linuxKeys}});
        }
    }
    return rows;
}

QVariantList SettingsModel::globalShortcuts() const { return shortcutRows(false); }
QVariantList SettingsModel::cardShortcuts() const { return shortcutRows(true); }

// When the store does signal the change, listeners hear it twice, once through the constructor's
// relay and once from here, and read the same value again.
void SettingsModel::setOpenAtLogin(bool on) {
    m_preferences.setLaunchAtLogin(on);
    // A refused change leaves the value as it was and notifies nothing new: the switch, which
    // flipped itself, is told again.
    Q_EMIT launchAtLoginChanged();
}

void SettingsModel::update() {
    if (m_updater) {
        m_updater->update(u"settings"_s);
    }
}

void SettingsModel::checkForUpdates() {
    if (m_updater) {
        m_updater->checkForUpdates(u"settings"_s);
    }
}

// Passes true because the store's flag means checking is on, the reverse of the list's "disabled".
void SettingsModel::turnBackOn(const QString &bundleIdentifier, const QString &displayName) {
    m_preferences.setChecking(true, bundleIdentifier, displayName);
}

bool SettingsModel::canAddWord(const QString &word) const { return SettingsRules::canAddDictionaryWord(word); }

void SettingsModel::addWord(const QString &word) { m_preferences.addDictionaryWord(word); }

void SettingsModel::removeWord(const QString &id) {
    // Text that is not a UUID parses to the null QUuid, so it can match only entries whose own id
    // is null.
    const QUuid uuid(id);
    QList<CustomDictionaryEntry> entries = m_preferences.dictionary();
    const auto removed = entries.removeIf([&](const CustomDictionaryEntry &entry) { return entry.id == uuid; });
    // Edits a copy and writes it back only if something was removed; an unknown id causes no store
    // write.
    if (removed > 0) {
        m_preferences.setDictionary(std::move(entries));
    }
}

} // namespace dz
