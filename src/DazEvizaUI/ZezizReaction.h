// The mascot's click reaction, timed on the injected clock: a click squishes it for 0.12 s and
// (unless motion is reduced) shows a random reaction pose other than the resting one, which
// returns 1.3 s after the latest click. The view only animates what this model says.
//
//   ZezizReaction { id: reaction; pose: "wave"; reduceMotion: Zuv.reduceMotion }
//   TapHandler { onTapped: reaction.react() }
//   ZuvArt { name: reaction.shownAssetName }
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaUI/ZezizPose.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace dz {

class ZezizReaction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The resting pose's raw value; an unknown one rests as `wave`.
    Q_PROPERTY(QString pose READ pose WRITE setPose NOTIFY poseChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QString reaction READ reaction NOTIFY reactionChanged)
    Q_PROPERTY(QString shownPose READ shownPose NOTIFY reactionChanged)
    Q_PROPERTY(QString shownAssetName READ shownAssetName NOTIFY reactionChanged)
    Q_PROPERTY(bool squish READ squish NOTIFY squishChanged)
    Q_PROPERTY(int taps READ taps NOTIFY tapsChanged)
    // How plump the mascot looks, kept within 0..1 (NaN is 0).
    Q_PROPERTY(double chubbiness READ chubbiness WRITE setChubbiness NOTIFY chubbinessChanged)
public:
    static constexpr Duration squishRelease = std::chrono::milliseconds(120);
    static constexpr Duration reactionHold = std::chrono::milliseconds(1300);
    using Chooser = std::function<int(int count)>;

    // For QML: the clock and the chooser come from the engine's ZuvEnvironment.
    explicit ZezizReaction(QObject *parent = nullptr);
    ZezizReaction(Clock &clock, Chooser chooser, QObject *parent = nullptr);
    ~ZezizReaction() override;

    [[nodiscard]] QString pose() const { return zezizRawValue(m_pose); }
    void setPose(const QString &raw);
    [[nodiscard]] ZezizPose restingPose() const { return m_pose; }
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    [[nodiscard]] QString reaction() const { return m_reaction ? zezizRawValue(*m_reaction) : QString(); }
    [[nodiscard]] std::optional<ZezizPose> reactionPose() const { return m_reaction; }
    [[nodiscard]] QString shownPose() const { return zezizRawValue(m_reaction.value_or(m_pose)); }
    [[nodiscard]] QString shownAssetName() const { return zezizAssetName(m_reaction.value_or(m_pose)); }
    [[nodiscard]] bool squish() const { return m_squish; }
    [[nodiscard]] int taps() const { return m_taps; }
    [[nodiscard]] double chubbiness() const { return m_chubbiness; }
    void setChubbiness(double chubbiness);
    static double clampedChubbiness(double chubbiness);

    // The poses a click from `resting` may show: the reactions without the resting pose.
    static QList<ZezizPose> candidates(ZezizPose resting);

    // One click.
    Q_INVOKABLE void react();

Q_SIGNALS:
    void poseChanged();
    void reduceMotionChanged();
    void reactionChanged();
    void squishChanged();
    void tapsChanged();
    void chubbinessChanged();

private:
    QCoro::Task<> releaseSquish(int tap);
    QCoro::Task<> clearReaction(int tap);
    void setSquish(bool squish);
    void setReaction(std::optional<ZezizPose> reaction);
    Clock &clock() const;
    int choose(int count) const;

    Clock *m_clock = nullptr;
    Chooser m_chooser;
    ZezizPose m_pose = ZezizPose::wave;
    bool m_reduceMotion = false;
    std::optional<ZezizPose> m_reaction;
    bool m_squish = false;
    int m_taps = 0;
    double m_chubbiness = 0;
    CancellationSource m_lifetime;
};

} // namespace dz
