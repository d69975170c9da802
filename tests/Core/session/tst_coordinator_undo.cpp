// Rewrite and undo over the simulated desktop and the manual clock: the undo's refusals, its
// window of 300 s on the continuous clock, a confirmed undo and one read back to another text,
// the second request while one runs, a refused inverse write keeping its record, the write that
// a configuration change, a clear or stop() no longer cuts in half; the rewrite's early
// refusals, a landed rewrite undone, a rewrite failing after it changed the field, and the
// dismissals a rewrite moves (only its own field's, once).
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace dz {
struct UndoTag;
template <>
struct CoordinatorTestAccess<UndoTag> : CoordinatorTestAccess<test::SessionAccess> {
    static QList<TrackedSuggestion> &lastAppliedOutcomes(C &c) { return c.m_lastAppliedOutcomes; }
};
} // namespace dz

namespace {

using Access = CoordinatorTestAccess<UndoTag>;
using Setup = std::function<void(SessionFixture &)>;

const QString original = QStringLiteral("Helo wrld.");
const QString undone = QStringLiteral("Correction undone.");
const QString unavailable = QStringLiteral("Undo unavailable: the field or text changed.");
const QString unconfirmed = QStringLiteral("Could not confirm Undo. Check the text before trying again.");

// What a rewrite answered, and what the coordinator held the moment it answered (before the
// poll it asked for could run).
struct RewriteRun {
    std::optional<CorrectionApplyResult> result;
    QList<Correction> dismissalsAtResult;
    std::shared_ptr<FieldSession> sessionAtResult;
};

QCoro::Task<> collect(QCoro::Task<CorrectionApplyResult> task, std::shared_ptr<RewriteRun> run,
                      FieldSessionCoordinator *coordinator) {
    CorrectionApplyResult result = co_await std::move(task);
    run->dismissalsAtResult = Access::dismissedCorrections(*coordinator);
    run->sessionAtResult = coordinator->currentSession();
    run->result = std::move(result);
}

std::shared_ptr<RewriteRun> rewrite(SessionFixture &f, FieldEdit edit, const QString &expectedText,
                                    std::shared_ptr<FieldSession> session, CancellationToken cancellation = {}) {
    auto run = std::make_shared<RewriteRun>();
    collect(f.coordinator->applyRewrite(std::move(edit), expectedText, std::move(session), std::move(cancellation)),
            run, f.coordinator.get());
    return run;
}

// "Helo" rewritten as "Hello" in the fixture's field; the record that leaves.
void rewriteFirstWord(SessionFixture &f) {
    const auto run = rewrite(f, FieldEdit{{0, 4}, QStringLiteral("Helo"), QStringLiteral("Hello")}, f.text(), f.session());
    f.runFor(1s);
    QVERIFY(run->result);
    QCOMPARE(*run->result, CorrectionApplyResult::applied(1));
}

// What is left of the record's 300 s.
Duration untilExpiry(SessionFixture &f) {
    return Access::undoRecord(*f.coordinator)->expiresAtContinuous - f.clock.continuous();
}

// No poll from now on: the record stays as it is, whatever the clock says, until the undo looks.
void quiet(SessionFixture &f) { Access::observer(*f.coordinator).stop(); }

// A record of a fix of two words, as though it had just landed in the field.
void recordTwoWordFix(SessionFixture &f) {
    f.setText(QStringLiteral("Hello world."));
    f.runFor(1s);
    CorrectionUndoEdit edit;
    edit.expectedHash = sha256(QStringLiteral("Hello world."));
    edit.restoredHash = sha256(original);
    edit.expiresAt = f.clock.wallDate().addSecs(300);
    edit.inverses = {{{0, 5}, QStringLiteral("Hello"), QStringLiteral("Helo")},
                     {{6, 5}, QStringLiteral("world"), QStringLiteral("wrld")}};
    Access::undoRecord(*f.coordinator) =
        FieldSessionCoordinator::UndoRecord{f.session(), edit, true, f.clock.continuous() + 300s};
    f.store->setCanUndoCorrection(true);
}

TrackedSuggestion trackedFix() {
    TrackedSuggestion tracked;
    tracked.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    tracked.source = QStringLiteral("ai");
    tracked.original = QStringLiteral("Helo");
    tracked.suggestion = QStringLiteral("Hello");
    tracked.action = QStringLiteral("accepted");
    return tracked;
}

Correction correctionAt(const QList<Correction> &corrections, const QString &original) {
    for (const Correction &correction : corrections) {
        if (correction.original == original) {
            return correction;
        }
    }
    return {};
}

// The "suggestion.outcome" records of suggestions reported undone.
int undoneReports(SessionFixture &f) {
    int count = 0;
    for (const DiagnosticEvent &event : f.events(QStringLiteral("suggestion.outcome"))) {
        count += event.metadata.value(QStringLiteral("outcome")) == QStringLiteral("undone") ? 1 : 0;
    }
    return count;
}

bool shows(SessionFixture &f, const QString &original) {
    const QList<Correction> shown = f.store->corrections();
    return std::any_of(shown.cbegin(), shown.cend(), [&](const Correction &c) { return c.original == original; });
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class CoordinatorUndoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- undo

    void undoOfARewrite_data() {
        QTest::addColumn<Setup>("record");
        QTest::addColumn<Setup>("beforeUndo");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expired"); // of "correction.undo_unavailable"; empty: none written

        const Setup firstWord = rewriteFirstWord;
        QTest::addRow("confirmed") << firstWord << Setup([](SessionFixture &) {}) << undone << original << QString();
        QTest::addRow("just inside 300 s") << firstWord << Setup([](SessionFixture &f) {
            quiet(f);
            f.advance(untilExpiry(f) - 1ms);
        }) << undone << original << QString();
        QTest::addRow("exactly 300 s") << firstWord << Setup([](SessionFixture &f) {
            quiet(f);
            f.advance(untilExpiry(f));
        }) << unavailable << QStringLiteral("Hello wrld.") << QStringLiteral("true");
        QTest::addRow("300 s with the wall clock set back an hour") << firstWord << Setup([](SessionFixture &f) {
            quiet(f);
            f.clock.setWallTime(f.clock.wallTime() - hours(1));
            f.advance(untilExpiry(f));
        }) << unavailable << QStringLiteral("Hello wrld.") << QStringLiteral("true");
        QTest::addRow("paused") << firstWord << Setup([](SessionFixture &f) { f.store->pause(); }) << unavailable
                                << QStringLiteral("Hello wrld.") << QStringLiteral("false");
        QTest::addRow("checking off for the application") << firstWord << Setup([](SessionFixture &f) {
            f.preferences->setChecking(false, SessionFixture::editorBundle, QStringLiteral("Editor"));
        }) << unavailable << QStringLiteral("Hello wrld.") << QStringLiteral("false");
        QTest::addRow("another text") << firstWord << Setup([](SessionFixture &f) {
            quiet(f);
            f.setText(QStringLiteral("Hello wrld!"));
        }) << unavailable << QStringLiteral("Hello wrld!") << QStringLiteral("false");
        QTest::addRow("the field lost focus while this application is not in front")
            << firstWord << Setup([](SessionFixture &f) {
                   quiet(f);
                   f.desktop->setFocusedElement(f.window);
               }) << unavailable << QStringLiteral("Hello wrld.") << QStringLiteral("false");
    }
    void undoOfARewrite() {
        QFETCH(Setup, record);
        QFETCH(Setup, beforeUndo);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QFETCH(QString, expired);
        SessionFixture f;
        f.runFor(1s);
        record(f);
        QVERIFY(f.store->canUndoCorrection());
        const auto recordSession = Access::undoRecord(*f.coordinator)->session;
        beforeUndo(f);
        f.recorder.clear();

        f.coordinator->undoLastCorrection();
        QVERIFY(f.store->applicationInProgress() || message == unavailable);
        f.drain(); // focus and read before the clock moves on
        f.runFor(1s);

        QCOMPARE(f.store->lastEditMessage(), message);
        QCOMPARE(f.text(), text);
        QVERIFY(!f.store->applicationInProgress());
        QVERIFY(!f.store->canUndoCorrection());
        QVERIFY(!Access::undoRecord(*f.coordinator));
        QVERIFY(!Access::manualApplicationTask(*f.coordinator));
        QCOMPARE(f.count(QStringLiteral("correction.undo_requested")), 1);
        const auto unavailableRecords = f.events(QStringLiteral("correction.undo_unavailable"));
        QCOMPARE(unavailableRecords.size(), expired.isEmpty() ? 0 : 1);
        if (!expired.isEmpty()) {
            QCOMPARE(unavailableRecords.first().metadata.value(QStringLiteral("expired")), expired);
            QCOMPARE(unavailableRecords.first().metadata.value(QStringLiteral("hasUndoRecord")),
                     QStringLiteral("true"));
            QVERIFY(!Access::undoneSnapshot(*f.coordinator));
        } else {
            const auto finished = f.events(QStringLiteral("correction.undo_finished"));
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().metadata.value(QStringLiteral("restored")), QStringLiteral("true"));
            QCOMPARE(finished.first().metadata.value(QStringLiteral("outcome")), QStringLiteral("applied"));
            const auto snapshot = Access::undoneSnapshot(*f.coordinator);
            QVERIFY(snapshot);
            QCOMPARE(snapshot->snapshotHash, sha256(original));
            QVERIFY(snapshot->field.matches(recordSession->fieldHandle));
        }
    }

    // The restored text is the user's again: it is not sent for a check until it changes.
    void aConfirmedUndoLeavesTheRestoredTextUncheckedUntilItChanges() {
        SessionFixture f;
        f.runFor(1s);
        rewriteFirstWord(f);
        f.runFor(2s);
        f.coordinator->undoLastCorrection();
        f.runFor(1s);
        QCOMPARE(f.text(), original);
        const auto session = f.session();
        QVERIFY(session);
        QCOMPARE(session->sourceText, original);
        const auto calls = f.transport.calls.size();
        f.runFor(5s);
        QCOMPARE(f.transport.calls.size(), calls);
        QVERIFY(f.store->corrections().isEmpty());

        f.type(QStringLiteral(" Agin"));
        f.runFor(2s);
        QVERIFY(f.transport.calls.size() > calls);
        QVERIFY(!Access::undoneSnapshot(*f.coordinator));
    }

    void aSecondRequestWhileTheFirstRunsIsIgnored() {
        SessionFixture f;
        f.runFor(1s);
        rewriteFirstWord(f);
        f.coordinator->undoLastCorrection();
        f.coordinator->undoLastCorrection();
        QCOMPARE(f.count(QStringLiteral("correction.undo_requested")), 1);
        const auto ignored = f.events(QStringLiteral("correction.undo_ignored"));
        QCOMPARE(ignored.size(), 1);
        QCOMPARE(ignored.first().metadata.value(QStringLiteral("reason")), QStringLiteral("application_in_progress"));
        f.runFor(1s);
        QCOMPARE(f.store->lastEditMessage(), undone);
        QCOMPARE(f.text(), original);

        f.coordinator->undoLastCorrection(); // after the first: nothing left to undo
        f.runFor(1s);
        QCOMPARE(f.store->lastEditMessage(), unavailable);
        QCOMPARE(f.events(QStringLiteral("correction.undo_unavailable")).first().metadata.value(
                     QStringLiteral("hasUndoRecord")),
                 QStringLiteral("false"));
        QCOMPARE(f.text(), original);
    }

    // The inverse edits land, but the field reads back another text: the suggestions the fix
    // took are reported undone all the same, and nothing marks the text as the restored one.
    void anUndoReadBackToAnotherTextIsNotConfirmed() {
        SessionFixture f;
        f.runFor(1s);
        recordTwoWordFix(f);
        Access::lastAppliedOutcomes(*f.coordinator) = {trackedFix()};
        bool wrote = false;
        bool edited = false;
        f.desktop->setBeforeCallHook([&](const SimulatedPendingCall &call) {
            if (call.label == QStringLiteral("set:AXSelectedText")) {
                wrote = true;
            } else if (wrote && !edited && call.label == QStringLiteral("AXValue")) {
                // The host adds a line feed of its own at the end once the edit is in.
                edited = true;
                const QString now = f.desktop->text(f.field);
                f.desktop->userEdit(f.field, now + QLatin1Char('\n'), UTF16Range{now.size(), 0});
            }
        });
        f.recorder.clear();
        f.coordinator->undoLastCorrection();
        f.runFor(2s);
        f.desktop->setBeforeCallHook({});

        QVERIFY(edited);
        QCOMPARE(f.text(), QStringLiteral("Helo wrld.\n"));
        QCOMPARE(f.store->lastEditMessage(), unconfirmed);
        QVERIFY(!Access::undoneSnapshot(*f.coordinator));
        const auto finished = f.events(QStringLiteral("correction.undo_finished"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().metadata.value(QStringLiteral("restored")), QStringLiteral("false"));
        QCOMPARE(finished.first().metadata.value(QStringLiteral("outcome")), QStringLiteral("applied"));
        QCOMPARE(finished.first().metadata.value(QStringLiteral("range")), QStringLiteral("0:5,6:5"));
        QCOMPARE(finished.first().level, DiagnosticLogLevel::warning);
        QVERIFY(Access::lastAppliedOutcomes(*f.coordinator).isEmpty());
        QCOMPARE(undoneReports(f), 1);
    }

    // A rewrite replaces the record, not the fix's list of taken suggestions: undoing the
    // rewrite must not report the fix's suggestions as undone.
    void undoingARewriteReportsNoSuggestionOfAnEarlierFix() {
        SessionFixture f;
        f.runFor(1s);
        recordTwoWordFix(f);
        Access::lastAppliedOutcomes(*f.coordinator) = {trackedFix()};
        const auto run = rewrite(f, FieldEdit{{6, 5}, QStringLiteral("world"), QStringLiteral("planet")},
                                 f.text(), f.session());
        f.runFor(1s);
        QCOMPARE(run->result, std::optional(CorrectionApplyResult::applied(1)));
        QVERIFY(Access::lastAppliedOutcomes(*f.coordinator).isEmpty());

        f.recorder.clear();
        f.coordinator->undoLastCorrection();
        f.runFor(1s);
        QCOMPARE(f.store->lastEditMessage(), undone);
        QCOMPARE(f.text(), QStringLiteral("Hello world."));
        QCOMPARE(undoneReports(f), 0);
    }

    // The writer refused the inverse edits before touching the field: the field still holds
    // the fixed text, so the record serves a later undo, and the user hears why.
    void aRefusedUndoKeepsItsRecord() {
        SessionFixture f;
        f.runFor(1s);
        recordTwoWordFix(f);
        const auto outcomes = QList<TrackedSuggestion>{trackedFix()};
        Access::lastAppliedOutcomes(*f.coordinator) = outcomes;
        f.desktop->addFault(f.field, QStringLiteral("set:AXSelectedTextRange"), SimulatedFault::ignoredWrite());
        f.recorder.clear();
        f.coordinator->undoLastCorrection();
        f.runFor(2s);

        QCOMPARE(f.text(), QStringLiteral("Hello world."));
        QCOMPARE(f.events(QStringLiteral("correction.undo_finished")).first().metadata.value(QStringLiteral("outcome")),
                 QStringLiteral("notApplied.rangeNotSelectable"));
        QCOMPARE(f.store->lastEditMessage(), QStringLiteral("Zeziz couldn\u2019t edit this field."));
        QVERIFY(f.store->canUndoCorrection());
        QVERIFY(Access::undoRecord(*f.coordinator));
        QVERIFY(!Access::undoneSnapshot(*f.coordinator));
        QCOMPARE(undoneReports(f), 0);
        QCOMPARE(Access::lastAppliedOutcomes(*f.coordinator).size(), 1);

        f.desktop->clearFaults();
        f.coordinator->undoLastCorrection();
        f.runFor(2s);
        QCOMPARE(f.text(), original);
        QCOMPARE(f.store->lastEditMessage(), undone);
        QCOMPARE(undoneReports(f), 1);
    }

    // ...but not when stop() dropped every record while the write was refused.
    void aRefusedUndoAfterStopLeavesNoRecord() {
        SessionFixture f;
        f.runFor(1s);
        recordTwoWordFix(f);
        f.desktop->addFault(f.field, QStringLiteral("set:AXSelectedTextRange"), SimulatedFault::ignoredWrite());
        f.coordinator->undoLastCorrection();
        f.advance(50ms); // the writer waits for a selection that never comes
        QVERIFY(f.store->applicationInProgress());
        f.coordinator->stop();
        f.runFor(2s);
        QCOMPARE(f.text(), QStringLiteral("Hello world."));
        QVERIFY(!f.store->canUndoCorrection());
        QVERIFY(!Access::undoRecord(*f.coordinator));
        QVERIFY(!f.store->applicationInProgress());
    }

    // What stops a fix before its write no longer stops an undo halfway: once the first inverse
    // edit is in, the undo runs to its end and reports it.
    void anUndoOnceWritingRunsToItsEnd_data() {
        QTest::addColumn<Setup>("change");
        QTest::addRow("a configuration change") << Setup([](SessionFixture &f) { f.coordinator->configurationDidChange(); });
        QTest::addRow("pause") << Setup([](SessionFixture &f) {
            f.store->pause();
            f.coordinator->configurationDidChange();
        });
        QTest::addRow("checking switched off") << Setup([](SessionFixture &f) {
            f.preferences->setChecking(false, SessionFixture::editorBundle, QStringLiteral("Editor"));
            f.coordinator->configurationDidChange();
        });
        QTest::addRow("a clear") << Setup([](SessionFixture &f) {
            Access::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        });
        QTest::addRow("stop()") << Setup([](SessionFixture &f) { f.coordinator->stop(); });
    }
    void anUndoOnceWritingRunsToItsEnd() {
        QFETCH(Setup, change);
        SessionFixture f;
        f.runFor(1s);
        recordTwoWordFix(f);
        f.coordinator->undoLastCorrection();
        // The edits go in from the end: "wrld" first.
        for (int step = 0; step < 200 && f.text() != QStringLiteral("Hello wrld."); ++step) {
            f.advance(5ms);
        }
        QCOMPARE(f.text(), QStringLiteral("Hello wrld."));
        QVERIFY(f.store->applicationInProgress());
        change(f);
        // In small steps: after stop() no timer may be pending at the moment a long run looks,
        // while the writer's next wait is still being posted from the accessibility executor.
        for (int step = 0; step < 400 && f.store->applicationInProgress(); ++step) {
            f.advance(5ms);
        }
        QCOMPARE(f.text(), original);
        QCOMPARE(f.store->lastEditMessage(), undone);
        QVERIFY(!f.store->applicationInProgress());
        QVERIFY(!f.store->canUndoCorrection());
    }

    // ---- rewrite

    void aRewriteRefusedAtOnceChangesNothing_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("message");
        QTest::addRow("busy") << Setup([](SessionFixture &f) { f.store->setApplicationInProgress(true); })
                              << QStringLiteral("Zeziz is still busy with the last fix.");
        QTest::addRow("no settable selected range") << Setup([](SessionFixture &f) {
            SimulatedDesktop::TextField setup;
            setup.value = original;
            setup.selectedRangeSettable = false;
            setup.frame = QRectF(120, 400, 400, 100);
            f.desktop->setFocusedElement(f.desktop->addTextField(f.window, setup));
            f.runFor(1s);
            QVERIFY(f.session());
            QVERIFY(!f.session()->mutationCapabilities.contains(MutationCapabilities::selectedRange()));
        }) << QStringLiteral("This field doesn\u2019t let Zeziz select text.");
    }
    void aRewriteRefusedAtOnceChangesNothing() {
        QFETCH(Setup, setup);
        QFETCH(QString, message);
        SessionFixture f;
        f.runFor(1s);
        setup(f);
        const bool busy = f.store->applicationInProgress();
        const QString before = f.text();
        const int reads = f.fieldReads();
        f.recorder.clear();
        const auto run = rewrite(f, FieldEdit{{0, 4}, QStringLiteral("Helo"), QStringLiteral("Hello")}, before,
                                 f.session());
        f.drain();
        QCOMPARE(run->result, std::optional(CorrectionApplyResult::failed(message, QStringLiteral("Hello"))));
        QCOMPARE(f.store->applicationInProgress(), busy);
        QCOMPARE(f.fieldReads(), reads);
        QCOMPARE(f.text(), before);
        const auto requested = f.recorder.named(QStringLiteral("rewrite.apply_requested"));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().subsystem, QStringLiteral("rewrite"));
        QCOMPARE(requested.first().metadata.value(QStringLiteral("range")), QStringLiteral("0:4"));
        QCOMPARE(requested.first().metadata.value(QStringLiteral("replacementUTF16Count")), QStringLiteral("5"));
        QCOMPARE(f.count(QStringLiteral("rewrite.apply_finished")), 0);
    }

    void aRewriteTheCallerCancelledStopsBeforeTheWrite() {
        SessionFixture f;
        f.runFor(1s);
        CancellationSource caller;
        caller.cancel();
        const int reads = f.fieldReads();
        const auto run = rewrite(f, FieldEdit{{0, 4}, QStringLiteral("Helo"), QStringLiteral("Hello")}, f.text(),
                                 f.session(), caller.token());
        f.drain();
        QCOMPARE(run->result, std::optional(CorrectionApplyResult::failed(
                                  QStringLiteral("Click back into your text, then try again."), QStringLiteral("Hello"))));
        QCOMPARE(f.text(), original);
        QVERIFY(!f.store->applicationInProgress());
        QCOMPARE(f.fieldReads(), reads + 2); // the focus check and the closing poll's read
    }

    void aLandedRewriteIsUndone() {
        SessionFixture f;
        f.runFor(1s);
        rewriteFirstWord(f);
        QCOMPARE(f.text(), QStringLiteral("Hello wrld."));
        const auto &record = Access::undoRecord(*f.coordinator);
        QVERIFY(record);
        QVERIFY(!record->keepsLineStructure);
        QCOMPARE(record->edit.inverses,
                 (std::vector<FieldEdit>{{{0, 5}, QStringLiteral("Hello"), QStringLiteral("Helo")}}));
        QCOMPARE(f.events(QStringLiteral("rewrite.apply_finished")).first().metadata.value(QStringLiteral("outcome")),
                 QStringLiteral("applied"));
        QCOMPARE(f.count(QStringLiteral("correction.apply_succeeded")), 0);

        f.coordinator->undoLastCorrection();
        f.runFor(1s);
        QCOMPARE(f.text(), original);
        QCOMPARE(f.store->lastEditMessage(), undone);
    }

    void aRewriteFailingAfterItChangedTheFieldDropsTheEarlierRecord() {
        SessionFixture f;
        f.runFor(1s);
        rewriteFirstWord(f);
        QVERIFY(f.store->canUndoCorrection());
        // The host lands only the first two units of what is set.
        f.desktop->setWriteQuirks(f.field, SimulatedDesktop::WriteQuirks{.landsUnits = 2});
        const auto run = rewrite(f, FieldEdit{{6, 4}, QStringLiteral("wrld"), QStringLiteral("world")}, f.text(),
                                 f.session());
        f.runFor(3s);
        QCOMPARE(run->result,
                 std::optional(CorrectionApplyResult::failed(
                     QStringLiteral("Zeziz couldn\u2019t confirm the edit. Check your text before trying again."),
                     QStringLiteral("world"))));
        QVERIFY(!f.store->canUndoCorrection());
        QVERIFY(!Access::undoRecord(*f.coordinator));
        QVERIFY(!Access::undoneSnapshot(*f.coordinator));
        QCOMPARE(f.events(QStringLiteral("rewrite.apply_finished")).last().level, DiagnosticLogLevel::warning);

        f.desktop->setWriteQuirks(f.field, {});
        f.coordinator->undoLastCorrection();
        f.runFor(1s);
        QCOMPARE(f.store->lastEditMessage(), unavailable);
    }

    // A rewrite that shortens the text before a skipped suggestion: the skip moves with the
    // text once, and the suggestion stays hidden through the next checks.
    void aShorteningRewriteKeepsALaterSkipHidden() {
        SessionFixture f;
        f.runFor(1s);
        QVERIFY(shows(f, QStringLiteral("wrld")));
        Access::dismissedCorrections(*f.coordinator).append(correctionAt(f.session()->mergedCorrections,
                                                                         QStringLiteral("wrld")));
        Access::refreshPresentation(*f.coordinator, true);
        QVERIFY(!shows(f, QStringLiteral("wrld")));

        const auto run = rewrite(f, FieldEdit{{0, 4}, QStringLiteral("Helo"), QStringLiteral("Hi")}, f.text(),
                                 f.session());
        f.runFor(3s);
        QCOMPARE(run->result, std::optional(CorrectionApplyResult::applied(1)));
        QVERIFY(!run->sessionAtResult);
        QCOMPARE(f.text(), QStringLiteral("Hi wrld."));
        QVERIFY(f.session());
        QCOMPARE(f.session()->sourceText, QStringLiteral("Hi wrld."));
        const auto dismissed = Access::dismissedCorrections(*f.coordinator);
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(dismissed.first().rangeUTF16.location == 3);
        QVERIFY(!f.transport.calls.isEmpty());
        QCOMPARE(f.transport.calls.last()->request.text, QStringLiteral("Hi wrld."));
        QVERIFY(!shows(f, QStringLiteral("wrld")));
    }

    // The user went to another field before the rewrite of the first landed: the dismissals
    // there belong to that field, and that field's session goes on.
    void aRewriteOfAnotherFieldLeavesThisFieldsSkipsAlone() {
        SessionFixture f;
        f.runFor(1s);
        const auto first = f.session();
        SimulatedDesktop::TextField setup;
        setup.value = original;
        setup.frame = QRectF(120, 400, 400, 100);
        const auto second = f.desktop->addTextField(f.window, setup);
        f.desktop->setFocusedElement(second);
        f.runFor(1s);
        const auto other = f.session();
        QVERIFY(other && other != first);
        const Correction skipped = correctionAt(other->mergedCorrections, QStringLiteral("wrld"));
        Access::dismissedCorrections(*f.coordinator).append(skipped);

        f.desktop->setFocusedElement(f.field); // back in the first field, before any poll sees it
        const auto run = rewrite(f, FieldEdit{{0, 4}, QStringLiteral("Helo"), QStringLiteral("Hi")}, original, first);
        f.runFor(3s);
        QCOMPARE(run->result, std::optional(CorrectionApplyResult::applied(1)));
        QCOMPARE(f.text(), QStringLiteral("Hi wrld."));
        QCOMPARE(run->dismissalsAtResult, QList<Correction>{skipped});
        QCOMPARE(run->sessionAtResult, other);
    }
};

DZ_TEST_MAIN(CoordinatorUndoTest)
#include "tst_coordinator_undo.moc"
