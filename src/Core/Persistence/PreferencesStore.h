// The user's settings and the small learned state that must survive a relaunch, kept in the
// user defaults under one key each. Every assignment stores the value, tells observers (the
// property's change signal, also when the value is unchanged), writes it back, logs a real
// change as "preference.changed" and, for what feeds the analysis, calls
// `analysisConfigurationChanged`. Lives on the main thread; nothing here locks.
//
//   PreferencesStore store(defaults, LoginItem::main(service), context);
//   store.setDiagnosticLog(log);              // records the load summary once
//   store.addDictionaryWord(u"Zeziz"_s);      // saved, logged, announced
#pragma once

#include "Core/Persistence/LoginItem.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Generated/CorrectionEnumerations.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "Models/OnboardingStep.h"
#include "DazEvizaCore/Models/PersistedSettings.h"
#include "DazEvizaCore/Files/UserDefaults.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

// Reports a caught failure to the error tracker (the composition root wires the reporter's
// captureFailure; tests record the calls).
using FailureCapture = std::function<void(const ReportedError &error, const QString &subsystem,
                                          const QString &operation, const QJsonObject &attributes)>;

// What the preferences store reads of its surroundings; every member has a working default.
struct PreferencesStoreContext {
    const Clock *clock = nullptr;                       // absent: the system clock
    std::function<Calendar()> calendar;                 // absent: Calendar::current()
    std::function<QLocale()> locale;                    // absent: QLocale::system()
    std::function<LoginItemStatus()> mainServiceStatus; // absent: the login item's status
    FailureCapture captureFailure;                      // absent: failures go to the Qt log only
};

class PreferencesStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted NOTIFY onboardingCompletedChanged)
    Q_PROPERTY(dz::OnboardingStep onboardingStep READ onboardingStep WRITE setOnboardingStep NOTIFY onboardingStepChanged)
    Q_PROPERTY(bool checkingPaused READ checkingPaused WRITE setCheckingPaused NOTIFY checkingPausedChanged)
    Q_PROPERTY(bool dictationEnabled READ dictationEnabled WRITE setDictationEnabled NOTIFY dictationEnabledChanged)
    Q_PROPERTY(std::optional<dz::WriterGender> writerGender READ writerGender WRITE setWriterGender NOTIFY writerGenderChanged)
    Q_PROPERTY(QList<dz::CustomDictionaryEntry> dictionary READ dictionary WRITE setDictionary NOTIFY dictionaryChanged)
    Q_PROPERTY(QList<dz::IgnoredRule> ignoredRules READ ignoredRules WRITE setIgnoredRules NOTIFY ignoredRulesChanged)
    Q_PROPERTY(QList<dz::AppPreference> applicationPreferences READ applicationPreferences WRITE setApplicationPreferences NOTIFY applicationPreferencesChanged)
    Q_PROPERTY(dz::FixStats fixStats READ fixStats WRITE setFixStats NOTIFY fixStatsChanged)
    Q_PROPERTY(bool sendGuardEnabled READ sendGuardEnabled WRITE setSendGuardEnabled NOTIFY sendGuardEnabledChanged)
    Q_PROPERTY(bool seriousMode READ seriousMode WRITE setSeriousMode NOTIFY seriousModeChanged)
    Q_PROPERTY(QMap<QString, qint64> skipCounts READ skipCounts WRITE setSkipCounts NOTIFY skipCountsChanged)
    Q_PROPERTY(QSet<QString> declinedWords READ declinedWords WRITE setDeclinedWords NOTIFY declinedWordsChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QStringList dictionaryWords READ dictionaryWords NOTIFY dictionaryChanged)
    Q_PROPERTY(QStringList ignoredRuleIDs READ ignoredRuleIDs NOTIFY ignoredRulesChanged)

public:
    using SkipCounts = QMap<QString, qint64>;

    using Context = PreferencesStoreContext;

    // The stored keys.
    static inline const QString onboardingCompletedKey = QStringLiteral("onboarding.completed");
    static inline const QString onboardingStepNameKey = QStringLiteral("onboarding.stepName");
    static inline const QString legacyOnboardingStepKey = QStringLiteral("onboarding.step");
    static inline const QString checkingPausedKey = QStringLiteral("checking.paused");
    static inline const QString pauseUntilKey = QStringLiteral("checking.pauseUntil");
    static inline const QString dictationEnabledKey = QStringLiteral("dictation.enabled");
    static inline const QString writerGenderKey = QStringLiteral("writer.gender");
    static inline const QString dictionaryKeyName = QStringLiteral("dictionary.entries");
    static inline const QString ignoredRulesKey = QStringLiteral("rules.ignored");
    static inline const QString applicationPreferencesKey = QStringLiteral("applications.preferences");
    static inline const QString fixStatsKey = QStringLiteral("stats.fixes");
    static inline const QString sendGuardEnabledKey = QStringLiteral("sendGuard.enabled");
    static inline const QString seriousModeKey = QStringLiteral("appearance.serious");
    static inline const QString skipCountsKey = QStringLiteral("dictionary.skipCounts");
    static inline const QString declinedWordsKey = QStringLiteral("dictionary.declinedSuggestions");
    static inline const QString loginUserChoiceKey = QStringLiteral("login.userChoice");
    static inline const QString loginDefaultAppliedKey = QStringLiteral("login.defaultApplied");
    static inline const QString retiredCorrectionModeKey = QStringLiteral("corrections.mode");
    // Where the bytes of a stored value that could not be read are kept before they are
    // first overwritten.
    static inline const QString unreadableSuffix = QStringLiteral(".unreadable");

    static constexpr qsizetype skipCountLimit = 500;

    PreferencesStore(std::shared_ptr<UserDefaults> defaults, LoginItem loginItem, Context context = {},
                     QObject *parent = nullptr);
    ~PreferencesStore() override;

    // ---- published properties
    [[nodiscard]] bool onboardingCompleted() const { return m_onboardingCompleted; }
    void setOnboardingCompleted(bool value);
    [[nodiscard]] OnboardingStep onboardingStep() const { return m_onboardingStep; }
    void setOnboardingStep(OnboardingStep value);
    [[nodiscard]] bool checkingPaused() const { return m_checkingPaused; }
    void setCheckingPaused(bool value);
    [[nodiscard]] bool dictationEnabled() const { return m_dictationEnabled; }
    void setDictationEnabled(bool value);
    [[nodiscard]] std::optional<WriterGender> writerGender() const { return m_writerGender; }
    void setWriterGender(std::optional<WriterGender> value);
    [[nodiscard]] const QList<CustomDictionaryEntry> &dictionary() const { return m_dictionary; }
    void setDictionary(QList<CustomDictionaryEntry> value);
    [[nodiscard]] const QList<IgnoredRule> &ignoredRules() const { return m_ignoredRules; }
    void setIgnoredRules(QList<IgnoredRule> value);
    [[nodiscard]] const QList<AppPreference> &applicationPreferences() const { return m_applicationPreferences; }
    void setApplicationPreferences(QList<AppPreference> value);
    [[nodiscard]] const FixStats &fixStats() const { return m_fixStats; }
    void setFixStats(FixStats value);
    [[nodiscard]] bool sendGuardEnabled() const { return m_sendGuardEnabled; }
    void setSendGuardEnabled(bool value);
    [[nodiscard]] bool seriousMode() const { return m_seriousMode; }
    void setSeriousMode(bool value);
    [[nodiscard]] const SkipCounts &skipCounts() const { return m_skipCounts; }
    void setSkipCounts(SkipCounts value);
    [[nodiscard]] const QSet<QString> &declinedWords() const { return m_declinedWords; }
    void setDeclinedWords(QSet<QString> value);
    [[nodiscard]] bool launchAtLogin() const { return m_launchAtLogin; }

    // ---- computed
    // Read from and written to the user defaults directly; not published, not logged.
    [[nodiscard]] std::optional<WallTime> pauseUntil() const;
    void setPauseUntil(std::optional<WallTime> value);
    [[nodiscard]] QStringList dictionaryWords() const;
    [[nodiscard]] QStringList ignoredRuleIDs() const;
    // Switched-off applications sorted by display name (code-point order).
    [[nodiscard]] QList<AppPreference> disabledApplications() const;
    [[nodiscard]] const QHash<QString, AppPreference> &applicationPreferencesByBundleID() const {
        return m_applicationPreferencesByBundleID;
    }
    [[nodiscard]] const QStringList &loadMigrations() const { return m_loadMigrations; }

    // ---- wiring
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_diagnosticLog; }
    // Attaching a log while none was attached records the load summary.
    void setDiagnosticLog(std::shared_ptr<DiagnosticLogStore> log);
    std::function<void()> analysisConfigurationChanged;

    // ---- dictionary, rules, skips, applications, fixes
    void addDictionaryWord(const QString &word);
    void ignoreRule(const QString &ruleID);
    // The word to offer for the dictionary, from the second skip of a misspelt word on.
    std::optional<QString> recordSkip(const Correction &correction);
    [[nodiscard]] static std::optional<QString> learnableWord(const Correction &correction);
    // Trimmed, then folded case- and diacritic-insensitively under `locale`.
    [[nodiscard]] static QString dictionaryKey(const QString &word, const QLocale &locale);
    [[nodiscard]] QString dictionaryKey(const QString &word) const;
    void setChecking(bool enabled, const QString &bundleIdentifier, const QString &name);
    [[nodiscard]] bool isCheckingEnabled(const QString &bundleIdentifier) const;
    void recordFixes(qint64 count, WallTime at);

    // ---- launch at login
    void enableLaunchAtLoginByDefault();
    void setLaunchAtLogin(bool enabled);
    void applyLaunchAtLogin(bool enabled, const QString &source);

Q_SIGNALS:
    void onboardingCompletedChanged();
    void onboardingStepChanged();
    void checkingPausedChanged();
    void dictationEnabledChanged();
    void writerGenderChanged();
    void dictionaryChanged();
    void ignoredRulesChanged();
    void applicationPreferencesChanged();
    void fixStatsChanged();
    void sendGuardEnabledChanged();
    void seriousModeChanged();
    void skipCountsChanged();
    void declinedWordsChanged();
    void launchAtLoginChanged();

private:
    [[nodiscard]] WallTime now() const;
    [[nodiscard]] Calendar calendar() const;
    [[nodiscard]] QLocale locale() const;
    [[nodiscard]] LoginItemStatus mainServiceStatus() const;
    void captureFailure(const ReportedError &error, const QString &operation, const QJsonObject &attributes) const;

    // Loading.
    static OnboardingStep savedOnboardingStep(UserDefaults &defaults);
    template <typename T>
    std::optional<T> decode(const QString &key);
    std::optional<SkipCounts> decodeSkipCounts();
    std::optional<QSet<QString>> decodeDeclinedWords();

    // Saving and logging.
    void saveJson(const tl::expected<QByteArray, EncodeError> &bytes, const QString &key);
    void keepUnreadableValue(const QString &key);
    void notifyAnalysis();
    void log(DiagnosticLogLevel level, const QString &name, const LazyDiagnosticFields &metadata,
             const LazyDiagnosticFields &content = {}) const;
    void recordChange(const QString &setting, const QString &oldValue, const QString &newValue, bool changed,
                      DiagnosticLogLevel level = DiagnosticLogLevel::info, const DiagnosticFields &metadata = {},
                      const LazyDiagnosticFields &content = {}) const;
    void recordApplicationPreferenceChanges(const QList<AppPreference> &old) const;
    void rebuildApplicationPreferencesLookup();
    void recordLoaded() const;

    std::shared_ptr<UserDefaults> m_defaults;
    LoginItem m_loginItem;
    Context m_context;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    QStringList m_loadMigrations;
    // Keys whose stored value failed to decode and has not been overwritten since.
    QSet<QString> m_unreadableKeys;

    bool m_onboardingCompleted = false;
    OnboardingStep m_onboardingStep = OnboardingStep::meet;
    bool m_checkingPaused = false;
    bool m_dictationEnabled = true;
    std::optional<WriterGender> m_writerGender;
    QList<CustomDictionaryEntry> m_dictionary;
    QList<IgnoredRule> m_ignoredRules;
    QList<AppPreference> m_applicationPreferences;
    QHash<QString, AppPreference> m_applicationPreferencesByBundleID;
    FixStats m_fixStats;
    bool m_sendGuardEnabled = false;
    bool m_seriousMode = false;
    SkipCounts m_skipCounts;
    QSet<QString> m_declinedWords;
    bool m_launchAtLogin = false;
};

} // namespace dz
