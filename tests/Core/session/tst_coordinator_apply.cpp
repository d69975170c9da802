// Fixes the user accepted, over the simulated desktop and the manual clock: the refusals and
// failures before the write, bringing the field back into focus, a landed fix and its
// bookkeeping, the writer's failures and their levels, the undo record (with its fallback
// inverse), and changes that come while a fix is being written: they never leave the field
// half-fixed.
#include "SessionTestSupport.h"
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

namespace dz::test {
// An incomplete type is enough here: it only names the specialization of CoordinatorTestAccess
// below, and no object of it is made.
struct ApplyAccess;
}

// Forwards to single steps of the coordinator, so that a test can record an undo or read a field
// without running a whole fix. The two accessors return references into the coordinator, so they
// show its state at the moment they are read, not a copy taken earlier.
template <>
struct dz::CoordinatorTestAccess<dz::test::ApplyAccess> {
    using C = FieldSessionCoordinator;
    static void recordUndo(C &c, const std::shared_ptr<FieldSession> &session, const QString &before,
                           const QString &after, const std::vector<FieldEdit> &applied, bool keepsLineStructure) {
        c.recordUndo(session, before, after, applied, keepsLineStructure);
    }
    // Not a coroutine itself: it hands on the coordinator's own task, which finish() below runs to
    // its value.
    static QCoro::Task<std::optional<QString>> readFieldValue(C &c, AXElement element) {
        return c.readFieldValue(std::move(element));
    }
    static const QList<TrackedSuggestion> &lastAppliedOutcomes(const C &c) { return c.m_lastAppliedOutcomes; }
    static const QSet<QString> &outcomeKeysBeingWritten(const C &c) { return c.m_outcomeKeysBeingWritten; }
};

namespace {

using Access = CoordinatorTestAccess<ApplyAccess>;

// The typos stand at {0, 4}, {5, 4} and {11, 3}. The first two fixes each add a letter and the
// third keeps its length, so a full fix takes the text from 19 to 21 units and moves the last word
// from 11 to 13.
const QString threeTypos = u"Helo wrld, teh end."_s;
const QString threeFixed = u"Hello world, the end."_s;

// A field with three typos whose check has been answered and presented, and a second
// application with a field of its own to take the focus away.
struct ApplyFixture {
    SessionFixture f;
    AXElement otherApplication;
    AXElement otherField;
    // A count rather than a flag, so that a completion called twice for one request shows up.
    int completions = 0;
    // Empty until a completion has run; a later request's completion overwrites it.
    std::optional<CorrectionApplyResult> result;
    // Taken in the completion: what stood when the card heard of the result.
    bool sessionAtCompletion = true;
    // The three starting values are the opposite of what a landed fix leaves (no session, a
    // record, not busy), so checks for a landed fix cannot pass on a completion that never ran.
    bool recordAtCompletion = false;
    bool busyAtCompletion = true;

    explicit ApplyFixture(const QString &text = threeTypos, SessionFixture::Options options = {})
        : f(text, options) {
        // Has to be in place before time runs below, because the check is answered during that
        // second. Without it the card would lack the third correction that the tests count on.
        f.transport.typos.insert(u"teh"_s, u"the"_s);
        // Adding the second application and its field does not count as a change of focus: a test
        // that wants the focus gone calls setFocusedElement(otherField) itself.
        otherApplication = f.desktop->addApplication(
            {.processID = 502, .bundleIdentifier = u"com.example.other"_s, .bundleLocation = {}, .title = u"Other"_s});
        const AXElement window = f.desktop->addWindow(otherApplication, u"Notes"_s, QRectF(0, 0, 300, 300));
        SimulatedDesktop::TextField setup;
        setup.value = u"Elsewhere"_s;
        setup.frame = QRectF(10, 10, 200, 100);
        otherField = f.desktop->addTextField(window, setup);
        // One simulated second covers the check and its presentation, so shown() has the
        // corrections as soon as the fixture is built.
        f.runFor(1s);
    }

    // Gives a copy, and an empty list when there is no session. Tests take it before they apply,
    // since a landed fix drops the session and the next one holds the corrections of the new text.
    [[nodiscard]] QList<Correction> shown() const {
        return f.session() ? f.session()->mergedCorrections : QList<Correction>{};
    }
    // The completion may run inside this call (an empty request) or at a later turn (all others
    // that are taken on). It captures this, so the fixture must stay where it is until the fix has
    // ended.
    void apply(const QList<Correction> &corrections) {
        f.coordinator->apply(corrections, [this](const CorrectionApplyResult &applied) {
            ++completions;
            result = applied;
            // Sampled here and not after the run: the closing poll comes after the completion and
            // may start a new session or drop the undo record, which would hide what stood at this
            // moment.
            sessionAtCompletion = bool(f.session());
            recordAtCompletion = Internals::undoRecord(*f.coordinator).has_value();
            busyAtCompletion = f.store->applicationInProgress();
        });
    }
    // Lets the fix run until the writer's first edit stands in the field: the writer then waits
    // for its read-back on the manual clock.
    bool runUntilFirstEdit(const QString &original) {
        // Starts the work that is ready now without moving the clock; the loop then moves it in
        // steps of 1 ms, small enough to stop inside the writer's wait instead of jumping over it.
        f.drain();
        for (int step = 0; step < 200 && f.text() == original; ++step) {
            f.advance(1ms);
        }
        // False when nothing was written within 200 ms, and also when the whole fix is already in
        // the field. Only a text that is neither the original nor the fixed one proves that the
        // writer is between edits.
        return f.text() != original && f.text() != threeFixed;
    }
    // Counts over all recorded events, so an outcome logged twice for one correction gives a
    // higher count than the number of corrections.
    int outcomeRecords(const QString &outcome) {
        int count = 0;
        for (const auto &event : f.events(u"suggestion.outcome"_s)) {
            count += event.metadata.value(u"outcome"_s) == outcome ? 1 : 0;
        }
        return count;
    }
};

// Runs a task with a drain only, so the task must be able to end without time passing. An empty
// result means that it has not ended. For a task that itself yields an optional, the outer
// optional says "ended" and the inner one is the value.
template <typename T>
std::optional<T> finish(SessionFixture &f, QCoro::Task<T> task) {
    std::optional<T> out;
    // The task and the target are passed as parameters because a coroutine keeps its parameters in
    // its own frame, while captures would live in the lambda object. QCoro tasks start when
    // called, so the returned task need not be awaited here.
    auto run = [](QCoro::Task<T> running, std::optional<T> *into) -> QCoro::Task<> { *into = co_await std::move(running); };
    run(std::move(task), &out);
    f.drain();
    return out;
}

// Changes the id and nothing else: range, original and replacement still fit the text, so a
// refusal can only come from the id.
Correction withID(Correction correction, const QString &id) {
    correction.id = id;
    return correction;
}

using Setup = std::function<void(ApplyFixture &)>;
using Pick = std::function<QList<Correction>(const QList<Correction> &)>;

QList<Correction> all(const QList<Correction> &shown) { return shown; }
// Needs a list that is not empty; the tests check or rely on three shown corrections before they
// call it.
QList<Correction> first(const QList<Correction> &shown) { return {shown.first()}; }

} // namespace

// These stand outside the unnamed namespace because the macro specializes a Qt template, which is
// not allowed from inside another namespace. The data tables below pass these types through Qt's
// meta-type system.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Pick)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::vector<dz::FieldEdit>)
Q_DECLARE_METATYPE(QList<dz::Correction>)
Q_DECLARE_METATYPE(dz::FieldWriteFailure)
Q_DECLARE_METATYPE(dz::DiagnosticLogLevel)
Q_DECLARE_METATYPE(dz::Duration)
Q_DECLARE_METATYPE(dz::SimulatedWorkspace::ActivationAnswer)

class CoordinatorApplyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- refusals and failures before the write

    void failuresBeforeTheWrite_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Pick>("pick");
        QTest::addColumn<QString>("message");
        // The text that the result offers for copying. A single correction's replacement stands on
        // its own, so each row with one correction gets it. Several need the whole fixed text, and
        // of those rows only the one without a settable selection gets it.
        QTest::addColumn<std::optional<QString>>("copy");
        QTest::addColumn<QString>("reason"); // "correction.apply_precondition_failed" reason; empty: none

        const Setup nothing = [](ApplyFixture &) {};
        const QString returnText = u"The text changed. Return to the field and check again."_s;
        const QString changedText = u"The text changed. Zeziz will check it again."_s;
        const QString selectText = u"This field doesn\u2019t let Zeziz select text."_s;
        const Pick staleOne = [](const QList<Correction> &shown) { return QList{withID(shown.first(), u"gone"_s)}; };
        // One good correction beside a stale one: the whole request is refused, and the good one
        // is not written alone.
        const Pick staleOfSeveral = [](const QList<Correction> &shown) {
            return QList{shown.at(0), withID(shown.at(1), u"gone"_s)};
        };
        const Setup paused = [](ApplyFixture &a) { a.f.preferences->setCheckingPaused(true); };
        const Setup checkingOff = [](ApplyFixture &a) {
            a.f.preferences->setChecking(false, SessionFixture::editorBundle, u"Editor"_s);
        };
        // Changes the session's capabilities, not the simulated field, so the refusal must come
        // from what the session holds. A default-constructed value counts as "unavailable".
        const Setup noSelection = [](ApplyFixture &a) { a.f.session()->mutationCapabilities = MutationCapabilities{}; };
        // The user typed between the card and the fix; the observer has not polled yet.
        const Setup moved = [](ApplyFixture &a) {
            a.f.desktop->userEdit(a.f.field, u"Oh "_s + threeTypos, UTF16Range{3, 0});
        };

        QTest::addRow("stale id, one") << nothing << staleOne << returnText << std::optional(u"Hello"_s)
                                       << u"targetUnavailable"_s;
        QTest::addRow("stale id, several") << nothing << staleOfSeveral << returnText << std::optional<QString>()
                                           << u"targetUnavailable"_s;
        // Pick(first) is spelled out because a test row stores the exact type it is given: the
        // bare function name would be stored as a function pointer and not match the column of
        // type Pick.
        QTest::addRow("paused") << paused << Pick(first) << returnText << std::optional(u"Hello"_s)
                                << u"targetUnavailable"_s;
        QTest::addRow("checking off") << checkingOff << Pick(all) << returnText << std::optional<QString>()
                                      << u"targetUnavailable"_s;
        QTest::addRow("no settable selection, one") << noSelection << Pick(first) << selectText
                                                    << std::optional(u"Hello"_s) << QString();
        QTest::addRow("no settable selection, several") << noSelection << Pick(all) << selectText
                                                        << std::optional(threeFixed) << QString();
        // The three units typed in front move "Helo" from {0, 4} to {3, 4}, and {0, 4} now reads
        // "Oh H". The originals are no longer at their ranges, so nothing may be written there.
        QTest::addRow("moved originals, one") << moved << Pick(first) << changedText << std::optional(u"Hello"_s)
                                              << QString();
        QTest::addRow("moved originals, several") << moved << Pick(all) << changedText << std::optional<QString>()
                                                  << QString();
    }
    void failuresBeforeTheWrite() {
        QFETCH(Setup, setup);
        QFETCH(Pick, pick);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, copy);
        QFETCH(QString, reason);
        ApplyFixture a;
        QCOMPARE(a.shown().size(), 3);
        // Picked before the setup runs, as a card holds the corrections from the time it was
        // shown, whatever has happened since.
        const QList<Correction> corrections = pick(a.shown());
        setup(a);
        // Taken after the setup, because one setup edits the text itself; what counts is that the
        // request adds no change of its own.
        const QString before = a.f.text();
        const auto session = a.f.session();

        a.apply(corrections);
        QCOMPARE(a.completions, 0); // returns at once; the work runs at a later turn
        a.f.drain();                 // no time passes: every one of these ends at once
        QCOMPARE(a.completions, 1);
        QCOMPARE(*a.result, CorrectionApplyResult::failed(message, copy));
        QCOMPARE(a.f.text(), before);
        QVERIFY(!a.busyAtCompletion);
        // Proves that the refusal came before the writer, not from the writer finding a problem.
        QCOMPARE(a.f.count(u"writer.started"_s), 0);
        const auto failed = a.f.events(u"correction.apply_precondition_failed"_s);
        // Rows without a reason may still log the event, but then it must not carry one; so both
        // no event and an event without the key pass.
        if (reason.isEmpty()) {
            QVERIFY(failed.isEmpty() || !failed.first().metadata.contains(u"reason"_s));
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().level, DiagnosticLogLevel::warning);
            QCOMPARE(failed.first().metadata.value(u"reason"_s), reason);
        }
        QCOMPARE(a.f.count(u"correction.apply_requested"_s), 1);
    }

    // A field that cannot be written is an ordinary state and is logged at info level, unlike the
    // refusals above, which are warnings. The metadata tells it apart from an application that is
    // only reviewed: reviewOnly is false while the capabilities are unavailable.
    void unavailableApplicationIsLogged() {
        ApplyFixture a;
        a.f.session()->mutationCapabilities = MutationCapabilities{};
        a.apply(a.shown());
        a.f.drain();
        const auto unavailable = a.f.events(u"correction.apply_unavailable"_s);
        QCOMPARE(unavailable.size(), 1);
        QCOMPARE(unavailable.first().level, DiagnosticLogLevel::info);
        QCOMPARE(unavailable.first().message, std::optional(u"This field doesn\u2019t let Zeziz select text."_s));
        QCOMPARE(unavailable.first().metadata.value(u"bundleIdentifier"_s), SessionFixture::editorBundle);
        QCOMPARE(unavailable.first().metadata.value(u"reviewOnly"_s), u"false"_s);
        QCOMPARE(unavailable.first().metadata.value(u"mutationCapabilities"_s), u"unavailable"_s);
    }

    void busyOrEmptyRefusesAtOnceWithoutAPoll() {
        ApplyFixture a;
        const QList<Correction> shown = a.shown();
        // Nothing asked for: the busy text, synchronously, and no poll.
        const int reads = a.f.fieldReads();
        // No drain follows before the check: the completion has to run inside the call itself.
        a.apply({});
        QCOMPARE(a.completions, 1);
        QCOMPARE(*a.result, CorrectionApplyResult::failed(u"Zeziz is still busy with the last fix."_s, std::nullopt));
        a.f.drain();
        // The drain would have run a poll that was due, and a poll reads the field. An unchanged
        // number of reads shows that none was started.
        QCOMPARE(a.f.fieldReads(), reads);
        QVERIFY(!a.f.store->applicationInProgress());

        // A second fix while the first is being written: refused at once; the first lands.
        a.apply(shown);
        QVERIFY(a.runUntilFirstEdit(threeTypos));
        std::optional<CorrectionApplyResult> second;
        // Has a callback of its own, so the refusal does not overwrite the first fix's result or
        // add to its count.
        a.f.coordinator->apply({shown.first()}, [&](const CorrectionApplyResult &r) { second = r; });
        QCOMPARE(second, CorrectionApplyResult::failed(u"Zeziz is still busy with the last fix."_s, std::nullopt));
        a.f.runFor(3s);
        // One completion for the empty request and one for the fix that landed; the refused
        // request went to the other callback.
        QCOMPARE(a.completions, 2);
        QCOMPARE(*a.result, CorrectionApplyResult::applied(3));
        QCOMPARE(a.f.text(), threeFixed);
    }

    // ---- the field read

    void fieldValueRead_data() {
        // When a field gives no value, its character count decides. A count of 0 means that the
        // text is known to be empty, while 3 means that there is text which could not be read. The
        // second must stay "no value", or edits would be checked against an empty text that is not
        // there.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valueFails");
        QTest::addColumn<std::optional<QString>>("read");
        QTest::addRow("value") << u"abc"_s << false << std::optional(u"abc"_s);
        QTest::addRow("no value, count 0") << QString() << true << std::optional(QString());
        QTest::addRow("no value, count 3") << u"abc"_s << true << std::optional<QString>();
    }
    void fieldValueRead() {
        QFETCH(QString, text);
        QFETCH(bool, valueFails);
        QFETCH(std::optional<QString>, read);
        SessionFixture f(text);
        if (valueFails) {
            // The fault holds for each read, so reading again cannot turn the row into a success.
            f.desktop->addFault(f.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::noValue));
        }
        const auto value = finish(f, Access::readFieldValue(*f.coordinator, f.field));
        // The outer optional only says that the read ended without time passing; the line below
        // compares the value that was read.
        QVERIFY(value.has_value());
        QCOMPARE(*value, read);
    }

    void countZeroFieldIsTheEmptyText() {
        // An empty field that answers no value but a count of 0: the insertion is checked and
        // written against the empty text.
        ApplyFixture a{QString()};
        const auto session = a.f.session();
        QVERIFY(session);
        Correction insertion;
        insertion.id = u"insert"_s;
        // An empty range with no original is a pure insertion, which fits the empty text at
        // position 0.
        insertion.rangeUTF16 = CorrectionRange{0, 0};
        insertion.replacement = u"Hi"_s;
        insertion.source = CorrectionSource::ai;
        // The request must name a correction that the session holds, or it would be refused as
        // stale before the field is read.
        session->mergedCorrections = {insertion};
        // The coordinator's read and the writer's guard find no value.
        a.f.desktop->addFault(a.f.field, u"AXValue"_s, SimulatedFault::errorTimes(AXError::noValue, 2));
        // The fault is limited to two reads, so the writer's later read-back sees the real text
        // and can confirm "Hi".
        a.apply({insertion});
        a.f.runFor(2s);
        QCOMPARE(*a.result, CorrectionApplyResult::applied(1));
        QCOMPARE(a.f.text(), u"Hi"_s);
    }

    // ---- focus

    void focusComesBackWhileThisApplicationIsActive_data() {
        QTest::addColumn<SimulatedWorkspace::ActivationAnswer>("answer");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<Duration>("settledAfter");
        QTest::addRow("activation brings the field back")
            << SimulatedWorkspace::ActivationAnswer::bringsToFront << true << Duration(0ms);
        QTest::addRow("activation refused") << SimulatedWorkspace::ActivationAnswer::refuses << false << Duration(0ms);
        // Ten checks 30 ms apart, the last one's pause included.
        QTest::addRow("activation ignored") << SimulatedWorkspace::ActivationAnswer::ignores << false
                                            << Duration(300ms);
    }
    void focusComesBackWhileThisApplicationIsActive() {
        QFETCH(SimulatedWorkspace::ActivationAnswer, answer);
        QFETCH(bool, applied);
        QFETCH(Duration, settledAfter);
        ApplyFixture a;
        const QList<Correction> shown = a.shown();
        // The user works in one of this application's windows.
        a.f.desktop->setFocusedElement(a.otherField);
        // This flag is what lets the coordinator ask for the editor to come back to the front. The
        // next test leaves it unset and sees no activation request.
        a.f.workspace.setOwnApplicationActive(true);
        a.f.workspace.setActivationAnswer(answer);

        a.apply(shown);
        a.f.drain();
        // Pins the end of the waiting to the millisecond: after 299 ms the request is still open,
        // and at 300 ms it has failed.
        if (settledAfter > 0ms) {
            a.f.runFor(settledAfter - 1ms);
            QCOMPARE(a.completions, 0);
            a.f.runFor(1ms);
            QCOMPARE(a.completions, 1);
        }
        // Gives the writer time to finish in the row that applies, and shows in the others that no
        // second completion follows.
        a.f.runFor(2s);
        QCOMPARE(a.completions, 1);
        // Exactly one request in each row, for the editor's process: a refused or ignored
        // activation is not asked for again.
        QCOMPARE(a.f.workspace.activationRequests(), QList<qint64>{SessionFixture::editorProcessID});
        if (applied) {
            QCOMPARE(*a.result, CorrectionApplyResult::applied(3));
            QCOMPARE(a.f.text(), threeFixed);
        } else {
            QCOMPARE(*a.result, CorrectionApplyResult::failed(u"Click back into your text, then try again."_s,
                                                              std::nullopt));
            QCOMPARE(a.f.text(), threeTypos);
            QCOMPARE(a.f.events(u"correction.apply_precondition_failed"_s).first().metadata.value(u"reason"_s),
                     u"focusRestoreFailed"_s);
        }
    }

    // The user is in another application, so no activation is asked for and there is nothing to
    // wait for: the failure comes without time passing. With a single correction its replacement
    // is still offered for copying.
    void notFocusedWhileAnotherApplicationIsActiveFailsAtOnce() {
        ApplyFixture a;
        a.f.desktop->setFocusedElement(a.otherField);
        a.apply({a.shown().first()});
        a.f.drain(); // no time passes
        QCOMPARE(a.completions, 1);
        QCOMPARE(*a.result,
                 CorrectionApplyResult::failed(u"Click back into your text, then try again."_s, u"Hello"_s));
        QVERIFY(a.f.workspace.activationRequests().isEmpty());
    }

    // ---- a landed fix

    void landedFixOfThree() {
        ApplyFixture a;
        const QList<Correction> shown = a.shown();
        QCOMPARE(shown.size(), 3);
        // Each entry holds the corrections and the text that comes with them, which is the text
        // before the fix, not after it.
        QList<QPair<QList<Correction>, QString>> journal;
        a.f.coordinator->fixesApplied = [&](const QList<Correction> &corrections, const QString &text) {
            journal.append({corrections, text});
        };
        QStringList spoken;
        a.f.coordinator->announce = [&](const QString &text) { spoken.append(text); };
        const qint64 fixesBefore = a.f.preferences->fixStats().total;

        a.apply(shown);
        a.f.drain();
        // Busy from the start of the work, before any simulated time has passed; this is what
        // turns away a second request.
        QVERIFY(a.f.store->applicationInProgress());
        a.f.runFor(2s);

        QCOMPARE(a.completions, 1);
        QCOMPARE(*a.result, CorrectionApplyResult::applied(3));
        QCOMPARE(a.f.text(), threeFixed);
        QVERIFY(!a.sessionAtCompletion); // dropped before the closing poll
        QVERIFY(!a.busyAtCompletion);
        QVERIFY(a.recordAtCompletion);
        // The total grows by the number of corrections, not by one for each fix.
        QCOMPARE(a.f.preferences->fixStats().total, fixesBefore + 3);
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.first().first, shown);
        QCOMPARE(journal.first().second, threeTypos);
        // Looks for the text among all that was spoken, so other announcements during the run do
        // not matter.
        QVERIFY(spoken.contains(u"Fixed 3 typos"_s));
        QCOMPARE(a.outcomeRecords(u"accepted"_s), 3);
        for (const auto &event : a.f.events(u"suggestion.outcome"_s)) {
            QCOMPARE(event.metadata.value(u"reason"_s), u"writer"_s);
        }
        QCOMPARE(Access::lastAppliedOutcomes(*a.f.coordinator).size(), 3);
        // Keys left here after the fix would mark suggestions as still being written when no
        // writer is running.
        QVERIFY(Access::outcomeKeysBeingWritten(*a.f.coordinator).isEmpty());
        QVERIFY(a.f.store->canUndoCorrection());
        // The undo record takes the fix back.
        const auto &record = Internals::undoRecord(*a.f.coordinator);
        QVERIFY(record);
        // The inverses count positions in the fixed text, where the last word starts at 13, not at
        // 11 as in the original. Applying them to the original text would miss their places.
        QCOMPARE(FieldEdit::applying(record->edit.inverses, threeFixed), std::optional(threeTypos));
        // expectedHash belongs to the text that an undo has to find in the field, restoredHash to
        // the text that it leaves behind.
        QCOMPARE(record->edit.expectedHash, sha256(threeFixed));
        QCOMPARE(record->edit.restoredHash, sha256(threeTypos));
        QVERIFY(record->keepsLineStructure);

        const auto succeeded = a.f.events(u"correction.apply_succeeded"_s);
        QCOMPARE(succeeded.size(), 1);
        QCOMPARE(succeeded.first().content.value(u"documentBefore"_s), threeTypos);
        QCOMPARE(succeeded.first().content.value(u"documentAfter"_s), threeFixed);
        // The writer ran while the state said so, and the fix ended observing.
        bool wasApplying = false;
        // Collects over all state changes, because the fix only passes through this state and has
        // left it by the time the test looks.
        for (const auto &event : a.f.events(u"assistant.state_changed"_s)) {
            wasApplying |= event.metadata.value(u"nextState"_s) == u"applying_correction"_s;
        }
        QVERIFY(wasApplying);
        // The closing poll started a new session on the fixed text.
        QVERIFY(a.f.session());
        QCOMPARE(a.f.session()->sourceText, threeFixed);
    }

    // Checks that the five minutes start when the record is made. The slow field puts at least 100
    // ms between request and record, so an expiry counted from the request would give a different
    // date.
    void undoRecordExpiresFromTheRecordingNotTheRequest() {
        ApplyFixture a;
        // Each edit's text shows only after a few reads: the write ends well after the request.
        a.f.desktop->setWriteQuirks(a.f.field, SimulatedDesktop::WriteQuirks{.appearsAfterReads = 5});
        const QDateTime requested = a.f.clock.wallDate();
        QDateTime recordedAt;
        a.f.coordinator->fixesApplied = [&](const QList<Correction> &, const QString &) {
            recordedAt = a.f.clock.wallDate();
        };
        a.apply(a.shown());
        a.f.runFor(10s);
        QCOMPARE(*a.result, CorrectionApplyResult::applied(3));
        QVERIFY(recordedAt >= requested.addMSecs(100));
        QCOMPARE(Internals::undoRecord(*a.f.coordinator)->edit.expiresAt, recordedAt.addSecs(300));
        const auto recorded = a.f.events(u"undo.recorded"_s);
        QCOMPARE(recorded.size(), 1);
        // The log has the date in UTC and in whole seconds, since Qt::ISODate leaves out the
        // milliseconds.
        QCOMPARE(recorded.first().metadata.value(u"expiresAt"_s), recordedAt.addSecs(300).toUTC().toString(Qt::ISODate));
    }

    // ---- the writer's failures

    void writerFailures_data() {
        QTest::addColumn<bool>("afterFirstEdit");
        QTest::addColumn<bool>("moveFocus"); // else the user types
        // The prefix says whether the field was touched: "notApplied" means that nothing was
        // written, "failedAfterMutation" that at least one edit may stand. The level follows: lost
        // focus is info in both cases, while a changed text is a warning before the first edit and
        // an error after it.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<DiagnosticLogLevel>("level");
        QTest::addRow("refused, field not focused") << false << true << u"notApplied.fieldNotFocused"_s
                                                     << DiagnosticLogLevel::info;
        QTest::addRow("refused, text changed") << false << false << u"notApplied.sourceChanged"_s
                                                << DiagnosticLogLevel::warning;
        QTest::addRow("after mutation, field not focused") << true << true << u"failedAfterMutation.fieldNotFocused"_s
                                                            << DiagnosticLogLevel::info;
        // The field changes under the first edit's read-back.
        QTest::addRow("after mutation, text changed") << true << false << u"failedAfterMutation.unexpectedResult"_s
                                                       << DiagnosticLogLevel::error;
    }
    void writerFailures() {
        QFETCH(bool, afterFirstEdit);
        QFETCH(bool, moveFocus);
        QFETCH(QString, outcome);
        QFETCH(DiagnosticLogLevel, level);
        ApplyFixture a;
        const QList<Correction> shown = a.shown();
        // An earlier fix's record, which a refusal keeps and a failure after mutation drops.
        Access::recordUndo(*a.f.coordinator, a.f.session(), u"Buy teh milk"_s, u"Buy the milk"_s,
                           {FieldEdit{{4, 3}, u"teh"_s, u"the"_s}}, true);
        QVERIFY(Internals::undoRecord(*a.f.coordinator));
        const auto session = a.f.session();
        // Either takes the focus to the other field or types "!" at the end with the caret behind
        // it. The typed mark leaves the three originals at their ranges, so it is the comparison
        // of the whole text that has to notice it.
        const auto disturb = [&a, moveFocus] {
            if (moveFocus) {
                a.f.desktop->setFocusedElement(a.otherField);
            } else {
                const QString text = a.f.desktop->text(a.f.field);
                a.f.desktop->userEdit(a.f.field, text + u"!"_s, UTF16Range{text.size() + 1, 0});
            }
        };
        // The hook below stays installed until after the run, so what it counts lives here.
        int reads = 0;
        // The first AXValue read is the coordinator's and the second the writer's. A text changed
        // before the first read would already be part of what the coordinator works from, so the
        // writer would see no difference.
        const int at = moveFocus ? 1 : 2;
        if (afterFirstEdit) {
            a.apply(shown);
            QVERIFY(a.runUntilFirstEdit(threeTypos));
            disturb();
        } else {
            // Focus goes with the coordinator's own read, so the writer's first guard finds it
            // gone; the text changes right before the writer's read of it.
            a.f.desktop->setBeforeCallHook([&](const SimulatedPendingCall &call) {
                // Only AXValue calls are counted, and the equality holds for one of them, so the
                // disturbance happens once however many reads follow.
                if (call.label == u"AXValue"_s && ++reads == at) {
                    disturb();
                }
            });
            a.apply(shown);
        }
        a.f.runFor(3s);
        // The hook refers to local variables that are destroyed before the fixture, so it must be
        // gone before the test ends.
        a.f.desktop->setBeforeCallHook({});

        const auto failed = a.f.events(u"correction.apply_failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(u"outcome"_s), outcome);
        QCOMPARE(failed.first().level, level);
        QCOMPARE(failed.first().content.value(u"documentBefore"_s), threeTypos);
        if (afterFirstEdit) {
            // After an edit the message is the same for lost focus and for a changed text: the
            // field may hold part of the fix, so the user is asked to look at it. The whole fixed
            // text is offered for copying either way.
            QCOMPARE(*a.result, CorrectionApplyResult::failed(
                                    u"Zeziz couldn\u2019t confirm the edit. Check your text before trying again."_s,
                                    threeFixed));
            // The session and the earlier undo record both describe a text that the field may no
            // longer hold, so both are dropped.
            QVERIFY(!a.sessionAtCompletion);
            QVERIFY(!a.recordAtCompletion);
            QVERIFY(!Internals::undoneSnapshot(*a.f.coordinator));
        } else {
            const QString message = moveFocus ? u"Click back into your text, then try again."_s
                                              : u"The text changed. Zeziz will check it again."_s;
            QCOMPARE(*a.result, CorrectionApplyResult::failed(message, threeFixed));
            // A refusal wrote nothing, so the session and the earlier fix's record still fit the
            // field and stay. The message is also kept on that session.
            QVERIFY(a.sessionAtCompletion);
            QVERIFY(a.recordAtCompletion);
            QCOMPARE(session->applicationErrorMessage, std::optional(message));
        }
        QCOMPARE(a.f.count(u"correction.apply_succeeded"_s), 0);
        QCOMPARE(a.outcomeRecords(u"accepted"_s), 0);
    }

    // ---- the undo record

    void recordingTheUndo_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<std::vector<FieldEdit>>("applied");
        // Ranges count in the text after the fix. In the fallback row, undoing only "the" would
        // give "Buy teh milk!", which is not the text before. Both texts begin with "Buy t" and
        // have no common ending, so the 8 units from position 5, "he milk!", are replaced by "eh
        // milk".
        QTest::addColumn<std::vector<FieldEdit>>("inverses");
        QTest::addColumn<QString>("inverseRange");
        const FieldEdit teh{{4, 3}, u"teh"_s, u"the"_s};
        QTest::addRow("exact inverse") << u"Buy teh milk"_s << u"Buy the milk"_s << std::vector{teh}
                                       << std::vector{FieldEdit{{4, 3}, u"the"_s, u"teh"_s}} << u"4:3"_s;
        // The application added a mark of its own: the one stretch that differs is taken back.
        QTest::addRow("fallback inverse") << u"Buy teh milk"_s << u"Buy the milk!"_s << std::vector{teh}
                                          << std::vector{FieldEdit{{5, 8}, u"he milk!"_s, u"eh milk"_s}}
                                          << u"5:8"_s;
        // Each fix keeps an inverse of its own, so the stretch between them, from 5 to 14, is not
        // rewritten. The log lists both ranges, joined by a comma.
        QTest::addRow("changes far apart") << u"A teh cat saw teh dog."_s << u"A the cat saw the dog."_s
                                           << std::vector{FieldEdit{{2, 3}, u"teh"_s, u"the"_s},
                                                          FieldEdit{{14, 3}, u"teh"_s, u"the"_s}}
                                           << std::vector{FieldEdit{{2, 3}, u"the"_s, u"teh"_s},
                                                          FieldEdit{{14, 3}, u"the"_s, u"teh"_s}}
                                           << u"2:3,14:3"_s;
        // An edit is passed in, but the texts do not differ, so there is nothing to take back: no
        // record is made, and the earlier one goes as well.
        QTest::addRow("equal texts") << u"Buy the milk"_s << u"Buy the milk"_s << std::vector{teh}
                                     << std::vector<FieldEdit>{} << QString();
    }
    void recordingTheUndo() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(std::vector<FieldEdit>, applied);
        QFETCH(std::vector<FieldEdit>, inverses);
        QFETCH(QString, inverseRange);
        SessionFixture f;
        auto &c = *f.coordinator;
        const auto session = f.session();
        // An earlier record, which every new recording replaces or drops.
        Access::recordUndo(c, session, u"a teh"_s, u"a the"_s, {FieldEdit{{2, 3}, u"teh"_s, u"the"_s}}, false);
        QVERIFY(Internals::undoRecord(c));
        // Clears the events of the earlier recording, so the counts below belong to the second one
        // alone.
        f.recorder.clear();
        // Moves the clock on, so that an expiry left over from the earlier record would be 7
        // seconds off and fail the comparison.
        f.advance(7s);

        Access::recordUndo(c, session, before, after, applied, true);
        const auto &record = Internals::undoRecord(c);
        QCOMPARE(f.store->canUndoCorrection(), !inverses.empty());
        // Logged for each recording, also when the texts are equal and no undo record results.
        QCOMPARE(f.count(u"protection.applied_edit_recorded"_s), 1);
        // The log's content: what the differ finds between the two whole texts.
        QStringList differ;
        for (const Correction &change : TextCorrectionDiffer::corrections(before, after, 0)) {
            // Builds one entry per change in the form location:length, original, arrow,
            // replacement, to compare with the log's own text. The control character between
            // entries keeps them apart from commas and spaces inside the texts.
            differ.append(QString::number(change.rangeUTF16.location) + u':' + QString::number(change.rangeUTF16.length)
                          + u' ' + change.original + u" \u2192 "_s + change.replacement);
        }
        QCOMPARE(f.events(u"protection.applied_edit_recorded"_s).first().content.value(u"differ"_s),
                 differ.join(QChar(0x1F)));
        // Without inverses there is no record to look into, so the checks below must not be
        // reached.
        if (inverses.empty()) {
            QVERIFY(!record);
            QCOMPARE(f.count(u"undo.unavailable"_s), 1);
            QCOMPARE(f.count(u"undo.recorded"_s), 0);
            return;
        }
        QVERIFY(record);
        QCOMPARE(record->edit.inverses, inverses);
        QCOMPARE(FieldEdit::applying(record->edit.inverses, after), std::optional(before));
        // The expiry is held on two clocks, the wall date and the continuous one, and both must
        // count 300 seconds from the same moment.
        QCOMPARE(record->edit.expiresAt, f.clock.wallDate().addSecs(300));
        QCOMPARE(record->expiresAtContinuous, f.clock.continuous() + 300s);
        QCOMPARE(record->session, session);
        const auto recorded = f.events(u"undo.recorded"_s);
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().metadata.value(u"inverseRange"_s), inverseRange);
        QCOMPARE(recorded.first().metadata.value(u"expiresAt"_s),
                 f.clock.wallDate().addSecs(300).toUTC().toString(Qt::ISODate));
        QVERIFY(recorded.first().metadata.value(u"expiresAt"_s).endsWith(u'Z'));
    }

    // ---- texts

    void copyTexts_data() {
        QTest::addColumn<QList<Correction>>("corrections");
        QTest::addColumn<std::optional<QString>>("copy");
        // The ranges refer to "Buy teh mikl": "teh" at {4, 3} and "mikl" at {8, 4}. The misplaced
        // one claims "mikl" at {0, 4}, where the text reads "Buy ".
        Correction teh;
        teh.rangeUTF16 = CorrectionRange{4, 3};
        teh.original = u"teh"_s;
        teh.replacement = u"the"_s;
        Correction milk = teh;
        milk.rangeUTF16 = CorrectionRange{8, 4};
        milk.original = u"mikl"_s;
        milk.replacement = u"milk"_s;
        Correction misplaced = milk;
        misplaced.rangeUTF16 = CorrectionRange{0, 4};
        // A single correction gives its bare replacement without a look at the text, so even a
        // wrong place does not matter.
        QTest::addRow("one") << QList{misplaced} << std::optional(u"milk"_s);
        // Listed from back to front on purpose: the result must not depend on the order of the
        // list.
        QTest::addRow("several") << QList{milk, teh} << std::optional(u"Buy the milk"_s);
        // One correction that does not fit takes away the whole text; a partly fixed copy is not
        // offered.
        QTest::addRow("several, one misplaced") << QList{teh, misplaced} << std::optional<QString>();
        // An empty list is not the single case, so it gives the whole text with nothing replaced.
        QTest::addRow("none") << QList<Correction>{} << std::optional(u"Buy teh mikl"_s);
    }
    void copyTexts() {
        QFETCH(QList<Correction>, corrections);
        QFETCH(std::optional<QString>, copy);
        QCOMPARE(FieldSessionCoordinator::copyText(corrections, u"Buy teh mikl"_s), copy);
    }

    // Several failures share a text because the user can do the same about them: sourceChanged and
    // invalidEdits both report a changed text, and rangeNotSelectable, writeIgnored and
    // unexpectedResult all report a field that could not be edited. Once an edit has been made,
    // the result uses another message, as writerFailures shows.
    void failureTexts_data() {
        QTest::addColumn<FieldWriteFailure>("failure");
        QTest::addColumn<QString>("text");
        QTest::addRow("reviewOnly") << FieldWriteFailure::reviewOnly << u"Zeziz only reviews text in this app."_s;
        QTest::addRow("fieldNotFocused") << FieldWriteFailure::fieldNotFocused
                                         << u"Click back into your text, then try again."_s;
        QTest::addRow("sourceChanged") << FieldWriteFailure::sourceChanged
                                       << u"The text changed. Zeziz will check it again."_s;
        QTest::addRow("invalidEdits") << FieldWriteFailure::invalidEdits
                                      << u"The text changed. Zeziz will check it again."_s;
        QTest::addRow("crossesListStructure") << FieldWriteFailure::crossesListStructure
                                              << u"Zeziz won\u2019t edit across list items or their bullets."_s;
        QTest::addRow("rangeNotSelectable") << FieldWriteFailure::rangeNotSelectable
                                            << u"Zeziz couldn\u2019t edit this field."_s;
        QTest::addRow("writeIgnored") << FieldWriteFailure::writeIgnored << u"Zeziz couldn\u2019t edit this field."_s;
        QTest::addRow("unexpectedResult") << FieldWriteFailure::unexpectedResult
                                          << u"Zeziz couldn\u2019t edit this field."_s;
        QTest::addRow("cancelled") << FieldWriteFailure::cancelled << u"Zeziz stopped before editing your text."_s;
    }
    void failureTexts() {
        QFETCH(FieldWriteFailure, failure);
        QFETCH(QString, text);
        QCOMPARE(FieldSessionCoordinator::message(failure), text);
    }

    // ---- changes while a fix is being written

    void changesDuringTheWriteLeaveTheFieldFullyFixed_data() {
        QTest::addColumn<Setup>("change");
        QTest::addColumn<bool>("recordAfterClosingPoll");
        // The added word is itself one of the typos in the running fix. It is still replaced: a
        // change of settings applies to later checks, not to a fix that has begun.
        const auto word = [](ApplyFixture &a) { a.f.preferences->addDictionaryWord(u"wrld"_s); };
        const auto rule = [](ApplyFixture &a) { a.f.preferences->ignoreRule(u"SPELL_TEH"_s); };
        const auto pause = [](ApplyFixture &a) { a.f.preferences->setCheckingPaused(true); };
        const auto checkingOff = [](ApplyFixture &a) {
            a.f.preferences->setChecking(false, SessionFixture::editorBundle, u"Editor"_s);
        };
        const auto lock = [](ApplyFixture &a) { a.f.workspace.setUserSessionActive(false); };
        // Announced in front while the field keeps the desktop's focus.
        const auto excluded = [](ApplyFixture &a) {
            a.f.workspace.postNotification(
                Workspace::Notification::applicationActivated,
                Workspace::UserInfo{RunningApplication{.processIdentifier = 503,
                                                       .bundleIdentifier = u"com.apple.loginwindow"_s,
                                                       .localizedName = {}}});
        };
        const auto stop = [](ApplyFixture &a) { a.f.coordinator->stop(); };
        // The closing poll clears again where the change asks for a clear; a clear drops the record.
        QTest::addRow("a word added") << Setup(word) << true;
        QTest::addRow("a rule ignored") << Setup(rule) << true;
        // The last column is false only for pausing and for switching checking off, the two
        // changes after which the closing poll clears the session.
        QTest::addRow("paused") << Setup(pause) << false;
        QTest::addRow("checking switched off") << Setup(checkingOff) << false;
        QTest::addRow("session locked") << Setup(lock) << true;
        QTest::addRow("excluded application in front") << Setup(excluded) << true;
        QTest::addRow("stopped") << Setup(stop) << true;
    }
    void changesDuringTheWriteLeaveTheFieldFullyFixed() {
        QFETCH(Setup, change);
        QFETCH(bool, recordAfterClosingPoll);
        ApplyFixture a;
        // As the composition root wires it.
        a.f.preferences->analysisConfigurationChanged = [&a] { a.f.coordinator->configurationDidChange(); };
        const QList<Correction> shown = a.shown();
        QCOMPARE(shown.size(), 3);

        a.apply(shown);
        // Makes sure that the change comes between two edits. Before the first edit or after the
        // last one it would not test a half-written field.
        QVERIFY(a.runUntilFirstEdit(threeTypos));
        change(a);
        a.f.drain();
        a.f.poll(); // a poll while the write runs: its gate clears where the change asks for it
        // Still unfinished after the change and the extra poll, so both really happened while the
        // writer was at work.
        QVERIFY(a.f.text() != threeFixed);
        a.f.runFor(3s);

        QCOMPARE(a.completions, 1);
        QCOMPARE(*a.result, CorrectionApplyResult::applied(3));
        QCOMPARE(a.f.text(), threeFixed);
        // The record exists at completion in each row, and the closing poll drops it afterwards in
        // two of them. That is why the state at completion and the state at the end are checked
        // apart.
        QVERIFY(a.recordAtCompletion);
        QCOMPARE(Internals::undoRecord(*a.f.coordinator).has_value(), recordAfterClosingPoll);
        QCOMPARE(a.f.store->canUndoCorrection(), recordAfterClosingPoll);
        QVERIFY(!a.f.store->applicationInProgress());
        // One record per correction: the suggestions being written were left to the fix.
        const auto outcomes = a.f.events(u"suggestion.outcome"_s);
        // Three outcomes in all and three of them accepted: neither the change nor the poll has
        // logged one of these suggestions with another outcome.
        QCOMPARE(outcomes.size(), 3);
        QCOMPARE(a.outcomeRecords(u"accepted"_s), 3);
        QCOMPARE(a.f.count(u"correction.apply_failed"_s), 0);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in this source
// file and not in a header.
DZ_TEST_MAIN(CoordinatorApplyTest)
#include "tst_coordinator_apply.moc"
