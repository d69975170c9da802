/*
 * Plays a scripted scene list in a coroutine and derives what the card shows from the current
 * phase. setRunning() starts loop() with a cancellation token and stops it through the matching
 * source held in m_loop, whose presence is also what running() reports. The loop pushes each scene
 * through setPhase(), and one phaseChanged signal refreshes the properties computed from m_phase.
 * The sentence pieces and corrected runs come from the fixed sentence and its change list, so they
 * do not depend on the phase.
 */
#include "Features/Onboarding/TypoDemoModel.h"

#include "Features/Common/CorrectionViews.h"

#include <QCoreApplication>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

} // namespace

// Positions count in the uncorrected sentence: {0, 4} covers "Cant" and {21, 7} covers "tomorow".
// Editing sentence() means recounting them, and they must stay in ascending order because
// segments() walks the marks from left to right.
const QList<ZuvTextChange> &TypoDemoModel::changes() {
    static const QList<ZuvTextChange> all{{0, 4, u"Can’t"_s}, {21, 7, u"tomorrow"_s}};
    return all;
}

QList<ZuvTextChange> TypoDemoModel::highlightedTypos() {
    const QString text = sentence();
    QList<ZuvTextChange> marked;
    for (const ZuvTextChange &change : changes()) {
        const QString typo = text.mid(change.location, change.length);
        const qsizetype at = text.indexOf(typo);
        if (at >= 0) {
            // The replacement is left empty because segments() reads just the location and length
            // of a mark.
            marked.append({at, typo.size(), QString()});
        }
    }
    return marked;
}

QString TypoDemoModel::captionOf(Kind kind) {
    switch (kind) {
    case Kind::typing:
        return QCoreApplication::translate("TypoDemoCard", "You type…");
    case Kind::checking:
        return QCoreApplication::translate("TypoDemoCard", "Zeziz sniffs…");
    case Kind::found:
        return QCoreApplication::translate("TypoDemoCard", "2 typos spotted!");
    case Kind::splat:
        return QCoreApplication::translate("TypoDemoCard", "Splat!");
    case Kind::fixed:
        return QCoreApplication::translate("TypoDemoCard", "✨ Fixed. You didn’t lift a finger.");
    }
    return {};
}

QString TypoDemoModel::iconOf(Kind kind) {
    switch (kind) {
    case Kind::typing:
        return u"CuteTyping"_s;
    case Kind::checking:
        return u"CuteProcessing"_s;
    case Kind::found:
    case Kind::splat:
        return u"CuteFixes"_s;
    case Kind::fixed:
        return u"CuteDone"_s;
    }
    return {};
}

TypoDemoModel::TypoDemoModel(Clock &clock, std::shared_ptr<DiagnosticLogStore> log, QObject *parent)
    : QObject(parent), m_clock(clock), m_log(std::move(log)) {}

TypoDemoModel::~TypoDemoModel() {
    // The loop wakes inside this call, records its stop and touches nothing else.
    setRunning(false);
}

QString TypoDemoModel::phaseName() const {
    switch (m_phase.kind) {
    case Kind::typing:
        return u"typing"_s;
    case Kind::checking:
        return u"checking"_s;
    case Kind::found:
        return u"found"_s;
    case Kind::splat:
        return u"splat"_s;
    case Kind::fixed:
        return u"fixed"_s;
    }
    return {};
}

// Cuts the sentence at the marks: "Cant" (typo), " wait to see you " (plain), "tomorow" (typo),
// "!" (plain). `at` is the end of the last piece taken, so a typo at position 0 adds no empty
// plain piece before it.
QVariantList TypoDemoModel::segments() const {
    const QString text = sentence();
    QVariantList pieces;
    qsizetype at = 0;
    for (const ZuvTextChange &typo : highlightedTypos()) {
        if (typo.location > at) {
            pieces.append(QVariantMap{{u"text"_s, text.mid(at, typo.location - at)}, {u"typo"_s, false}});
        }
        pieces.append(QVariantMap{{u"text"_s, text.mid(typo.location, typo.length)}, {u"typo"_s, true}});
        at = typo.location + typo.length;
    }
    if (at < text.size()) {
        pieces.append(QVariantMap{{u"text"_s, text.mid(at)}, {u"typo"_s, false}});
    }
    return pieces;
}

ZuvRuns TypoDemoModel::corrected() {
    return zuvEmphasis(ZuvDiff::attributed(sentence(), changes(), false, {}), sentencePointSize);
}

QVariant TypoDemoModel::correctedRuns() const { return QVariant::fromValue(corrected()); }

QString TypoDemoModel::accessibleLabel() const {
    return QCoreApplication::translate("TypoDemoCard",
                                       "Demo: “Cant wait to see you tomorow!” becomes “Can’t wait to see you tomorrow!”");
}

void TypoDemoModel::setPhase(Phase phase) {
    // The comparison includes `typed`, so each new letter notifies although the kind stays typing.
    if (phase != m_phase) {
        m_phase = phase;
        Q_EMIT phaseChanged();
    }
}

void TypoDemoModel::setReduceMotion(bool reduceMotion) {
    if (reduceMotion != m_reduceMotion) {
        m_reduceMotion = reduceMotion;
        Q_EMIT reduceMotionChanged();
    }
}

void TypoDemoModel::setRunning(bool running) {
    if (running == m_loop.has_value()) {
        return;
    }
    if (running) {
        m_loop.emplace();
        // A QCoro task starts at once and runs to its first suspension, so the first scene is set
        // before runningChanged is emitted. Dropping the returned task does not stop the
        // coroutine; the token does.
        [[maybe_unused]] auto task = loop(QPointer(this), m_clock, m_log, m_reduceMotion, m_loop->token());
    } else {
        // m_loop is emptied before cancelling, so code woken inside cancel() already sees
        // running() as false. The phase stays at whatever scene was showing.
        CancellationSource source = std::move(*m_loop);
        m_loop.reset();
        source.cancel();
    }
    Q_EMIT runningChanged();
}

// Static, with its state passed in, so that after a wait it reaches the model only through the
// QPointer. That pointer is still set while ~TypoDemoModel runs, which is why the token is tested
// as well.
QCoro::Task<> TypoDemoModel::loop(QPointer<TypoDemoModel> model, Clock &clock,
                                  std::shared_ptr<DiagnosticLogStore> log, bool reduceMotion, CancellationToken token) {
    // Measured on the continuous clock: a wall clock set back cannot make the duration negative.
    const Duration start = clock.continuous();
    int completed = 0;
    if (log) {
        log->record(DiagnosticLogLevel::debug, subsystem, u"typo_demo.started"_s, std::nullopt, std::nullopt,
                    std::nullopt, DiagnosticFields{{u"reduceMotion"_s, flag(reduceMotion)}});
    }
    // One cycle's scenes, each shown for its pause.
    std::vector<std::pair<Phase, Duration>> cycle;
    if (reduceMotion) {
        cycle = {{{Kind::found}, calmFound}, {{Kind::fixed}, calmFixed}};
    } else {
        // Counts from 0 to the full length inclusive: 29 characters give 30 scenes of 55 ms, 1650
        // ms of typing. With the four pauses that follow, a cycle lasts 7400 ms.
        for (int n = 0; n <= int(sentence().size()); ++n) {
            cycle.push_back({{Kind::typing, n}, typingStep});
        }
        cycle.push_back({{Kind::checking}, checkingPause});
        cycle.push_back({{Kind::found}, foundPause});
        cycle.push_back({{Kind::splat}, splatPause});
        cycle.push_back({{Kind::fixed}, fixedPause});
    }
    bool going = true;
    while (going && !token.isCancelled() && model) {
        for (const auto &[phase, pause] : cycle) {
            if (!model || token.isCancelled()) {
                going = false;
                break;
            }
            model->setPhase(phase);
            // A wait ended by the card's going ends the loop without touching the phase again.
            const SleepResult slept = co_await clock.sleep(pause, token);
            if (slept != SleepResult::elapsed) {
                going = false;
                break;
            }
        }
        // A cycle cut short by cancellation is not counted in loopsCompleted.
        if (going) {
            ++completed;
        }
    }
    if (log) {
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous() - start);
        log->record(DiagnosticLogLevel::info, subsystem, u"typo_demo.stopped"_s, std::nullopt, std::nullopt,
                    std::nullopt,
                    DiagnosticFields{{u"loopsCompleted"_s, QString::number(completed)},
                                     {u"reduceMotion"_s, flag(reduceMotion)},
                                     {u"durationMs"_s, QString::number(duration.count())}});
    }
}

} // namespace dz
