// The app state store: the two forms of pause and how they survive a relaunch, the pause-end
// observer, the selection across new lists of corrections, and which state changes are logged.
#include "App/AppStore.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTimeZone>

using namespace dz;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The tests look up the store's records by these event names. The move of the pause end and the
// pause itself are separate events: pauseUntilTomorrow() is expected to write one kChanged and one
// kPaused.
const QString kChanged = QStringLiteral("checking.pause_until_changed");
const QString kPaused = QStringLiteral("checking.paused");
const QString kResumed = QStringLiteral("checking.resumed");
const QString kStateChanged = QStringLiteral("assistant.state_changed");

// The store over memory defaults and virtual time, its calendar pinned to one zone; the log is
// the store's own (the preferences keep none, so every record here is the store's).
struct Fixture {
    // A stored end goes into the defaults before the preferences and the store are built, which is
    // how a test plays a relaunch with a pause left over from the previous run. The lambdas below
    // capture this, so a fixture has to stay at the address it was built at.
    explicit Fixture(std::optional<WallTime> storedEnd = std::nullopt,
                     QString zone = QStringLiteral("UTC"))
        : zone(std::move(zone)) {
        // Without an end the key is never written, so storedEnd() can tell an absent key from a
        // stored value.
        if (storedEnd) {
            defaults->set(PreferencesStore::pauseUntilKey, DefaultsValue(*storedEnd));
        }
        // Preferences, simulated desktop and store share the one manual clock, so a single
        // advance() moves them together.
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
            clock);
        // Installed before the store exists, because restoring a stored end during the store's
        // construction already calls it; storedPauseEndAtLaunch expects that one call to be
        // counted.
        preferences->analysisConfigurationChanged = [this] { ++analysisCalls; };
        // The calendar comes from a callable, not a fixed object. It has to read this->zone: the
        // bare name is the constructor's parameter, which was moved from and is not captured. The
        // result of make() is dereferenced, so a test must pass a zone that can be built.
        store = std::make_unique<AppStore>(*preferences, recorder.log, clock, [this] {
            return *Calendar::make(QStringLiteral("en_US"), this->zone);
        });
    }

    // Checks for the key itself before asking the preferences, so a removed key reads as nullopt.
    // Tests compare it with the store's own pauseUntil() to see that memory and settings agree.
    [[nodiscard]] std::optional<WallTime> storedEnd() const {
        return defaults->contains(PreferencesStore::pauseUntilKey) ? preferences->pauseUntil() : std::nullopt;
    }

    // The order of the members matters: the recorder's initialiser takes the clock, and
    // destruction runs backwards, so the store goes before the preferences it was given by
    // reference.
    ManualClock clock;
    QString zone;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    test::LogRecorder recorder{clock};
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    int analysisCalls = 0;
};

// Only the id and the original text are set. The other fields keep their defaults, and
// theSelectionIsAPropertyForViews relies on them reading as category clarity and location 0.
Correction correction(const QString &id) {
    Correction c;
    c.id = id;
    c.original = id;
    return c;
}

// Keeps order and repeats, so a list such as b, x, b gives two corrections with the same id.
QList<Correction> corrections(const QStringList &ids) {
    QList<Correction> list;
    for (const QString &id : ids) {
        list.append(correction(id));
    }
    return list;
}

QStringList ids(const QList<Correction> &list) {
    QStringList result;
    for (const auto &c : list) {
        result.append(c.id);
    }
    return result;
}

// The pause already in force when the action runs: none, store.pause(), or store.pause(2h), whose
// end is 02:00 because the virtual clock starts at midnight UTC.
enum class Before { none, indefinite, timed };
// The call under test. pauseHour passes 3600 s and pauseFraction passes 90.9 s, the one value here
// that is not a whole number of seconds.
enum class Action { pauseIndefinitely, pauseHour, pauseFraction, resume };

} // namespace

// Declares the enums to Qt's meta-type system, so that addColumn and QFETCH can carry them. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Action)

class AppStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Offsets count from the manual clock's default start, 2026-01-01T00:00:00Z, so 60 s gives the
    // logged 00:01:00Z. The rows for 1 s and 0 s stand on either side of the limit: an end equal
    // to now is already over.
    void storedPauseEndAtLaunch_data() {
        QTest::addColumn<std::chrono::seconds>("offset");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("logged");
        QTest::addRow("one minute ahead is restored") << std::chrono::seconds(60) << true << u"2026-01-01T00:01:00Z"_s;
        QTest::addRow("one second ahead is restored") << std::chrono::seconds(1) << true << u"2026-01-01T00:00:01Z"_s;
        QTest::addRow("ending now is over") << std::chrono::seconds(0) << false << QString();
        QTest::addRow("one minute ago is over") << std::chrono::seconds(-60) << false << QString();
    }
    void storedPauseEndAtLaunch() {
        QFETCH(std::chrono::seconds, offset);
        QFETCH(bool, restored);
        QFETCH(QString, logged);
        // The fixture's clock is built without a time of its own, so it stands at defaultStart()
        // and the offset is the distance from the moment of launch.
        const WallTime end = ManualClock::defaultStart() + offset;
        Fixture f(end);
        QCOMPARE(f.store->isPaused(), restored);
        QCOMPARE(f.store->pauseUntil(), restored ? std::optional(end) : std::nullopt);
        QCOMPARE(f.storedEnd(), std::optional(end)); // a passed end stays in the settings
        // The recorder is not cleared first, because the record of interest is written while the
        // store is being constructed.
        const auto changed = f.recorder.named(kChanged);
        QCOMPARE(changed.size(), restored ? 1 : 0);
        QCOMPARE(f.analysisCalls, restored ? 1 : 0);
        // Without a restore the list is empty and first() would have no element to return. A
        // restore counts as a change from none to the stored end.
        if (restored) {
            QCOMPARE(changed.first().subsystem, QStringLiteral("app"));
            QCOMPARE(changed.first().metadata.value(QStringLiteral("oldValue")), QStringLiteral("none"));
            QCOMPARE(changed.first().metadata.value(QStringLiteral("newValue")), logged);
        }
        // Restoring a pause does not move the state: even with isPaused() true the store still
        // reports launching.
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::launching));
    }

    // The end column is relative to the clock's time, and nullopt means no timed end. The metadata
    // is compared as a whole, so an extra or a missing field fails the row as surely as a wrong
    // value.
    void pauseAndResume_data() {
        QTest::addColumn<Before>("before");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<std::optional<std::chrono::seconds>>("end");
        QTest::addColumn<QString>("event");
        QTest::addColumn<DiagnosticFields>("metadata");
        QTest::addColumn<AssistantState::Kind>("state");
        using S = std::optional<std::chrono::seconds>;
        const QString t = QStringLiteral("true"), f = QStringLiteral("false");
        // The clock is not advanced between the preparing pause(2h) and the resume, so the end is
        // the start at 00:00 plus two hours.
        const QString inTwoHours = QStringLiteral("2026-01-01T02:00:00Z");

        QTest::addRow("an hour while paused indefinitely clears the flag")
            << Before::indefinite << Action::pauseHour << false << S(3600s) << kPaused
            << DiagnosticFields{{u"mode"_s, u"interval"_s}, {u"intervalSeconds"_s, u"3600"_s}, {u"wasPaused"_s, t}}
            << AssistantState::Kind::paused;
        // The missing interval is written as the text none; the field is not left out.
        QTest::addRow("indefinitely during a timed pause removes the end")
            << Before::timed << Action::pauseIndefinitely << true << S() << kPaused
            << DiagnosticFields{{u"mode"_s, u"indefinite"_s}, {u"intervalSeconds"_s, u"none"_s}, {u"wasPaused"_s, t}}
            << AssistantState::Kind::paused;
        // 90.9 s is logged as 90, yet the end keeps the 900 ms. The column holds whole seconds
        // only, so pauseAndResume() adds the fraction when it works out the expected end.
        QTest::addRow("a fraction of a second is logged truncated")
            << Before::none << Action::pauseFraction << false << S(90s) << kPaused
            << DiagnosticFields{{u"mode"_s, u"interval"_s}, {u"intervalSeconds"_s, u"90"_s}, {u"wasPaused"_s, f}}
            << AssistantState::Kind::paused;
        // The fixture starts in launching, so idle here shows that resume() sets the state even
        // when there is no pause to lift.
        QTest::addRow("resume with nothing paused still logs and idles")
            << Before::none << Action::resume << false << S() << kResumed
            << DiagnosticFields{{u"wasPaused"_s, f}, {u"pauseUntil"_s, u"none"_s}, {u"pausedIndefinitely"_s, f}}
            << AssistantState::Kind::idle;
        // The metadata describes the pause being lifted, so its end has to be read before it is
        // cleared.
        QTest::addRow("resume of a timed pause names its end")
            << Before::timed << Action::resume << false << S() << kResumed
            << DiagnosticFields{{u"wasPaused"_s, t}, {u"pauseUntil"_s, inTwoHours}, {u"pausedIndefinitely"_s, f}}
            << AssistantState::Kind::idle;
        QTest::addRow("resume of an indefinite pause")
            << Before::indefinite << Action::resume << false << S() << kResumed
            << DiagnosticFields{{u"wasPaused"_s, t}, {u"pauseUntil"_s, u"none"_s}, {u"pausedIndefinitely"_s, t}}
            << AssistantState::Kind::idle;
    }
    // Brings the store into the row's starting pause, runs one action, then checks settings, store
    // and log against each other.
    void pauseAndResume() {
        QFETCH(Before, before);
        QFETCH(Action, action);
        QFETCH(bool, flag);
        QFETCH(std::optional<std::chrono::seconds>, end);
        QFETCH(QString, event);
        QFETCH(DiagnosticFields, metadata);
        QFETCH(AssistantState::Kind, state);

        Fixture fixture;
        AppStore &store = *fixture.store;
        if (before == Before::indefinite) {
            store.pause();
        } else if (before == Before::timed) {
            store.pause(2h);
        }
        // The preparation logs kPaused itself. For a pause over a pause, the count of 1 below
        // would otherwise be 2.
        fixture.recorder.clear();
        switch (action) {
        case Action::pauseIndefinitely:
            store.pause();
            break;
        case Action::pauseHour:
            store.pause(3600s);
            break;
        case Action::pauseFraction:
            store.pause(90s + 900ms);
            break;
        case Action::resume:
            store.resume();
            break;
        }
        // The clock has not moved since the action, so this is the same instant the store added
        // its interval to.
        const WallTime now = fixture.clock.wallTime();
        QCOMPARE(fixture.preferences->checkingPaused(), flag);
        const std::optional<WallTime> expectedEnd =
            end ? std::optional<WallTime>(now + (action == Action::pauseFraction ? Duration(90s + 900ms) : Duration(*end)))
                : std::nullopt;
        QCOMPARE(store.pauseUntil(), expectedEnd);
        QCOMPARE(fixture.storedEnd(), expectedEnd); // mirrored; nil removes the key
        // Either form alone makes the store paused: the stored flag, or an end still ahead of the
        // clock.
        QCOMPARE(store.isPaused(), flag || end.has_value());
        QCOMPARE(store.state(), AssistantState(state));
        // Looks only at the row's event. Records of the changed end or the changed state may stand
        // beside it and are not counted.
        const auto records = fixture.recorder.named(event);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().metadata, metadata);
        QCOMPARE(records.first().level, DiagnosticLogLevel::info);
        // At most one form of pause is in force.
        QVERIFY(!(fixture.preferences->checkingPaused() && store.pauseUntil()));
    }

    void aTimedPauseEndsByItself() {
        Fixture f;
        f.store->pause(3600s);
        f.clock.advance(3599s);
        QVERIFY(f.store->isPaused());
        f.clock.advance(1s);
        QVERIFY(!f.store->isPaused()); // strictly after now, so over at its end
        QVERIFY(f.store->pauseUntil());  // nothing cleared it
        // isPaused() is worked out against the clock, while the state was set by pause() and stays
        // until something sets it again. After the end the two therefore differ.
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::paused));
    }

    // Whatever shows the pause hears its end: once, at the end and not before; a resume or a new
    // end replaces the wait, and a wall clock set back means waiting longer.
    void isPausedNotifiesAtTheTimedEnd() {
        Fixture f;
        QSignalSpy changed(f.store.get(), &AppStore::isPausedChanged);
        f.store->pause(3600s);
        // The number of signals from pause() itself is left open, so the spy is cleared before the
        // exact counts that follow.
        QVERIFY(changed.count() >= 1);
        changed.clear();
        f.clock.advance(3599s);
        // Runs whatever is queued, so that a count of 0 means no signal was sent, not that one is
        // still waiting.
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        f.clock.advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f.store->isPaused());
        // The wait fires once: two more hours bring no second signal.
        f.clock.advance(2h);
        QCOMPARE(changed.count(), 1);

        f.store->pause(60s);
        // The clock then runs to 61 s, one past the dropped end, so a wait that outlived resume()
        // would show up in the count. The spy is cleared only after both calls, since they may
        // notify on their own account.
        f.store->resume();
        changed.clear();
        f.clock.advance(61s);
        QCOMPARE(changed.count(), 0);

        f.store->pause(60s);
        // The end lies 60 s ahead when the wall clock goes back 30 s. After advancing 60 s the
        // wall clock stands only 30 s past the start of the pause, so 30 s remain; the next 30 s
        // reach the end and bring the one signal.
        f.clock.setWallDate(f.clock.wallDate().addSecs(-30));
        changed.clear();
        f.clock.advance(60s);
        QCOMPARE(changed.count(), 0);
        QVERIFY(f.store->isPaused());
        f.clock.advance(30s);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f.store->isPaused());

        // The indefinite form notifies too.
        changed.clear();
        f.store->pause();
        QVERIFY(changed.count() >= 1);
    }

    // In Berlin the next day begins at 00:00 summer time, UTC+2, which is 22:00Z on 29 March. The
    // zone and the date of the change both matter, so the rows fix them explicitly.
    void untilTomorrowIsCalendarArithmetic_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("end");
        // The day that loses an hour: start of day plus 86400 s would be 01:00 of the next day.
        QTest::addRow("Berlin on the day summer time starts")
            << QStringLiteral("Europe/Berlin") << QDateTime(QDate(2026, 3, 29), QTime(10, 0), QTimeZone::utc())
            << QStringLiteral("2026-03-29T22:00:00Z");
        // 04:30Z on 2 January is 23:30 on 1 January in New York, so tomorrow begins half an hour
        // later, at 05:00Z. Taking the date from UTC would land a day further on.
        QTest::addRow("New York late in the evening")
            << QStringLiteral("America/New_York") << QDateTime(QDate(2026, 1, 2), QTime(4, 30), QTimeZone::utc())
            << QStringLiteral("2026-01-02T05:00:00Z");
    }
    void untilTomorrowIsCalendarArithmetic() {
        QFETCH(QString, zone);
        QFETCH(QDateTime, now);
        QFETCH(QString, end);
        Fixture f(std::nullopt, zone);
        f.store->pause(); // an indefinite pause is replaced
        f.clock.setWallDate(now);
        // Drops the records of the first pause, so that the single kPaused and kChanged below
        // belong to pauseUntilTomorrow().
        f.recorder.clear();
        f.store->pauseUntilTomorrow();
        const auto changed = f.recorder.named(kChanged);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().metadata.value(QStringLiteral("newValue")), end);
        const auto paused = f.recorder.named(kPaused);
        QCOMPARE(paused.size(), 1);
        // Unlike pause(), this mode carries no intervalSeconds field; wasPaused is true because of
        // the indefinite pause before it.
        QCOMPARE(paused.first().metadata,
                 (DiagnosticFields{{u"mode"_s, u"until_tomorrow"_s}, {u"wasPaused"_s, u"true"_s}}));
        QVERIFY(!f.preferences->checkingPaused());
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::paused));
    }

    // Calls setPauseUntil() directly, to separate what each assignment does from what only a new
    // value does.
    void pauseEndObserver() {
        Fixture f;
        const WallTime end = f.clock.wallTime() + 1h;
        f.store->setPauseUntil(end);
        QCOMPARE(f.analysisCalls, 1);
        QCOMPARE(f.recorder.named(kChanged).size(), 1);
        // The key is removed behind the store's back to make a write visible: if assigning the
        // same end wrote to the settings, the key would be there again.
        f.defaults->removeObject(PreferencesStore::pauseUntilKey);
        f.store->setPauseUntil(end); // the same end: the callback fires, nothing is logged or written
        QCOMPARE(f.analysisCalls, 2);
        QCOMPARE(f.recorder.named(kChanged).size(), 1);
        QVERIFY(!f.defaults->contains(PreferencesStore::pauseUntilKey));
        f.store->setPauseUntil(std::nullopt);
        QCOMPARE(f.recorder.named(kChanged).last().metadata.value(QStringLiteral("newValue")), QStringLiteral("none"));

        // One pause fires the callback twice: once for the end, once for the flag.
        const int before = f.analysisCalls;
        // The flag is already false at this point, so the callback follows the assignment and not
        // a change of value. The count is taken as a difference because the calls above have
        // raised it.
        f.store->pause(10s);
        QCOMPARE(f.analysisCalls, before + 2);
    }

    // The rows fix the order of the rules: the selected correction is looked up by id in the new
    // list, and its first place wins; if it is gone, the old index is kept but limited to the last
    // entry, or to 0 for an empty list.
    void showCorrections_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<qsizetype>("selected");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<bool>("reasonKept");
        QTest::addColumn<AssistantState::Kind>("state");
        const auto presenting = AssistantState::Kind::presentingCorrections;
        QTest::addRow("the selected correction moved keeps its selection")
            << QStringList{u"a"_s, u"b"_s, u"c"_s} << qsizetype(1) << QStringList{u"x"_s, u"y"_s, u"b"_s} << qsizetype(2) << true << presenting;
        QTest::addRow("index 4 of a gone correction clamps to the last of 2")
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s} << qsizetype(4) << QStringList{u"x"_s, u"y"_s} << qsizetype(1) << true
            << presenting;
        QTest::addRow("an empty list: index 3 becomes 0 and the reason goes")
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << qsizetype(3) << QStringList{} << qsizetype(0) << false
            << AssistantState::Kind::observingField;
        // Index 7 in a list of one selects nothing, so there is no id to look for, although a is
        // in the new list as well. The index is limited to 3 - 1 = 2.
        QTest::addRow("an index past the end selects nothing and clamps")
            << QStringList{u"a"_s} << qsizetype(7) << QStringList{u"a"_s, u"b"_s, u"c"_s} << qsizetype(2) << true << presenting;
        // The selected b stands at 0 and 2 in the new list and the search stops at 0, even though
        // the old index was 1.
        QTest::addRow("a repeated id selects its first place")
            << QStringList{u"a"_s, u"b"_s} << qsizetype(1) << QStringList{u"b"_s, u"x"_s, u"b"_s} << qsizetype(0) << true << presenting;
        QTest::addRow("a lower index stays where it is")
            << QStringList{u"a"_s, u"b"_s, u"c"_s} << qsizetype(0) << QStringList{u"x"_s, u"y"_s, u"z"_s} << qsizetype(0) << true
            << presenting;
    }
    void showCorrections() {
        QFETCH(QStringList, before);
        QFETCH(qsizetype, selected);
        QFETCH(QStringList, after);
        QFETCH(qsizetype, index);
        QFETCH(bool, reasonKept);
        QFETCH(AssistantState::Kind, state);
        Fixture f;
        f.store->setCorrections(corrections(before));
        // The plain setter takes an index beyond the list as it is; the limit is applied only by
        // showCorrections(). The row with index 7 depends on that.
        f.store->setSelectedCorrectionIndex(selected);
        // Set beforehand so that its loss can be seen: a list with entries keeps the reason, an
        // empty one clears it.
        f.store->setCorrectionApplicationUnavailableReason(QStringLiteral("reviewOnly"));
        f.store->showCorrections(corrections(after));
        QCOMPARE(ids(f.store->corrections()), after);
        QCOMPARE(f.store->selectedCorrectionIndex(), index);
        QCOMPARE(f.store->correctionApplicationUnavailableReason().has_value(), reasonKept);
        QCOMPARE(f.store->state(), AssistantState(state));
    }

    // A step goes to (index + 1) mod count or (index - 1 + count) mod count: from 0 of 3
    // backwards, (0 - 1 + 3) mod 3 = 2.
    void selectionWraps_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<bool>("next");
        QTest::addColumn<qsizetype>("expected");
        QTest::addRow("previous at 0 of 3 wraps to 2") << 3 << qsizetype(0) << false << qsizetype(2);
        QTest::addRow("next at 2 of 3 wraps to 0") << 3 << qsizetype(2) << true << qsizetype(0);
        QTest::addRow("next in the middle") << 3 << qsizetype(1) << true << qsizetype(2);
        QTest::addRow("previous in the middle") << 3 << qsizetype(2) << false << qsizetype(1);
        // With a count of 0 there is nothing to wrap around. The index stays at 5 and is not put
        // back to 0, which is what showCorrections() does for an empty list.
        QTest::addRow("next on an empty list does nothing") << 0 << qsizetype(5) << true << qsizetype(5);
        QTest::addRow("previous on an empty list does nothing") << 0 << qsizetype(5) << false << qsizetype(5);
    }
    void selectionWraps() {
        QFETCH(int, count);
        QFETCH(qsizetype, index);
        QFETCH(bool, next);
        QFETCH(qsizetype, expected);
        Fixture f;
        QStringList list;
        for (int i = 0; i < count; ++i) {
            list.append(QString::number(i));
        }
        f.store->setCorrections(corrections(list));
        f.store->setSelectedCorrectionIndex(index);
        next ? f.store->selectNext() : f.store->selectPrevious();
        QCOMPARE(f.store->selectedCorrectionIndex(), expected);
    }

    void selectByID() {
        Fixture f;
        f.store->setCorrections(corrections({u"a"_s, u"b"_s, u"b"_s}));
        // The index starts at 0, so the first correction is selected as soon as there is a list.
        QVERIFY(f.store->selectedCorrection());
        // The id b stands at 1 and 2 and the first one is taken. An unknown id then leaves that
        // selection alone instead of clearing it.
        f.store->select(QStringLiteral("b"));
        QCOMPARE(f.store->selectedCorrectionIndex(), qsizetype(1));
        f.store->select(QStringLiteral("unknown"));
        QCOMPARE(f.store->selectedCorrectionIndex(), qsizetype(1));
        // 3 is one past the last of three entries: the index is accepted, and the selection reads
        // as nothing.
        f.store->setSelectedCorrectionIndex(3);
        QVERIFY(!f.store->selectedCorrection());
    }

    // Views bind to the selection: a binding follows the index and a new list, and reads null
    // when nothing is selected.
    void theSelectionIsAPropertyForViews() {
        Fixture f;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The store is typed as a plain QtObject, so the binding finds selectedCorrection and its
        // members by name at run time; renaming one of those properties breaks this text without a
        // compile error. Id, category and location are joined into one string to check them
        // together.
        component.setData("import QtQml\n"
                          "QtObject {\n"
                          "  required property QtObject store\n"
                          "  property string shown: store.selectedCorrection === null ? 'none'\n"
                          "      : store.selectedCorrection.id + ':' + store.selectedCorrection.category\n"
                          "        + '@' + store.selectedCorrection.location\n"
                          "}\n",
                          QUrl());
        // A required property needs its value at creation, or the object is not created. The view
        // is declared after the engine and the fixture, so it is destroyed before both.
        std::unique_ptr<QObject> view(component.createWithInitialProperties({{u"store"_s, QVariant::fromValue<QObject *>(f.store.get())}}));
        QVERIFY2(view, qPrintable(component.errorString()));
        QCOMPARE(view->property("shown").toString(), u"none"_s);
        auto list = corrections({u"a"_s, u"b"_s});
        list[1].category = CorrectionCategory::wordChoice;
        // Only the second correction gets its own category and range, so the text shows which
        // entry the binding reads. The location is the 7; the length 3 does not appear in it.
        list[1].rangeUTF16 = {7, 3};
        f.store->setCorrections(list);
        QCOMPARE(view->property("shown").toString(), u"a:clarity@0"_s);
        f.store->selectNext();
        QCOMPARE(view->property("shown").toString(), u"b:word_choice@7"_s);
        // The selected b at index 1 is gone from the new list of one, so the index drops to 0 and
        // the binding has to follow both changes.
        f.store->showCorrections(corrections({u"c"_s}));
        QCOMPARE(view->property("shown").toString(), u"c:clarity@0"_s);
        f.store->setSelectedCorrectionIndex(4);
        QCOMPARE(view->property("shown").toString(), u"none"_s);
    }

    void onlyRealStateChangesAreLogged() {
        Fixture f;
        QSignalSpy spy(f.store.get(), &AppStore::stateChanged);
        // Signal and log follow different rules: the signal is sent for each assignment, the
        // record is written only when the value differs.
        f.store->setState(AssistantState::Kind::launching); // its current value
        QCOMPARE(spy.size(), 1);                             // published all the same
        QVERIFY(f.recorder.named(kStateChanged).isEmpty());

        // Four assignments give three records. The second equals the first and is skipped, while
        // the third is the same kind with another message and counts as a change, logged as error
        // to error.
        f.store->setState(AssistantState::error(QStringLiteral("No network")));
        f.store->setState(AssistantState::error(QStringLiteral("No network")));
        f.store->setState(AssistantState::error(QStringLiteral("Service down")));
        f.store->setState(AssistantState::Kind::idle);
        const auto records = f.recorder.named(kStateChanged);
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0].level, DiagnosticLogLevel::debug);
        QCOMPARE(records[0].metadata, (DiagnosticFields{{u"previousState"_s, u"launching"_s}, {u"nextState"_s, u"error"_s}}));
        // The message is kept in content, apart from the metadata, which names only the two
        // states. A change to a state without a message leaves content empty.
        QCOMPARE(records[0].content, (DiagnosticFields{{u"errorMessage"_s, u"No network"_s}}));
        QCOMPARE(records[1].metadata, (DiagnosticFields{{u"previousState"_s, u"error"_s}, {u"nextState"_s, u"error"_s}}));
        QCOMPARE(records[1].content, (DiagnosticFields{{u"errorMessage"_s, u"Service down"_s}}));
        QCOMPARE(records[2].metadata, (DiagnosticFields{{u"previousState"_s, u"error"_s}, {u"nextState"_s, u"idle"_s}}));
        QVERIFY(records[2].content.isEmpty());
    }
};

// The Q_OBJECT class is defined in this source file, so the moc output is included at the end,
// after the class. Its name follows the file's, and renaming one means renaming the other.
DZ_TEST_MAIN(AppStoreTest)
#include "tst_app_store.moc"
