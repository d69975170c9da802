// The two decisions of a main-loop pass: whether to read the focused field, and what becomes of
// the session after the read; each rule's place in the order, and the names the poll logs.
#include "Core/Session/FieldSessionMachine.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::FieldSessionMachine;
using namespace Qt::StringLiterals;

namespace dz::FieldSessionMachine {
// Qt Test finds this overload by argument-dependent lookup, so it must sit in the namespace of
// Gate; without it a failed QCOMPARE could not print the two values. The framework frees the
// result with delete[], and the buffer behind qPrintable dies at the end of the statement, hence
// the copy by qstrdup.
char *toString(const Gate &gate) { return qstrdup(qPrintable(gateName(gate))); }
// The same arrangement for decisions: a failure prints the name the poll would log, such as
// startSession.newField.
char *toString(const FieldDecision &decision) { return qstrdup(qPrintable(decisionName(decision))); }
} // namespace dz::FieldSessionMachine

// The data tables carry these types through QVariant, so addColumn and QFETCH need them
// registered. The macro has to stand at global scope, which is why the names are fully qualified.
Q_DECLARE_METATYPE(dz::FieldSessionMachine::Environment)
Q_DECLARE_METATYPE(dz::FieldSessionMachine::Gate)
Q_DECLARE_METATYPE(dz::FieldSessionMachine::FieldReading)
Q_DECLARE_METATYPE(dz::FieldSessionMachine::FieldDecision)

namespace {

// An ordinary application in front of an active, trusted session; each word changes one thing.
Environment environment(const QStringList &changes) {
    // The default values of Environment are the base of the table: with an empty list of changes
    // the gate must be readField, so each row's result comes from its own words.
    Environment e;
    e.activeBundleIdentifier = u"org.gnome.TextEditor"_s;
    for (const QString &change : changes) {
        // Words are applied in list order. terminal, loginWindow and noBundle write the same
        // member, so the last of them would win. A misspelt word ends the run through qFatal
        // instead of quietly testing the base case.
        if (change == u"locked") e.userSessionActive = false;
        else if (change == u"terminal") e.activeBundleIdentifier = u"org.alacritty"_s;
        else if (change == u"loginWindow") e.activeBundleIdentifier = u"com.apple.loginwindow"_s;
        else if (change == u"noBundle") e.activeBundleIdentifier.clear();
        else if (change == u"untrusted") e.trusted = false;
        else if (change == u"paused") e.paused = true;
        else if (change == u"applying") e.applying = true;
        else if (change == u"scrolling") e.scrolling = true;
        else if (change == u"session") e.hasSession = true;
        else if (change == u"frontmost") e.dazEvizaFrontmost = true;
        else qFatal("unknown change %s", qPrintable(change));
    }
    return e;
}

// Two calls with equal arguments give handles for the same field. The element comes first because
// most rows vary it alone; window and identifier change only where a rule about them is tested.
FieldHandle handle(std::int64_t element, std::optional<std::int64_t> window = 3,
                   std::optional<QString> identifier = std::nullopt) {
    // The braces follow the member order of FieldHandle, in which the window precedes the element,
    // the reverse of this function's parameters. Swapping them would compile wherever the types
    // allow it and make the rows test the wrong part.
    return {4242, window, element, u"AXTextArea"_s, QString(), std::move(identifier)};
}

// The rules compare hashes only for equality, so what counts is that the two texts differ, here by
// one letter.
const QString hashA = sha256(u"Hello wrld");
const QString hashB = sha256(u"Hello world");

// A read of field 7 (text A, caret at 5) beside a session on the same field, up to date.
FieldReading reusable() {
    // Each pair of values agrees, so this reading unchanged gives reuseSession. Whatever else a
    // row expects is therefore caused by the one thing it alters. The session's hash and selection
    // are optional, while those of the snapshot are plain values.
    FieldReading r;
    r.field = handle(7);
    r.sessionField = handle(7);
    r.sessionSnapshotHash = hashA;
    r.sessionSelection = UTF16Range{5, 0};
    r.snapshotHash = hashA;
    r.snapshotSelection = {5, 0};
    return r;
}

// Takes any callable, so the rows can pass generic lambdas. The change works on a fresh copy, and
// no row sees what another one altered.
template <typename Change>
FieldReading reading(Change change) {
    FieldReading r = reusable();
    change(r);
    return r;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// row, fetching the columns by name.
class FieldSessionMachineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row that sets two words at once fixes which rule comes first. Taken together they give the
    // order: locked screen or excluded application, missing trust, pause, fix in progress or
    // scrolling, and then this application in front.
    void gateRules_data() {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<Gate>("expected");
        // The flag is true only for the lock and excluded-application rule, where observing must
        // stop as well. Missing trust and pause clear with false.
        const Gate endSession = Gate::clear(AssistantState::Kind::idle, true);
        const Gate needsTrust = Gate::clear(AssistantState::Kind::accessibilityRequired, false);
        const Gate pausedGate = Gate::clear(AssistantState::Kind::paused, false);

        QTest::addRow("ordinary application in front: read") << environment({}) << Gate::readField();
        // With no session there is nothing to end, so the gate waits and leaves the display alone.
        QTest::addRow("locked screen without a session: wait, nothing hidden")
            << environment({u"locked"_s}) << Gate::wait();
        QTest::addRow("locked screen with a session: end it and stop observing")
            << environment({u"locked"_s, u"session"_s}) << endSession;
        // An excluded application follows the same two branches as a locked screen: wait without a
        // session, end it with one. This row covers the first branch and the login window the
        // second.
        QTest::addRow("terminal in front without a session: wait") << environment({u"terminal"_s}) << Gate::wait();
        QTest::addRow("login window in front with a session: end it")
            << environment({u"loginWindow"_s, u"session"_s}) << endSession;
        // If trust were looked at first, this would give accessibilityRequired while the screen is
        // locked.
        QTest::addRow("locked outranks missing trust") << environment({u"locked"_s, u"untrusted"_s}) << Gate::wait();
        QTest::addRow("empty bundle identifier is not excluded") << environment({u"noBundle"_s}) << Gate::readField();
        QTest::addRow("no trust without a session") << environment({u"untrusted"_s}) << needsTrust;
        // Unlike the lock rule, missing trust does not ask about a session: the result equals that
        // of the row before.
        QTest::addRow("no trust with a session") << environment({u"untrusted"_s, u"session"_s}) << needsTrust;
        QTest::addRow("no trust outranks pause") << environment({u"untrusted"_s, u"paused"_s}) << needsTrust;
        QTest::addRow("paused without a session") << environment({u"paused"_s}) << pausedGate;
        // The next row shows that a fix in progress makes the gate wait; here the pause is found
        // earlier and clears instead.
        QTest::addRow("paused outranks a fix in progress")
            << environment({u"paused"_s, u"applying"_s, u"session"_s}) << pausedGate;
        // Session and frontmost alone give suspendForDazEviza, as a later row shows. Adding
        // applying turns that into a wait, so a running fix is not disturbed by the suspension.
        QTest::addRow("fix in progress with this application in front: wait")
            << environment({u"applying"_s, u"session"_s, u"frontmost"_s}) << Gate::wait();
        QTest::addRow("scrolling with this application in front: wait")
            << environment({u"scrolling"_s, u"session"_s, u"frontmost"_s}) << Gate::wait();
        QTest::addRow("this application in front of a session: suspend")
            << environment({u"session"_s, u"frontmost"_s}) << Gate::suspendForDazEviza();
        // Suspending needs a session to suspend; without one the pass goes on to read.
        QTest::addRow("this application in front without a session: read")
            << environment({u"frontmost"_s}) << Gate::readField();
    }
    void gateRules() {
        QFETCH(Environment, environment);
        QFETCH(Gate, expected);
        // The fetched variable hides the helper function of the same name in this scope, so gate
        // receives the row's value.
        QCOMPARE(gate(environment), expected);
    }

    void decisionRules_data() {
        QTest::addColumn<FieldReading>("reading");
        QTest::addColumn<FieldDecision>("expected");
        // The flag of startSession tells whether the new session is on the field the old one had:
        // false for a new field, true when only its text, selection or records differ.
        const auto clearIdle = FieldDecision::clear(AssistantState::Kind::idle);
        const auto clearPaused = FieldDecision::clear(AssistantState::Kind::paused);
        const auto newField = FieldDecision::startSession(false);
        const auto continues = FieldDecision::startSession(true);

        QTest::addRow("nothing read: clear") << reading([](auto &r) { r.field.reset(); }) << clearIdle;
        // With no field read, a running dictation is enough to keep the session, even with no
        // dictation field known. Once a field has been read, the dictation must match it, as the
        // rows further down show.
        QTest::addRow("nothing read while dictating, no dictation field: keep")
            << reading([](auto &r) { r.field.reset(); r.isDictationActive = true; }) << FieldDecision::keepForDictation();
        QTest::addRow("checking switched off: clear paused")
            << reading([](auto &r) { r.isCheckingEnabled = false; }) << clearPaused;
        // Without the first change these values would give keepForDictation, so the row proves
        // that the switch is looked at earlier.
        QTest::addRow("checking off outranks a dictation in this field")
            << reading([](auto &r) {
                   r.isCheckingEnabled = false;
                   r.isDictationActive = true;
                   r.dictationField = handle(7);
               })
            << clearPaused;
        QTest::addRow("dictating in this field: keep")
            << reading([](auto &r) { r.isDictationActive = true; r.dictationField = handle(7); })
            << FieldDecision::keepForDictation();
        QTest::addRow("dictating in another field: clear")
            << reading([](auto &r) { r.isDictationActive = true; r.dictationField = handle(8); }) << clearIdle;
        // The dictation field is empty while field 7 was read, so nothing matches and the session
        // is cleared although its own field is unchanged.
        QTest::addRow("dictating without a dictation field: clear")
            << reading([](auto &r) { r.isDictationActive = true; }) << clearIdle;
        // All three session values go together, since a missing session has neither field, hash
        // nor selection.
        QTest::addRow("no session: new field") << reading([](auto &r) {
            r.sessionField.reset();
            r.sessionSnapshotHash.reset();
            r.sessionSelection.reset();
        }) << newField;
        QTest::addRow("another element: new field") << reading([](auto &r) { r.field = handle(8); }) << newField;
        // The element is still 7 but the window goes from 3 to 4, which is enough to make it a
        // different field.
        QTest::addRow("same element in another window: new field")
            << reading([](auto &r) { r.field = handle(7, 4); }) << newField;
        // The element changes from 7 to 9, yet the shared identifier makes both handles one field.
        // Text hash and selection are still equal, so the session is reused instead of restarted.
        QTest::addRow("new element with the session's identifier: the same field")
            << reading([](auto &r) {
                   r.sessionField = handle(7, 3, u"body"_s);
                   r.field = handle(9, 3, u"body"_s);
               })
            << FieldDecision::reuseSession();
        // A missing hash cannot prove the text unchanged, so a session is started; the field
        // itself matched, hence the continuing flag.
        QTest::addRow("session without a text hash: continues")
            << reading([](auto &r) { r.sessionSnapshotHash.reset(); }) << continues;
        QTest::addRow("session without a selection: continues")
            << reading([](auto &r) { r.sessionSelection.reset(); }) << continues;
        QTest::addRow("same text and selection: reuse") << reusable() << FieldDecision::reuseSession();
        QTest::addRow("caret moved: continues")
            << reading([](auto &r) { r.snapshotSelection = {6, 0}; }) << continues;
        // The start stays at 5 and only the length goes from 0 to 1: the whole range is compared,
        // not just the caret position.
        QTest::addRow("selection grew: continues")
            << reading([](auto &r) { r.snapshotSelection = {5, 1}; }) << continues;
        QTest::addRow("other text, same selection: continues")
            << reading([](auto &r) { r.snapshotHash = hashB; }) << continues;
        // An emptied hash is present but matches no real one, so the session restarts even on
        // equal text. This is how a dropped answer gets its field checked again.
        QTest::addRow("hash emptied by a stale answer: continues on equal text")
            << reading([](auto &r) { r.sessionSnapshotHash = QString(); }) << continues;
    }
    void decisionRules() {
        QFETCH(FieldReading, reading);
        QFETCH(FieldDecision, expected);
        QCOMPARE(decide(reading), expected);
    }

    // The payload takes part in equality: a wrong state or flag must not pass as the right case.
    void equalityTakesThePayload() {
        // Each of the first four lines differs in just one part of the payload, either the state
        // or the flag; the last compares two cases without any.
        QVERIFY(Gate::clear(AssistantState::Kind::idle, true) != Gate::clear(AssistantState::Kind::idle, false));
        QVERIFY(Gate::clear(AssistantState::Kind::idle, false) != Gate::clear(AssistantState::Kind::paused, false));
        QVERIFY(FieldDecision::startSession(true) != FieldDecision::startSession(false));
        QVERIFY(FieldDecision::clear(AssistantState::Kind::idle) != FieldDecision::clear(AssistantState::Kind::paused));
        QVERIFY(Gate::wait() != Gate::readField());
    }

    // The names are computed while the table is built, so the test itself only compares strings.
    void logNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addRow("readField") << gateName(Gate::readField()) << u"readField"_s;
        QTest::addRow("wait") << gateName(Gate::wait()) << u"wait"_s;
        QTest::addRow("suspend") << gateName(Gate::suspendForDazEviza()) << u"suspendForDazEviza"_s;
        // A true flag adds the suffix .stopObserving; with false, as in the next two rows, the
        // name ends at the state.
        QTest::addRow("gate clear stopping observation")
            << gateName(Gate::clear(AssistantState::Kind::idle, true)) << u"clear.idle.stopObserving"_s;
        // The state is logged in snake case, unlike its enumerator, so renaming the enumerator
        // need not change the log.
        QTest::addRow("gate clear for trust")
            << gateName(Gate::clear(AssistantState::Kind::accessibilityRequired, false))
            << u"clear.accessibility_required"_s;
        QTest::addRow("gate clear for pause")
            << gateName(Gate::clear(AssistantState::Kind::paused, false)) << u"clear.paused"_s;
        QTest::addRow("decision clear idle") << decisionName(FieldDecision::clear(AssistantState::Kind::idle))
                                             << u"clear.idle"_s;
        QTest::addRow("decision clear paused") << decisionName(FieldDecision::clear(AssistantState::Kind::paused))
                                               << u"clear.paused"_s;
        QTest::addRow("new field") << decisionName(FieldDecision::startSession(false)) << u"startSession.newField"_s;
        // The flag is spelt out as a word, so a log line tells a restart on the same field from a
        // move to another one.
        QTest::addRow("continues field") << decisionName(FieldDecision::startSession(true))
                                         << u"startSession.continuesField"_s;
        QTest::addRow("keep") << decisionName(FieldDecision::keepForDictation()) << u"keepForDictation"_s;
        QTest::addRow("reuse") << decisionName(FieldDecision::reuseSession()) << u"reuseSession"_s;
    }
    void logNames() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(name, expected);
    }
};

// The class is declared in a source file, so its moc output has to be included here, after the
// class, or the meta-object code would be missing at link time.
DZ_TEST_MAIN(FieldSessionMachineTest)
#include "tst_field_session_machine.moc"
