// How the coordinator follows every suggestion it shows until it ends, the helpers that describe
// corrections in the log, the diagnostic snapshot, the records of a blocked analysis, and the
// spoken lines for screen-reader users.
#include "Core/Session/VoiceOverAnnouncement.h"
#include "SessionTestSupport.h"
#include "support/TestMain.h"

#include <QTranslator>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace dz {
struct OutcomesAccess;
template <>
struct CoordinatorTestAccess<OutcomesAccess> {
    using C = FieldSessionCoordinator;
    static void refreshPresentation(C &c, bool preserveState) { c.refreshPresentation(preserveState); }
    static void cancelAndHide(C &c, const AssistantState &state) { c.cancelAndHide(state); }
    static std::optional<TrackedSuggestion> endOutcome(C &c, const Correction &correction, const QString &outcome,
                                                       const QString &finalText) {
        return c.endOutcome(correction, outcome, finalText, *c.m_currentSession);
    }
    static void trackOutcomes(C &c, FieldSession &session) { c.trackOutcomes(session); }
    static SuggestionLedger &outcomes(C &c) { return c.m_outcomes; }
    static QSet<QString> &keysBeingWritten(C &c) { return c.m_outcomeKeysBeingWritten; }
    static std::shared_ptr<FieldSession> &currentSession(C &c) { return c.m_currentSession; }
};
} // namespace dz

namespace {

using Access = CoordinatorTestAccess<OutcomesAccess>;

// H0 e1 l2 o3 _4 w5 r6 l7 d8 .9 _10 T11 e12 h13 _14 e15 n16 d17 .18
const QString fieldText = u"Helo wrld. Teh end."_s;

Correction correction(qint64 location, const QString &original, const QString &replacement,
                      const QString &rule = u"SPELL"_s) {
    Correction c;
    c.rangeUTF16 = {location, original.size()};
    c.original = original;
    c.replacement = replacement;
    c.category = CorrectionCategory::spelling;
    c.severity = CorrectionSeverity::high;
    c.title = u"Spelling"_s;
    c.explanation = u"A typo."_s;
    c.confidence = 0.9;
    c.ruleID = rule;
    c.id = rangeIdentity(c);
    return c;
}

const Correction helo = correction(0, u"Helo"_s, u"Hello"_s, u"SPELL_HELO"_s);
const Correction wrld = correction(5, u"wrld"_s, u"world"_s, u"SPELL_WRLD"_s);
const Correction teh = correction(11, u"Teh"_s, u"The"_s, u"SPELL_TEH"_s);

// A session over the field whose own first check found nothing: what it shows is the test's.
struct QuietFixture : SessionFixture {
    explicit QuietFixture(Options options = {}) : SessionFixture(fieldText, options) {
        transport.typos.clear();
        runFor(1s);
    }
};

// The session's latest check found `found`; the refresh shows them.
void show(SessionFixture &f, const QList<Correction> &found) {
    f.session()->aiCorrections = found;
    f.session()->retainedCorrections.clear();
    f.session()->analysis = AnalysisPhase::completed();
    Access::refreshPresentation(*f.coordinator, false);
}

QList<DiagnosticEvent> outcomeRecords(SessionFixture &f) { return f.events(u"suggestion.outcome"_s); }

// Translates the found text into a form that moves the count to the end.
class MovingCountTranslator final : public QTranslator {
public:
    [[nodiscard]] bool isEmpty() const override { return false; }
    QString translate(const char *, const char *sourceText, const char *, int) const override {
        if (QByteArrayView(sourceText) == "Zeziz found %lld typos") {
            return u"Typos found by Zeziz: %lld"_s;
        }
        return {};
    }
};

class AnnouncementRecorder final : public Announcer {
public:
    void announce(const QString &text) override { spoken.append(text); }
    QStringList spoken;
};

} // namespace

Q_DECLARE_METATYPE(dz::Correction)
Q_DECLARE_METATYPE(dz::AnalysisPhase)
Q_DECLARE_METATYPE(dz::CorrectionCategory)
Q_DECLARE_METATYPE(dz::DiagnosticLogLevel)

class CoordinatorOutcomesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // A process whose locale writes decimal commas: the log's numbers keep their full stop.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // MARK: pure helpers

    void details_data() {
        QTest::addColumn<double>("confidence");
        QTest::addColumn<CorrectionCategory>("category");
        QTest::addColumn<QString>("confidenceText");
        QTest::addColumn<QString>("categoryText");
        QTest::addRow("two places") << 0.9 << CorrectionCategory::spelling << u"0.90"_s << u"spelling"_s;
        QTest::addRow("a half at the third place rounds to even") << 0.125 << CorrectionCategory::grammar << u"0.12"_s
                                                                  << u"grammar"_s;
        QTest::addRow("a binary value just under a half rounds down")
            << 0.015 << CorrectionCategory::wordChoice << u"0.01"_s << u"word_choice"_s;
        QTest::addRow("rounding up carries") << 0.999 << CorrectionCategory::punctuation << u"1.00"_s << u"punctuation"_s;
        QTest::addRow("zero") << 0.0 << CorrectionCategory::conciseness << u"0.00"_s << u"conciseness"_s;
    }
    void details() {
        QFETCH(double, confidence);
        QFETCH(CorrectionCategory, category);
        QFETCH(QString, confidenceText);
        QFETCH(QString, categoryText);
        QuietFixture f;
        Correction c = teh;
        c.confidence = confidence;
        c.category = category;
        c.severity = CorrectionSeverity::low;
        const DiagnosticFields expected{{u"ruleID"_s, u"SPELL_TEH"_s},
                                        {u"category"_s, categoryText},
                                        {u"confidence"_s, confidenceText},
                                        {u"severity"_s, u"low"_s},
                                        {u"bundleIdentifier"_s, SessionFixture::editorBundle}};
        QCOMPARE(FieldSessionCoordinator::outcomeDetails(c, *f.session()), expected);
    }

    void correctionFields_data() {
        QTest::addColumn<QList<Correction>>("corrections");
        QTest::addColumn<DiagnosticFields>("metadata");
        QTest::addColumn<DiagnosticFields>("content");
        Correction local = correction(11, u"teh"_s, u"the"_s, u"SPELL_TEH"_s);
        local.source = CorrectionSource::local;
        local.category = CorrectionCategory::wordChoice;
        local.id = u"c-1"_s;
        QTest::addRow("one")
            << QList<Correction>{local}
            << DiagnosticFields{{u"correctionID"_s, u"c-1"_s},
                                {u"ruleID"_s, u"SPELL_TEH"_s},
                                {u"category"_s, u"word_choice"_s},
                                {u"source"_s, u"local"_s},
                                {u"range"_s, u"11:3"_s},
                                {u"originalUTF16Count"_s, u"3"_s},
                                {u"replacementUTF16Count"_s, u"3"_s},
                                {u"originalHash"_s, u"57a499486a01b8c5a2f876e89e000a0b83143e42b637e7675ec8fa2cc211dcfc"_s},
                                {u"replacementHash"_s,
                                 u"b9776d7ddf459c9ad5b0e1d6ac61e27befb5e99fd62446677600d7cacef544d0"_s}}
            << DiagnosticFields{{u"original"_s, u"teh"_s},
                                {u"replacement"_s, u"the"_s},
                                {u"title"_s, u"Spelling"_s},
                                {u"explanation"_s, u"A typo."_s}};
        QTest::addRow("none") << QList<Correction>{}
                              << DiagnosticFields{{u"correctionCount"_s, u"0"_s},
                                                  {u"correctionIDs"_s, QString()},
                                                  {u"ruleIDs"_s, QString()}}
                              << DiagnosticFields{{u"originals"_s, QString()}, {u"replacements"_s, QString()}};
        QTest::addRow("several") << QList<Correction>{helo, wrld}
                                 << DiagnosticFields{{u"correctionCount"_s, u"2"_s},
                                                     {u"correctionIDs"_s, helo.id + u',' + wrld.id},
                                                     {u"ruleIDs"_s, u"SPELL_HELO,SPELL_WRLD"_s}}
                                 << DiagnosticFields{{u"originals"_s, u"Helo\u001Fwrld"_s},
                                                     {u"replacements"_s, u"Hello\u001Fworld"_s}};
    }
    void correctionFields() {
        QFETCH(QList<Correction>, corrections);
        QFETCH(DiagnosticFields, metadata);
        QFETCH(DiagnosticFields, content);
        QCOMPARE(FieldSessionCoordinator::correctionMetadata(corrections), metadata);
        QCOMPARE(FieldSessionCoordinator::correctionContent(corrections), content);
    }

    void theKeyJoinsOriginalAndReplacement() {
        QCOMPARE(FieldSessionCoordinator::suggestionKey(teh), u"Teh\u0000The"_s);
        // The same words at two places are one suggestion.
        QCOMPARE(FieldSessionCoordinator::suggestionKey(correction(40, u"Teh"_s, u"The"_s)),
                 FieldSessionCoordinator::suggestionKey(teh));
    }

    // MARK: tracking what is shown

    void absence_data() {
        QTest::addColumn<Duration>("absent");
        QTest::addColumn<bool>("ended");
        QTest::addRow("back within 5 s") << Duration(3s) << false;
        QTest::addRow("exactly 5 s is not more than 5 s") << Duration(5s) << false;
        QTest::addRow("just over 5 s") << Duration(5001ms) << true;
        QTest::addRow("6 s") << Duration(6s) << true;
    }
    void absence() {
        QFETCH(Duration, absent);
        QFETCH(bool, ended);
        QuietFixture f;
        show(f, {helo, wrld});
        const QString key = FieldSessionCoordinator::suggestionKey(wrld);
        const TrackedSuggestion first = Access::outcomes(*f.coordinator).open().value(key);
        QCOMPARE(first.contextBefore, u"Helo "_s);
        QCOMPARE(first.shownAt, f.clock.wallTime());
        f.recorder.clear();

        f.advance(absent);
        show(f, {helo});

        const auto records = outcomeRecords(f);
        QCOMPARE(records.size(), ended ? 1 : 0);
        if (ended) {
            QCOMPARE(records.first().metadata.value(u"reason"_s), u"no_longer_suggested"_s);
            // Read in the session's text: the user left the word alone.
            QCOMPARE(records.first().metadata.value(u"outcome"_s), u"left_as_typed"_s);
            QCOMPARE(records.first().content.value(u"final"_s), u"wrld"_s);
            QCOMPARE(records.first().metadata.value(u"suggestionID"_s), first.id);
            QCOMPARE(records.first().sessionID, std::optional<QUuid>(f.session()->id));
            QVERIFY(!Access::outcomes(*f.coordinator).open().contains(key));
            return;
        }
        // Shown again, it is the same suggestion, first shown when it was.
        f.advance(1s);
        show(f, {helo, wrld});
        QCOMPARE(outcomeRecords(f).size(), 0);
        const TrackedSuggestion again = Access::outcomes(*f.coordinator).open().value(key);
        QCOMPARE(again.id, first.id);
        QCOMPARE(again.shownAt, first.shownAt);
        QCOMPARE(again.details, first.details);
        QCOMPARE(again.lastSeenAt, f.clock.wallTime());
    }

    void theContextIsTheTextBeforeTheSuggestion() {
        QuietFixture f;
        show(f, {teh});
        const auto &open = Access::outcomes(*f.coordinator).open();
        QCOMPARE(open.value(FieldSessionCoordinator::suggestionKey(teh)).contextBefore, u"Helo wrld. "_s);
        // Positions before the text's start or beyond its end take none or all of it.
        const Correction early = correction(-3, u"Hx"_s, u"Hi"_s);
        const Correction late = correction(500, u"zz"_s, u"z"_s);
        f.session()->mergedCorrections = {early, late};
        Access::trackOutcomes(*f.coordinator, *f.session());
        QCOMPARE(open.value(FieldSessionCoordinator::suggestionKey(early)).contextBefore, QString());
        QCOMPARE(open.value(FieldSessionCoordinator::suggestionKey(late)).contextBefore, fieldText);
    }

    void closingTheFieldSettlesEveryOpenSuggestion() {
        QuietFixture f;
        show(f, {helo, wrld, teh});
        f.recorder.clear();
        Access::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);

        const auto records = outcomeRecords(f);
        QCOMPARE(records.size(), 3);
        QStringList finals;
        for (const DiagnosticEvent &record : records) {
            QCOMPARE(record.metadata.value(u"outcome"_s), u"left_as_typed"_s);
            QCOMPARE(record.metadata.value(u"reason"_s), u"field_closed"_s);
            finals.append(record.content.value(u"final"_s));
        }
        finals.sort();
        QCOMPARE(finals, (QStringList{u"Helo"_s, u"Teh"_s, u"wrld"_s}));
        QVERIFY(Access::outcomes(*f.coordinator).open().isEmpty());
    }

    void theSuggestionsBeingWrittenAreLeftToTheFix_data() {
        QTest::addColumn<bool>("clear");
        QTest::addRow("a clear") << true;
        QTest::addRow("a refresh without them for 6 s") << false;
    }
    void theSuggestionsBeingWrittenAreLeftToTheFix() {
        QFETCH(bool, clear);
        QuietFixture f;
        show(f, {helo, wrld, teh});
        Access::keysBeingWritten(*f.coordinator) = {FieldSessionCoordinator::suggestionKey(helo),
                                                    FieldSessionCoordinator::suggestionKey(teh)};
        f.recorder.clear();
        if (clear) {
            Access::cancelAndHide(*f.coordinator, AssistantState::Kind::paused);
        } else {
            f.advance(6s);
            show(f, {});
        }

        const auto records = outcomeRecords(f);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().content.value(u"original"_s), u"wrld"_s);
        const auto &open = Access::outcomes(*f.coordinator).open();
        QCOMPARE(open.size(), 2);
        QVERIFY(open.contains(FieldSessionCoordinator::suggestionKey(helo)));
        QVERIFY(open.contains(FieldSessionCoordinator::suggestionKey(teh)));
    }

    void endingASuggestionWritesOneCompleteRecord_data() {
        QTest::addColumn<bool>("shownFirst");
        QTest::addColumn<QString>("context");
        QTest::addRow("shown before: its context stays") << true << u"Helo "_s;
        QTest::addRow("never shown: tracked and ended at once") << false << QString();
    }
    void endingASuggestionWritesOneCompleteRecord() {
        QFETCH(bool, shownFirst);
        QFETCH(QString, context);
        QuietFixture f;
        if (shownFirst) {
            show(f, {wrld});
        }
        f.advance(1500ms);
        f.recorder.clear();
        const auto ended = Access::endOutcome(*f.coordinator, wrld, u"accepted"_s, wrld.replacement);
        QVERIFY(ended);
        QVERIFY(Access::outcomes(*f.coordinator).open().isEmpty());

        const auto records = outcomeRecords(f);
        QCOMPARE(records.size(), 1);
        const DiagnosticEvent &record = records.first();
        QCOMPARE(record.subsystem, FieldSessionCoordinator::subsystem);
        QCOMPARE(record.level, DiagnosticLogLevel::info);
        QVERIFY(!record.message);
        QVERIFY(!record.requestID);
        QCOMPARE(record.sessionID, std::optional<QUuid>(f.session()->id));
        const DiagnosticFields metadata{{u"ruleID"_s, u"SPELL_WRLD"_s},
                                        {u"category"_s, u"spelling"_s},
                                        {u"confidence"_s, u"0.90"_s},
                                        {u"severity"_s, u"high"_s},
                                        {u"bundleIdentifier"_s, SessionFixture::editorBundle},
                                        {u"suggestionID"_s, ended->id},
                                        {u"source"_s, u"mac_check"_s},
                                        {u"outcome"_s, u"accepted"_s},
                                        {u"reason"_s, u"writer"_s},
                                        {u"action"_s, u"none"_s},
                                        {u"wordsSince"_s, u"0"_s},
                                        {u"ageMs"_s, shownFirst ? u"1500"_s : u"0"_s}};
        QCOMPARE(record.metadata, metadata);
        const DiagnosticFields content{{u"original"_s, u"wrld"_s},
                                       {u"suggestion"_s, u"world"_s},
                                       {u"contextBefore"_s, context},
                                       {u"final"_s, u"world"_s}};
        QCOMPARE(record.content, content);
    }

    void withoutALogNothingIsRecordedAndTrackingGoesOn() {
        QuietFixture f({.withLog = false});
        show(f, {helo, wrld});
        QCOMPARE(Access::outcomes(*f.coordinator).open().size(), 2);
        f.advance(6s);
        show(f, {});
        QVERIFY(Access::outcomes(*f.coordinator).open().isEmpty());
        QVERIFY(f.recorder.events().isEmpty());
    }

    // MARK: diagnostic snapshot

    void snapshot_data() {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<AnalysisPhase>("phase");
        QTest::addColumn<QString>("fixError");
        QTest::addColumn<QString>("analysis");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("errorMessage");
        QTest::addRow("no session") << false << AnalysisPhase::completed() << QString() << u"none"_s << u"0"_s
                                    << u"none"_s;
        QTest::addRow("waiting") << true << AnalysisPhase::waiting() << QString() << u"waiting"_s << u"2"_s
                                 << u"none"_s;
        QTest::addRow("analyzing") << true << AnalysisPhase::analyzing() << QString() << u"analyzing"_s << u"2"_s
                                   << u"none"_s;
        QTest::addRow("completed with a fix's error")
            << true << AnalysisPhase::completed() << u"Fix failed."_s << u"completed"_s << u"2"_s << u"Fix failed."_s;
        QTest::addRow("a failed check outranks a fix's error")
            << true << AnalysisPhase::failed(u"Check failed."_s) << u"Fix failed."_s << u"failed"_s << u"2"_s
            << u"Check failed."_s;
    }
    void snapshot() {
        QFETCH(bool, withSession);
        QFETCH(AnalysisPhase, phase);
        QFETCH(QString, fixError);
        QFETCH(QString, analysis);
        QFETCH(QString, visible);
        QFETCH(QString, errorMessage);
        QuietFixture f;
        show(f, {helo, wrld});
        f.session()->analysis = phase;
        if (!fixError.isEmpty()) {
            f.session()->applicationErrorMessage = fixError;
        }
        if (!withSession) {
            Access::currentSession(*f.coordinator).reset();
        }
        const DiagnosticFields expected{{u"bundleIdentifier"_s, SessionFixture::editorBundle},
                                        {u"hasSession"_s, withSession ? u"true"_s : u"false"_s},
                                        {u"analysis"_s, analysis},
                                        {u"visibleCorrectionCount"_s, visible},
                                        {u"errorMessage"_s, errorMessage},
                                        {u"inFlightRequestCount"_s, u"0"_s}};
        QCOMPARE(f.coordinator->diagnosticState(), expected);
    }

    void theSnapshotCountsRequestsInFlight() {
        SessionFixture f(fieldText);
        f.transport.holding = true;
        f.runFor(1s);
        QCOMPARE(f.transport.calls.size(), 1);
        QCOMPARE(f.coordinator->diagnosticState().value(u"inFlightRequestCount"_s), u"1"_s);
    }

    // MARK: blocked analysis

    void blockedAndUnblockedOncePerChange() {
        QuietFixture f;
        f.recorder.clear();
        const auto refresh = [&](const AnalysisPhase &phase, std::optional<QString> fixError = std::nullopt) {
            f.session()->analysis = phase;
            f.session()->applicationErrorMessage = std::move(fixError);
            Access::refreshPresentation(*f.coordinator, false);
        };
        const AnalysisPhase failed = AnalysisPhase::failed(u"Check failed."_s);
        refresh(failed);
        refresh(failed);
        QCOMPARE(f.count(u"analysis.blocked"_s), 1);
        QCOMPARE(f.count(u"analysis.unblocked"_s), 0);
        refresh(AnalysisPhase::completed());
        refresh(AnalysisPhase::completed());
        QCOMPARE(f.count(u"analysis.unblocked"_s), 1);
        refresh(failed);
        QCOMPARE(f.count(u"analysis.blocked"_s), 2);
        // Another message is another block; a fix's error blocks too.
        refresh(AnalysisPhase::completed(), u"Fix failed."_s);
        QCOMPARE(f.count(u"analysis.blocked"_s), 3);
        QCOMPARE(f.count(u"analysis.unblocked"_s), 1);

        const auto blocked = f.events(u"analysis.blocked"_s);
        const DiagnosticEvent &first = blocked.first();
        QCOMPARE(first.level, DiagnosticLogLevel::warning);
        QCOMPARE(first.message, std::optional<QString>(u"Check failed."_s));
        QCOMPARE(first.sessionID, std::optional<QUuid>(f.session()->id));
        QVERIFY(!first.requestID);
        DiagnosticFields expected = f.coordinator->diagnosticState();
        expected.insert(u"analysis"_s, u"failed"_s);
        expected.insert(u"errorMessage"_s, u"Check failed."_s);
        expected.insert(u"reason"_s, u"analysis_or_application_failed"_s);
        expected.insert(u"fieldRole"_s, f.session()->elementRole);
        expected.insert(u"mutationCapabilities"_s, f.session()->mutationCapabilities.diagnosticName());
        QCOMPARE(first.metadata, expected);
        QCOMPARE(blocked.last().message, std::optional<QString>(u"Fix failed."_s));

        const DiagnosticEvent unblocked = f.events(u"analysis.unblocked"_s).first();
        QCOMPARE(unblocked.level, DiagnosticLogLevel::info);
        QVERIFY(!unblocked.message);
        QCOMPARE(unblocked.metadata.value(u"analysis"_s), u"completed"_s);
        QCOMPARE(unblocked.metadata.size(), 6);
    }

    void aBlockDuringTheBackOffIsOnlyNoted_data() {
        QTest::addColumn<Duration>("retryIn");
        QTest::addColumn<DiagnosticLogLevel>("level");
        QTest::addRow("retry time ahead") << Duration(30s) << DiagnosticLogLevel::info;
        QTest::addRow("retry time now: over") << Duration::zero() << DiagnosticLogLevel::warning;
    }
    void aBlockDuringTheBackOffIsOnlyNoted() {
        QFETCH(Duration, retryIn);
        QFETCH(DiagnosticLogLevel, level);
        QuietFixture f;
        AIRequestBackoff backoff;
        backoff.consecutiveFailures = 1;
        backoff.retryAfter = f.clock.wallTime() + retryIn;
        f.aiConfiguration->setRequestBackoff(backoff);
        f.recorder.clear();
        f.session()->analysis = AnalysisPhase::failed(u"Too many requests."_s);
        Access::refreshPresentation(*f.coordinator, false);
        const auto blocked = f.events(u"analysis.blocked"_s);
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(blocked.first().level, level);
    }

    // MARK: announcements

    void texts_data() {
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<QString>("found");
        QTest::addRow("none before, none now") << qint64(0) << qint64(0) << QString();
        QTest::addRow("unchanged") << qint64(2) << qint64(2) << QString();
        QTest::addRow("down to one") << qint64(2) << qint64(1) << u"Zeziz found 1 typo"_s;
        QTest::addRow("all gone") << qint64(5) << qint64(0) << QString();
        QTest::addRow("twelve") << qint64(1) << qint64(12) << u"Zeziz found 12 typos"_s;
    }
    void texts() {
        QFETCH(qint64, previous);
        QFETCH(qint64, current);
        QFETCH(QString, found);
        QCOMPARE(VoiceOverAnnouncement::found(previous, current).value_or(QString()), found);
    }

    void fixedTexts() {
        QCOMPARE(VoiceOverAnnouncement::fixed(1), u"Fixed 1 typo"_s);
        QCOMPARE(VoiceOverAnnouncement::fixed(4), u"Fixed 4 typos"_s);
        QCOMPARE(VoiceOverAnnouncement::fixed(0), u"Fixed 0 typos"_s);
    }

    void theCountGoesInAfterTheLookup() {
        MovingCountTranslator translator;
        QCoreApplication::installTranslator(&translator);
        const auto text = VoiceOverAnnouncement::found(0, 3);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(text, std::optional<QString>(u"Typos found by Zeziz: 3"_s));
    }

    void aPostReachesThePlatformAnnouncer() {
        AnnouncementRecorder announcer;
        VoiceOverAnnouncement::post(announcer, u"Fixed 2 typos"_s);
        QCOMPARE(announcer.spoken, QStringList{u"Fixed 2 typos"_s});
    }

    void theRefreshAnnouncesAChangedCount() {
        QuietFixture f;
        QStringList spoken;
        f.coordinator->announce = [&](const QString &text) { spoken.append(text); };
        show(f, {});
        f.recorder.clear();
        show(f, {helo, wrld});
        show(f, {helo, wrld});
        show(f, {helo});
        show(f, {});
        show(f, {helo, wrld, teh});
        QCOMPARE(spoken, (QStringList{u"Zeziz found 2 typos"_s, u"Zeziz found 1 typo"_s, u"Zeziz found 3 typos"_s}));
        const auto announced = f.events(u"voiceover.announced"_s);
        QCOMPARE(announced.size(), 3);
        QCOMPARE(announced.first().level, DiagnosticLogLevel::debug);
        QCOMPARE(announced.first().sessionID, std::optional<QUuid>(f.session()->id));
        QCOMPARE(announced.first().metadata,
                 (DiagnosticFields{{u"issueCount"_s, u"2"_s}, {u"previousIssueCount"_s, u"0"_s}}));
        QCOMPARE(announced.at(1).metadata,
                 (DiagnosticFields{{u"issueCount"_s, u"1"_s}, {u"previousIssueCount"_s, u"2"_s}}));
        QCOMPARE(announced.last().metadata,
                 (DiagnosticFields{{u"issueCount"_s, u"3"_s}, {u"previousIssueCount"_s, u"0"_s}}));
    }
};

DZ_TEST_MAIN(CoordinatorOutcomesTest)
#include "tst_coordinator_outcomes.moc"
