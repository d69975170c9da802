// What the user sees of a field session: which corrections the line and list rule withholds,
// which badge a session earns, and the coordinator's refresh and clearing with the store, the
// presenter and the log.
#include "Core/Session/CheckRules.h"
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

namespace {

// A session over `text`, read as a window that starts at `base` in the field.
std::shared_ptr<FieldSession> sessionOver(const QString &text, qsizetype base = 0) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 501;
    snapshot.bundleIdentifier = u"com.example.editor"_s;
    snapshot.fieldHandle.processID = 501;
    snapshot.fieldHandle.elementIdentity = 9;
    snapshot.fieldHandle.role = u"AXTextArea"_s;
    snapshot.role = u"AXTextArea"_s;
    snapshot.text = text;
    // Session and segment both carry the base, since corrections are given in field positions. The
    // document length makes the window reach the field's end: 22 units read at base 1000 give
    // 1022.
    snapshot.textBaseUTF16Offset = base;
    snapshot.documentUTF16Length = base + text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, base, {}, {}}, ManualClock::defaultStart());
}

// The length is passed separately from the original, so a row can state a range directly,
// including one that lies outside the window.
Correction correction(qint64 location, qint64 length, const QString &original, const QString &replacement) {
    Correction c;
    c.rangeUTF16 = {location, length};
    c.original = original;
    c.replacement = replacement;
    c.ruleID = u"R"_s;
    // Gives corrections at different locations different ids. candidate() replaces it with the
    // range identity.
    c.id = u"c%1"_s.arg(location);
    return c;
}


// The field the coordinator tests type into, with the corrections below in field positions:
// H0 e1 l2 o3 _4 w5 r6 l7 d8 .9 _10 T11 e12 h13 _14 e15 n16 d17 .18 \n19 -20 _21 i22 t23 e24 m25
const QString fieldText = u"Helo wrld. Teh end.\n- item"_s;

// A correction as a check would deliver it, with its length taken from the original. The default
// confidence of 0.9 and the ai source suit most rows; B lowers the first and L changes the second.
Correction candidate(const QString &rule, qint64 location, const QString &original, const QString &replacement,
                     double confidence = 0.9, CorrectionSource source = CorrectionSource::ai) {
    Correction c = correction(location, original.size(), original, replacement);
    c.ruleID = rule;
    c.confidence = confidence;
    c.source = source;
    // Set last, so that the identity is computed from the finished correction.
    c.id = rangeIdentity(c);
    return c;
}

// Keyed by rule, so the tables can name corrections by letter. B covers [0, 6) and overlaps both A
// at [0, 4) and C at [5, 9), with the lower confidence. D covers [15, 20) and includes the line
// break at 19. E is the "Teh" that protectTeh() guards, and L is the one from the local source.
QMap<QString, Correction> candidates() {
    return {{u"A"_s, candidate(u"A"_s, 0, u"Helo"_s, u"Hello"_s)},
            {u"B"_s, candidate(u"B"_s, 0, u"Helo w"_s, u"Hello w"_s, 0.5)},
            {u"C"_s, candidate(u"C"_s, 5, u"wrld"_s, u"world"_s)},
            {u"D"_s, candidate(u"D"_s, 15, u"end.\n"_s, u"end. "_s)},
            {u"E"_s, candidate(u"E"_s, 11, u"Teh"_s, u"The"_s)},
            {u"L"_s, candidate(u"L"_s, 22, u"item"_s, u"items"_s, 0.9, CorrectionSource::local)}};
}

// Makes "Teh" text the user changed again after a fix wrote it.
void protectTeh(SessionFixture &f) {
    auto &protection = Internals::userEditedTextProtection(*f.coordinator);
    const FieldHandle field = f.session()->fieldHandle;
    // Order matters: the fix that turned "Tha" into "Teh" has to be known before a later text can
    // be seen as the user changing it. The three texts have equal length and differ just within
    // [11, 14), so the positions in fieldText stay valid.
    protection.recordAppliedEdit(field, u"Helo wrld. Tha end.\n- item"_s, fieldText);
    protection.observe(field, u"Helo wrld. Tex end.\n- item"_s);
    // A failing QVERIFY returns from this helper alone. The calling test is marked failed but runs
    // on.
    QVERIFY(protection.hasProtectedEdits(field));
}
} // namespace

Q_DECLARE_METATYPE(dz::Correction)
Q_DECLARE_METATYPE(dz::AnalysisPhase)
Q_DECLARE_METATYPE(dz::OverlayBadgeStatus)
Q_DECLARE_METATYPE(dz::AssistantState)

class SessionPresentationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineStructure_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<Correction>("correction");
        QTest::addColumn<bool>("withheld");

        // 22 units long. Positions 0, 6 and 12 are line starts, and "line" begins at 18, in the
        // middle of the last one.
        const QString list = u"- one\n- two\nplain line"_s;
        // "- " is [0,2) and [6,8); "one" starts at 2, "two" at 8, "plain" at 12.
        QTest::addRow("original spans a line break") << list << qint64(0) << correction(3, 4, u"ne\n-"_s, u"ne -"_s) << true;
        // The original is harmless here; the new text would split the list item in two, so the
        // replacement is searched for line breaks as well.
        QTest::addRow("replacement brings a line break") << list << qint64(0) << correction(2, 3, u"one"_s, u"o\nne"_s) << true;
        // Position 40 lies beyond the 22 units of the window, where no line can be looked up. The
        // break is found in the correction's own text, a carriage return included.
        QTest::addRow("a line break outside the window still counts")
            << list << qint64(0) << correction(40, 3, u"a\rb"_s, u"ab"_s) << true;
        // Position 8 follows the marker "- ", so "1. two" would open a list within the item. The
        // place after a marker counts as a line start just as position 12 does in the next row.
        QTest::addRow("new marker right after a marker") << list << qint64(0) << correction(8, 3, u"two"_s, u"1. two"_s) << true;
        QTest::addRow("new marker at a plain line's start") << list << qint64(0) << correction(12, 5, u"plain"_s, u"* plain"_s) << true;
        QTest::addRow("new marker at the first line without marker")
            << u"word here"_s << qint64(0) << correction(0, 4, u"word"_s, u"- word"_s) << true;
        // A replacement beginning with "* " matters where a line's content starts. At 18 it
        // follows "plain " and is ordinary text.
        QTest::addRow("the same replacement mid-line is kept")
            << list << qint64(0) << correction(18, 4, u"line"_s, u"* line"_s) << false;
        // "1. " stood there before the fix, so the replacement changes a marker-like text and does
        // not add one. The range starts at 2, right after the "- " and clear of it.
        QTest::addRow("an original that starts with a marker too is kept")
            << u"- 1. item"_s << qint64(0) << correction(2, 7, u"1. item"_s, u"2. item"_s) << false;
        // [7, 9) takes in unit 7, the space that belongs to the marker at [6, 8). Removing it
        // would turn "- two" into "-two" and break the list.
        QTest::addRow("overlapping a marker") << list << qint64(0) << correction(7, 2, u" t"_s, u"t"_s) << true;
        // Both spaces after "1." belong to the marker, which makes it [0, 4). The correction
        // starts at 3 and so removes one of them.
        QTest::addRow("overlapping a numbered marker's spaces")
            << u"1.  first"_s << qint64(0) << correction(3, 6, u" first"_s, u"first"_s) << true;
        // An empty range covers no unit, so overlap alone would miss it. Position 1 lies strictly
        // inside [0, 2) and counts; position 2 in the next row is the marker's end and does not.
        QTest::addRow("empty insertion inside a marker") << list << qint64(0) << correction(1, 0, QString(), u"-"_s) << true;
        QTest::addRow("empty insertion right after a marker, plain text")
            << list << qint64(0) << correction(2, 0, QString(), u"the "_s) << false;
        QTest::addRow("an ordinary word fix") << list << qint64(0) << correction(8, 3, u"two"_s, u"too"_s) << false;
        // 18 + 10 = 28 runs past the window's 22 units. The marker rules need the surrounding text
        // and are not applied, and neither text contains a line break.
        QTest::addRow("partly beyond the window's end: only line breaks count")
            << list << qint64(0) << correction(18, 10, u"line and m"_s, u"- line"_s) << false;
        // The field position 90 comes before the base 100. The replacement starts with a marker,
        // but whether a line starts there cannot be told, so it is kept.
        QTest::addRow("before the window's start") << list << qint64(100) << correction(90, 3, u"abc"_s, u"- a"_s) << false;
        // 1007 - 1000 = 7, the same space after the marker as in the row without an offset.
        // Forgetting to subtract the base would put the correction outside the window and keep it.
        QTest::addRow("window offset: a marker in field positions")
            << list << qint64(1000) << correction(1007, 2, u" t"_s, u"t"_s) << true;
        QTest::addRow("window offset: a word fix in field positions")
            << list << qint64(1000) << correction(1008, 3, u"two"_s, u"too"_s) << false;
    }
    void lineStructure() {
        QFETCH(QString, text);
        QFETCH(qint64, base);
        QFETCH(Correction, correction);
        QFETCH(bool, withheld);
        const auto session = sessionOver(text, base);
        // The session supplies the window's text and base, the correction stays in field
        // positions; the rule does the conversion.
        QCOMPARE(CheckRules::isWithheldByLineStructure(correction, *session), withheld);
    }

    // The rows fix an order of precedence: visible corrections, then a failed fix, then the phase
    // of the check. Within a completed check, withheld corrections come before the user's edits,
    // and clear is what remains.
    void badge_data() {
        QTest::addColumn<int>("visible");
        QTest::addColumn<QString>("fixError");
        QTest::addColumn<AnalysisPhase>("phase");
        QTest::addColumn<int>("withheld");
        QTest::addColumn<bool>("protectedEdits");
        QTest::addColumn<OverlayBadgeStatus>("status");

        const QString fixFailed = u"The fix could not be written."_s;
        const AnalysisPhase failed = AnalysisPhase::failed(u"Check failed."_s);
        // Every other reason for a badge is set as well, and the two visible corrections still
        // decide.
        QTest::addRow("visible corrections outrank everything")
            << 2 << fixFailed << failed << 1 << true << OverlayBadgeStatus::fixes(2);
        QTest::addRow("a failed fix outranks the phase")
            << 0 << fixFailed << failed << 0 << false << OverlayBadgeStatus::error(fixFailed);
        QTest::addRow("a failed fix outranks a completed check")
            << 0 << fixFailed << AnalysisPhase::completed() << 1 << true << OverlayBadgeStatus::error(fixFailed);
        // Protected edits are set but do not show while a check is pending. They matter once the
        // check has completed.
        QTest::addRow("waiting") << 0 << QString() << AnalysisPhase::waiting() << 0 << true << OverlayBadgeStatus::typing();
        QTest::addRow("analyzing") << 0 << QString() << AnalysisPhase::analyzing() << 1 << false
                                   << OverlayBadgeStatus::processing();
        QTest::addRow("completed with withheld ones, over the user's edits")
            << 0 << QString() << AnalysisPhase::completed() << 1 << true << OverlayBadgeStatus::withheld();
        QTest::addRow("completed with the user's edits")
            << 0 << QString() << AnalysisPhase::completed() << 0 << true << OverlayBadgeStatus::userEdited();
        QTest::addRow("completed, nothing left") << 0 << QString() << AnalysisPhase::completed() << 0 << false
                                                 << OverlayBadgeStatus::clear();
        QTest::addRow("failed check") << 0 << QString() << failed << 0 << true
                                      << OverlayBadgeStatus::error(u"Check failed."_s);
        // Three withheld corrections do not hide the failure: the withheld badge belongs to a
        // completed check.
        QTest::addRow("failed check with withheld ones") << 0 << QString() << failed << 3 << false
                                                         << OverlayBadgeStatus::error(u"Check failed."_s);
    }
    void badge() {
        QFETCH(int, visible);
        QFETCH(QString, fixError);
        QFETCH(AnalysisPhase, phase);
        QFETCH(int, withheld);
        QFETCH(bool, protectedEdits);
        QFETCH(OverlayBadgeStatus, status);
        const auto session = sessionOver(u"Helo wrld"_s);
        // The badge depends on how many corrections are visible, so one-unit fillers at 0, 1 and
        // so on are enough. They go straight into the merged list, past the filters tested further
        // down.
        for (int i = 0; i < visible; ++i) {
            session->mergedCorrections.append(correction(i, 1, u"x"_s, u"y"_s));
        }
        // An empty cell leaves the message unset, which stands for "no fix has failed".
        if (!fixError.isEmpty()) {
            session->applicationErrorMessage = fixError;
        }
        session->analysis = phase;
        session->withheldCorrectionCount = withheld;
        const OverlayBadgeStatus badge = CheckRules::badgeStatus(*session, protectedEdits);
        // Compares signatures, so two badges with the same signature count as equal here.
        QCOMPARE(badge.signature(), status.signature());
    }

    // MARK: the coordinator's refresh and clearing

    void refreshFilters_data() {
        QTest::addColumn<QStringList>("shown");      // the session's corrections, by rule
        QTest::addColumn<QStringList>("dismissed");
        QTest::addColumn<bool>("userEdited");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<int>("withheld");
        QTest::addColumn<OverlayBadgeStatus>("badge");
        QTest::addColumn<QString>("dropped");        // the filtered record's list; empty: no record

        // A is the one left. B overlaps it, C was dismissed, E lies on text the user edited, and D
        // spans a line break. The record names each as reason:rule@location:length, so B@0:6 is
        // [0, 6). Of the four just D counts as withheld.
        QTest::addRow("every filter at once")
            << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s} << QStringList{u"C"_s} << true
            << QStringList{u"A"_s} << 1 << OverlayBadgeStatus::fixes(1)
            << u"overlap:B@0:6,dismissed:C@5:4,user_edited:E@11:3,list_unsafe:D@15:5"_s;
        // The user's edits are present too, yet the badge says withheld, the same order of
        // precedence as in the badge table.
        QTest::addRow("only a line-breaking one: withheld") << QStringList{u"D"_s} << QStringList() << true
                                                           << QStringList() << 1 << OverlayBadgeStatus::withheld()
                                                           << u"list_unsafe:D@15:5"_s;
        // A dismissed correction is recorded as dropped but not counted as withheld, so the badge
        // is clear and does not hint at something held back.
        QTest::addRow("only a dismissed one: clear") << QStringList{u"C"_s} << QStringList{u"C"_s} << false
                                                    << QStringList() << 0 << OverlayBadgeStatus::clear()
                                                    << u"dismissed:C@5:4"_s;
        QTest::addRow("only a dismissed one, the user's edits: userEdited")
            << QStringList{u"C"_s} << QStringList{u"C"_s} << true << QStringList() << 0
            << OverlayBadgeStatus::userEdited() << u"dismissed:C@5:4"_s;
        // L sits in the session's list but is neither shown nor reported as dropped. As C passes
        // the filters, no filtered record is written at all, which the empty cell stands for.
        QTest::addRow("a local correction is no candidate") << QStringList{u"L"_s, u"C"_s} << QStringList() << false
                                                           << QStringList{u"C"_s} << 0 << OverlayBadgeStatus::fixes(1)
                                                           << QString();
    }
    void refreshFilters() {
        QFETCH(QStringList, shown);
        QFETCH(QStringList, dismissed);
        QFETCH(bool, userEdited);
        QFETCH(QStringList, visible);
        QFETCH(int, withheld);
        QFETCH(OverlayBadgeStatus, badge);
        QFETCH(QString, dropped);
        SessionFixture f(fieldText);
        const auto all = candidates();
        // Dismissals and protected edits have to be in place before the refresh, which is where
        // the filters read them.
        for (const QString &rule : dismissed) {
            Internals::dismissedCorrections(*f.coordinator).append(all.value(rule));
        }
        if (userEdited) {
            protectTeh(f);
        }
        // Half from the last check, half carried from an earlier text.
        for (qsizetype i = 0; i < shown.size(); ++i) {
            (i % 2 ? f.session()->retainedCorrections : f.session()->aiCorrections).append(all.value(shown.at(i)));
        }
        // With the check completed, a session whose corrections are all filtered out can show
        // withheld, userEdited or clear instead of a waiting badge.
        f.session()->analysis = AnalysisPhase::completed();
        // Drops what setting up the fixture recorded, so the counts below belong to the one
        // refresh.
        f.recorder.clear();
        Internals::refreshPresentation(*f.coordinator, false);

        QStringList visibleRules;
        for (const Correction &c : f.session()->mergedCorrections) {
            visibleRules.append(c.ruleID);
        }
        QCOMPARE(visibleRules, visible);
        QCOMPARE(f.session()->withheldCorrectionCount, withheld);
        // Session, store and presenter must agree on the list after a refresh; the presenter is
        // checked two lines on.
        QCOMPARE(f.store->corrections(), f.session()->mergedCorrections);
        QCOMPARE(f.presenter.lastPresentation->status, badge);
        QCOMPARE(f.presenter.lastPresentation->corrections, f.session()->mergedCorrections);
        const auto updated = f.events(u"presentation.updated"_s);
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.first().metadata.value(u"listUnsafeDroppedCount"_s), QString::number(withheld));
        QCOMPARE(updated.first().metadata.value(u"visibleCorrectionCount"_s), QString::number(visible.size()));
        const auto filtered = f.events(u"presentation.corrections_filtered"_s);
        // The filtered record is written when something was dropped and left out otherwise, while
        // presentation.updated appears in each row.
        QCOMPARE(filtered.size(), dropped.isEmpty() ? 0 : 1);
        if (!dropped.isEmpty()) {
            QCOMPARE(filtered.first().metadata.value(u"dropped"_s), dropped);
        }
        // The state follows what is visible. A session with nothing but withheld corrections goes
        // back to observingField, although its badge still reports them.
        QCOMPARE(f.store->state(), AssistantState(visible.isEmpty() ? AssistantState::Kind::observingField
                                                                    : AssistantState::Kind::presentingCorrections));
    }

    // Recording and presenting are separate: an unchanged result is logged once but still handed
    // to the presenter and the store each time.
    void aRepeatedRefreshPresentsAgainWithoutARecord() {
        SessionFixture f(fieldText);
        f.session()->aiCorrections = {candidates().value(u"A"_s), candidates().value(u"C"_s)};
        f.session()->analysis = AnalysisPhase::completed();
        f.recorder.clear();
        // The fixture may have presented before this point, so the test counts from here and not
        // from zero.
        const std::size_t before = f.presenter.presentationCount();
        Internals::refreshPresentation(*f.coordinator, false);
        // Emptied behind the coordinator's back. The second refresh has to fill it again, which
        // shows that skipping the record does not skip the work.
        f.store->setCorrections({});
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(f.count(u"presentation.updated"_s), 1);
        QCOMPARE(f.presenter.presentationCount(), before + 2);
        QCOMPARE(f.store->corrections().size(), 2);
        // Keeping the state is another presentation.
        Internals::refreshPresentation(*f.coordinator, true);
        // The corrections are the same, but the flag differs from the last call, and that alone
        // makes it a new presentation worth a record.
        QCOMPARE(f.count(u"presentation.updated"_s), 2);
    }

    // A failure reaches the store's state while nothing is visible. The phase stays failed in the
    // second half, so the change to presentingCorrections comes from the added correction alone.
    void aFailedCheckWithNothingVisibleShowsItsError() {
        SessionFixture f(fieldText);
        f.session()->analysis = AnalysisPhase::failed(u"Check failed."_s);
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(f.store->state(), AssistantState::error(u"Check failed."_s));
        QVERIFY(!f.store->correctionApplicationUnavailableReason());
        // Corrections still visible outrank the failure.
        f.session()->aiCorrections = {candidates().value(u"A"_s)};
        Internals::refreshPresentation(*f.coordinator, false);
        QCOMPARE(f.store->state(), AssistantState(AssistantState::Kind::presentingCorrections));
        QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(1));
        // Showing corrections also fills in the latency, even though the check's phase is failed.
        QVERIFY(f.session()->correctionsReadyLatencyMs.has_value());
    }

    void withoutASessionTheRefreshHides() {
        SessionFixture f(fieldText);
        // Removes the session directly and not through cancelAndHide, so the store is not cleaned
        // up and the refresh has to cope with leftovers.
        Internals::currentSession(*f.coordinator).reset();
        // A leftover correction with no session behind it. The refresh must empty the store as
        // well as hide the overlay, or the list would offer a fix for a field that is no longer
        // followed.
        f.store->setCorrections({candidates().value(u"A"_s)});
        Internals::refreshPresentation(*f.coordinator, false);
        QVERIFY(f.store->corrections().isEmpty());
        QCOMPARE(f.presenter.hideReasons().last(), u"presentation_without_session"_s);
    }

    // A record is written if a session was present or the state changes. The second row has
    // neither, and all the resets below are still checked for it.
    void clearing_data() {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<AssistantState>("before");
        QTest::addColumn<AssistantState>("next");
        QTest::addColumn<bool>("recorded");
        using K = AssistantState::Kind;
        QTest::addRow("with a session") << true << AssistantState(K::presentingCorrections) << AssistantState(K::idle)
                                        << true;
        QTest::addRow("no session, already idle") << false << AssistantState(K::idle) << AssistantState(K::idle)
                                                  << false;
        QTest::addRow("no session, another state") << false << AssistantState(K::idle) << AssistantState(K::paused)
                                                   << true;
    }
    void clearing() {
        QFETCH(bool, withSession);
        QFETCH(AssistantState, before);
        QFETCH(AssistantState, next);
        QFETCH(bool, recorded);
        SessionFixture f(fieldText);
        if (!withSession) {
            Internals::currentSession(*f.coordinator).reset();
        }
        // From here to the suspension each value is set to something other than its cleared form,
        // so that a reset left out of cancelAndHide shows up.
        f.store->setState(before);
        f.store->setCanUndoCorrection(true);
        f.store->setCorrections({candidates().value(u"A"_s)});
        f.store->setCorrectionApplicationUnavailableReason(u"Review only."_s);
        Internals::lastPresentationSignature(*f.coordinator) = u"signature"_s;
        Internals::announcedIssueCount(*f.coordinator) = 3;
        // Three reasons at once, of which scrolling alone survives the clearing. The other two are
        // lifted with the session; wiping the whole set would lose a reason that still applies.
        f.presenter.suspension = OverlaySuspension::ownApplicationFrontmost() | OverlaySuspension::fieldOffScreen()
                                 | OverlaySuspension::scrolling();
        f.recorder.clear();

        Internals::cancelAndHide(*f.coordinator, next);

        const auto cleared = f.events(u"session.cleared"_s);
        QCOMPARE(cleared.size(), recorded ? 1 : 0);
        if (recorded) {
            QCOMPARE(cleared.first().metadata.value(u"nextState"_s), next.diagnosticName());
            // Metadata values are text, so the flag is compared as "true" or "false".
            QCOMPARE(cleared.first().metadata.value(u"hadSession"_s), withSession ? u"true"_s : u"false"_s);
        }
        QVERIFY(!f.session());
        QCOMPARE(f.store->state(), next);
        QVERIFY(!f.store->canUndoCorrection());
        QVERIFY(f.store->corrections().isEmpty());
        QVERIFY(!f.store->correctionApplicationUnavailableReason());
        // The signature has to go with the session. If it stayed, the next presentation could look
        // like a repeat of this one and go unrecorded.
        QVERIFY(!Internals::lastPresentationSignature(*f.coordinator));
        QCOMPARE(Internals::announcedIssueCount(*f.coordinator), 0);
        // The overlay is hidden in each row, including the one that writes no record, and the
        // reason carries the name of the next state.
        QCOMPARE(f.presenter.hideReasons().last(), u"session_cleared:"_s + next.diagnosticName());
        QCOMPARE(f.presenter.suspension, OverlaySuspension::scrolling());
    }

    void clearingWithdrawsTheCheck() {
        SessionFixture f(fieldText);
        // The check is still in its 600 ms wait when the session is cleared, which is why the
        // clearing is recorded as debounce.superseded.
        Internals::scheduleAnalysis(*f.coordinator, f.session(), std::chrono::milliseconds(600),
                                    AnalysisTrigger::content, std::nullopt, f.clock.wallTime());
        f.drain();
        // Taken before the clearing for the comparison at the end. The waiting task is gone by
        // then, but the coordinator's note of the pending check is the same, so its presence does
        // not mean that a check will run.
        const auto pending = Internals::pendingCheck(*f.coordinator);
        f.recorder.clear();
        Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        QCOMPARE(f.count(u"debounce.superseded"_s), 1);
        QVERIFY(!Internals::scheduler(*f.coordinator).hasActiveTypingTask());
        // The pending check is left for the next scheduling to replace.
        QCOMPARE(Internals::pendingCheck(*f.coordinator), pending);
    }
};

// As the class is defined in a .cpp, the include of its moc output has to follow; the tests would
// not link without it.
DZ_TEST_MAIN(SessionPresentationTest)
#include "tst_session_presentation.moc"
