// A seeded random walk around the coordinator: the user types, moves the caret, switches
// between two fields of two applications and an excluded one, brings this application to the
// front, scrolls, pauses, adds words and rules, switches checking, finishes dictations, accepts
// the shown corrections, rewrites, undoes, stops and starts; the service answers late or fails;
// the desktop misbehaves; the clock moves by 0 to 2 s. After every step the rules that hold in
// any order are checked:
// - no poll is left running or waiting once the loop is quiet (one poll at a time, none lost);
// - `applicationInProgress` only while a fix, rewrite or undo runs, and each ends exactly once;
// - a fix, rewrite or undo leaves the field as it was or fully written, unless the user or an
//   injected write fault touched the field meanwhile;
// - `canUndoCorrection` says whether an undo record exists;
// - the store's corrections are the current session's merged ones (none without a session);
// - nothing is shown after a quiet poll while paused.
//
// A failing walk prints its seed and steps. DZ_SEED=<seed> replays one walk, DZ_RANDOM_RUNS=<n>
// adds n walks with fresh seeds; DZ_RANDOM_STEPS=<n> changes the length of each walk.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

#include "DazEvizaCore/Editing/FieldEdit.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <atomic>
#include <cstdio>
#include <random>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

// The walks CI runs: seeds 1 to fixedSeedCount, each walk well under a second.
constexpr quint64 fixedSeedCount = 60;
constexpr int defaultSteps = 300;

// One fix, rewrite or undo the walk asked for, and how it ended.
struct Operation {
    enum class Kind { fix, rewrite, undo };
    Kind kind = Kind::fix;
    int step = 0;
    AXElement field;
    QString before;              // the field's text when asked
    QStringList whole;           // texts that count as fully written
    bool tainted = false;        // the user or an injected write fault changed the field meanwhile
    int completions = 0;         // fix and rewrite: answers received
    bool finished = false;
    std::optional<QString> finalText;
    std::optional<CorrectionApplyResult> result;
};

struct Target {
    AXElement element;
    std::int32_t processID = 0;
    QString bundle;
    QString name;
};

class Walk {
public:
    Walk(quint64 seed, int steps) : m_seed(seed), m_steps(steps), m_random(seed) {}

    // Runs the walk; answers the first broken rule, with the seed and the steps that led there.
    std::optional<QString> run() {
        setUp();
        for (int step = 0; step < m_steps; ++step) {
            m_step = step;
            takeStep();
            if (auto broken = check()) {
                return failure(*broken);
            }
        }
        // Quiet the walk down: everything that runs comes to its end.
        m_log.append(QStringLiteral("-- settle"));
        f->store->resume();
        f->workspace.setUserSessionActive(true);
        f->desktop->clearFaults();
        if (!f->coordinator->isRunning()) {
            f->start();
        }
        f->runFor(20s);
        settle();
        if (auto broken = check()) {
            return failure(*broken);
        }
        for (const auto &op : m_operations) {
            if (op->kind != Operation::Kind::undo && op->completions != 1) {
                return failure(QStringLiteral("the %1 of step %2 was answered %3 times")
                                   .arg(kindName(op->kind))
                                   .arg(op->step)
                                   .arg(op->completions));
            }
        }
        return std::nullopt;
    }

    ~Walk() {
        if (f) {
            f->desktop->setBeforeCallHook({});
            f->preferences->analysisConfigurationChanged = {};
            f->transport.respond = {};
        }
    }

private:
    static QString kindName(Operation::Kind kind) {
        switch (kind) {
        case Operation::Kind::fix:
            return QStringLiteral("fix");
        case Operation::Kind::rewrite:
            return QStringLiteral("rewrite");
        case Operation::Kind::undo:
            return QStringLiteral("undo");
        }
        return {};
    }

    QString failure(const QString &broken) {
        // The last records help to read the steps; the walk itself replays with the seed.
        QStringList records;
        const auto events = f->recorder.events();
        for (qsizetype i = std::max<qsizetype>(0, events.size() - 40); i < events.size(); ++i) {
            records.append(events.at(i).subsystem + QLatin1Char('.') + events.at(i).name);
        }
        return QStringLiteral("seed %1 (replay with DZ_SEED=%1), step %2: %3\nsteps:\n  %4\nlast records:\n  %5")
            .arg(m_seed)
            .arg(m_step)
            .arg(broken, m_log.join(QStringLiteral("\n  ")), records.join(QStringLiteral("\n  ")));
    }

    // ---- the world

    void setUp() {
        f = std::make_unique<SessionFixture>(QStringLiteral("Helo wrld, teh parcel is here."));
        m_targets.append({f->field, SessionFixture::editorProcessID, SessionFixture::editorBundle,
                          QStringLiteral("Editor")});

        const AXElement notes = f->desktop->addApplication({.processID = 502,
                                                            .bundleIdentifier = QStringLiteral("com.example.notes"),
                                                            .bundleLocation = QStringLiteral("/Applications/Notes.app"),
                                                            .title = QStringLiteral("Notes")});
        const AXElement notesWindow = f->desktop->addWindow(notes, QStringLiteral("Note"), QRectF(200, 200, 600, 400));
        SimulatedDesktop::TextField note;
        note.value = QStringLiteral("Teh list: milk, bred and wrld maps.");
        note.selection = {note.value.size(), 0};
        note.frame = QRectF(220, 240, 400, 200);
        m_targets.append({f->desktop->addTextField(notesWindow, note), 502, QStringLiteral("com.example.notes"),
                          QStringLiteral("Notes")});

        const AXElement terminal = f->desktop->addApplication({.processID = 503,
                                                               .bundleIdentifier = QStringLiteral("com.apple.Terminal"),
                                                               .bundleLocation = QStringLiteral("/Applications/Terminal.app"),
                                                               .title = QStringLiteral("Terminal")});
        const AXElement terminalWindow =
            f->desktop->addWindow(terminal, QStringLiteral("Shell"), QRectF(50, 50, 700, 500));
        SimulatedDesktop::TextField shell;
        shell.value = QStringLiteral("$ ls teh");
        shell.selection = {shell.value.size(), 0};
        shell.frame = QRectF(60, 80, 600, 400);
        m_targets.append({f->desktop->addTextField(terminalWindow, shell), 503, QStringLiteral("com.apple.Terminal"),
                          QStringLiteral("Terminal")});

        f->transport.typos.insert(QStringLiteral("teh"), QStringLiteral("the"));
        f->transport.typos.insert(QStringLiteral("Teh"), QStringLiteral("The"));
        f->transport.typos.insert(QStringLiteral("bred"), QStringLiteral("bread"));
        f->transport.respond = [this](const CorrectionRequest &request) -> ScriptedAnalysisTransport::Result {
            if (m_failAnswers) {
                return tl::unexpected(CorrectionClientError(CorrectionAPIError::transport(-1001)));
            }
            return f->transport.answerTo(request);
        };
        // The composition root hands every change of the analysis settings to the coordinator.
        f->preferences->analysisConfigurationChanged = [this] {
            if (f->coordinator) {
                f->coordinator->configurationDidChange();
            }
        };
        // A user who types while a write runs: the writer's calls give the chance.
        // Runs on the accessibility executor: it reads only what was handed over before arming.
        f->desktop->setBeforeCallHook([this, desktop = std::weak_ptr<SimulatedDesktop>(f->desktop)](
                                          const SimulatedPendingCall &call) {
            if (call.label == QStringLiteral("set:AXSelectedText") && m_typeDuringWrite.exchange(false)) {
                if (const auto locked = desktop.lock()) {
                    locked->userType(m_typeDuringWriteField, QStringLiteral("z"));
                }
            }
        });
        m_focused = 0;
    }

    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }
    bool chance(int percent) { return pick(100) < percent; }
    template <typename T>
    const T &pickFrom(const QList<T> &list) {
        return list.at(pick(int(list.size())));
    }

    Target &focused() { return m_targets[m_focused]; }

    // The user or a fault changed `field` while work on it runs: such work may end in between.
    void taint(const AXElement &field) {
        for (const auto &op : m_operations) {
            if (!op->finished && op->field == field) {
                op->tainted = true;
            }
        }
    }
    void taintAll() {
        for (const auto &op : m_operations) {
            if (!op->finished) {
                op->tainted = true;
            }
        }
    }

    // ---- the steps

    void takeStep() {
        const int roll = pick(100);
        if (roll < 18) {
            typeSomething();
        } else if (roll < 22) {
            moveCaret();
        } else if (roll < 28) {
            switchFocus();
        } else if (roll < 31) {
            thisApplicationInFront();
        } else if (roll < 33) {
            note(QStringLiteral("scroll"));
            f->input.scrollWheel();
        } else if (roll < 37) {
            togglePause();
        } else if (roll < 41) {
            addWordOrRule();
        } else if (roll < 43) {
            switchChecking();
        } else if (roll < 45) {
            finishDictation();
        } else if (roll < 55) {
            acceptShownCorrections();
        } else if (roll < 59) {
            rewrite();
        } else if (roll < 64) {
            note(QStringLiteral("undo"));
            undo();
        } else if (roll < 66) {
            stopOrStart();
        } else if (roll < 70) {
            changeAnswers();
        } else if (roll < 75) {
            injectFault();
        } else if (roll < 77) {
            lockOrUnlock();
        } else {
            const auto step = milliseconds(pick(2001));
            note(QStringLiteral("clock +%1 ms").arg(step.count()));
            f->runFor(step);
        }
        f->drain();
        settle();
    }

    void note(const QString &what) { m_log.append(QStringLiteral("%1: %2").arg(m_step).arg(what)); }

    void typeSomething() {
        static const QStringList pieces{QStringLiteral(" teh"), QStringLiteral(" Helo"), QStringLiteral(" wrld"),
                                        QStringLiteral(" bred"), QStringLiteral(" word"), QStringLiteral("."),
                                        QStringLiteral("x"),     QStringLiteral(" "),     QStringLiteral("\n")};
        const QString piece = pickFrom(pieces);
        note(QStringLiteral("type %1 in %2").arg(piece.contains(QLatin1Char('\n')) ? QStringLiteral("<LF>") : piece,
                                                   focused().name));
        taint(focused().element);
        f->desktop->userType(focused().element, piece);
    }

    void moveCaret() {
        const QString text = f->desktop->text(focused().element);
        const qsizetype at = pick(int(text.size()) + 1);
        note(QStringLiteral("caret %1 in %2").arg(at).arg(focused().name));
        f->desktop->userSelect(focused().element, UTF16Range{at, 0});
    }

    void switchFocus() {
        m_focused = pick(int(m_targets.size()));
        note(QStringLiteral("focus %1").arg(focused().name));
        // A write checks the focus before each edit: a switch may end it part-way.
        taintAll();
        f->workspace.setOwnApplicationActive(false);
        f->desktop->setFocusedElement(focused().element);
        f->workspace.activateApplication(focused().processID);
    }

    void thisApplicationInFront() {
        const bool active = !f->workspace.isOwnApplicationActive();
        note(active ? QStringLiteral("this application in front") : QStringLiteral("this application behind"));
        f->workspace.setOwnApplicationActive(active);
        if (!active) {
            f->workspace.activateApplication(focused().processID);
        }
    }

    void togglePause() {
        if (f->store->isPaused()) {
            note(QStringLiteral("resume"));
            f->store->resume();
        } else if (chance(50)) {
            note(QStringLiteral("pause"));
            f->store->pause();
        } else {
            const auto length = seconds(1 + pick(10));
            note(QStringLiteral("pause %1 s").arg(length.count()));
            f->store->pause(length);
        }
    }

    std::optional<Correction> shownCorrection() {
        const QList<Correction> shown = f->store->corrections();
        if (shown.isEmpty()) {
            return std::nullopt;
        }
        return pickFrom(shown);
    }

    void addWordOrRule() {
        const auto correction = shownCorrection();
        const int what = pick(3);
        if (!correction) {
            note(QStringLiteral("add word \"wrld\" in the settings"));
            f->preferences->addDictionaryWord(QStringLiteral("wrld"));
            return;
        }
        switch (what) {
        case 0:
            note(QStringLiteral("add word of %1").arg(correction->original));
            f->coordinator->addToDictionary(*correction);
            break;
        case 1:
            note(QStringLiteral("ignore rule of %1").arg(correction->original));
            f->coordinator->ignoreRule(*correction);
            break;
        default:
            note(QStringLiteral("dismiss %1").arg(correction->original));
            f->coordinator->dismiss(*correction);
            break;
        }
    }

    void switchChecking() {
        const Target &target = m_targets.at(pick(2));
        const bool enabled = !f->preferences->isCheckingEnabled(target.bundle);
        note(QStringLiteral("checking %1 for %2").arg(enabled ? QStringLiteral("on") : QStringLiteral("off"),
                                                       target.name));
        f->preferences->setChecking(enabled, target.bundle, target.name);
    }

    void finishDictation() {
        const auto session = f->session();
        if (session && chance(70)) {
            note(QStringLiteral("dictation completed"));
            f->coordinator->dictationDidFinish(LiveTranscriptionCompletion::completed(
                session->fieldHandle, sha256(f->desktop->text(session->element))));
        } else {
            note(QStringLiteral("dictation failed"));
            f->coordinator->dictationDidFinish(LiveTranscriptionCompletion::failed());
        }
    }

    void acceptShownCorrections() {
        QList<Correction> shown = f->store->corrections();
        QList<Correction> accepted;
        for (const Correction &correction : shown) {
            if (chance(60)) {
                accepted.append(correction);
            }
        }
        if (accepted.isEmpty() && !shown.isEmpty()) {
            accepted.append(pickFrom(shown));
        }
        const auto session = f->session();
        const AXElement field = session ? session->element : focused().element;
        auto op = std::make_shared<Operation>();
        op->kind = Operation::Kind::fix;
        op->step = m_step;
        op->field = field;
        op->before = f->desktop->text(field);
        op->whole.append(op->before);
        std::vector<FieldEdit> edits;
        for (const Correction &correction : accepted) {
            edits.push_back(FieldEdit{UTF16Range{correction.rangeUTF16.location, correction.rangeUTF16.length},
                                      correction.original, correction.replacement});
        }
        if (const auto after = FieldEdit::applying(edits, op->before)) {
            op->whole.append(*after);
        }
        const bool typeDuringWrite = chance(10) && !m_typeDuringWrite.load();
        note(QStringLiteral("fix %1 of %2%3")
                 .arg(accepted.size())
                 .arg(shown.size())
                 .arg(typeDuringWrite ? QStringLiteral(", the user types during the write") : QString()));
        if (typeDuringWrite) {
            taint(field);
            op->tainted = true;
            m_typeDuringWriteField = field;
            m_typeDuringWriteFix = op;
            m_typeDuringWrite.store(true);
        }
        m_operations.push_back(op);
        taintIfFaulted(*op);
        const std::shared_ptr<SimulatedDesktop> desktop = f->desktop;
        f->coordinator->apply(accepted, [op, desktop](const CorrectionApplyResult &result) {
            ++op->completions;
            if (!op->finished) {
                op->finished = true;
                op->result = result;
                op->finalText = desktop->text(op->field);
            }
        });
    }

    static QCoro::Task<> awaitRewrite(QCoro::Task<CorrectionApplyResult> rewriting, std::shared_ptr<Operation> op,
                                      std::shared_ptr<SimulatedDesktop> desktop) {
        const CorrectionApplyResult result = co_await std::move(rewriting);
        ++op->completions;
        op->finished = true;
        op->result = result;
        op->finalText = desktop->text(op->field);
    }

    void rewrite() {
        const auto session = f->session();
        if (!session) {
            note(QStringLiteral("rewrite without a session: nothing"));
            return;
        }
        const QString text = f->desktop->text(session->element);
        // A word or the whole text, replaced by a longer or a shorter form.
        qsizetype start = 0;
        qsizetype length = text.size();
        if (chance(70) && !text.isEmpty()) {
            start = pick(int(text.size()));
            while (start > 0 && text.at(start - 1).isLetter()) {
                --start;
            }
            length = 0;
            while (start + length < text.size() && text.at(start + length).isLetter()) {
                ++length;
            }
        }
        const QString original = text.mid(start, length);
        const QString replacement =
            chance(50) ? original.toUpper() + QStringLiteral(" indeed") : original.left(original.size() / 2);
        auto op = std::make_shared<Operation>();
        op->kind = Operation::Kind::rewrite;
        op->step = m_step;
        op->field = session->element;
        op->before = text;
        op->whole = {text, QString(text).replace(start, length, replacement)};
        m_operations.push_back(op);
        taintIfFaulted(*op);
        note(QStringLiteral("rewrite %1:%2 as \"%3\"").arg(start).arg(length).arg(replacement));
        awaitRewrite(f->coordinator->applyRewrite(FieldEdit{UTF16Range{start, length}, original, replacement}, text,
                                                  session),
                     op, f->desktop);
    }

    void undo() {
        const bool running = f->store->applicationInProgress();
        // What the field may hold afterwards: as now, or as before the last landed edit.
        auto op = std::make_shared<Operation>();
        op->kind = Operation::Kind::undo;
        op->step = m_step;
        const auto &record = Internals::undoRecord(*f->coordinator);
        op->field = record ? record->session->element : focused().element;
        op->before = f->desktop->text(op->field);
        op->whole.append(op->before);
        if (m_lastLanded && m_lastLanded->field == op->field && m_lastLanded->finalText == op->before) {
            op->whole.append(m_lastLanded->before);
            // What a disturbed edit started from is not known here, so neither is what its undo restores.
            op->tainted = m_lastLanded->tainted;
        }
        f->coordinator->undoLastCorrection();
        if (!running && f->store->applicationInProgress()) {
            m_undoRunning = op;
            m_operations.push_back(op);
            taintIfFaulted(*op);
        }
    }

    void stopOrStart() {
        if (f->coordinator->isRunning()) {
            note(QStringLiteral("stop"));
            f->coordinator->stop();
            m_startedSinceStop = false;
        } else {
            note(QStringLiteral("start"));
            f->coordinator->start();
        }
    }

    void changeAnswers() {
        f->transport.latency = milliseconds(pick(1500));
        m_failAnswers = chance(25);
        note(QStringLiteral("answers after %1 ms%2")
                 .arg(duration_cast<milliseconds>(f->transport.latency).count())
                 .arg(m_failAnswers ? QStringLiteral(", failing") : QString()));
    }

    void injectFault() {
        Target &target = m_targets[pick(2)];
        // Any fault of the field may stop a write to it part-way (a read-back that fails or
        // hangs ends the write as much as an ignored setter does).
        const auto disturb = [this, &target] {
            taint(target.element);
            m_writeFaulted.insert(target.element.identity());
        };
        switch (pick(6)) {
        case 0:
            note(QStringLiteral("fault: %1 reads slowly").arg(target.name));
            f->desktop->addFault(target.element, QStringLiteral("AXValue"),
                                 SimulatedFault::latencyOf(milliseconds(50 + pick(400))));
            disturb();
            break;
        case 1:
            note(QStringLiteral("fault: %1 fails one read").arg(target.name));
            f->desktop->addFault(target.element, QStringLiteral("AXValue"),
                                 SimulatedFault::errorOnce(AXError::cannotComplete));
            disturb();
            break;
        case 2:
            note(QStringLiteral("fault: %1 ignores its setter once").arg(target.name));
            f->desktop->addFault(target.element, QStringLiteral("set:AXSelectedText"),
                                 SimulatedFault{SimulatedFault::Kind::ignoredWrite, AXError::success, 1, {}});
            disturb();
            break;
        case 3:
            note(QStringLiteral("fault: %1 shows a write late").arg(target.name));
            f->desktop->setWriteQuirks(target.element, {.appearsAfterReads = 1 + pick(3)});
            disturb();
            break;
        case 4:
            note(QStringLiteral("fault: %1 hangs once").arg(target.name));
            f->desktop->addFault(target.element, QStringLiteral("AXValue"),
                                 SimulatedFault{SimulatedFault::Kind::hang, AXError::cannotComplete, 1, {}});
            disturb();
            break;
        default:
            note(QStringLiteral("faults cleared"));
            f->desktop->clearFaults();
            for (Target &each : m_targets) {
                f->desktop->setWriteQuirks(each.element, {});
            }
            m_writeFaulted.clear();
            break;
        }
    }

    // A fault already in place on the field may stop this work part-way even when the work
    // finishes before the step ends.
    void taintIfFaulted(Operation &op) {
        if (m_writeFaulted.contains(op.field.identity())) {
            op.tainted = true;
        }
    }

    void lockOrUnlock() {
        const bool active = !f->workspace.isUserSessionActive();
        note(active ? QStringLiteral("unlock") : QStringLiteral("lock"));
        f->workspace.setUserSessionActive(active);
    }

    // Lets the loop finish what is due now; a write fault left in place taints work that starts
    // later on that field as well.
    void settle() {
        if (m_typeDuringWriteFix && m_typeDuringWriteFix->finished) {
            m_typeDuringWrite.store(false);
            m_typeDuringWriteFix.reset();
        }
        for (const auto &op : m_operations) {
            if (!op->finished && m_writeFaulted.contains(op->field.identity())) {
                op->tainted = true;
            }
        }
        for (int round = 0; round < 20 && Internals::hasPollTask(*f->coordinator); ++round) {
            f->drain();
        }
        if (f->coordinator->isRunning() && (f->session() || f->store->corrections().isEmpty())) {
            m_startedSinceStop = true;
        }
        if (m_undoRunning && !Internals::manualApplicationTask(*f->coordinator) &&
            !f->store->applicationInProgress()) {
            m_undoRunning->finished = true;
            m_undoRunning->finalText = f->desktop->text(m_undoRunning->field);
            m_undoRunning.reset();
        }
        for (const auto &op : m_operations) {
            if (op->finished && op->kind != Operation::Kind::undo && op->result && op->result->isApplied() &&
                (!m_lastLanded || m_lastLanded->step <= op->step) && m_lastLanded != op) {
                m_lastLanded = op;
            }
        }
    }

    // ---- the rules

    std::optional<QString> check() {
        FieldSessionCoordinator &c = *f->coordinator;
        // One poll at a time, none stranded: once the loop is quiet nothing polls or waits.
        if (Internals::hasPollTask(c)) {
            return QStringLiteral("a poll still runs although the loop is quiet");
        }
        if (Internals::queuedPollTrigger(c)) {
            return QStringLiteral("a poll trigger waits with no poll running");
        }

        const bool fixOrRewritePending = std::any_of(m_operations.begin(), m_operations.end(), [](const auto &op) {
            return op->kind != Operation::Kind::undo && !op->finished;
        });
        const bool working = fixOrRewritePending || Internals::manualApplicationTask(c).has_value() ||
                             (m_undoRunning && !m_undoRunning->finished);
        if (f->store->applicationInProgress() != working) {
            return QStringLiteral("applicationInProgress is %1 while %2 runs")
                .arg(f->store->applicationInProgress() ? QStringLiteral("true") : QStringLiteral("false"),
                     working ? QStringLiteral("a fix, rewrite or undo") : QStringLiteral("nothing"));
        }

        for (const auto &op : m_operations) {
            if (op->completions > 1) {
                return QStringLiteral("the %1 of step %2 was answered %3 times")
                    .arg(kindName(op->kind))
                    .arg(op->step)
                    .arg(op->completions);
            }
            if (op->finished && !op->tainted && op->finalText && !op->whole.contains(*op->finalText)) {
                return QStringLiteral("the %1 of step %2 left the field part-way: \"%3\" (before: \"%4\", whole: \"%5\")")
                    .arg(kindName(op->kind))
                    .arg(op->step)
                    .arg(*op->finalText, op->before, op->whole.value(1));
            }
            if (op->finished && !op->tainted && op->result && op->result->isApplied() && op->finalText &&
                *op->finalText != op->whole.value(1)) {
                return QStringLiteral("the %1 of step %2 answered applied but the field holds \"%3\"")
                    .arg(kindName(op->kind))
                    .arg(op->step)
                    .arg(*op->finalText);
            }
        }

        if (f->store->canUndoCorrection() != Internals::undoRecord(c).has_value()) {
            return QStringLiteral("canUndoCorrection is %1 with%2 an undo record")
                .arg(f->store->canUndoCorrection() ? QStringLiteral("true") : QStringLiteral("false"),
                     Internals::undoRecord(c) ? QString() : QStringLiteral("out"));
        }

        // A stopped coordinator leaves the store as it was (it stops once, at termination).
        const auto &session = c.currentSession();
        const QList<Correction> expected = session ? session->mergedCorrections : QList<Correction>{};
        if (c.isRunning() && m_startedSinceStop && f->store->corrections() != expected) {
            return QStringLiteral("the store shows %1 corrections, the session %2 %3")
                .arg(f->store->corrections().size())
                .arg(session ? QStringLiteral("has") : QStringLiteral("is gone with"))
                .arg(expected.size());
        }

        if (f->store->isPaused() && c.isRunning()) {
            // A quiet poll while paused: afterwards nothing is shown.
            f->poll(QStringLiteral("watchdog"));
            settle();
            if (f->presenter.isShowing) {
                return QStringLiteral("overlays shown after a poll while paused");
            }
            if (!f->store->corrections().isEmpty() || c.currentSession()) {
                return QStringLiteral("a session or corrections remain after a poll while paused");
            }
        }
        return std::nullopt;
    }

    const quint64 m_seed;
    const int m_steps;
    std::mt19937_64 m_random;
    int m_step = 0;
    QStringList m_log;
    QList<Target> m_targets;
    int m_focused = 0;
    bool m_failAnswers = false;
    // Whether a session or a clear has set the store since the last stop().
    bool m_startedSinceStop = true;
    std::atomic<bool> m_typeDuringWrite = false;
    AXElement m_typeDuringWriteField;
    std::shared_ptr<Operation> m_typeDuringWriteFix;
    QSet<std::int64_t> m_writeFaulted;
    // Declared before the fixture: completions that come while it is torn down still find them.
    std::vector<std::shared_ptr<Operation>> m_operations;
    std::shared_ptr<Operation> m_undoRunning;
    std::shared_ptr<Operation> m_lastLanded;
    std::unique_ptr<SessionFixture> f;
};

int environmentNumber(const char *name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

class CoordinatorRandomTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Thousands of steps: the log's echo would drown a failure's own report.
        QLoggingCategory::setFilterRules(QStringLiteral("com.tessavornick.DazEviza.*.debug=false\n"
                                                        "com.tessavornick.DazEviza.*.info=false"));
    }
    void walk_data() {
        QTest::addColumn<quint64>("seed");
        const QByteArray replay = qgetenv("DZ_SEED");
        if (!replay.isEmpty()) {
            bool ok = false;
            const quint64 seed = replay.toULongLong(&ok);
            QVERIFY2(ok, "DZ_SEED is not a number");
            QTest::addRow("seed %llu", seed) << seed;
            return;
        }
        for (quint64 seed = 1; seed <= fixedSeedCount; ++seed) {
            QTest::addRow("seed %llu", seed) << seed;
        }
        const int more = environmentNumber("DZ_RANDOM_RUNS", 0);
        for (int run = 0; run < more; ++run) {
            const quint64 seed = QRandomGenerator::global()->generate64();
            QTest::addRow("seed %llu", seed) << seed;
        }
    }
    void walk() {
        QFETCH(quint64, seed);
        Walk walk(seed, environmentNumber("DZ_RANDOM_STEPS", defaultSteps));
        const auto broken = walk.run();
        if (broken) {
            // Qt Test cuts long messages: the whole report goes to the error stream first.
            std::fprintf(stderr, "%s\n", qPrintable(*broken));
        }
        QVERIFY2(!broken, broken ? qPrintable(broken->section(QLatin1Char('\n'), 0, 0)) : "");
    }
};

DZ_TEST_MAIN(CoordinatorRandomTest)
#include "tst_coordinator_random.moc"
