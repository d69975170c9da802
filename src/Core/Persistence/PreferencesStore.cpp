/*
 * Holds the user's preferences in memory and writes them through to the defaults store.
 * Construction reads every saved value straight into the members; after that most setters take the
 * same path: swap the member, emit the signal, save, log a difference if a log is attached, and
 * call analysisConfigurationChanged where checking depends on the setting. Assigning an equal
 * value therefore still signals and saves, but logs no change. The operations on words, rules and
 * applications edit a copy of the list and pass it to its setter, so they share that path.
 */
#include "Core/Persistence/PreferencesStore.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/ICUText.h"

#include <QFutureWatcher>
#include <QLoggingCategory>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPreferences, "dz.app.preferences")

namespace dz {

namespace {

const QString subsystem = QStringLiteral("preferences");
const QString changedEvent = QStringLiteral("preference.changed");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString stepName(OnboardingStep step) { return QString(rawValue(step)); }

// Sorted members of `a` that are not in `b`, joined.
QString difference(const QSet<QString> &a, const QSet<QString> &b, const QString &separator) {
    QStringList values;
    for (const QString &value : a) {
        if (!b.contains(value)) {
            values.append(value);
        }
    }
    // A QSet has no fixed order, so sorting makes the logged text the same from run to run: {c, a,
    // b} without {b} gives "a" and "c", in that order.
    values.sort();
    return values.join(separator);
}

// Equal texts collapse into one, so the differences built from these sets name a text once even if
// the list holds it twice.
template <typename T, typename F>
QSet<QString> textsOf(const QList<T> &list, F &&field) {
    QSet<QString> texts;
    for (const T &item : list) {
        texts.insert(field(item));
    }
    return texts;
}

template <typename T>
tl::expected<QByteArray, EncodeError> encodeList(const QList<T> &list) {
    return json::write(json::Coding<QList<T>>::encode(list));
}

// Line breaks in the sense of the learnable-word rule.
bool isLineBreak(char32_t c) {
    // The range is line feed, vertical tab, form feed and carriage return; the single values are
    // next line, line separator and paragraph separator.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

PreferencesStore::PreferencesStore(std::shared_ptr<UserDefaults> defaults, LoginItem loginItem, const Clock &clock,
                                   Context context, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_loginItem(std::move(loginItem)), m_clock(clock),
      m_context(std::move(context)) {
    UserDefaults &store = *m_defaults;

    // The migrations that loading finds to do, reported only in the load summary.
    const auto savedStepName = store.string(onboardingStepNameKey);
    const bool stepNameValid = savedStepName && fromRawValue<OnboardingStep>(*savedStepName).has_value();
    // Has to be asked before savedOnboardingStep runs below, which writes the step's name and
    // removes the old index. An unknown name counts as none, just as it does there.
    if (!stepNameValid && store.contains(legacyOnboardingStepKey)) {
        m_loadMigrations.append(QStringLiteral("onboarding_step_index_to_name"));
    }
    // Noted before the key is removed further down, or the summary would never mention it.
    if (store.contains(retiredCorrectionModeKey)) {
        m_loadMigrations.append(QStringLiteral("retired_correction_mode_removed"));
    }

    // The members are set directly rather than through the setters, so loading emits no signals,
    // logs no changes and does not write the values back.
    m_onboardingCompleted = store.boolValue(onboardingCompletedKey);
    m_onboardingStep = savedOnboardingStep(store);
    m_checkingPaused = store.boolValue(checkingPausedKey);
    const auto dictation = store.object(dictationEnabledKey);
    // Unlike the other switches this one is on unless a boolean says otherwise: a missing value,
    // or one of another type, leaves dictation enabled.
    m_dictationEnabled = dictation && dictation->type() == DefaultsValue::Type::boolean ? dictation->toBool() : true;
    // A stored text that names no known gender leaves the member absent; the stored value is not
    // touched until the next assignment.
    if (const auto gender = store.string(writerGenderKey)) {
        m_writerGender = fromRawValue<WriterGender>(*gender);
    }
    store.removeObject(retiredCorrectionModeKey);
    // This list and the values decoded below fall back to empty when they are missing or
    // unreadable. In the unreadable case the key is also remembered, and the old bytes are kept
    // aside when the value is next saved.
    m_dictionary = decode<QList<CustomDictionaryEntry>>(dictionaryKeyName).value_or(QList<CustomDictionaryEntry>{});
    m_ignoredRules = decode<QList<IgnoredRule>>(ignoredRulesKey).value_or(QList<IgnoredRule>{});
    m_applicationPreferences = decode<QList<AppPreference>>(applicationPreferencesKey).value_or(QList<AppPreference>{});
    m_fixStats = decode<FixStats>(fixStatsKey).value_or(FixStats{});
    m_sendGuardEnabled = store.boolValue(sendGuardEnabledKey);
    m_seriousMode = store.boolValue(seriousModeKey);
    m_skipCounts = decodeSkipCounts().value_or(SkipCounts{});
    m_declinedWords = decodeDeclinedWords().value_or(QSet<QString>{});
    // Taken from the login item service and not from the defaults, because the registration can be
    // changed outside the application.
    m_launchAtLogin = m_loginItem.status() == LoginItemStatus::enabled;
    // Needs the application list loaded above; isCheckingEnabled and disabledApplications read
    // only this lookup.
    rebuildApplicationPreferencesLookup();
}

PreferencesStore::~PreferencesStore() = default;

// ---- surroundings

WallTime PreferencesStore::now() const {
    return m_clock.wallTime();
}

Calendar PreferencesStore::calendar() const { return m_context.calendar ? m_context.calendar() : Calendar::current(); }

QLocale PreferencesStore::locale() const { return m_context.locale ? m_context.locale() : QLocale::system(); }

// Used for the status in diagnostic entries; whether launch at login counts as on is decided from
// m_loginItem itself.
LoginItemStatus PreferencesStore::mainServiceStatus() const {
    return m_context.mainServiceStatus ? m_context.mainServiceStatus() : m_loginItem.status();
}

void PreferencesStore::captureFailure(const ReportedError &error, const QString &operation,
                                      const QJsonObject &attributes) const {
    // The Qt log gets the failure in any case; the callback, when there is one, gets it with the
    // attributes as well.
    qCWarning(lcPreferences).noquote() << operation << "failed:" << error.message;
    if (m_context.captureFailure) {
        m_context.captureFailure(error, subsystem, operation, attributes);
    }
}

// ---- loading

OnboardingStep PreferencesStore::savedOnboardingStep(UserDefaults &defaults) {
    // A readable name wins over the old index, even if both are stored. A name that is not a known
    // step falls through to the index, and without an index the onboarding starts at its first
    // step.
    if (const auto name = defaults.string(onboardingStepNameKey)) {
        if (const auto step = fromRawValue<OnboardingStep>(*name)) {
            return *step;
        }
    }
    if (!defaults.contains(legacyOnboardingStepKey)) {
        return OnboardingStep::meet;
    }
    // An index outside the known range moves to the nearest end: -3 is read as 0 and resumes at
    // meet, 9 is read as 4 and resumes at practice.
    const qint64 index = std::clamp<qint64>(defaults.integer(legacyOnboardingStepKey), 0, 4);
    // The earlier onboarding's order; its step 2 no longer exists, so it resumes at the step
    // before it rather than skip ahead of what the user has seen.
    OnboardingStep step = OnboardingStep::meet;
    switch (index) {
    case 0:
        step = OnboardingStep::meet;
        break;
    case 1:
    case 2:
        step = OnboardingStep::signIn;
        break;
    case 3:
        step = OnboardingStep::permission;
        break;
    default:
        step = OnboardingStep::practice;
        break;
    }
    // The name is written before the index is removed, so there is no moment without a saved step.
    // The next start finds the name and does not come here again.
    defaults.set(onboardingStepNameKey, DefaultsValue(stepName(step)));
    defaults.removeObject(legacyOnboardingStepKey);
    return step;
}

// Tells two kinds of failure apart: a missing value gives nothing silently, while bytes that
// cannot be decoded are reported and their key is put into m_unreadableKeys for
// keepUnreadableValue. The caller sees an absent result in both cases and chooses the default.
template <typename T>
std::optional<T> PreferencesStore::decode(const QString &key) {
    const auto bytes = m_defaults->data(key);
    if (!bytes) {
        return std::nullopt;
    }
    auto value = json::decodeBytes<T>(*bytes);
    if (!value) {
        m_unreadableKeys.insert(key);
        captureFailure(reportedError(value.error()), QStringLiteral("decode"), QJsonObject{{QStringLiteral("key"), key}});
        return std::nullopt;
    }
    return std::move(*value);
}

// Follows the same contract as decode, but reads the object member by member. One bad count
// rejects the whole map instead of loading part of it, since a later save would otherwise replace
// the stored value with that part.
std::optional<PreferencesStore::SkipCounts> PreferencesStore::decodeSkipCounts() {
    const auto bytes = m_defaults->data(skipCountsKey);
    if (!bytes) {
        return std::nullopt;
    }
    auto fail = [&](const DecodeError &error) -> std::optional<SkipCounts> {
        m_unreadableKeys.insert(skipCountsKey);
        captureFailure(reportedError(error), QStringLiteral("decode"),
                       QJsonObject{{QStringLiteral("key"), skipCountsKey}});
        return std::nullopt;
    };
    const auto parsed = json::parse(*bytes);
    if (!parsed) {
        return fail(parsed.error());
    }
    if (!parsed->isObject()) {
        return fail(json::wrongType(*parsed, QLatin1StringView("object")));
    }
    SkipCounts counts;
    qsizetype index = 0;
    for (const JsonMember &member : parsed->toObject()) {
        const auto count = json::Coding<qint64>::decode(member.value);
        if (!count) {
            // The member's position goes into the error, so the report points to the third member,
            // for example, by index 2.
            return fail(json::nested(count.error(), index));
        }
        counts.insert(member.key, *count); // of two equal keys the last counts
        ++index;
    }
    return counts;
}

// Stored as a list and held as a set, so a word stored twice is held once. An unreadable list has
// already been reported by decode.
std::optional<QSet<QString>> PreferencesStore::decodeDeclinedWords() {
    const auto words = decode<QList<QString>>(declinedWordsKey);
    if (!words) {
        return std::nullopt;
    }
    return QSet<QString>(words->cbegin(), words->cend());
}

// ---- saving and logging

void PreferencesStore::keepUnreadableValue(const QString &key) {
    // The removal succeeds only the first time for a key, so the bytes are put aside once per run.
    // Later saves replace a value written by this run, which must not overwrite the copy.
    if (!m_unreadableKeys.remove(key)) {
        return;
    }
    // The stored bytes failed to read at start; keep them before they are replaced so that
    // one bad record does not cost the user the whole list for good.
    if (const auto bytes = m_defaults->data(key)) {
        saveDefault(key + unreadableSuffix, DefaultsValue(*bytes));
        qCWarning(lcPreferences).noquote() << "kept the unreadable value of" << key << "under" << key + unreadableSuffix;
    }
}

// If encoding fails the stored value stays as it was, while the member already holds the new one,
// so the two differ until a later save succeeds.
void PreferencesStore::saveJson(const tl::expected<QByteArray, EncodeError> &bytes, const QString &key) {
    if (!bytes) {
        captureFailure(reportedError(bytes.error()), QStringLiteral("save"), QJsonObject{{QStringLiteral("key"), key}});
        log(DiagnosticLogLevel::info, QStringLiteral("preference.save_failed"),
            DiagnosticFields{{QStringLiteral("key"), key}, {QStringLiteral("errorType"), QStringLiteral("EncodeError")}},
            DiagnosticFields{{QStringLiteral("errorDescription"), bytes.error().message()}});
        return;
    }
    // Must come before the save, which replaces the very bytes to be kept.
    keepUnreadableValue(key);
    saveDefault(key, DefaultsValue(*bytes));
}

// Every write made through here is watched for failure without waiting for it, so setters return
// before the outcome is known.
void PreferencesStore::saveDefault(const QString &key, const DefaultsValue &value) {
    watchWrite(m_defaults->set(key, value), key);
}

void PreferencesStore::removeDefault(const QString &key) { watchWrite(m_defaults->removeObject(key), key); }

void PreferencesStore::watchWrite(DefaultsWrite write, const QString &key) {
    if (m_reportedWriteFailure) {
        return;
    }
    // Memory already holds the value and every later write retries the whole file, so the
    // tracker hears of a failing file once, not at every assignment.
    auto *watcher = new QFutureWatcher<DefaultsWriteResult>(this);
    // With the store as context object the connection ends when the store is destroyed, and the
    // watcher, being its child, goes with it.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const DefaultsWrite finished = watcher->future();
        // The flag is tested again because several writes can be under way when the first failure
        // arrives. A cancelled write, or one that ended without a result, has no outcome to
        // report.
        if (m_reportedWriteFailure || finished.isCanceled() || finished.resultCount() == 0) {
            return;
        }
        const DefaultsWriteResult written = finished.result();
        if (written) {
            return;
        }
        // Set before reporting, so the watchers still waiting stay silent from here on. Nothing
        // sets it back while the store lives.
        m_reportedWriteFailure = true;
        captureFailure(reportedError(written.error()), QStringLiteral("save"),
                       QJsonObject{{QStringLiteral("key"), key}});
        log(DiagnosticLogLevel::info, QStringLiteral("preference.save_failed"),
            DiagnosticFields{{QStringLiteral("key"), key},
                             {QStringLiteral("errorType"), written.error().diagnosticName()}},
            DiagnosticFields{{QStringLiteral("errorDescription"), written.error().error.description()}});
    });
    // Assigned only after the connection is made, otherwise the end of a write that finishes at
    // once could be missed.
    watcher->setFuture(std::move(write));
}

void PreferencesStore::notifyAnalysis() {
    if (analysisConfigurationChanged) {
        analysisConfigurationChanged();
    }
}

void PreferencesStore::log(DiagnosticLogLevel level, const QString &name, const LazyDiagnosticFields &metadata,
                           const LazyDiagnosticFields &content) const {
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, subsystem, name, std::nullopt, std::nullopt, std::nullopt, metadata, content);
    }
}

// The caller decides what counts as a change, since the texts may show less than the value does:
// the list setters compare sizes and the gender setter compares presence. The content is passed on
// in lazy form and is not touched when nothing is recorded.
void PreferencesStore::recordChange(const QString &setting, const QString &oldValue, const QString &newValue,
                                    bool changed, DiagnosticLogLevel level, const DiagnosticFields &metadata,
                                    const LazyDiagnosticFields &content) const {
    if (!changed || !m_diagnosticLog) {
        return;
    }
    DiagnosticFields fields = metadata;
    fields.insert(QStringLiteral("key"), setting);
    fields.insert(QStringLiteral("oldValue"), oldValue);
    fields.insert(QStringLiteral("newValue"), newValue);
    log(level, changedEvent, fields, content);
}

// ---- plain properties

void PreferencesStore::setOnboardingCompleted(bool value) {
    const bool old = std::exchange(m_onboardingCompleted, value);
    Q_EMIT onboardingCompletedChanged();
    saveDefault(onboardingCompletedKey, DefaultsValue(value));
    recordChange(QStringLiteral("onboardingCompleted"), boolText(old), boolText(value), old != value);
}

void PreferencesStore::setOnboardingStep(OnboardingStep value) {
    const OnboardingStep old = std::exchange(m_onboardingStep, value);
    Q_EMIT onboardingStepChanged();
    saveDefault(onboardingStepNameKey, DefaultsValue(stepName(value)));
    recordChange(QStringLiteral("onboardingStep"), stepName(old), stepName(value), old != value);
}

// Analysis is notified last, so the callback finds the member updated and the write already handed
// over.
void PreferencesStore::setCheckingPaused(bool value) {
    const bool old = std::exchange(m_checkingPaused, value);
    Q_EMIT checkingPausedChanged();
    saveDefault(checkingPausedKey, DefaultsValue(value));
    recordChange(QStringLiteral("checkingPaused"), boolText(old), boolText(value), old != value);
    notifyAnalysis();
}

void PreferencesStore::setDictationEnabled(bool value) {
    const bool old = std::exchange(m_dictationEnabled, value);
    Q_EMIT dictationEnabledChanged();
    saveDefault(dictationEnabledKey, DefaultsValue(value));
    recordChange(QStringLiteral("dictationEnabled"), boolText(old), boolText(value), old != value);
    notifyAnalysis();
}

void PreferencesStore::setWriterGender(std::optional<WriterGender> value) {
    const auto old = std::exchange(m_writerGender, value);
    Q_EMIT writerGenderChanged();
    if (value) {
        saveDefault(writerGenderKey, DefaultsValue(QString(rawValue(*value))));
    } else {
        // An absent gender is stored as a missing key, which loading reads back as absent.
        removeDefault(writerGenderKey);
    }
    // Only whether a gender is set is logged, never which.
    recordChange(QStringLiteral("writerGender"), boolText(old.has_value()), boolText(value.has_value()),
                 old.has_value() != value.has_value());
    notifyAnalysis();
}

// Neither this switch nor serious mode calls notifyAnalysis, in contrast to pausing and dictation.
void PreferencesStore::setSendGuardEnabled(bool value) {
    const bool old = std::exchange(m_sendGuardEnabled, value);
    Q_EMIT sendGuardEnabledChanged();
    saveDefault(sendGuardEnabledKey, DefaultsValue(value));
    recordChange(QStringLiteral("sendGuardEnabled"), boolText(old), boolText(value), old != value);
}

void PreferencesStore::setSeriousMode(bool value) {
    const bool old = std::exchange(m_seriousMode, value);
    Q_EMIT seriousModeChanged();
    saveDefault(seriousModeKey, DefaultsValue(value));
    recordChange(QStringLiteral("seriousMode"), boolText(old), boolText(value), old != value);
}

// ---- structured properties

void PreferencesStore::setDictionary(QList<CustomDictionaryEntry> value) {
    const QList<CustomDictionaryEntry> old = std::exchange(m_dictionary, std::move(value));
    Q_EMIT dictionaryChanged();
    saveJson(encodeList(m_dictionary), dictionaryKeyName);
    const auto words = [](const CustomDictionaryEntry &entry) { return entry.displayWord; };
    // Both sets are taken now and captured by value, so the lazily built fields describe this
    // assignment even if the dictionary changes again.
    const QSet<QString> oldWords = textsOf(old, words);
    const QSet<QString> newWords = textsOf(m_dictionary, words);
    const QString separator = QStringLiteral("\n");
    // The metadata holds only the two sizes; the words themselves go into the separate content
    // fields. An assignment that leaves the size as it was makes no entry.
    recordChange(QStringLiteral("dictionary"), QString::number(old.size()), QString::number(m_dictionary.size()),
                 old.size() != m_dictionary.size(), DiagnosticLogLevel::info, {}, [=] {
                     return DiagnosticFields{{QStringLiteral("addedWords"), difference(newWords, oldWords, separator)},
                                             {QStringLiteral("removedWords"), difference(oldWords, newWords, separator)}};
                 });
    notifyAnalysis();
}

void PreferencesStore::setIgnoredRules(QList<IgnoredRule> value) {
    const QList<IgnoredRule> old = std::exchange(m_ignoredRules, std::move(value));
    Q_EMIT ignoredRulesChanged();
    saveJson(encodeList(m_ignoredRules), ignoredRulesKey);
    const auto ids = [](const IgnoredRule &rule) { return rule.ruleID; };
    const QSet<QString> oldIDs = textsOf(old, ids);
    const QSet<QString> newIDs = textsOf(m_ignoredRules, ids);
    const QString separator = QStringLiteral(",");
    // Rule identifiers are written as metadata, where the dictionary's words are kept to the
    // content fields.
    recordChange(QStringLiteral("ignoredRules"), QString::number(old.size()), QString::number(m_ignoredRules.size()),
                 old.size() != m_ignoredRules.size(), DiagnosticLogLevel::info,
                 DiagnosticFields{{QStringLiteral("addedRuleIDs"), difference(newIDs, oldIDs, separator)},
                                  {QStringLiteral("removedRuleIDs"), difference(oldIDs, newIDs, separator)}});
    notifyAnalysis();
}

void PreferencesStore::setApplicationPreferences(QList<AppPreference> value) {
    const QList<AppPreference> old = std::exchange(m_applicationPreferences, std::move(value));
    Q_EMIT applicationPreferencesChanged();
    saveJson(encodeList(m_applicationPreferences), applicationPreferencesKey);
    // Comes before the two calls below: the change entries count the disabled applications through
    // the lookup, and the analysis callback may ask isCheckingEnabled.
    rebuildApplicationPreferencesLookup();
    recordApplicationPreferenceChanges(old);
    notifyAnalysis();
}

void PreferencesStore::setFixStats(FixStats value) {
    const FixStats old = std::exchange(m_fixStats, value);
    Q_EMIT fixStatsChanged();
    saveJson(json::write(m_fixStats.toJson()), fixStatsKey);
    // Logged at debug level and only when the total moves; the weekly figures are added for
    // context and do not cause an entry by themselves.
    recordChange(QStringLiteral("fixStats.total"), QString::number(old.total), QString::number(value.total),
                 old.total != value.total, DiagnosticLogLevel::debug,
                 DiagnosticFields{{QStringLiteral("weekOld"), QString::number(old.week)},
                                  {QStringLiteral("weekNew"), QString::number(value.week)}});
}

void PreferencesStore::setSkipCounts(SkipCounts value) {
    // The size is all the log entry needs of the old counts, so the old map itself is not kept.
    const qsizetype oldCount = m_skipCounts.size();
    m_skipCounts = std::move(value);
    Q_EMIT skipCountsChanged();
    JsonObject object;
    object.reserve(std::size_t(m_skipCounts.size()));
    for (auto it = m_skipCounts.cbegin(); it != m_skipCounts.cend(); ++it) {
        object.push_back(JsonMember{it.key(), JsonValue(it.value())});
    }
    saveJson(json::write(JsonValue(std::move(object))), skipCountsKey);
    recordChange(QStringLiteral("skipCounts.wordCount"), QString::number(oldCount), QString::number(m_skipCounts.size()),
                 oldCount != m_skipCounts.size(), DiagnosticLogLevel::debug);
}

void PreferencesStore::setDeclinedWords(QSet<QString> value) {
    const QSet<QString> old = std::exchange(m_declinedWords, std::move(value));
    Q_EMIT declinedWordsChanged();
    QList<QString> sorted(m_declinedWords.cbegin(), m_declinedWords.cend());
    // Sorted so that the same set of words is written as the same bytes, whatever order the set
    // happens to yield.
    sorted.sort();
    saveJson(encodeList(sorted), declinedWordsKey);
    // A local copy for the closure below, which would otherwise capture the store and read
    // whatever the member holds when the fields are built.
    const QSet<QString> current = m_declinedWords;
    recordChange(QStringLiteral("declinedWords"), QString::number(old.size()), QString::number(current.size()),
                 old.size() != current.size(), DiagnosticLogLevel::info, {}, [=] {
                     return DiagnosticFields{{QStringLiteral("addedWords"), difference(current, old, QStringLiteral("\n"))}};
                 });
}

// ---- computed

std::optional<WallTime> PreferencesStore::pauseUntil() const { return m_defaults->date(pauseUntilKey); }

// The pause time has no member of its own: pauseUntil reads it from the defaults at each call.
// Setting it emits no signal and makes no log entry, so a caller that must react has to do so
// itself.
void PreferencesStore::setPauseUntil(std::optional<WallTime> value) {
    if (value) {
        saveDefault(pauseUntilKey, DefaultsValue(*value));
    } else {
        removeDefault(pauseUntilKey);
    }
}

QStringList PreferencesStore::dictionaryWords() const {
    QStringList words;
    words.reserve(m_dictionary.size());
    for (const auto &entry : m_dictionary) {
        words.append(entry.displayWord);
    }
    return words;
}

QStringList PreferencesStore::ignoredRuleIDs() const {
    QStringList ids;
    ids.reserve(m_ignoredRules.size());
    for (const auto &rule : m_ignoredRules) {
        ids.append(rule.ruleID);
    }
    return ids;
}

// Reads the lookup and not the list, so an application stored twice appears at most once, with the
// entry that counts.
QList<AppPreference> PreferencesStore::disabledApplications() const {
    QList<AppPreference> disabled;
    for (const auto &preference : m_applicationPreferencesByBundleID) {
        if (!preference.checkingEnabled) {
            disabled.append(preference);
        }
    }
    // QString's operator< compares UTF-16 code units, which for these purposes orders like
    // code points except between surrogates and U+E000..U+FFFF; compare code points exactly.
    std::stable_sort(disabled.begin(), disabled.end(), [](const AppPreference &a, const AppPreference &b) {
        const auto x = a.displayName.toUcs4();
        const auto y = b.displayName.toUcs4();
        return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
    });
    return disabled;
}

void PreferencesStore::rebuildApplicationPreferencesLookup() {
    QHash<QString, AppPreference> lookup;
    for (const auto &preference : m_applicationPreferences) {
        const auto existing = lookup.constFind(preference.bundleIdentifier);
        // The newest entry for an identifier wins, and of equally new ones the later in the list:
        // with times 10, 20 and 20 the third is kept. The order of the list alone therefore does
        // not decide.
        if (existing == lookup.cend() || preference.updatedAt >= existing->updatedAt) {
            lookup.insert(preference.bundleIdentifier, preference);
        }
    }
    m_applicationPreferencesByBundleID = std::move(lookup);
}

void PreferencesStore::recordApplicationPreferenceChanges(const QList<AppPreference> &old) const {
    if (!m_diagnosticLog) {
        return;
    }
    // Only the switch is compared, so an assignment that merely moves an entry's time logs
    // nothing, as with the second one in setChecking. Applications that were removed from the list
    // are not reported.
    QHash<QString, bool> previous;
    for (const auto &preference : old) {
        previous.insert(preference.bundleIdentifier, preference.checkingEnabled);
    }
    const QString disabledCount = QString::number(disabledApplications().size());
    for (const auto &preference : m_applicationPreferences) {
        const auto before = previous.constFind(preference.bundleIdentifier);
        if (before != previous.cend() && *before == preference.checkingEnabled) {
            continue;
        }
        log(DiagnosticLogLevel::info, changedEvent,
            DiagnosticFields{{QStringLiteral("key"), QStringLiteral("applicationChecking")},
                             {QStringLiteral("bundleIdentifier"), preference.bundleIdentifier},
                             {QStringLiteral("displayName"), preference.displayName},
                             {QStringLiteral("oldValue"), before == previous.cend() ? QStringLiteral("unset") : boolText(*before)},
                             {QStringLiteral("newValue"), boolText(preference.checkingEnabled)},
                             {QStringLiteral("disabledApplicationCount"), disabledCount}});
    }
}

// ---- the log and its summary

void PreferencesStore::setDiagnosticLog(std::shared_ptr<DiagnosticLogStore> log) {
    // The summary is written when a log arrives where there was none; exchanging one log for
    // another does not repeat it.
    const bool hadNone = !m_diagnosticLog;
    m_diagnosticLog = std::move(log);
    if (hadNone && m_diagnosticLog) {
        recordLoaded();
    }
}

void PreferencesStore::recordLoaded() const {
    QStringList disabled;
    for (const auto &preference : disabledApplications()) {
        disabled.append(preference.bundleIdentifier);
    }
    const QString analysisLocale = localeIdentifier(locale());
    // The metadata holds switches, counts and identifiers, and the dictionary's words go into the
    // content below. The week's fixes are asked for the present date, because the stored figure
    // belongs to the time of the last recorded fix.
    const DiagnosticFields metadata{
        {QStringLiteral("onboardingCompleted"), boolText(m_onboardingCompleted)},
        {QStringLiteral("onboardingStep"), stepName(m_onboardingStep)},
        {QStringLiteral("checkingPaused"), boolText(m_checkingPaused)},
        {QStringLiteral("dictationEnabled"), boolText(m_dictationEnabled)},
        {QStringLiteral("sendGuardEnabled"), boolText(m_sendGuardEnabled)},
        {QStringLiteral("seriousMode"), boolText(m_seriousMode)},
        {QStringLiteral("launchAtLogin"), boolText(m_launchAtLogin)},
        {QStringLiteral("loginItemStatus"), loginItemStatusName(mainServiceStatus())},
        {QStringLiteral("dictionaryCount"), QString::number(m_dictionary.size())},
        {QStringLiteral("ignoredRuleCount"), QString::number(m_ignoredRules.size())},
        {QStringLiteral("ignoredRuleIDs"), ignoredRuleIDs().join(u',')},
        {QStringLiteral("applicationPreferenceCount"), QString::number(m_applicationPreferences.size())},
        {QStringLiteral("disabledApplications"), disabled.join(u',')},
        {QStringLiteral("fixTotal"), QString::number(m_fixStats.total)},
        {QStringLiteral("fixWeek"), QString::number(m_fixStats.current(now(), calendar()).week)},
        {QStringLiteral("skipWordCount"), QString::number(m_skipCounts.size())},
        {QStringLiteral("declinedWordCount"), QString::number(m_declinedWords.size())},
        {QStringLiteral("analysisLocale"), analysisLocale},
        {QStringLiteral("migrations"), m_loadMigrations.join(u',')},
    };
    log(DiagnosticLogLevel::info, QStringLiteral("preferences.loaded"), metadata,
        DiagnosticFields{{QStringLiteral("dictionaryWords"), dictionaryWords().join(u'\n')}});
}

// ---- dictionary words, rules, skips

QString PreferencesStore::dictionaryKey(const QString &word, const QLocale &locale) {
    // Gives the form under which words are compared, without regard to case or accents: " Élan "
    // is trimmed, folded to "élan", decomposed, stripped of its accent and becomes "elan". The
    // result depends on the locale, so keys made under different languages can differ for the same
    // word.
    const QString trimmed = word.trimmed();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normalizers only the case is folded, so accents still tell words apart in this
    // fallback.
    if (U_FAILURE(status)) {
        return trimmed.toCaseFolded();
    }
    const icu::UnicodeString source = icuAlias(trimmed);
    // Case first, on the composed form, so the Turkish dotted capital I folds to "i" before
    // its dot could be taken for an accent.
    const QString language = QLocale::languageToCode(locale.language());
    const bool turkic = language == QLatin1String("tr") || language == QLatin1String("az");
    icu::UnicodeString folded = nfc->normalize(source, status);
    folded.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    const icu::UnicodeString decomposed = nfd->normalize(folded, status);
    // Diacritics are the non-spacing marks the decomposition separates from their letters.
    icu::UnicodeString stripped;
    // Walks by code point and not by UTF-16 unit: a character outside the basic plane takes two
    // units, and reading its halves separately would misjudge its type.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            stripped.append(c);
        }
        i += U16_LENGTH(c);
    }
    // Joins again what the decomposition split without a non-spacing mark being involved, such as
    // Hangul syllables, so the key is in composed form.
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    // One check is enough for all the steps above, because ICU leaves a failed status in place and
    // later calls do not clear it.
    if (U_FAILURE(status)) {
        return trimmed.toCaseFolded();
    }
    return fromICU(composed);
}

QString PreferencesStore::dictionaryKey(const QString &word) const { return dictionaryKey(word, locale()); }

void PreferencesStore::addDictionaryWord(const QString &word) {
    const QString displayWord = word.trimmed();
    if (displayWord.isEmpty()) {
        return;
    }
    const QString key = dictionaryKey(displayWord);
    for (const auto &entry : m_dictionary) {
        // Compared by key and not by spelling: once "Élan" is in the dictionary, adding "elan"
        // changes nothing, and the spelling added first remains the one shown.
        if (textEquals(entry.normalizedWord, key)) {
            return;
        }
    }
    // Edited as a copy, so that setDictionary still finds the old list in the member and can work
    // out what was added.
    QList<CustomDictionaryEntry> dictionary = m_dictionary;
    dictionary.append(CustomDictionaryEntry{QUuid::createUuid(), key, displayWord, now()});
    setDictionary(std::move(dictionary));
}

void PreferencesStore::ignoreRule(const QString &ruleID) {
    for (const auto &rule : m_ignoredRules) {
        // Identifiers must match exactly; ignoring a rule a second time neither saves nor signals.
        if (rule.ruleID == ruleID) {
            return;
        }
    }
    QList<IgnoredRule> rules = m_ignoredRules;
    rules.append(IgnoredRule{QUuid::createUuid(), ruleID, now()});
    setIgnoredRules(std::move(rules));
}

std::optional<QString> PreferencesStore::learnableWord(const Correction &correction) {
    const QString trimmed = correction.original.trimmed();
    // Only a spelling correction can teach a word, and one whose original text is blank has none
    // to teach.
    if (correction.category != CorrectionCategory::spelling || trimmed.isEmpty()) {
        return std::nullopt;
    }
    // The trimming has removed the outer spaces, so one found here lies inside the text: " teh "
    // yields "teh", while "New York" yields nothing because it is more than one word.
    for (const char32_t c : trimmed.toUcs4()) {
        if (QChar::isSpace(c) || isLineBreak(c)) {
            return std::nullopt;
        }
    }
    return trimmed;
}

std::optional<QString> PreferencesStore::recordSkip(const Correction &correction) {
    const auto word = learnableWord(correction);
    if (!word) {
        return std::nullopt;
    }
    const QString key = dictionaryKey(*word);
    SkipCounts counts = m_skipCounts;
    // A key seen for the first time starts from zero, so its first skip counts 1 and its second 2.
    // The key ignores case and accents, so skips of "Élan" and "elan" add up.
    const qint64 count = ++counts[key];
    // A call adds at most one key, so dropping one is enough. Only a word skipped once may go, and
    // never the one just counted; if there is no such word the map is allowed to grow past the
    // limit.
    if (counts.size() > skipCountLimit) {
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            if (it.value() == 1 && it.key() != key) {
                // The loop must end here, because the erase invalidates the iterator.
                counts.erase(it);
                break;
            }
        }
    }
    setSkipCounts(std::move(counts));
    const bool inDictionary = std::any_of(m_dictionary.cbegin(), m_dictionary.cend(), [&](const auto &entry) {
        return textEquals(entry.normalizedWord, key);
    });
    // The offer starts with the second skip and returns at each further one until the word is
    // declined or added to the dictionary.
    const bool offered = count >= 2 && !m_declinedWords.contains(key) && !inDictionary;
    // Logged after the counts are saved, so the number of remembered words already reflects a
    // dropped one. The word itself goes into the content fields.
    log(DiagnosticLogLevel::info, QStringLiteral("dictionary.skip_recorded"),
        DiagnosticFields{{QStringLiteral("skipCount"), QString::number(count)},
                         {QStringLiteral("offersDictionaryWord"), boolText(offered)},
                         {QStringLiteral("rememberedWordCount"), QString::number(m_skipCounts.size())}},
        DiagnosticFields{{QStringLiteral("word"), *word}});
    // Returns the word as the user wrote it, without its outer spaces, and not the folded key.
    return offered ? word : std::nullopt;
}

// ---- applications and fixes

void PreferencesStore::setChecking(bool enabled, const QString &bundleIdentifier, const QString &name) {
    QList<AppPreference> preferences = m_applicationPreferences;
    for (qsizetype i = 0; i < preferences.size(); ++i) {
        if (preferences.at(i).bundleIdentifier == bundleIdentifier) {
            // Two assignments, as callers observe: the switch first, then its time.
            preferences[i].checkingEnabled = enabled;
            setApplicationPreferences(preferences);
            preferences = m_applicationPreferences;
            // The new time also decides which entry counts: the lookup prefers the latest one for
            // an identifier.
            preferences[i].updatedAt = now();
            setApplicationPreferences(std::move(preferences));
            return;
        }
    }
    const WallTime time = now();
    // A new entry carries the same instant in both of its times, which is why the clock is read
    // once.
    preferences.append(AppPreference{QUuid::createUuid(), bundleIdentifier, name, enabled, time, time});
    setApplicationPreferences(std::move(preferences));
}

bool PreferencesStore::isCheckingEnabled(const QString &bundleIdentifier) const {
    const auto it = m_applicationPreferencesByBundleID.constFind(bundleIdentifier);
    // An application without an entry is checked; only a stored entry can switch checking off.
    return it == m_applicationPreferencesByBundleID.cend() || it->checkingEnabled;
}

void PreferencesStore::recordFixes(qint64 count, WallTime at) {
    if (count <= 0) {
        return;
    }
    // The figures are first brought to the date of the fixes, then the count is added to both. If
    // that leaves a total of 10 and a week of 3, two fixes make 12 and 5.
    FixStats stats = m_fixStats.current(at, calendar());
    stats.total += count;
    stats.week += count;
    setFixStats(stats);
}

// ---- launch at login

void PreferencesStore::enableLaunchAtLoginByDefault() {
    const bool completed = m_onboardingCompleted;
    const auto choice = m_defaults->object(loginUserChoiceKey);
    // A stored false is as much a choice as a stored true, so a user who switched the login item
    // off is not overruled.
    const bool userChose = choice && choice->type() == DefaultsValue::Type::boolean;
    const bool defaultApplied = m_defaults->boolValue(loginDefaultAppliedKey);
    const LoginItemStatus status = m_loginItem.status();
    // All four conditions must hold: onboarding finished, no choice by the user, the default not
    // yet applied, and an item that is simply not registered. An item waiting for approval or not
    // found is left alone.
    if (!completed || userChose || defaultApplied || status != LoginItemStatus::notRegistered) {
        return;
    }
    // Noted before the attempt, so a failed attempt is not repeated at the next start.
    saveDefault(loginDefaultAppliedKey, DefaultsValue(true));
    applyLaunchAtLogin(true, QStringLiteral("default"));
}

void PreferencesStore::setLaunchAtLogin(bool enabled) {
    // The choice is saved before the attempt and whatever its outcome, so
    // enableLaunchAtLoginByDefault keeps out of the matter from now on.
    saveDefault(loginUserChoiceKey, DefaultsValue(enabled));
    applyLaunchAtLogin(enabled, QStringLiteral("settings"));
}

void PreferencesStore::applyLaunchAtLogin(bool enabled, const QString &source) {
    const bool previous = m_launchAtLogin;
    const auto result = enabled ? m_loginItem.registerItem() : m_loginItem.unregister();
    if (result) {
        // On success the requested value is taken over without asking the service again; its
        // reported status only goes into the log entry.
        m_launchAtLogin = enabled;
        Q_EMIT launchAtLoginChanged();
        // The signal above is emitted for a repeated request too, but only a real change is
        // logged.
        if (enabled != previous) {
            log(DiagnosticLogLevel::info, changedEvent,
                DiagnosticFields{{QStringLiteral("key"), QStringLiteral("launchAtLogin")},
                                 {QStringLiteral("oldValue"), boolText(previous)},
                                 {QStringLiteral("newValue"), boolText(enabled)},
                                 {QStringLiteral("loginItemStatus"), loginItemStatusName(mainServiceStatus())},
                                 {QStringLiteral("source"), source}});
        }
        return;
    }
    const LoginItemError &error = result.error();
    captureFailure(reportedError(error), QStringLiteral("launch_at_login"),
                   QJsonObject{{QStringLiteral("requested.enabled"), enabled}, {QStringLiteral("source"), source}});
    // After a failure the service is asked what actually holds, since the request may have left
    // either state behind. The signal follows even if the value is unchanged, so a control that
    // already shows the requested state can return to the real one.
    m_launchAtLogin = m_loginItem.status() == LoginItemStatus::enabled;
    Q_EMIT launchAtLoginChanged();
    const bool current = m_launchAtLogin;
    // Records the requested, previous and current state together, so the entry shows whether the
    // failed attempt changed anything. The error's description is kept to the content fields,
    // apart from its domain and code.
    log(DiagnosticLogLevel::info, QStringLiteral("login_item.change_failed"),
        DiagnosticFields{{QStringLiteral("requestedEnabled"), boolText(enabled)},
                         {QStringLiteral("previousEnabled"), boolText(previous)},
                         {QStringLiteral("currentEnabled"), boolText(current)},
                         {QStringLiteral("loginItemStatus"), loginItemStatusName(mainServiceStatus())},
                         {QStringLiteral("errorDomain"), error.domain},
                         {QStringLiteral("errorCode"), QString::number(error.code)}},
        DiagnosticFields{{QStringLiteral("errorDescription"), error.description}});
}

} // namespace dz
