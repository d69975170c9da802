// Edges of what the coordinator tells the user and the log about suggestions: the spoken found
// and fixed lines (huge counts, a comma locale), the outcome of every shown suggestion when a
// word is added or a rule ignored (which re-enters configurationDidChange before the dismissal),
// corrections whose range lies outside the text, and the poll's records on a wall clock that
// jumps while a repeat filter holds a run.
#include "Core/Session/VoiceOverAnnouncement.h"
#include "SessionTestSupport.h"
#include "support/TestMain.h"

#include <QLocale>

#include <limits>

namespace dz {
struct RecordEdgesTag;
// What these tests read beyond the shared accessors.
template <>
struct CoordinatorTestAccess<RecordEdgesTag> {
    using C = FieldSessionCoordinator;
    static const SuggestionLedger &outcomes(const C &c) { return c.m_outcomes; }
    static const std::optional<QString> &lastSnapshotLogKey(const C &c) { return c.m_lastSnapshotLogKey; }
    static const std::optional<C::ObservedField> &lastObservedField(const C &c) { return c.m_lastObservedField; }
    static const DiagnosticRepeatFilter &decisionFilter(const C &c) { return c.m_pollDecisionLogFilter; }
    static const DiagnosticRepeatFilter &gateFilter(const C &c) { return c.m_pollGateLogFilter; }
};
} // namespace dz

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Edges = CoordinatorTestAccess<RecordEdgesTag>;

// The suggestion.outcome records of one original text, in order.
QList<DiagnosticEvent> outcomesOf(SessionFixture &f, const QString &original) {
    QList<DiagnosticEvent> found;
    for (const DiagnosticEvent &event : f.events(u"suggestion.outcome"_s)) {
        if (event.content.value(u"original"_s) == original) {
            found.append(event);
        }
    }
    return found;
}

// The position of the first record named `name` at or after `from` in the coordinator's
// subsystem, or -1.
qsizetype indexOf(const QStringList &names, const QString &name, qsizetype from = 0) {
    return names.indexOf(name, from);
}

Correction aiCorrection(qint64 location, qint64 length, const QString &original, const QString &replacement) {
    Correction c;
    c.rangeUTF16 = {location, length};
    c.original = original;
    c.replacement = replacement;
    c.ruleID = u"EDGE"_s;
    c.category = CorrectionCategory::spelling;
    c.severity = CorrectionSeverity::low;
    c.confidence = 0.5;
    c.source = CorrectionSource::ai;
    c.id = u"edge-%1-%2"_s.arg(location).arg(length);
    return c;
}

} // namespace

class CoordinatorRecordEdgesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // ---- the spoken lines

    void spokenLines_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected"); // empty: nothing spoken
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        constexpr qint64 least = std::numeric_limits<qint64>::min();
        QTest::newRow("found none") << true << qint64(0) << qint64(0) << QString();
        QTest::newRow("found unchanged") << true << qint64(2) << qint64(2) << QString();
        QTest::newRow("found fewer") << true << qint64(2) << qint64(1) << u"Zeziz found 1 typo"_s;
        QTest::newRow("found gone") << true << qint64(5) << qint64(0) << QString();
        QTest::newRow("found below zero") << true << qint64(0) << qint64(-4) << QString();
        QTest::newRow("found twelve") << true << qint64(1) << qint64(12) << u"Zeziz found 12 typos"_s;
        // No group separator, whatever the locale: the count is a plain decimal.
        QTest::newRow("found a million") << true << qint64(0) << qint64(1234567) << u"Zeziz found 1234567 typos"_s;
        QTest::newRow("found most") << true << qint64(0) << most << u"Zeziz found 9223372036854775807 typos"_s;
        QTest::newRow("found most, same") << true << most << most << QString();
        QTest::newRow("fixed one") << false << qint64(0) << qint64(1) << u"Fixed 1 typo"_s;
        QTest::newRow("fixed zero") << false << qint64(0) << qint64(0) << u"Fixed 0 typos"_s;
        QTest::newRow("fixed four") << false << qint64(0) << qint64(4) << u"Fixed 4 typos"_s;
        QTest::newRow("fixed a million") << false << qint64(0) << qint64(1000000) << u"Fixed 1000000 typos"_s;
        QTest::newRow("fixed least") << false << qint64(0) << least << u"Fixed -9223372036854775808 typos"_s;
    }
    void spokenLines() {
        QFETCH(bool, found);
        QFETCH(qint64, previous);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        if (found) {
            const std::optional<QString> text = VoiceOverAnnouncement::found(previous, count);
            QCOMPARE(text.value_or(QString()), expected);
            QCOMPARE(text.has_value(), !expected.isEmpty());
        } else {
            QCOMPARE(VoiceOverAnnouncement::fixed(count), expected);
        }
    }

    // The visible count 0, 2, 2, 1, 0, 1 speaks for 2, 1 and 1; a clear lets the next session's
    // first count be spoken again.
    void foundCountFollowsTheVisibleCount() {
        SessionFixture f(u"aa bb cc dd"_s);
        QStringList spoken;
        f.coordinator->announce = [&](const QString &text) { spoken.append(text); };
        const std::shared_ptr<FieldSession> session = f.session();
        QVERIFY(session);
        const QList<Correction> all{aiCorrection(0, 2, u"aa"_s, u"AA"_s), aiCorrection(3, 2, u"bb"_s, u"BB"_s)};
        f.recorder.clear();
        for (const qsizetype visible : {0, 2, 2, 1, 0, 1}) {
            session->aiCorrections = all.mid(0, visible);
            Internals::refreshPresentation(*f.coordinator, false);
        }
        QCOMPARE(spoken, (QStringList{u"Zeziz found 2 typos"_s, u"Zeziz found 1 typo"_s, u"Zeziz found 1 typo"_s}));
        const QList<DiagnosticEvent> announced = f.events(u"voiceover.announced"_s);
        QCOMPARE(announced.size(), 3);
        QCOMPARE(announced.at(1).metadata.value(u"issueCount"_s), u"1"_s);
        QCOMPARE(announced.at(1).metadata.value(u"previousIssueCount"_s), u"2"_s);
        QCOMPARE(announced.at(2).metadata.value(u"previousIssueCount"_s), u"0"_s);

        Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        QCOMPARE(Internals::announcedIssueCount(*f.coordinator), 0);
    }

    // ---- outcome details

    void confidenceKeepsAFullStop_data() {
        QTest::addColumn<double>("confidence");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0.9") << 0.9 << u"0.90"_s;
        QTest::newRow("one") << 1.0 << u"1.00"_s;
        QTest::newRow("half-way, to even") << 0.125 << u"0.12"_s;
        QTest::newRow("rounds up") << 0.996 << u"1.00"_s;
        QTest::newRow("negative") << -0.5 << u"-0.50"_s;
        QTest::newRow("huge") << 1e20 << u"100000000000000000000.00"_s;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"nan"_s;
    }
    void confidenceKeepsAFullStop() {
        QFETCH(double, confidence);
        QFETCH(QString, expected);
        Correction correction = aiCorrection(0, 4, u"Helo"_s, u"Hello"_s);
        correction.confidence = confidence;
        FocusedFieldSnapshot snapshot;
        snapshot.bundleIdentifier = u"com.example.editor"_s;
        snapshot.text = u"Helo"_s;
        snapshot.documentUTF16Length = 4;
        const FieldSession session(snapshot, TextSegment{snapshot.text, 0, {}, {}}, ManualClock::defaultStart());
        const DiagnosticFields details = FieldSessionCoordinator::outcomeDetails(correction, session);
        QCOMPARE(details.value(u"confidence"_s), expected);
        QCOMPARE(details.value(u"bundleIdentifier"_s), u"com.example.editor"_s);
    }

    // ---- ranges outside the text

    // Corrections whose range starts before the session's text, runs past its end or overflows
    // are tracked with a context cut to the text and settle without a crash.
    void correctionsOutsideTheTextAreTrackedWithinIt() {
        SessionFixture f(u"one two"_s);
        const std::shared_ptr<FieldSession> session = f.session();
        QVERIFY(session);
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        session->aiCorrections = {aiCorrection(-3, 2, u"xx"_s, u"XX"_s), aiCorrection(5, 40, u"wo"_s, u"WO"_s),
                                  aiCorrection(90, 1, u"z"_s, u"Z"_s), aiCorrection(most - 1, 1, u"q"_s, u"Q"_s)};
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(Edges::outcomes(*f.coordinator).open().size(), 4);
        QCOMPARE(Edges::outcomes(*f.coordinator).open().value(u"xx"_s + QChar(u'\0') + u"XX"_s).contextBefore, QString());
        QCOMPARE(Edges::outcomes(*f.coordinator).open().value(u"wo"_s + QChar(u'\0') + u"WO"_s).contextBefore,
                 u"one t"_s);
        QCOMPARE(Edges::outcomes(*f.coordinator).open().value(u"z"_s + QChar(u'\0') + u"Z"_s).contextBefore, u"one two"_s);
        f.recorder.clear();
        Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        QCOMPARE(f.count(u"suggestion.outcome"_s), 4);
        for (const DiagnosticEvent &event : f.events(u"suggestion.outcome"_s)) {
            QCOMPARE(event.metadata.value(u"reason"_s), u"field_closed"_s);
        }
        QVERIFY(Edges::outcomes(*f.coordinator).open().isEmpty());
    }

    // A suggestion absent for exactly 5 s stays open; just over 5 s ends it once. A wall clock set
    // back meanwhile leaves it open rather than ending it with a negative age.
    void absenceEndsJustOverFiveSeconds() {
        SessionFixture f(u"aa bb"_s);
        const std::shared_ptr<FieldSession> session = f.session();
        const Correction aa = aiCorrection(0, 2, u"aa"_s, u"AA"_s);
        session->aiCorrections = {aa};
        Internals::refreshPresentation(*f.coordinator, false);
        const QString id = Edges::outcomes(*f.coordinator).open().constBegin()->id;
        session->aiCorrections = {};
        f.recorder.clear();
        f.clock.setWallTime(f.clock.wallTime() + 5s);
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(f.count(u"suggestion.outcome"_s), 0);
        f.clock.setWallTime(f.clock.wallTime() - 1h);
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(f.count(u"suggestion.outcome"_s), 0);
        // Back within the 5 s: the same tracked suggestion, not a new one.
        f.clock.setWallTime(f.clock.wallTime() + 1h);
        session->aiCorrections = {aa};
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(Edges::outcomes(*f.coordinator).open().constBegin()->id, id);
        session->aiCorrections = {};
        f.clock.setWallTime(f.clock.wallTime() + 5s + 1ms);
        Internals::refreshPresentation(*f.coordinator, false);
        Internals::refreshPresentation(*f.coordinator, false);
        const QList<DiagnosticEvent> ended = f.events(u"suggestion.outcome"_s);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().metadata.value(u"reason"_s), u"no_longer_suggested"_s);
        QCOMPARE(ended.first().metadata.value(u"suggestionID"_s), id);
        QCOMPARE(ended.first().metadata.value(u"outcome"_s), u"left_as_typed"_s);
    }

    // One "analysis.blocked" per distinct failure, one "analysis.unblocked" when it clears; a
    // fix's error counts as a failure too.
    void blockedOncePerFailure() {
        SessionFixture f(u"aa bb"_s);
        const std::shared_ptr<FieldSession> session = f.session();
        f.recorder.clear();
        const auto refreshWith = [&](const AnalysisPhase &phase, std::optional<QString> applicationError) {
            session->analysis = phase;
            session->applicationErrorMessage = std::move(applicationError);
            Internals::refreshPresentation(*f.coordinator, false);
        };
        refreshWith(AnalysisPhase::failed(u"offline"_s), std::nullopt);
        refreshWith(AnalysisPhase::failed(u"offline"_s), std::nullopt);
        refreshWith(AnalysisPhase::completed(), std::nullopt);
        refreshWith(AnalysisPhase::completed(), std::nullopt);
        refreshWith(AnalysisPhase::failed(u"offline"_s), std::nullopt);
        refreshWith(AnalysisPhase::completed(), u"no select"_s);
        const QStringList names = f.names();
        QStringList blockNames;
        for (const QString &name : names) {
            if (name.startsWith(u"analysis.")) {
                blockNames.append(name);
            }
        }
        QCOMPARE(blockNames, (QStringList{u"analysis.blocked"_s, u"analysis.unblocked"_s, u"analysis.blocked"_s,
                                          u"analysis.blocked"_s}));
        const QList<DiagnosticEvent> blocked = f.events(u"analysis.blocked"_s);
        QCOMPARE(blocked.first().level, DiagnosticLogLevel::warning);
        QCOMPARE(blocked.first().message.value_or(QString()), u"offline"_s);
        QCOMPARE(blocked.first().metadata.value(u"reason"_s), u"analysis_or_application_failed"_s);
        QCOMPARE(blocked.first().metadata.value(u"errorMessage"_s), u"offline"_s);
        QCOMPARE(blocked.first().metadata.value(u"analysis"_s), u"failed"_s);
        QCOMPARE(blocked.last().message.value_or(QString()), u"no select"_s);
        const DiagnosticEvent unblocked = f.events(u"analysis.unblocked"_s).first();
        QCOMPARE(unblocked.metadata.value(u"errorMessage"_s), u"none"_s);
        QCOMPARE(unblocked.metadata.value(u"hasSession"_s), u"true"_s);
    }

    // ---- a word added, a rule ignored: configurationDidChange runs inside, before the dismissal

    void turningDownReentersTheConfigurationChange_data() {
        QTest::addColumn<bool>("addWord");
        QTest::newRow("add to dictionary") << true;
        QTest::newRow("ignore rule") << false;
    }
    void turningDownReentersTheConfigurationChange() {
        QFETCH(bool, addWord);
        SessionFixture f;
        f.preferences->analysisConfigurationChanged = [&] { f.coordinator->configurationDidChange(); };
        f.runFor(1s);
        QCOMPARE(f.store->corrections().size(), 2);
        // The card has shown the suggestions for a while; no refresh ran meanwhile.
        f.advance(10s);
        f.recorder.clear();

        // Handed over as the card holds it: an element of the store's list, which the re-entered
        // refresh replaces.
        const Correction shown = f.store->corrections().first();
        QCOMPARE(shown.original, u"Helo"_s);
        if (addWord) {
            f.coordinator->addToDictionary(f.store->corrections().first());
            QVERIFY(f.preferences->dictionaryWords().contains(u"Helo"_s));
        } else {
            f.coordinator->ignoreRule(f.store->corrections().first());
            QVERIFY(f.preferences->ignoredRuleIDs().contains(shown.ruleID));
        }

        // The log: the action's record, the change, then the dismissal and its one outcome.
        const QStringList names = f.names();
        const qsizetype action =
            indexOf(names, addWord ? u"correction.added_to_dictionary"_s : u"correction.rule_ignored"_s);
        const qsizetype changed = indexOf(names, u"configuration.changed"_s);
        const qsizetype dismissed = indexOf(names, u"correction.dismissed"_s);
        QVERIFY2(action >= 0 && action < changed && changed < dismissed, qPrintable(names.join(u' ')));
        const QList<DiagnosticEvent> helo = outcomesOf(f, u"Helo"_s);
        QCOMPARE(helo.size(), 1);
        QCOMPARE(helo.first().metadata.value(u"outcome"_s), u"dismissed"_s);
        QCOMPARE(helo.first().metadata.value(u"reason"_s), u"writer"_s);
        QCOMPARE(helo.first().content.value(u"final"_s), u"Helo"_s);
        // The correction kept is the one shown, not whatever the replaced list left behind.
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator).size(), 1);
        QVERIFY(Internals::dismissedCorrections(*f.coordinator).first() == shown);
        QVERIFY(f.store->corrections().isEmpty());

        // The new check finds the same typo again: it stays hidden and ends no second time.
        f.runFor(2s);
        QCOMPARE(f.store->corrections().size(), 1);
        QCOMPARE(f.store->corrections().first().original, u"wrld"_s);
        QCOMPARE(outcomesOf(f, u"Helo"_s).size(), 1);
        f.runFor(10s);
        QCOMPARE(outcomesOf(f, u"Helo"_s).size(), 1);
    }

    // Without a session the action and the dismissal are still recorded; no outcome is.
    void turningDownWithoutASession() {
        SessionFixture f;
        f.preferences->analysisConfigurationChanged = [&] { f.coordinator->configurationDidChange(); };
        f.runFor(1s);
        const Correction shown = f.store->corrections().first();
        Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        f.recorder.clear();
        f.coordinator->addToDictionary(shown);
        QCOMPARE(f.count(u"correction.added_to_dictionary"_s), 1);
        QCOMPARE(f.count(u"correction.dismissed"_s), 1);
        QCOMPARE(f.count(u"suggestion.outcome"_s), 0);
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator).size(), 1);
    }

    // A dismissal of a suggestion never shown is tracked and ended at once, with no context; the
    // same correction dismissed twice leaves two entries and one outcome per dismissal.
    void dismissingTwice() {
        SessionFixture f(u"aa bb"_s);
        const Correction never = aiCorrection(3, 2, u"bb"_s, u"BB"_s);
        f.recorder.clear();
        f.coordinator->dismiss(never);
        f.coordinator->dismiss(never);
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator).size(), 2);
        const QList<DiagnosticEvent> ended = outcomesOf(f, u"bb"_s);
        QCOMPARE(ended.size(), 2);
        QCOMPARE(ended.first().content.value(u"contextBefore"_s), QString());
        QCOMPARE(ended.first().metadata.value(u"outcome"_s), u"dismissed"_s);
        f.session()->aiCorrections = {never};
        Internals::refreshPresentation(*f.coordinator, false);
        QVERIFY(f.store->corrections().isEmpty());
    }

    // ---- poll records on a wall clock that jumps

    // The repeat filters measure on the continuous clock: a wall clock set back (or forward) an
    // hour inside a run neither stretches nor ends the 300 s.
    void repeatRunsIgnoreWallClockJumps_data() {
        QTest::addColumn<int>("jumpHours");
        QTest::newRow("set back") << -1;
        QTest::newRow("set forward") << 1;
    }
    void repeatRunsIgnoreWallClockJumps() {
        QFETCH(int, jumpHours);
        SessionFixture f;
        f.runFor(1s);
        f.desktop->userEdit(f.field, f.text(), UTF16Range{3, 0});
        f.runFor(1s);
        // The run of the settled field's decision ends; the next pass starts a new one.
        f.recorder.clear();
        f.advance(300s);
        f.poll();
        QCOMPARE(f.count(u"poll.decided"_s), 1);
        f.clock.setWallTime(f.clock.wallTime() + std::chrono::hours(jumpHours));
        for (int i = 0; i < 3; ++i) {
            f.advance(99s);
            f.poll();
        }
        QCOMPARE(f.count(u"poll.decided"_s), 1); // 297 s into the run
        f.advance(3s);
        f.poll();
        const QList<DiagnosticEvent> decided = f.events(u"poll.decided"_s);
        QCOMPARE(decided.size(), 2);
        // Measured on the continuous clock: 3 x 99 s + 3 s, whatever the wall clock did.
        QCOMPARE(decided.last().metadata.value(u"repeatRunMs"_s), u"300000"_s);
        QVERIFY(decided.last().metadata.value(u"repeatsSuppressed"_s).toInt() >= 3);
    }

    // Without a log nothing is written, yet the snapshot key, the previous read and the filters
    // move with every poll.
    void withoutALogTheKeysStillMove() {
        SessionFixture f(u"Helo wrld."_s, {.withLog = false});
        const std::optional<QString> firstKey = Edges::lastSnapshotLogKey(*f.coordinator);
        QVERIFY(firstKey);
        QVERIFY(Edges::lastObservedField(*f.coordinator));
        QVERIFY(Edges::decisionFilter(*f.coordinator).lastKey());
        f.desktop->userEdit(f.field, f.text(), UTF16Range{2, 0});
        f.drain();
        f.poll();
        QVERIFY(Edges::lastSnapshotLogKey(*f.coordinator) != firstKey);
        QVERIFY(Edges::lastSnapshotLogKey(*f.coordinator)->endsWith(u"|2:0"_s));
        QCOMPARE(Edges::lastObservedField(*f.coordinator)->selection, (UTF16Range{2, 0}));
        QVERIFY(Edges::decisionFilter(*f.coordinator).lastKey()->contains(u"|2:0|"_s));
        QVERIFY(!Edges::gateFilter(*f.coordinator).lastKey()); // a pass that read reset it
        f.store->pause();
        f.drain();
        f.poll();
        QVERIFY(Edges::gateFilter(*f.coordinator).lastKey());
    }
};

DZ_TEST_MAIN(CoordinatorRecordEdgesTest)
#include "tst_coordinator_record_edges.moc"
