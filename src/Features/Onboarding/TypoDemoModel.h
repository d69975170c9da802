// The self-running typo demo on the meet page: a sentence with two typos typed letter by letter,
// sniffed, marked, splatted and fixed, again and again while the card is on screen. Scripted
// throughout: no service, no field, no input.
//
//   TypoDemoModel demo(clock, log);        // shows the fixed scene
//   demo.setReduceMotion(appearance.reduceMotion());
//   demo.setRunning(true);                 // the card came on screen: "typo_demo.started"
//   demo.setRunning(false);                // it left: "typo_demo.stopped"
//
// The loop runs on the injected clock and is the only thing that changes the phase; a view only
// animates between phases and draws nothing between them. Reduce motion is read once when the
// loop starts. Main thread only; `clock` must outlive the model.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaUI/ZuvDiff.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace dz {

class TypoDemoModel : public QObject {
    Q_OBJECT
    // "typing", "checking", "found", "splat" or "fixed".
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(int typed READ typed NOTIFY phaseChanged)
    Q_PROPERTY(QString typedText READ typedText NOTIFY phaseChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY phaseChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY phaseChanged)
    Q_PROPERTY(bool captionMint READ captionMint NOTIFY phaseChanged)
    Q_PROPERTY(bool splats READ splats NOTIFY phaseChanged)
    // The sentence in pieces, {text, typo}: the typos marked in found and splat.
    Q_PROPERTY(QVariantList segments READ segments CONSTANT)
    // The corrected sentence, its replacements emphasised (a dz::ZuvRuns).
    Q_PROPERTY(QVariant correctedRuns READ correctedRuns CONSTANT)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel CONSTANT)
    Q_PROPERTY(QString sentenceText READ sentenceText CONSTANT)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
public:
    enum class Kind { typing, checking, found, splat, fixed };
    struct Phase {
        Kind kind = Kind::fixed;
        int typed = 0; // typing only
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    static constexpr Duration typingStep = std::chrono::milliseconds(55);
    static constexpr Duration checkingPause = std::chrono::milliseconds(1000);
    static constexpr Duration foundPause = std::chrono::milliseconds(1100);
    static constexpr Duration splatPause = std::chrono::milliseconds(450);
    static constexpr Duration fixedPause = std::chrono::milliseconds(3200);
    static constexpr Duration calmFound = std::chrono::milliseconds(1800);
    static constexpr Duration calmFixed = std::chrono::milliseconds(3000);
    static constexpr double sentencePointSize = 19;
    static inline const QString subsystem = QStringLiteral("onboarding");

    static QString sentence() { return QStringLiteral("Cant wait to see you tomorow!"); }
    static const QList<ZuvTextChange> &changes();
    // Where the typos are marked: each change's typo at its first occurrence in the sentence.
    static QList<ZuvTextChange> highlightedTypos();
    static QString captionOf(Kind kind);
    static QString iconOf(Kind kind);

    // `log` absent: the demo records nothing and runs the same.
    TypoDemoModel(Clock &clock, std::shared_ptr<DiagnosticLogStore> log, QObject *parent = nullptr);
    ~TypoDemoModel() override;

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] QString phaseName() const;
    [[nodiscard]] int typed() const { return m_phase.typed; }
    [[nodiscard]] QString typedText() const { return sentence().left(m_phase.typed); }
    [[nodiscard]] QString icon() const { return iconOf(m_phase.kind); }
    [[nodiscard]] QString caption() const { return captionOf(m_phase.kind); }
    [[nodiscard]] bool captionMint() const { return m_phase.kind == Kind::fixed; }
    [[nodiscard]] bool splats() const { return m_phase.kind == Kind::splat; }
    [[nodiscard]] QVariantList segments() const;
    [[nodiscard]] QVariant correctedRuns() const;
    [[nodiscard]] static ZuvRuns corrected();
    [[nodiscard]] QString accessibleLabel() const;
    [[nodiscard]] QString sentenceText() const { return sentence(); }
    [[nodiscard]] bool running() const { return m_loop.has_value(); }
    void setRunning(bool running);
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduceMotion);

    // For tests and the gallery: shows a phase without the loop.
    void showPhase(Phase phase) { setPhase(phase); }

Q_SIGNALS:
    void phaseChanged();
    void runningChanged();
    void reduceMotionChanged();

private:
    void setPhase(Phase phase);
    static QCoro::Task<> loop(QPointer<TypoDemoModel> model, Clock &clock, std::shared_ptr<DiagnosticLogStore> log,
                              bool reduceMotion, CancellationToken token);

    Clock &m_clock;
    std::shared_ptr<DiagnosticLogStore> m_log;
    Phase m_phase;
    bool m_reduceMotion = false;
    std::optional<CancellationSource> m_loop;
};

} // namespace dz
