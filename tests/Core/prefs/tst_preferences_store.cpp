// The preferences store: loading with its migrations, saving and the change log, the kept
// unreadable values, the dictionary, skip learning, per-application switches, fix counting
// and launch at login.
#include "Core/Persistence/PreferencesStore.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace dz;

// Exercises the preferences store from load to write-back, over in-memory defaults, a simulated
// login item and a hand-set clock. A case seeds raw stored values, builds the store through its
// fixture, and then compares four things: the store's getters, the stored values, the recorded log
// events and the captured failures. The order matters, since migrations run during construction
// while the load summary is logged only when a log is attached. Many cases are tables whose rows
// give a stored value or an assignment together with its expected effects.
Q_DECLARE_METATYPE(dz::DefaultsValue)
Q_DECLARE_METATYPE(dz::OnboardingStep)

namespace {

using Seed = QList<std::pair<QString, DefaultsValue>>;

// One failure reported through the context. The subsystem is not kept, because the fixture
// compares it on arrival.
struct Capture {
    QString operation;
    QJsonObject attributes;
    ReportedError error;
};

// One store over memory defaults, a simulated login item, virtual time and a UTC calendar.
struct Fixture {
    // Seeds go straight into the defaults before any store exists, so the store meets them as
    // values left by an earlier launch. The members are already initialised when this body runs,
    // which is why it can use the clock and the defaults.
    explicit Fixture(const Seed &seed = {}, LoginItemStatus status = LoginItemStatus::notRegistered) {
        service = std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock));
        service->setStatus(status);
        for (const auto &[key, value] : seed) {
            defaults->set(key, value);
        }
    }
    // Builds the store on request, so a case can still change the defaults or the login item after
    // the fixture exists. The calendar and the locale are pinned because week starts and
    // dictionary keys depend on them, and the machine's own settings would otherwise change the
    // results.
    PreferencesStore &make() {
        PreferencesStore::Context context;
        context.calendar = [] { return *Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")); };
        context.locale = [] { return QLocale(QStringLiteral("en_US")); };
        context.captureFailure = [this](const ReportedError &error, const QString &subsystem,
                                        const QString &operation, const QJsonObject &attributes) {
            // A mismatch marks the test as failed and leaves only this lambda, so the report is
            // then not added to the captures.
            QCOMPARE(subsystem, QStringLiteral("preferences"));
            captures.append({operation, attributes, error});
        };
        store = std::make_unique<PreferencesStore>(defaults, LoginItem::main(service), clock, context);
        // Set after construction, so analysisCalls counts assignments and nothing from the load.
        store->analysisConfigurationChanged = [this] { ++analysisCalls; };
        return *store;
    }
    // Attaching a log records the load summary. Clearing the recorder right after it lets a case
    // count its own events from zero; cases about the summary itself use make() instead.
    PreferencesStore &attached() {
        make();
        store->setDiagnosticLog(recorder.log);
        recorder.clear();
        return *store;
    }

    // The store is declared after the defaults, the login item, the clock and the recorder, so it
    // is destroyed before them.
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<SimulatedLoginItemService> service;
    ManualClock clock;
    test::LogRecorder recorder{clock};
    std::unique_ptr<PreferencesStore> store;
    QList<Capture> captures;
    int analysisCalls = 0;
};

// Fills in only the two fields that the skip cases vary; the others keep their defaults.
Correction correction(const QString &original, CorrectionCategory category = CorrectionCategory::spelling) {
    Correction c;
    c.original = original;
    c.category = category;
    return c;
}

QByteArray data(const char *text) { return QByteArray(text); }

} // namespace

class PreferencesStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyDefaults() {
        Fixture f;
        auto &store = f.attached();
        QCOMPARE(store.onboardingStep(), OnboardingStep::meet);
        // Dictation is the switch that starts on, so for it a missing value must not be read as
        // false.
        QVERIFY(store.dictationEnabled());
        QVERIFY(!store.onboardingCompleted() && !store.checkingPaused() && !store.sendGuardEnabled() &&
                !store.seriousMode() && !store.launchAtLogin());
        QVERIFY(!store.writerGender());
        QVERIFY(store.dictionary().isEmpty() && store.ignoredRules().isEmpty() &&
                store.applicationPreferences().isEmpty() && store.skipCounts().isEmpty() &&
                store.declinedWords().isEmpty());
        QCOMPARE(store.fixStats(), FixStats{});
        QVERIFY(store.loadMigrations().isEmpty());
        QVERIFY(f.defaults->keys().isEmpty()); // loading wrote nothing back
        QVERIFY(f.captures.isEmpty());
    }

    void loading_data() {
        QTest::addColumn<Seed>("seed");
        QTest::addColumn<OnboardingStep>("step");
        QTest::addColumn<QString>("migrations");
        QTest::addColumn<bool>("legacyKeyRemains");
        QTest::addColumn<std::optional<QString>>("storedName");

        const QString legacy = PreferencesStore::legacyOnboardingStepKey;
        const QString name = PreferencesStore::onboardingStepNameKey;
        const QString mode = PreferencesStore::retiredCorrectionModeKey;
        const QString migrated = QStringLiteral("onboarding_step_index_to_name");
        auto text = [](const char *s) { return DefaultsValue(QString::fromUtf8(s)); };
        auto stored = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };

        // The old format held a number. Loading turns it into a step name, stores the name and
        // removes the number, which is why these rows expect no legacy key and a stored name.
        QTest::addRow("legacy 3 is permission") << Seed{{legacy, DefaultsValue(3)}} << OnboardingStep::permission
                                                << migrated << false << stored("permission");
        // Numbers outside the known steps still give a step: -5 gives meet and 9 gives practice.
        QTest::addRow("legacy -5 is meet") << Seed{{legacy, DefaultsValue(-5)}} << OnboardingStep::meet << migrated
                                           << false << stored("meet");
        QTest::addRow("legacy 9 is practice") << Seed{{legacy, DefaultsValue(9)}} << OnboardingStep::practice
                                              << migrated << false << stored("practice");
        // Text is accepted where a number is expected: "1" gives signIn, and text that is no
        // number gives meet. Either way the migration completes, so the old key does not come back
        // at the next launch.
        QTest::addRow("legacy text abc is meet, still migrated")
            << Seed{{legacy, text("abc")}} << OnboardingStep::meet << migrated << false << stored("meet");
        QTest::addRow("legacy numeric text 1 is signIn")
            << Seed{{legacy, text("1")}} << OnboardingStep::signIn << migrated << false << stored("signIn");
        // With a name present the migration does not run at all: the number stays stored and the
        // migration list is empty.
        QTest::addRow("step name wins over the legacy key")
            << Seed{{name, text("signIn")}, {legacy, DefaultsValue(0)}} << OnboardingStep::signIn << QString() << true
            << stored("signIn");
        // Names are matched by exact case. The fallback is used in memory only, so the stored text
        // is not replaced by the step that was chosen for it.
        QTest::addRow("capitalised name is not a step and stays stored")
            << Seed{{name, text("Meet")}} << OnboardingStep::meet << QString() << false << stored("Meet");
        // Both migrations can happen in one load. They are listed with a comma between them, the
        // onboarding step first.
        QTest::addRow("retired correction mode with a legacy step")
            << Seed{{legacy, DefaultsValue(1)}, {mode, text("strict")}} << OnboardingStep::signIn
            << migrated + QStringLiteral(",retired_correction_mode_removed") << false << stored("signIn");
        // The retired key is removed whatever type its value has: text in the row above, a Boolean
        // here.
        QTest::addRow("retired correction mode alone")
            << Seed{{mode, DefaultsValue(true)}} << OnboardingStep::meet << QStringLiteral("retired_correction_mode_removed")
            << false << std::optional<QString>();
    }
    void loading() {
        QFETCH(Seed, seed);
        QFETCH(OnboardingStep, step);
        QFETCH(QString, migrations);
        QFETCH(bool, legacyKeyRemains);
        QFETCH(std::optional<QString>, storedName);

        Fixture f(seed);
        auto &store = f.make();
        // These checks come before a log is attached, which shows that the migrations belong to
        // construction and do not wait for logging.
        QCOMPARE(store.onboardingStep(), step);
        QCOMPARE(f.defaults->contains(PreferencesStore::legacyOnboardingStepKey), legacyKeyRemains);
        QCOMPARE(f.defaults->string(PreferencesStore::onboardingStepNameKey), storedName);
        QVERIFY(!f.defaults->contains(PreferencesStore::retiredCorrectionModeKey));

        // The summary is recorded at this point, and it still has to name the migrations done
        // earlier, so the store remembers them until then.
        store.setDiagnosticLog(f.recorder.log);
        const auto loaded = f.recorder.named(QStringLiteral("preferences.loaded"));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().metadata.value(QStringLiteral("migrations")), migrations);
        QCOMPARE(loaded.first().metadata.value(QStringLiteral("onboardingStep")), QString(rawValue(step)));
    }

    void plainValuesRead_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<DefaultsValue>("value");
        QTest::addColumn<bool>("dictation");
        QTest::addColumn<bool>("hasGender");
        // A value of the wrong type counts as absent and is not interpreted. "NO" and the number 0
        // both leave dictation at its default of true; only a stored Boolean false turns it off.
        QTest::addRow("dictation as text of any content") << PreferencesStore::dictationEnabledKey
                                                          << DefaultsValue(QStringLiteral("NO")) << true << false;
        QTest::addRow("dictation off") << PreferencesStore::dictationEnabledKey << DefaultsValue(false) << false << false;
        QTest::addRow("dictation as number 0 is not a Boolean") << PreferencesStore::dictationEnabledKey
                                                                << DefaultsValue(0) << true << false;
        QTest::addRow("gender female") << PreferencesStore::writerGenderKey << DefaultsValue(QStringLiteral("female"))
                                       << true << true;
        // The stored name must match exactly. Otherwise the gender is unset, with no guess from
        // similar text.
        QTest::addRow("gender capitalised is none") << PreferencesStore::writerGenderKey
                                                    << DefaultsValue(QStringLiteral("Female")) << true << false;
    }
    void plainValuesRead() {
        QFETCH(QString, key);
        QFETCH(DefaultsValue, value);
        QFETCH(bool, dictation);
        QFETCH(bool, hasGender);
        Fixture f({{key, value}});
        auto &store = f.make();
        QCOMPARE(store.dictationEnabled(), dictation);
        QCOMPARE(store.writerGender().has_value(), hasGender);
    }

    void summaryOnce() {
        Fixture f({{PreferencesStore::ignoredRulesKey,
                    DefaultsValue(data("[{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"ruleID\":\"r1\",\"createdAt\":0}]"))}},
                  LoginItemStatus::enabled);
        auto &store = f.make();
        // Changes made before a log is attached. The summary describes the store at the time of
        // attaching, not of loading, so the dictionary count is 1. The two applications are
        // switched off in the order com.b, com.a to show that the summary sorts their identifiers.
        store.addDictionaryWord(QStringLiteral("Zeziz"));
        store.setChecking(false, QStringLiteral("com.b"), QStringLiteral("Beta"));
        store.setChecking(false, QStringLiteral("com.a"), QStringLiteral("Alpha"));
        store.setDiagnosticLog(f.recorder.log);
        // The summary belongs to the store and not to the log: the same log again, another log,
        // and the first one once more all add nothing.
        store.setDiagnosticLog(f.recorder.log);
        store.setDiagnosticLog(test::LogRecorder(f.clock).log); // replacing a log records nothing either
        store.setDiagnosticLog(f.recorder.log);
        const auto loaded = f.recorder.named(QStringLiteral("preferences.loaded"));
        QCOMPARE(loaded.size(), 1);
        const auto &m = loaded.first().metadata;
        QCOMPARE(m.value(QStringLiteral("launchAtLogin")), QStringLiteral("true"));
        QCOMPARE(m.value(QStringLiteral("loginItemStatus")), QStringLiteral("enabled"));
        QCOMPARE(m.value(QStringLiteral("dictionaryCount")), QStringLiteral("1"));
        QCOMPARE(m.value(QStringLiteral("ignoredRuleIDs")), QStringLiteral("r1"));
        QCOMPARE(m.value(QStringLiteral("disabledApplications")), QStringLiteral("com.a,com.b"));
        QCOMPARE(m.value(QStringLiteral("analysisLocale")), QStringLiteral("en-US"));
        QCOMPARE(m.value(QStringLiteral("migrations")), QString());
        // An unset gender leaves the field out instead of giving it an empty value, unlike the
        // migrations field above, which is present and empty.
        QVERIFY(!m.contains(QStringLiteral("writerGender")));
        // The user's words are placed in the event's content, while the metadata carries only
        // their count.
        QCOMPARE(loaded.first().content.value(QStringLiteral("dictionaryWords")), QStringLiteral("Zeziz"));
    }

    // A value that does not decode: reported once, the default is used, and its bytes are
    // kept aside before the first assignment overwrites them.
    void unreadableValueIsKeptBeforeItIsOverwritten() {
        // The closing bracket is missing, so this fails as JSON before the bad identifier is
        // looked at. The coding path is therefore present but empty.
        const QByteArray broken = data("[{\"id\":\"not-a-uuid\"}");
        Fixture f({{PreferencesStore::dictionaryKeyName, DefaultsValue(broken)},
                   {PreferencesStore::ignoredRulesKey, DefaultsValue(QStringLiteral("text is not data"))}});
        auto &store = f.attached();
        QVERIFY(store.dictionary().isEmpty());
        QCOMPARE(f.captures.size(), 1); // the text under the rules key counts as nothing stored
        QCOMPARE(f.captures.first().operation, QStringLiteral("decode"));
        QCOMPARE(f.captures.first().attributes.value(QStringLiteral("key")).toString(), PreferencesStore::dictionaryKeyName);
        QCOMPARE(f.captures.first().error.type, QStringLiteral("dz::DecodeError"));
        QCOMPARE(f.captures.first().error.codingPath, std::optional<QString>(QString())); // not JSON: the message itself
        QCOMPARE(f.defaults->data(PreferencesStore::dictionaryKeyName), broken); // untouched until assigned

        // The first assignment moves the broken bytes to the suffixed key. The second one checks
        // that this happens once: copying again would replace the broken bytes with the valid list
        // holding "one", and the original would be lost.
        store.addDictionaryWord(QStringLiteral("one"));
        store.addDictionaryWord(QStringLiteral("two"));
        const QString kept = PreferencesStore::dictionaryKeyName + PreferencesStore::unreadableSuffix;
        QCOMPARE(f.defaults->data(kept), broken);
        QCOMPARE(QList<CustomDictionaryEntry>(*json::decodeBytes<QList<CustomDictionaryEntry>>(
                     *f.defaults->data(PreferencesStore::dictionaryKeyName))),
                 store.dictionary());
        // Keeping the bytes aside is not a failure of its own, so the report made at load stays
        // the only one.
        QCOMPARE(f.captures.size(), 1);
    }

    // Observers hear every assignment; the write, the change event and the callback follow.
    void assignmentOrder() {
        Fixture f;
        auto &store = f.attached();
        QStringList order;
        // The slot looks into the defaults while the signal is being delivered. An observer that
        // reads the stored value here still finds the old one and has to ask the store instead.
        connect(&store, &PreferencesStore::checkingPausedChanged, this, [&] {
            order.append(QStringLiteral("signal:") + (f.defaults->contains(PreferencesStore::checkingPausedKey)
                                                          ? QStringLiteral("written")
                                                          : QStringLiteral("unwritten")));
        });
        // The number of events seen from inside the callback shows that the change was logged
        // before the callback ran.
        store.analysisConfigurationChanged = [&] {
            order.append(QStringLiteral("callback:") + QString::number(f.recorder.named(QStringLiteral("preference.changed")).size()));
        };
        store.setCheckingPaused(true);
        QCOMPARE(order, (QStringList{QStringLiteral("signal:unwritten"), QStringLiteral("callback:1")}));
        QCOMPARE(store.checkingPaused(), true);

        // The same value again: written again, no event, still announced.
        order.clear();
        // Taking the key away makes the repeated write visible. If an equal value were skipped,
        // the key would stay missing and the last comparison would fail.
        f.defaults->removeObject(PreferencesStore::checkingPausedKey);
        store.setCheckingPaused(true);
        // The callback again sees 1 event, the one from the first assignment, so the repeat was
        // announced without being logged.
        QCOMPARE(order, (QStringList{QStringLiteral("signal:unwritten"), QStringLiteral("callback:1")}));
        QCOMPARE(f.defaults->object(PreferencesStore::checkingPausedKey), DefaultsValue(true));
    }

    void changeEventsAndCallbacks_data() {
        // The assignment itself is a column, so one test body can serve setters with different
        // argument types.
        QTest::addColumn<std::function<void(PreferencesStore &)>>("assign");
        QTest::addColumn<QString>("eventKey"); // empty: no event
        QTest::addColumn<QString>("oldValue");
        QTest::addColumn<QString>("newValue");
        QTest::addColumn<bool>("callsAnalysis");
        using Assign = std::function<void(PreferencesStore &)>;
        QTest::addRow("onboarding completed")
            << Assign([](auto &s) { s.setOnboardingCompleted(true); }) << QStringLiteral("onboardingCompleted")
            << QStringLiteral("false") << QStringLiteral("true") << false;
        QTest::addRow("onboarding step") << Assign([](auto &s) { s.setOnboardingStep(OnboardingStep::signIn); })
                                         << QStringLiteral("onboardingStep") << QStringLiteral("meet")
                                         << QStringLiteral("signIn") << false;
        QTest::addRow("dictation off") << Assign([](auto &s) { s.setDictationEnabled(false); })
                                       << QStringLiteral("dictationEnabled") << QStringLiteral("true")
                                       << QStringLiteral("false") << true;
        // The log tells only whether a gender is set, as false or true, and not which one.
        QTest::addRow("gender set") << Assign([](auto &s) { s.setWriterGender(WriterGender::female); })
                                    << QStringLiteral("writerGender") << QStringLiteral("false")
                                    << QStringLiteral("true") << true;
        // Going from female to male is true to true in the log's terms, so the second assignment
        // adds nothing. The one expected event comes from the first.
        QTest::addRow("gender changed: no event")
            << Assign([](auto &s) {
                   s.setWriterGender(WriterGender::female);
                   s.setWriterGender(WriterGender::male);
               })
            << QStringLiteral("writerGender") << QStringLiteral("false") << QStringLiteral("true") << true;
        QTest::addRow("send guard") << Assign([](auto &s) { s.setSendGuardEnabled(true); })
                                    << QStringLiteral("sendGuardEnabled") << QStringLiteral("false")
                                    << QStringLiteral("true") << false;
        QTest::addRow("serious mode") << Assign([](auto &s) { s.setSeriousMode(true); }) << QStringLiteral("seriousMode")
                                      << QStringLiteral("false") << QStringLiteral("true") << false;
        // Collections are logged by their size, here from 0 to 1. A change that keeps the size
        // therefore has no old and new value to tell apart.
        QTest::addRow("ignored rule") << Assign([](auto &s) { s.ignoreRule(QStringLiteral("r")); })
                                      << QStringLiteral("ignoredRules") << QStringLiteral("0") << QStringLiteral("1")
                                      << true;
        QTest::addRow("declined word") << Assign([](auto &s) { s.setDeclinedWords({QStringLiteral("w")}); })
                                       << QStringLiteral("declinedWords") << QStringLiteral("0") << QStringLiteral("1")
                                       << false;
        // An empty list over an empty list logs nothing, yet the analysis callback still runs,
        // because it follows the assignment and not a difference.
        QTest::addRow("same-length rule list: no event")
            << Assign([](auto &s) { s.setIgnoredRules({}); }) << QString() << QString() << QString() << true;
    }
    void changeEventsAndCallbacks() {
        QFETCH(std::function<void(PreferencesStore &)>, assign);
        QFETCH(QString, eventKey);
        QFETCH(QString, oldValue);
        QFETCH(QString, newValue);
        QFETCH(bool, callsAnalysis);
        Fixture f;
        auto &store = f.attached();
        assign(store);
        const auto events = f.recorder.named(QStringLiteral("preference.changed"));
        if (eventKey.isEmpty()) {
            QVERIFY(events.isEmpty());
        } else {
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().metadata.value(QStringLiteral("key")), eventKey);
            QCOMPARE(events.first().metadata.value(QStringLiteral("oldValue")), oldValue);
            QCOMPARE(events.first().metadata.value(QStringLiteral("newValue")), newValue);
            QCOMPARE(events.first().subsystem, QStringLiteral("preferences"));
        }
        // Compared as more than zero, because the row with two gender assignments may call back
        // more than once.
        QCOMPARE(f.analysisCalls > 0, callsAnalysis);
    }

    void storedForms() {
        Fixture f;
        auto &store = f.make();
        store.setWriterGender(WriterGender::male);
        QCOMPARE(f.defaults->string(PreferencesStore::writerGenderKey), QStringLiteral("male"));
        // Unsetting removes the key. A stored empty text would be a second way of saying that no
        // gender is set.
        store.setWriterGender(std::nullopt);
        QVERIFY(!f.defaults->contains(PreferencesStore::writerGenderKey));
        // The words are written in sorted order, so b and a become ["a","b"] and equal sets give
        // equal bytes.
        store.setDeclinedWords({QStringLiteral("b"), QStringLiteral("a")});
        QCOMPARE(*f.defaults->data(PreferencesStore::declinedWordsKey), data("[\"a\",\"b\"]"));
        store.setSkipCounts({{QStringLiteral("x"), 2}});
        QCOMPARE(*f.defaults->data(PreferencesStore::skipCountsKey), data("{\"x\":2}"));
        store.setOnboardingStep(OnboardingStep::permission);
        QCOMPARE(f.defaults->string(PreferencesStore::onboardingStepNameKey), QStringLiteral("permission"));

        // What was written loads back.
        Fixture again;
        // Replaced before make(), so the second store loads what the first one wrote.
        again.defaults = f.defaults;
        auto &reloaded = again.make();
        QCOMPARE(reloaded.declinedWords(), store.declinedWords());
        QCOMPARE(reloaded.skipCounts(), store.skipCounts());
        QCOMPARE(reloaded.onboardingStep(), OnboardingStep::permission);
        QVERIFY(again.captures.isEmpty());
    }

    void aFailingDefaultsFileIsReportedOnce() {
        QTemporaryDir dir;
        {
            // The settings folder is a plain file: no write can succeed.
            QFile blocker(dir.path() + QStringLiteral("/blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // The path runs through a plain file as if it were a folder, so creating the folder fails
        // with ENOTDIR. This does not depend on permissions, which a privileged user could bypass.
        auto defaults = std::make_shared<JsonFileUserDefaults>(dir.path() + QStringLiteral("/blocker/defaults.json"));
        ManualClock clock;
        auto service = std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock));
        QList<std::pair<ReportedError, QJsonObject>> reports;
        PreferencesStore::Context context;
        context.captureFailure = [&](const ReportedError &error, const QString &, const QString &operation,
                                     const QJsonObject &attributes) {
            QCOMPARE(operation, QStringLiteral("save"));
            reports.append({error, attributes});
        };
        PreferencesStore store(defaults, LoginItem::main(service), clock, context);
        // Two assignments follow each other before the event loop runs. A single report is
        // expected, and it carries the key of the first.
        store.setCheckingPaused(true);
        store.setSeriousMode(true);
        // Waits with the event loop running, because the failure may be reported only after the
        // setters have returned.
        QTRY_COMPARE(reports.size(), 1);
        QCOMPARE(reports[0].first.type, QStringLiteral("dz::UserDefaultsError"));
        QCOMPARE(reports[0].first.code, qint64(UserDefaultsError::Kind::createFolder));
        QCOMPARE(reports[0].first.underlying->code, qint64(ENOTDIR));
        QCOMPARE(reports[0].second.value(QStringLiteral("key")).toString(), PreferencesStore::checkingPausedKey);
        // Later assignments fail the same way and are not reported again.
        store.setSendGuardEnabled(true);
        store.setPauseUntil(clock.wallTime());
        // Forces another attempt and confirms that it fails too. The turns of the event loop after
        // it give a second report the chance to arrive, since otherwise the count of 1 would prove
        // little.
        QVERIFY(!defaults->flush());
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
        }
        QCOMPARE(reports.size(), 1);
        // Memory keeps every value.
        QVERIFY(store.checkingPaused() && store.seriousMode() && store.sendGuardEnabled());
        QCOMPARE(store.pauseUntil(), std::optional(clock.wallTime()));
    }

    void pauseUntil() {
        Fixture f({{PreferencesStore::pauseUntilKey, DefaultsValue(QStringLiteral("tomorrow"))}});
        auto &store = f.make();
        // Stored text is not a point in time, so it counts as no pause and checking is not held
        // back by it.
        QVERIFY(!store.pauseUntil());
        const WallTime when = f.clock.wallTime() + std::chrono::minutes(30);
        store.setPauseUntil(when);
        QCOMPARE(store.pauseUntil(), when);
        store.setPauseUntil(std::nullopt);
        // As with the gender, an absent key is the stored form of "not set".
        QVERIFY(!f.defaults->contains(PreferencesStore::pauseUntilKey));
    }

    // ---- dictionary and rules

    void dictionaryWords() {
        Fixture f;
        auto &store = f.attached();
        QSignalSpy changed(&store, &PreferencesStore::dictionaryChanged);
        // A word is kept in two forms. The display form is only trimmed and keeps its accent and
        // capital; the normalized form, "cafe", is the one that duplicates are compared by.
        store.addDictionaryWord(QStringLiteral("  Caf\u00e9\n"));
        QCOMPARE(store.dictionary().size(), 1);
        QCOMPARE(store.dictionary().first().displayWord, QStringLiteral("Caf\u00e9"));
        QCOMPARE(store.dictionary().first().normalizedWord, QStringLiteral("cafe"));
        QCOMPARE(store.dictionary().first().createdAt, f.clock.wallTime());
        const auto added = f.recorder.named(QStringLiteral("preference.changed"));
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().content.value(QStringLiteral("addedWords")), QStringLiteral("Caf\u00e9"));
        QCOMPARE(added.first().content.value(QStringLiteral("removedWords")), QString());

        // The first two fold to "cafe", which is already there, and the last two are empty once
        // trimmed. All four return before any assignment, so the signal count stays at 1.
        for (const QString &same : {QStringLiteral("CAFE"), QStringLiteral("cafe\u0301"), QStringLiteral("   "), QString()}) {
            store.addDictionaryWord(same);
        }
        QCOMPARE(changed.size(), 1); // nothing saved, logged or announced
        QCOMPARE(store.dictionaryWords(), QStringList{QStringLiteral("Caf\u00e9")});
        store.addDictionaryWord(QStringLiteral("new york"));
        QCOMPARE(store.dictionaryWords().last(), QStringLiteral("new york")); // inner space stays
    }

    void dictionaryKeys_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addRow("accents and case") << QStringLiteral("\u00c9t\u00e9") << QStringLiteral("fr_FR") << QStringLiteral("ete");
        QTest::addRow("decomposed input") << QStringLiteral("Cafe\u0301") << QStringLiteral("en_US") << QStringLiteral("cafe");
        // Folding can change the length of a word: one sharp s becomes two letters, so a key
        // cannot be mapped back to the word by position.
        QTest::addRow("sharp s folds") << QStringLiteral("Stra\u00dfe") << QStringLiteral("de_DE") << QStringLiteral("strasse");
        QTest::addRow("Turkish dotted I") << QStringLiteral("\u0130stanbul") << QStringLiteral("tr_TR") << QStringLiteral("istanbul");
        QTest::addRow("Turkish dotless I") << QStringLiteral("I") << QStringLiteral("tr_TR") << QStringLiteral("\u0131");
        QTest::addRow("ends trimmed") << QStringLiteral("\t Word \r\n") << QStringLiteral("en_US") << QStringLiteral("word");
    }
    void dictionaryKeys() {
        QFETCH(QString, word);
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QCOMPARE(PreferencesStore::dictionaryKey(word, QLocale(locale)), key);
    }

    void ignoredRules() {
        Fixture f;
        auto &store = f.attached();
        // Rule identifiers are compared exactly, unlike dictionary words. The repeat is dropped,
        // the lower-case form counts as another rule, and even an empty identifier is stored: four
        // calls leave three rules and three events.
        store.ignoreRule(QStringLiteral("Rule.A"));
        store.ignoreRule(QStringLiteral("Rule.A"));
        store.ignoreRule(QStringLiteral("rule.a"));
        store.ignoreRule(QString());
        QCOMPARE(store.ignoredRuleIDs(), (QStringList{QStringLiteral("Rule.A"), QStringLiteral("rule.a"), QString()}));
        const auto events = f.recorder.named(QStringLiteral("preference.changed"));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(1).metadata.value(QStringLiteral("addedRuleIDs")), QStringLiteral("rule.a"));
        // Keeps only "rule.a". The removed identifiers are listed in sorted order, so the empty
        // one comes first and shows up as the leading comma in ",Rule.A".
        store.setIgnoredRules({store.ignoredRules().at(1)});
        QCOMPARE(f.recorder.named(QStringLiteral("preference.changed")).last().metadata.value(QStringLiteral("removedRuleIDs")),
                 QStringLiteral(",Rule.A"));
    }

    // ---- skip learning

    void learnableWords_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<CorrectionCategory>("category");
        QTest::addColumn<std::optional<QString>>("word");
        auto word = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        // Only a single word from a spelling correction can be learned. Space at the ends is
        // trimmed away, while space inside means several words.
        QTest::addRow("spelling word, trimmed") << QStringLiteral(" teh\n") << CorrectionCategory::spelling << word("teh");
        QTest::addRow("grammar") << QStringLiteral("teh") << CorrectionCategory::grammar << std::optional<QString>();
        QTest::addRow("two words") << QStringLiteral("teh cat") << CorrectionCategory::spelling << std::optional<QString>();
        // Unicode spaces separate words too. Looking for the ASCII space alone would accept this
        // text as one word.
        QTest::addRow("no-break space inside") << QStringLiteral("teh\u00a0cat") << CorrectionCategory::spelling
                                               << std::optional<QString>();
        QTest::addRow("line separator inside") << QStringLiteral("a\u2028b") << CorrectionCategory::spelling
                                               << std::optional<QString>();
        QTest::addRow("blank") << QStringLiteral("  ") << CorrectionCategory::spelling << std::optional<QString>();
    }
    void learnableWords() {
        QFETCH(QString, original);
        QFETCH(CorrectionCategory, category);
        QFETCH(std::optional<QString>, word);
        QCOMPARE(PreferencesStore::learnableWord(correction(original, category)), word);
    }

    void skipsOfferFromTheSecondOn() {
        Fixture f;
        auto &store = f.attached();
        // A text that cannot be learned leaves no trace: no count, no offer and no event.
        QVERIFY(!store.recordSkip(correction(QStringLiteral("teh cat"))));
        QVERIFY(store.skipCounts().isEmpty());
        QVERIFY(f.recorder.named(QStringLiteral("dictionary.skip_recorded")).isEmpty());

        QCOMPARE(store.recordSkip(correction(QStringLiteral("Zeziz"))), std::nullopt);
        QCOMPARE(store.skipCounts().value(QStringLiteral("zeziz")), qint64(1));
        // Counting uses the folded key, so both spellings add up to 2 under "zeziz". The offer
        // returns the word as written in the latest skip, not the key.
        QCOMPARE(store.recordSkip(correction(QStringLiteral("ZEZIZ"))), QStringLiteral("ZEZIZ"));
        const auto skip = f.recorder.named(QStringLiteral("dictionary.skip_recorded")).last();
        QCOMPARE(skip.metadata.value(QStringLiteral("skipCount")), QStringLiteral("2"));
        QCOMPARE(skip.metadata.value(QStringLiteral("offersDictionaryWord")), QStringLiteral("true"));
        QCOMPARE(skip.metadata.value(QStringLiteral("rememberedWordCount")), QStringLiteral("1"));
        QCOMPARE(skip.content.value(QStringLiteral("word")), QStringLiteral("ZEZIZ"));

        // Declined: still counted, never offered.
        store.setDeclinedWords({store.dictionaryKey(QStringLiteral("Zeziz"))});
        QVERIFY(!store.recordSkip(correction(QStringLiteral("Zeziz"))));
        QCOMPARE(store.skipCounts().value(QStringLiteral("zeziz")), qint64(3));
        // Added to the dictionary: the same.
        store.recordSkip(correction(QStringLiteral("Other")));
        // The dictionary match also goes through the key: "other" in the dictionary stops the
        // offer for "Other", although its count reaches 2.
        store.addDictionaryWord(QStringLiteral("other"));
        QVERIFY(!store.recordSkip(correction(QStringLiteral("Other"))));
        QCOMPARE(store.skipCounts().value(QStringLiteral("other")), qint64(2));
    }

    void skipCountsEviction() {
        PreferencesStore::SkipCounts full;
        for (int i = 0; i < 500; ++i) {
            // Only w000 and w001 have a count of 1 and can be evicted; the other 498 words have 2.
            // The number is padded to three digits.
            full.insert(QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0')), i < 2 ? 1 : 2);
        }
        Fixture f;
        auto &store = f.attached();
        store.setSkipCounts(full);
        // Setting the map logs a change from 0 to 500 words, which has to go before the check for
        // no events.
        f.recorder.clear();

        // A new word evicts one count-1 word: still 500 keys, so no count event.
        store.recordSkip(correction(QStringLiteral("fresh")));
        QCOMPARE(store.skipCounts().size(), 500);
        QCOMPARE(store.skipCounts().value(QStringLiteral("fresh")), qint64(1));
        // Adds two Booleans, so exactly one of the two candidates must be left. Which one goes is
        // left open, and callers should not rely on it.
        QCOMPARE(store.skipCounts().contains(QStringLiteral("w000")) + store.skipCounts().contains(QStringLiteral("w001")), 1);
        QVERIFY(f.recorder.named(QStringLiteral("preference.changed")).isEmpty());
        // A known word only counts up.
        store.recordSkip(correction(QStringLiteral("w100")));
        QCOMPARE(store.skipCounts().size(), 500);
        QCOMPARE(store.skipCounts().value(QStringLiteral("w100")), qint64(3));

        // Nothing evictable: the map grows past the limit, then sheds count-1 words again.
        PreferencesStore::SkipCounts busy;
        for (int i = 0; i < 500; ++i) {
            busy.insert(QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')), 2);
        }
        store.setSkipCounts(busy);
        // All 500 words have a count of 2, so none may go. The new word is not evicted in its own
        // insertion either, which would keep it from ever reaching a second skip, and the map
        // grows to 501.
        store.recordSkip(correction(QStringLiteral("first")));
        QCOMPARE(store.skipCounts().size(), 501);
        // Now "first" is the one word with count 1 besides the newcomer. Adding one and dropping
        // one keeps the size at 501; the map does not shrink back to 500 here.
        store.recordSkip(correction(QStringLiteral("second")));
        QCOMPARE(store.skipCounts().size(), 501); // "first" (count 1) gave way, "second" stayed
        QVERIFY(!store.skipCounts().contains(QStringLiteral("first")));
        QVERIFY(store.skipCounts().contains(QStringLiteral("second")));
    }

    // ---- per-application switches

    void applicationSwitches() {
        Fixture f;
        auto &store = f.attached();
        store.setChecking(false, QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
        QCOMPARE(f.analysisCalls, 1);
        QVERIFY(!store.isCheckingEnabled(QStringLiteral("com.example.Notes")));
        QVERIFY(store.isCheckingEnabled(QStringLiteral("com.other")));
        // Text from an application without an identifier is checked, as is text from one that has
        // no record.
        QVERIFY(store.isCheckingEnabled(QString()));
        QCOMPARE(store.disabledApplications().size(), 1);
        // Remembered to show below that switching back updates this record instead of replacing
        // it.
        const QUuid id = store.applicationPreferences().first().id;
        auto events = f.recorder.named(QStringLiteral("preference.changed"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().metadata.value(QStringLiteral("key")), QStringLiteral("applicationChecking"));
        // "unset" marks an application that had no record, which differs from a stored true even
        // though checking was on in both cases.
        QCOMPARE(events.first().metadata.value(QStringLiteral("oldValue")), QStringLiteral("unset"));
        QCOMPARE(events.first().metadata.value(QStringLiteral("newValue")), QStringLiteral("false"));
        QCOMPARE(events.first().metadata.value(QStringLiteral("disabledApplicationCount")), QStringLiteral("1"));

        // Time has to move, or an unchanged update time would pass the comparison below.
        f.clock.advance(std::chrono::seconds(5));
        store.setChecking(true, QStringLiteral("com.example.Notes"), QStringLiteral("Renamed"));
        QCOMPARE(store.applicationPreferences().size(), 1);
        const AppPreference record = store.applicationPreferences().first();
        QCOMPARE(record.id, id);
        // The name from the first record stays. The one passed with a later switch is not taken
        // over.
        QCOMPARE(record.displayName, QStringLiteral("Notes"));
        QVERIFY(record.checkingEnabled);
        QCOMPARE(record.updatedAt, f.clock.wallTime());
        QVERIFY(store.disabledApplications().isEmpty());
        // Adding the record gave 1 call and updating the existing one gives 2 more, so 1 + 2 = 3.
        // The callback can thus run more than once for a single switch.
        QCOMPARE(f.analysisCalls, 3); // two assignments
        events = f.recorder.named(QStringLiteral("preference.changed"));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.last().metadata.value(QStringLiteral("oldValue")), QStringLiteral("false"));

        // The same switch again: the time moves, no event.
        f.clock.advance(std::chrono::seconds(5));
        // The repeated switch still counts as the latest use of the record, so its update time
        // moves by the 5 seconds.
        store.setChecking(true, QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
        QCOMPARE(store.applicationPreferences().first().updatedAt, f.clock.wallTime());
        QCOMPARE(f.recorder.named(QStringLiteral("preference.changed")).size(), 2);
    }

    void duplicateBundleIdentifiers_data() {
        QTest::addColumn<bool>("laterFirst");
        QTest::addRow("later record last") << false;
        QTest::addRow("later record first") << true;
    }
    void duplicateBundleIdentifiers() {
        QFETCH(bool, laterFirst);
        Fixture f;
        auto &store = f.make();
        const WallTime base = f.clock.wallTime();
        // Two records share one identifier and disagree about checking. The last field, the update
        // time, decides between them: base + 20 s beats base + 10 s.
        AppPreference older{QUuid::createUuid(), QStringLiteral("com.x"), QStringLiteral("X"), false, base,
                            base + std::chrono::seconds(10)};
        AppPreference newer = older;
        newer.id = QUuid::createUuid();
        newer.checkingEnabled = true;
        newer.updatedAt = base + std::chrono::seconds(20);
        // Both orders are tried because a plain pass over the list, where the last or the first
        // record wins, would be right for only one of them.
        store.setApplicationPreferences(laterFirst ? QList{newer, older} : QList{older, newer});
        QCOMPARE(store.applicationPreferencesByBundleID().size(), 1);
        QCOMPARE(store.applicationPreferencesByBundleID().value(QStringLiteral("com.x")).id, newer.id);
        QVERIFY(store.isCheckingEnabled(QStringLiteral("com.x")));
    }

    void disabledApplicationsSortByCodePoint() {
        Fixture f;
        auto &store = f.make();
        store.setChecking(false, QStringLiteral("b"), QStringLiteral("beta"));
        store.setChecking(false, QStringLiteral("z"), QStringLiteral("Zeta"));
        store.setChecking(false, QStringLiteral("e"), QStringLiteral("\U0001F600"));
        // The emoji starts with the surrogate D83D, which is below FF21 as a UTF-16 unit, though
        // its code point 1F600 is above. A plain comparison by unit would swap these two names.
        store.setChecking(false, QStringLiteral("p"), QStringLiteral("\uFF21")); // after surrogates in UTF-16
        QStringList names;
        for (const auto &preference : store.disabledApplications()) {
            names.append(preference.displayName);
        }
        // Case is not folded either: Z is 5A and b is 62, so "Zeta" comes before "beta".
        QCOMPARE(names, (QStringList{QStringLiteral("Zeta"), QStringLiteral("beta"), QStringLiteral("\uFF21"),
                                     QStringLiteral("\U0001F600")}));
    }

    // ---- fix counting

    void recordFixes() {
        Fixture f;
        auto &store = f.attached();
        // 2026-01-01 is a Thursday; its en_US week starts Sunday 2025-12-28.
        const WallTime thursday = f.clock.wallTime();
        // Zero and negative counts are ignored entirely. No key is written, and no week is started
        // by a call that recorded nothing.
        store.recordFixes(0, thursday);
        store.recordFixes(-2, thursday);
        QCOMPARE(store.fixStats(), FixStats{});
        QVERIFY(!f.defaults->contains(PreferencesStore::fixStatsKey));

        store.recordFixes(2, thursday);
        // Thursday less four days is Sunday, the start of the pinned en_US week. A calendar with
        // Monday as its first day would give another date.
        const WallTime weekStart = thursday - std::chrono::hours(24 * 4);
        QCOMPARE(store.fixStats(), (FixStats{2, 2, weekStart}));
        // Saturday: same week. Sunday: a new one.
        store.recordFixes(1, thursday + std::chrono::hours(48));
        QCOMPARE(store.fixStats(), (FixStats{3, 3, weekStart}));
        // Sunday opens a new week: the total goes on, 3 + 3 = 6, while the weekly count starts
        // again at 3 and the stored week start moves by seven days.
        store.recordFixes(3, thursday + std::chrono::hours(72));
        QCOMPARE(store.fixStats(), (FixStats{6, 3, weekStart + std::chrono::hours(24 * 7)}));
        QCOMPARE(*FixStats::decode(*f.defaults->data(PreferencesStore::fixStatsKey)), store.fixStats());

        const auto events = f.recorder.named(QStringLiteral("preference.changed"));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.last().level, DiagnosticLogLevel::debug);
        QCOMPARE(events.last().metadata.value(QStringLiteral("key")), QStringLiteral("fixStats.total"));
        // Both weekly values are 3 by coincidence, the old week's count and the new week's. The
        // event is still recorded, since the total has changed.
        QCOMPARE(events.last().metadata.value(QStringLiteral("weekOld")), QStringLiteral("3"));
        QCOMPARE(events.last().metadata.value(QStringLiteral("weekNew")), QStringLiteral("3"));
    }

    // ---- launch at login

    void launchAtLoginDefault_data() {
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<std::optional<bool>>("userChoice");
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<bool>("applied");
        // The default applies only when three things hold together: onboarding is done, the user
        // has made no choice, and the item is not registered. Each row below breaks one of them.
        QTest::addRow("first start after onboarding") << true << std::optional<bool>() << LoginItemStatus::notRegistered << true;
        QTest::addRow("onboarding not done") << false << std::optional<bool>() << LoginItemStatus::notRegistered << false;
        QTest::addRow("the user chose off") << true << std::optional<bool>(false) << LoginItemStatus::notRegistered << false;
        QTest::addRow("waiting for approval") << true << std::optional<bool>() << LoginItemStatus::requiresApproval << false;
        QTest::addRow("already registered") << true << std::optional<bool>() << LoginItemStatus::enabled << false;
        QTest::addRow("not found") << true << std::optional<bool>() << LoginItemStatus::notFound << false;
    }
    void launchAtLoginDefault() {
        QFETCH(bool, onboarded);
        QFETCH(std::optional<bool>, userChoice);
        QFETCH(LoginItemStatus, status);
        QFETCH(bool, applied);
        Fixture f({{PreferencesStore::onboardingCompletedKey, DefaultsValue(onboarded)}}, status);
        if (userChoice) {
            // Written only when the row has a choice, because a missing key and a stored false
            // mean different things: no choice yet, and a choice of off.
            f.defaults->set(PreferencesStore::loginUserChoiceKey, DefaultsValue(*userChoice));
        }
        auto &store = f.attached();
        store.enableLaunchAtLoginByDefault();
        // The second call must not register again. When the default was applied, the flag and the
        // new status both speak against it.
        store.enableLaunchAtLoginByDefault(); // a later start
        QCOMPARE(f.service->registerCalls(), applied ? 1 : 0);
        // The flag is set only when registration was tried. Setting it in the other rows would use
        // up the one chance before the conditions are met.
        QCOMPARE(f.defaults->boolValue(PreferencesStore::loginDefaultAppliedKey), applied);
        if (applied) {
            QVERIFY(store.launchAtLogin());
            const auto events = f.recorder.named(QStringLiteral("preference.changed"));
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().metadata.value(QStringLiteral("source")), QStringLiteral("default"));
            QCOMPARE(events.first().metadata.value(QStringLiteral("loginItemStatus")), QStringLiteral("enabled"));
        }
    }

    void launchAtLoginAfterApprovalLater() {
        Fixture f({{PreferencesStore::onboardingCompletedKey, DefaultsValue(true)}}, LoginItemStatus::requiresApproval);
        auto &store = f.make();
        store.enableLaunchAtLoginByDefault();
        // Waiting for approval leaves the default open, so the call after the status has changed
        // can still register the item.
        QVERIFY(!f.defaults->contains(PreferencesStore::loginDefaultAppliedKey));
        f.service->setStatus(LoginItemStatus::notRegistered);
        store.enableLaunchAtLoginByDefault();
        QCOMPARE(f.service->registerCalls(), 1);
    }

    void launchAtLoginFailure() {
        Fixture f({{PreferencesStore::onboardingCompletedKey, DefaultsValue(true)}});
        f.service->setRegisterFailure(LoginItemError{QStringLiteral("SMAppServiceErrorDomain"), 1, QStringLiteral("refused")});
        auto &store = f.attached();
        QSignalSpy changed(&store, &PreferencesStore::launchAtLoginChanged);
        store.enableLaunchAtLoginByDefault();
        // The attempt counts as applied even though it failed, so later starts do not ask the
        // system again. The closing check of 1 register call depends on this.
        QVERIFY(f.defaults->boolValue(PreferencesStore::loginDefaultAppliedKey));
        QVERIFY(!store.launchAtLogin());
        // The signal is sent although the value stays false, so observers hear about the failed
        // attempt too.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.captures.size(), 1);
        QCOMPARE(f.captures.first().operation, QStringLiteral("launch_at_login"));
        // The attributes carry what was asked for, true, while the event below gives the state
        // before and after, both false. Together they tell a refused change from one that was not
        // needed.
        QCOMPARE(f.captures.first().attributes.value(QStringLiteral("requested.enabled")), QJsonValue(true));
        QCOMPARE(f.captures.first().attributes.value(QStringLiteral("source")), QJsonValue(QStringLiteral("default")));
        QCOMPARE(f.captures.first().error.type, QStringLiteral("dz::LoginItemError"));
        QCOMPARE(f.captures.first().error.domain, QStringLiteral("SMAppServiceErrorDomain"));
        QCOMPARE(f.captures.first().error.code, 1);
        QCOMPARE(f.captures.first().error.message, QStringLiteral("refused"));
        const auto failed = f.recorder.named(QStringLiteral("login_item.change_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("previousEnabled")), QStringLiteral("false"));
        QCOMPARE(failed.first().metadata.value(QStringLiteral("currentEnabled")), QStringLiteral("false"));
        QCOMPARE(failed.first().metadata.value(QStringLiteral("errorDomain")), QStringLiteral("SMAppServiceErrorDomain"));
        QCOMPARE(failed.first().metadata.value(QStringLiteral("errorCode")), QStringLiteral("1"));
        QCOMPARE(failed.first().content.value(QStringLiteral("errorDescription")), QStringLiteral("refused"));
        store.enableLaunchAtLoginByDefault(); // not repeated
        QCOMPARE(f.service->registerCalls(), 1);
    }

    void launchAtLoginFromSettings() {
        Fixture f;
        auto &store = f.attached();
        // Turning off what is off already is still passed on to the login item and remembered. The
        // stored choice is what keeps the default from switching it on later.
        store.setLaunchAtLogin(false); // already off: accepted, no event
        QCOMPARE(f.defaults->object(PreferencesStore::loginUserChoiceKey), DefaultsValue(false));
        QCOMPARE(f.service->unregisterCalls(), 1);
        QVERIFY(f.recorder.named(QStringLiteral("preference.changed")).isEmpty());

        // The system accepts the registration but holds it for approval. The setting then shows
        // what the user asked for, and the event's status field carries what the system reports.
        f.service->setStatusAfterRegister(LoginItemStatus::requiresApproval);
        store.setLaunchAtLogin(true);
        QVERIFY(store.launchAtLogin()); // success counts, whatever the status says now
        const auto events = f.recorder.named(QStringLiteral("preference.changed"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().metadata.value(QStringLiteral("source")), QStringLiteral("settings"));
        QCOMPARE(events.first().metadata.value(QStringLiteral("loginItemStatus")), QStringLiteral("requires_approval"));
        // Neither assignment touches text analysis, so the callback that would refresh it stays
        // silent.
        QCOMPARE(f.analysisCalls, 0);
    }
};

DZ_TEST_MAIN(PreferencesStoreTest)
#include "tst_preferences_store.moc"
