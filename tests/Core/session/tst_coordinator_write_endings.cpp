// How a fix, a rewrite and an undo end: the card hears exactly once whatever stops the work
// (the coordinator's end included), a write that already started runs to its own outcome, an
// undo the writer refused keeps its record, an undo reports only the outcomes of the fix it takes
// back, a rewrite moves a later skip once, an undo reads an empty field that answers only a
// count of 0, and the undo window holds when the wall clock is moved.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

const QString original = QStringLiteral("Helo wrld.");
const QString fixed = QStringLiteral("Hello world.");

// The outcomes recorded so far with this outcome name.
int outcomesNamed(SessionFixture &f, const QString &outcome) {
    int count = 0;
    for (const DiagnosticEvent &event : f.events(QStringLiteral("suggestion.outcome"))) {
        count += event.metadata.value(QStringLiteral("outcome")) == outcome ? 1 : 0;
    }
    return count;
}

// The fixture's text checked and its two findings shown.
void checked(SessionFixture &f) {
    f.runFor(2s);
    QVERIFY(f.session());
    QCOMPARE(f.session()->mergedCorrections.size(), 2);
}

// Accepts every shown correction; counts and keeps what the card hears.
struct Card {
    int calls = 0;
    std::optional<CorrectionApplyResult> result;
    std::function<void(const CorrectionApplyResult &)> completion() {
        return [this](const CorrectionApplyResult &r) {
            ++calls;
            result = r;
        };
    }
};

void fixAll(SessionFixture &f, Card &card) {
    f.coordinator->apply(f.session()->mergedCorrections, card.completion());
    f.runFor(5s);
}

QCoro::Task<> collect(QCoro::Task<CorrectionApplyResult> task, std::shared_ptr<std::optional<CorrectionApplyResult>> out) {
    *out = co_await task;
}

std::shared_ptr<std::optional<CorrectionApplyResult>> rewrite(SessionFixture &f, FieldEdit edit) {
    auto out = std::make_shared<std::optional<CorrectionApplyResult>>();
    collect(f.coordinator->applyRewrite(std::move(edit), f.text(), f.session()), out);
    return out;
}

void undo(SessionFixture &f) {
    f.coordinator->undoLastCorrection();
    f.runFor(5s);
}

} // namespace

class CoordinatorWriteEndingsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What stops the work once its first edit landed: the card hears once, and (while the
    // coordinator lives) the field ends fully fixed with the fix's undo record in place.
    void interruptedFixEndsOnce_data() {
        QTest::addColumn<QString>("interruption");
        QTest::newRow("configuration change") << QStringLiteral("configuration");
        QTest::newRow("pause") << QStringLiteral("pause");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("session locked") << QStringLiteral("locked");
        QTest::newRow("coordinator destroyed") << QStringLiteral("destroyed");
    }
    void interruptedFixEndsOnce() {
        QFETCH(QString, interruption);
        SessionFixture f(original);
        checked(f);
        Card card;
        f.coordinator->apply(f.session()->mergedCorrections, card.completion());
        f.drain();
        // Step until the writer's last edit (it writes from the end) stands in the field.
        for (int step = 0; step < 200 && f.text() == original; ++step) {
            f.advance(1ms);
        }
        QCOMPARE(f.text(), QStringLiteral("Helo world."));
        QCOMPARE(card.calls, 0);

        if (interruption == QStringLiteral("configuration")) {
            f.coordinator->configurationDidChange();
        } else if (interruption == QStringLiteral("pause")) {
            f.store->pause();
            f.coordinator->configurationDidChange();
        } else if (interruption == QStringLiteral("stop")) {
            f.coordinator->stop();
        } else if (interruption == QStringLiteral("locked")) {
            f.workspace.setUserSessionActive(false);
            f.poll();
        } else {
            f.coordinator.reset();
        }
        f.runFor(10s);

        QCOMPARE(card.calls, 1);
        if (interruption == QStringLiteral("destroyed")) {
            return;
        }
        QCOMPARE(f.text(), fixed);
        QVERIFY(card.result && card.result->isApplied());
        QCOMPARE(card.result->count, 2);
        QVERIFY(!f.store->applicationInProgress());
        QCOMPARE(outcomesNamed(f, QStringLiteral("accepted")), 2);
        // One record per correction: nothing else ended the suggestions being written.
        QCOMPARE(f.count(QStringLiteral("suggestion.outcome")), 2);
        // The closing poll does what the pause asked, after the fix's own state.
        if (interruption == QStringLiteral("pause")) {
            QCOMPARE(f.store->state().kind(), AssistantState::Kind::paused);
            QVERIFY(!f.session());
            QVERIFY(f.store->corrections().isEmpty());
        }
        if (interruption == QStringLiteral("configuration")) {
            QVERIFY(f.store->canUndoCorrection());
            undo(f);
            QCOMPARE(f.text(), original);
        }
    }

    // A suggestion skipped while its fix is being written has one outcome, which the write
    // decides: accepted when the fix lands, dismissed when the host refuses it.
    void dismissedWhileBeingWrittenEndsOnce_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("the fix lands") << false;
        QTest::newRow("the host refuses the fix") << true;
    }
    void dismissedWhileBeingWrittenEndsOnce() {
        QFETCH(bool, refused);
        SessionFixture f(original);
        checked(f);
        if (refused) {
            f.desktop->addFault(f.field, QStringLiteral("set:AXSelectedText"), SimulatedFault::ignoredWrite());
        }
        const QList<Correction> shown = f.session()->mergedCorrections;
        Card card;
        f.coordinator->apply(shown, card.completion());
        f.drain();
        for (int step = 0; step < 200 && f.store->state().kind() != AssistantState::Kind::applyingCorrection; ++step) {
            f.advance(1ms);
        }
        QCOMPARE(f.store->state().kind(), AssistantState::Kind::applyingCorrection);
        QCOMPARE(card.calls, 0);
        f.coordinator->dismiss(shown.first());
        f.runFor(10s);
        QCOMPARE(card.calls, 1);
        QCOMPARE(card.result && card.result->isApplied(), !refused);
        QCOMPARE(outcomesNamed(f, QStringLiteral("accepted")), refused ? 0 : 2);
        QCOMPARE(outcomesNamed(f, QStringLiteral("dismissed")), refused ? 1 : 0);
    }

    // A write the host refuses while a pause clears the field: the suggestions the fix held are
    // ended once each, and nothing of the fix stays behind.
    void refusedFixAfterAClearEndsItsSuggestionsOnce() {
        SessionFixture f(original);
        checked(f);
        f.desktop->addFault(f.field, QStringLiteral("set:AXSelectedText"), SimulatedFault::ignoredWrite());
        Card card;
        f.coordinator->apply(f.session()->mergedCorrections, card.completion());
        f.drain();
        f.advance(5ms);
        QCOMPARE(card.calls, 0);
        f.store->pause();
        f.coordinator->configurationDidChange();
        f.runFor(10s);
        QCOMPARE(card.calls, 1);
        QVERIFY(card.result && !card.result->isApplied());
        QCOMPARE(f.text(), original);
        QVERIFY(!f.store->applicationInProgress());
        QCOMPARE(f.store->state().kind(), AssistantState::Kind::paused);
        QVERIFY(!f.session());
        QVERIFY(f.store->corrections().isEmpty());
        QVERIFY(!f.store->canUndoCorrection());
        f.store->resume();
        f.coordinator->configurationDidChange();
        f.runFor(10s);
        QStringList ended;
        for (const DiagnosticEvent &event : f.events(QStringLiteral("suggestion.outcome"))) {
            ended.append(event.metadata.value(QStringLiteral("outcome")));
        }
        QVERIFY(ended.size() <= 2);
        QVERIFY(!ended.contains(QStringLiteral("accepted")));
    }

    // An undo whose first inverse edit landed runs to its own end, whatever stops it then.
    void interruptedUndoEndsRestored_data() {
        QTest::addColumn<QString>("interruption");
        QTest::newRow("configuration change") << QStringLiteral("configuration");
        QTest::newRow("pause") << QStringLiteral("pause");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("coordinator destroyed") << QStringLiteral("destroyed");
    }
    void interruptedUndoEndsRestored() {
        QFETCH(QString, interruption);
        SessionFixture f(original);
        checked(f);
        Card card;
        fixAll(f, card);
        QCOMPARE(f.text(), fixed);
        f.coordinator->undoLastCorrection();
        f.drain();
        for (int step = 0; step < 200 && f.text() == fixed; ++step) {
            f.advance(1ms);
        }
        QCOMPARE(f.text(), QStringLiteral("Hello wrld."));
        if (interruption == QStringLiteral("configuration")) {
            f.coordinator->configurationDidChange();
        } else if (interruption == QStringLiteral("pause")) {
            f.store->pause();
            f.coordinator->configurationDidChange();
        } else if (interruption == QStringLiteral("stop")) {
            f.coordinator->stop();
        } else {
            // Only the coordinator's end cuts the write short; nothing of it may run afterwards.
            f.coordinator.reset();
            f.runFor(10s);
            QVERIFY(!f.store->lastEditMessage().contains(QStringLiteral("undone")));
            return;
        }
        f.runFor(10s);
        QCOMPARE(f.text(), original);
        QCOMPARE(f.store->lastEditMessage(), QStringLiteral("Correction undone."));
        QCOMPARE(outcomesNamed(f, QStringLiteral("undone")), 2);
        QVERIFY(!f.store->applicationInProgress());
    }

    // The coordinator goes while a fix waits for the target to come back into focus: the card
    // hears once, and nothing of the coordinator runs afterwards.
    void destroyedWhileAFixWaitsOnFocus() {
        SessionFixture f(original);
        checked(f);
        // The user works in one of this application's windows; the target does not come back.
        const AXElement own = f.desktop->addApplication({.processID = SessionFixture::ownProcessID,
                                                         .bundleIdentifier = QStringLiteral("com.tessavornick.DazEviza"),
                                                         .bundleLocation = QStringLiteral("/Applications/DazEviza.app"),
                                                         .title = QStringLiteral("DazEviza")});
        const AXElement ownWindow = f.desktop->addWindow(own, QStringLiteral("Review"), QRectF(0, 0, 300, 300));
        SimulatedDesktop::TextField search;
        search.frame = QRectF(10, 10, 100, 20);
        f.desktop->setFocusedElement(f.desktop->addTextField(ownWindow, search));
        f.workspace.setActivationAnswer(SimulatedWorkspace::ActivationAnswer::ignores);
        f.workspace.setOwnApplicationActive(true);
        f.workspace.activateApplication(SessionFixture::ownProcessID);
        f.drain();
        QVERIFY(f.session());
        Card card;
        f.coordinator->apply(f.session()->mergedCorrections, card.completion());
        f.drain();
        f.advance(45ms);
        QCOMPARE(f.workspace.activationRequests().size(), 1);
        QCOMPARE(card.calls, 0);
        const int records = int(f.recorder.events().size());
        f.coordinator.reset();
        f.runFor(2s);
        QCOMPARE(card.calls, 1);
        QCOMPARE(f.text(), original);
        for (qsizetype i = records; i < f.recorder.events().size(); ++i) {
            QVERIFY2(f.recorder.events().at(i).subsystem != FieldSessionCoordinator::subsystem,
                     qPrintable(f.recorder.events().at(i).name));
        }
    }

    // The writer refuses the inverse edits without touching the field: the record stays for a
    // later try, the user hears why, and nothing is reported undone until an undo lands.
    void refusedUndoKeepsItsRecord() {
        SessionFixture f(original);
        checked(f);
        Card card;
        fixAll(f, card);
        QCOMPARE(card.calls, 1);
        QCOMPARE(f.text(), fixed);
        QVERIFY(f.store->canUndoCorrection());

        // A host that ignores the setter and pastes nothing.
        f.desktop->addFault(f.field, QStringLiteral("set:AXSelectedText"), SimulatedFault::ignoredWrite());
        undo(f);
        QCOMPARE(f.text(), fixed);
        const auto finished = f.events(QStringLiteral("correction.undo_finished"));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished.first().metadata.value(QStringLiteral("outcome")).startsWith(QStringLiteral("notApplied.")),
                 qPrintable(finished.first().metadata.value(QStringLiteral("outcome"))));
        QVERIFY(f.store->canUndoCorrection());
        QVERIFY(Internals::undoRecord(*f.coordinator).has_value());
        QVERIFY(!Internals::undoneSnapshot(*f.coordinator).has_value());
        QVERIFY(f.store->lastEditMessage()
                != QStringLiteral("Could not confirm Undo. Check the text before trying again."));
        QCOMPARE(f.store->lastEditMessage(), FieldSessionCoordinator::message(FieldWriteFailure::writeIgnored));
        QCOMPARE(outcomesNamed(f, QStringLiteral("undone")), 0);
        QVERIFY(!f.store->applicationInProgress());

        // The host takes the setter again, and the writer forgets it ever ignored it.
        f.desktop->clearFaults();
        f.actor.post([&f] { f.writer->hostsIgnoringSelectedText.clear(); });
        f.drain();
        undo(f);
        QCOMPARE(f.text(), original);
        QCOMPARE(f.store->lastEditMessage(), QStringLiteral("Correction undone."));
        QCOMPARE(outcomesNamed(f, QStringLiteral("undone")), 2);
        QVERIFY(!f.store->canUndoCorrection());
    }

    // An undo of a rewrite takes back the rewrite alone: the fix before it is not reported undone.
    void undoOfARewriteReportsNoFixOutcomes() {
        SessionFixture f(original);
        checked(f);
        Card card;
        fixAll(f, card);
        QCOMPARE(f.text(), fixed);
        f.runFor(2s);
        QVERIFY(f.session());
        const auto result = rewrite(f, FieldEdit{UTF16Range{0, 5}, QStringLiteral("Hello"), QStringLiteral("Hi")});
        f.runFor(5s);
        QVERIFY(result->has_value() && (*result)->isApplied());
        QCOMPARE(f.text(), QStringLiteral("Hi world."));

        undo(f);
        QCOMPARE(f.text(), fixed);
        QCOMPARE(f.store->lastEditMessage(), QStringLiteral("Correction undone."));
        QCOMPARE(outcomesNamed(f, QStringLiteral("undone")), 0);
    }

    // A rewrite that shortens the text before a skipped suggestion: the skip moves with the text
    // once, so the next check of the rewritten text still keeps it hidden.
    void aShorteningRewriteKeepsALaterSkipHidden() {
        SessionFixture f(original);
        checked(f);
        const Correction skipped = f.session()->mergedCorrections.at(1);
        QCOMPARE(skipped.original, QStringLiteral("wrld"));
        f.coordinator->dismiss(skipped);
        f.drain();
        QCOMPARE(f.store->corrections().size(), 1);
        const auto result = rewrite(f, FieldEdit{UTF16Range{0, 4}, QStringLiteral("Helo"), QStringLiteral("Hi")});
        f.runFor(5s);
        QVERIFY(result->has_value() && (*result)->isApplied());
        QCOMPARE(f.text(), QStringLiteral("Hi wrld."));
        QVERIFY(f.session());
        QVERIFY(!f.transport.calls.isEmpty());
        QCOMPARE(f.transport.calls.last()->request.text, QStringLiteral("Hi wrld."));
        for (const Correction &shown : f.store->corrections()) {
            QVERIFY2(shown.original != QStringLiteral("wrld"), "the skipped suggestion came back");
        }
    }

    // A rewrite that empties the field; the undo reads a field that answers no value but a count
    // of 0 and restores the text.
    void undoIntoAFieldThatAnswersOnlyACountOfZero_data() {
        QTest::addColumn<int>("failedValueReads");
        QTest::newRow("the undo's read") << 1;
        QTest::newRow("the undo's and the writer's reads") << 2;
    }
    void undoIntoAFieldThatAnswersOnlyACountOfZero() {
        QFETCH(int, failedValueReads);
        SessionFixture f(original);
        checked(f);
        const auto result = rewrite(f, FieldEdit{UTF16Range{0, original.size()}, original, QString()});
        f.runFor(5s);
        QVERIFY(result->has_value() && (*result)->isApplied());
        QCOMPARE(f.text(), QString());
        QVERIFY(f.store->canUndoCorrection());

        // The undo's own read of the value fails; the count says the field is empty.
        f.desktop->addFault(f.field, QStringLiteral("AXValue"),
                            SimulatedFault::errorTimes(AXError::cannotComplete, failedValueReads));
        f.coordinator->undoLastCorrection();
        f.runFor(10s);
        QVERIFY(!f.store->applicationInProgress());
        const auto finished = f.events(QStringLiteral("correction.undo_finished"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().metadata.value(QStringLiteral("outcome")), QStringLiteral("applied"));
        QCOMPARE(f.text(), original);
        QCOMPARE(f.store->lastEditMessage(), QStringLiteral("Correction undone."));
    }

    // The window is 300 s on the clock's continuous reading: a wall clock set back stretches
    // nothing, and one set forward shortens nothing.
    void undoWindowIgnoresTheWallClock_data() {
        QTest::addColumn<int>("wallShiftSeconds");
        QTest::addColumn<int>("elapsedSeconds");
        QTest::addColumn<bool>("undone");
        QTest::newRow("set back, 300 s") << -3600 << 300 << false;
        QTest::newRow("set back, 299 s") << -3600 << 299 << true;
        QTest::newRow("set forward, 299 s") << 3600 << 299 << true;
    }
    void undoWindowIgnoresTheWallClock() {
        QFETCH(int, wallShiftSeconds);
        QFETCH(int, elapsedSeconds);
        QFETCH(bool, undone);
        SessionFixture f(original);
        checked(f);
        Card card;
        f.coordinator->apply(f.session()->mergedCorrections, card.completion());
        // Exactly to the landing, so the elapsed time below is measured from the record.
        for (int step = 0; step < 2000 && card.calls == 0; ++step) {
            f.advance(1ms);
        }
        QCOMPARE(card.calls, 1);
        QVERIFY(f.store->canUndoCorrection());
        f.clock.setWallTime(f.clock.wallTime() + seconds(wallShiftSeconds));
        f.clock.advance(seconds(elapsedSeconds));
        f.coordinator->undoLastCorrection();
        f.runFor(5s);
        QCOMPARE(f.store->lastEditMessage(), undone ? QStringLiteral("Correction undone.")
                                                    : QStringLiteral("Undo unavailable: the field or text changed."));
        QCOMPARE(f.text(), undone ? original : fixed);
    }
};

DZ_TEST_MAIN(CoordinatorWriteEndingsTest)
#include "tst_coordinator_write_endings.moc"
