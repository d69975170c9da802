// Droplets and confetti: pure generators that say what to draw for a size (and, for confetti, a
// trigger value and the time since the burst began), and one painted item each that draws them
// all, never an item per particle. Both generators start from fixed seeds on every call, so the
// same input always draws the same picture and nothing is kept between frames.
//
//   for (const QRectF &drop : dz::zuvDroplets(size, 14)) painter.drawEllipse(drop);
//   const auto pieces = dz::zuvConfettiPieces(trigger, 0.3, size);   // 46 pieces, or none
//
// The burst (`ZuvConfettiBurst`) runs on the injected clock: a trigger change starts one (not the
// first value, and not with reduce motion or in serious mode), it draws for 2.2 s and is cleared
// 2.3 s after its own start; a later burst replaces it.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

class QPainter;

namespace dz {

// The circles (their bounding squares) of `count` droplets on a canvas of `size`: 4 to 16 wide,
// anywhere on the canvas. A count of 0 or below draws nothing.
[[nodiscard]] QList<QRectF> zuvDroplets(QSizeF size, int count);

struct ZuvConfettiPiece {
    QPointF centre;
    double rotation = 0; // radians
    double size = 0;
    int colorIndex = 0;  // into the six confetti colours
    bool star = false;   // else an ellipse `size` wide and 1.3 × `size` tall
    double opacity = 1;
};

inline constexpr int zuvConfettiPieceCount = 46;
inline constexpr double zuvConfettiVisibleSeconds = 2.2;
inline constexpr Duration zuvConfettiHold = std::chrono::milliseconds(2300);

// The pieces of the burst of `trigger` (taken modulo 2^64) at `t` seconds after its start on a
// canvas of `size`; none at 2.2 s and later (or for a t that is not a number or below 0).
[[nodiscard]] QList<ZuvConfettiPiece> zuvConfettiPieces(qint64 trigger, double t, QSizeF size);
// A piece's shape around the origin, before its move and turn.
[[nodiscard]] QPainterPath zuvConfettiShape(const ZuvConfettiPiece &piece);
// zuv, lavender, blush, sun, zuvMint, fluff.
[[nodiscard]] std::array<QColor, 6> zuvConfettiColors(bool dark);

void paintZuvDroplets(QPainter &painter, QSizeF size, int count, const QColor &color);
void paintZuvConfetti(QPainter &painter, const QList<ZuvConfettiPiece> &pieces, bool dark);

// The state of the running burst, timed on a clock.
class ZuvConfettiBurst : public QObject {
    Q_OBJECT
public:
    explicit ZuvConfettiBurst(Clock &clock, QObject *parent = nullptr);
    ~ZuvConfettiBurst() override;

    // A new trigger value: starts a burst of it unless `suppressed` (reduce motion or serious).
    void fire(qint64 trigger, bool suppressed);
    [[nodiscard]] bool running() const { return m_start.has_value(); }
    [[nodiscard]] std::optional<Duration> start() const { return m_start; }
    [[nodiscard]] qint64 trigger() const { return m_trigger; }
    // Seconds since the running burst began; absent while none runs.
    [[nodiscard]] std::optional<double> elapsedSeconds() const;

Q_SIGNALS:
    void runningChanged();

private:
    QCoro::Task<> clearLater(Duration start);

    Clock &m_clock;
    std::optional<Duration> m_start;
    qint64 m_trigger = 0;
    CancellationSource m_lifetime;
};

// `ZuvDroplets { color: Zuv.color(0x6B4EFF, 0.16); count: 14 }`: droplets painted over the item.
class ZuvDropletsItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZuvDroplets)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
public:
    explicit ZuvDropletsItem(QQuickItem *parent = nullptr);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] int count() const { return m_count; }
    void setCount(int count);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void colorChanged();
    void countChanged();

private:
    QColor m_color;
    int m_count = 14;
};

// The confetti's canvas (ZuvConfetti.qml lays it over a card and drives its frames): a change of
// `trigger` after creation fires a burst; `running` is true while one runs.
class ZuvConfettiCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
    Q_PROPERTY(bool suppressed READ suppressed WRITE setSuppressed NOTIFY suppressedChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    explicit ZuvConfettiCanvas(QQuickItem *parent = nullptr);

    [[nodiscard]] qint64 trigger() const { return m_trigger; }
    void setTrigger(qint64 trigger);
    [[nodiscard]] bool suppressed() const { return m_suppressed; }
    void setSuppressed(bool suppressed);
    [[nodiscard]] bool dark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] bool running() const { return m_burst && m_burst->running(); }
    [[nodiscard]] ZuvConfettiBurst *burst() const { return m_burst; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void triggerChanged();
    void suppressedChanged();
    void darkChanged();
    void runningChanged();

private:
    ZuvConfettiBurst *ensureBurst();

    qint64 m_trigger = 0;
    bool m_suppressed = false;
    bool m_dark = false;
    ZuvConfettiBurst *m_burst = nullptr;
};

} // namespace dz
