/*
 * Computes droplets and confetti from seeded random sequences and paints them, with two Quick
 * items on top. For confetti, a trigger change reaches ZuvConfettiBurst, which records the start
 * time on its clock; each paint then asks for the elapsed seconds and recomputes the pieces for
 * that moment. Since no piece is stored, the order of the random draws is part of the picture:
 * adding, removing or swapping one changes what follows. The burst ends through a coroutine that
 * waits on the same clock and must not touch the burst once it is destroyed.
 */
#include "DazEvizaUI/ZuvParticles.h"

#include "DazEvizaUI/ZuvEnvironment.h"
#include "DazEvizaUI/ZuvTheme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dz {

namespace {

// Must not be 0: the xorshift step maps 0 to 0, so every fraction would be 0.
constexpr quint64 dropletSeed = 0xf519f86ee2385b73ULL;
constexpr quint64 confettiSeed = 0x538454127b096493ULL;
// Being odd, it keeps different triggers different after the multiplication modulo 2^64.
constexpr quint64 golden = 0x9e3779b97f4a7c15ULL;

// xorshift64 (13, 7, 17) and the fraction of its new state.
double nextFraction(quint64 &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Gives steps of 0.0001 from 0 to 0.9999, never 1, so a range such as `* 12 + 4` stays below
    // its upper end of 16.
    return static_cast<double>(state % 10000) / 10000.0;
}

} // namespace

QList<QRectF> zuvDroplets(QSizeF size, int count) {
    QList<QRectF> drops;
    if (count <= 0) {
        return drops;
    }
    drops.reserve(count);
    quint64 state = dropletSeed;
    for (int i = 0; i < count; ++i) {
        // Diameter, x and y are drawn in this order for each drop, so a larger count keeps the
        // earlier drops and adds new ones after them. A resize moves the drops in proportion but
        // leaves their diameters alone. The point is the square's top left corner, so a drop may
        // reach past the right or bottom edge.
        const double d = nextFraction(state) * 12 + 4;
        const double x = nextFraction(state) * size.width();
        const double y = nextFraction(state) * size.height();
        drops.append(QRectF(x, y, d, d));
    }
    return drops;
}

QList<ZuvConfettiPiece> zuvConfettiPieces(qint64 trigger, double t, QSizeF size) {
    QList<ZuvConfettiPiece> pieces;
    // Written as a negation because NaN fails every comparison; `t < 0` would let it through.
    if (!(t >= 0) || t >= zuvConfettiVisibleSeconds) {
        return pieces;
    }
    // The final `| 1` rules out a zero state, whatever the trigger. Trigger 0 starts from
    // confettiSeed itself, which is already odd.
    quint64 state = (confettiSeed + static_cast<quint64>(trigger) * golden) | 1ULL;
    const double fade = std::max(0.0, 1 - t / zuvConfettiVisibleSeconds);
    const QPointF origin(0.5 * size.width(), 0.42 * size.height());
    // Grows with the square of time and is added to y, which points down: at 0.5 s a piece has
    // dropped 130, while its straight flight has carried it between 130 and 320 from the origin.
    const double fall = 520 * t * t;
    pieces.reserve(zuvConfettiPieceCount);
    for (int i = 0; i < zuvConfettiPieceCount; ++i) {
        // The four draws depend only on the trigger and the piece's index, so each frame finds the
        // same angle, speed, spin and size again, and only `t` moves the piece.
        const double angle = nextFraction(state) * 2 * std::numbers::pi;
        const double speed = nextFraction(state) * 380 + 260;
        const double spin = nextFraction(state) * 8 - 4;
        const double s = nextFraction(state) * 9 + 7;
        ZuvConfettiPiece piece;
        piece.centre = QPointF(origin.x() + std::cos(angle) * speed * t, origin.y() + std::sin(angle) * speed * t + fall);
        piece.rotation = spin * t;
        piece.size = s;
        piece.colorIndex = i % 6;
        // Both cycles run on the same index, so stars take only colours 0 and 3 and ellipses the
        // other four. Of the 46 pieces, 16 are stars (0, 3, ... 45).
        piece.star = i % 3 == 0;
        piece.opacity = fade;
        pieces.append(piece);
    }
    return pieces;
}

QPainterPath zuvConfettiShape(const ZuvConfettiPiece &piece) {
    QPainterPath path;
    const double s = piece.size;
    if (!piece.star) {
        path.addEllipse(QRectF(-0.5 * s, -0.65 * s, s, 1.3 * s));
        return path;
    }
    // A four-pointed star with concave sides: the controls lie inside, at 0.28 of the reach.
    const double a = 0.7 * s;
    const double c = 0.28 * a;
    path.moveTo(0, -a);
    path.quadTo(c, -c, a, 0);
    path.quadTo(c, c, 0, a);
    path.quadTo(-c, c, -a, 0);
    path.quadTo(-c, -c, 0, -a);
    path.closeSubpath();
    return path;
}

// The order is what colorIndex refers to; swapping entries recolours the pieces, stars included.
std::array<QColor, 6> zuvConfettiColors(bool dark) {
    return {zuvNamedColor(ZuvColorName::zuv, dark),     zuvNamedColor(ZuvColorName::lavender, dark),
            zuvNamedColor(ZuvColorName::blush, dark),   zuvNamedColor(ZuvColorName::sun, dark),
            zuvNamedColor(ZuvColorName::zuvMint, dark), zuvNamedColor(ZuvColorName::fluff, dark)};
}

void paintZuvDroplets(QPainter &painter, QSizeF size, int count, const QColor &color) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QRectF &drop : zuvDroplets(size, count)) {
        painter.drawEllipse(drop);
    }
}

void paintZuvConfetti(QPainter &painter, const QList<ZuvConfettiPiece> &pieces, bool dark) {
    if (pieces.isEmpty()) {
        return;
    }
    const auto colors = zuvConfettiColors(dark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const ZuvConfettiPiece &piece : pieces) {
        painter.save();
        // Moving before turning makes the piece spin about its own centre; the other order would
        // swing it around the canvas origin. The save and restore keep one piece's transform and
        // opacity from adding to the next.
        painter.translate(piece.centre);
        // QPainter turns in degrees, while the piece holds radians.
        painter.rotate(piece.rotation * 180 / std::numbers::pi);
        painter.setOpacity(piece.opacity);
        painter.setBrush(colors[static_cast<std::size_t>(piece.colorIndex % 6)]);
        painter.drawPath(zuvConfettiShape(piece));
        painter.restore();
    }
}

// MARK: ZuvConfettiBurst

ZuvConfettiBurst::ZuvConfettiBurst(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

// Tells a waiting clearLater that its burst is gone, so that it ends without using members.
ZuvConfettiBurst::~ZuvConfettiBurst() {
    m_lifetime.cancel();
}

// A suppressed call changes nothing, so a burst already running plays on with its old trigger.
// Otherwise the start is set before the signal, so that listeners already see running() as true.
// Firing during a burst restarts the time without a signal, because running() stays true.
void ZuvConfettiBurst::fire(qint64 trigger, bool suppressed) {
    if (suppressed) {
        return;
    }
    const bool wasRunning = running();
    m_trigger = trigger;
    m_start = m_clock.continuous();
    if (!wasRunning) {
        Q_EMIT runningChanged();
    }
    clearLater(*m_start);
}

std::optional<double> ZuvConfettiBurst::elapsedSeconds() const {
    if (!m_start) {
        return std::nullopt;
    }
    // Can pass 2.2 s, since the start is kept until the 2.3 s hold ends; zuvConfettiPieces returns
    // nothing for that last stretch.
    return std::chrono::duration<double>(m_clock.continuous() - *m_start).count();
}

// The token is taken before the wait and lives in the coroutine, so it can be checked afterwards
// even if the burst no longer exists. That check has to stay ahead of any use of a member. `start`
// identifies the burst this wait belongs to: with bursts at 0 s and 1 s, the wait ending at 2.3 s
// finds a start of 1 s and leaves it, and the one ending at 3.3 s clears it.
QCoro::Task<> ZuvConfettiBurst::clearLater(Duration start) {
    const CancellationToken alive = m_lifetime.token();
    co_await m_clock.sleep(zuvConfettiHold, alive);
    if (alive.isCancelled()) {
        co_return; // the view is gone
    }
    // A later burst replaced this one; only its own wait clears it.
    if (m_start == start) {
        m_start.reset();
        Q_EMIT runningChanged();
    }
}

// MARK: ZuvDropletsItem

ZuvDropletsItem::ZuvDropletsItem(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_color(zuvNamedColor(ZuvColorName::zuv, false)) {
    m_color.setAlphaF(0.16f);
    setAntialiasing(true);
}

void ZuvDropletsItem::setColor(const QColor &color) {
    if (color != m_color) {
        m_color = color;
        Q_EMIT colorChanged();
        update();
    }
}

void ZuvDropletsItem::setCount(int count) {
    if (count != m_count) {
        m_count = count;
        Q_EMIT countChanged();
        update();
    }
}

void ZuvDropletsItem::paint(QPainter *painter) {
    paintZuvDroplets(*painter, size(), m_count, m_color);
}

// MARK: ZuvConfettiCanvas

ZuvConfettiCanvas::ZuvConfettiCanvas(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

// Made on the first trigger change after creation, when the clock is fetched from the item's
// environment. Until then running() is false and paint draws nothing. The canvas is the QObject
// parent and so deletes it.
ZuvConfettiBurst *ZuvConfettiCanvas::ensureBurst() {
    if (!m_burst) {
        m_burst = new ZuvConfettiBurst(ZuvEnvironment::of(this)->clock(), this);
        connect(m_burst, &ZuvConfettiBurst::runningChanged, this, [this] {
            Q_EMIT runningChanged();
            // Repaints at both ends of a burst; the one at the end wipes the canvas.
            update();
        });
    }
    return m_burst;
}

void ZuvConfettiCanvas::setTrigger(qint64 trigger) {
    if (trigger == m_trigger) {
        return;
    }
    m_trigger = trigger;
    Q_EMIT triggerChanged();
    // The value the view is created with is no change.
    if (isComponentComplete()) {
        ensureBurst()->fire(trigger, m_suppressed);
        // Needed for a trigger that arrives during a burst, when runningChanged is not emitted.
        update();
    }
}

// Read only when a trigger changes: setting it does not stop a running burst, and clearing it does
// not make up for a trigger that was suppressed.
void ZuvConfettiCanvas::setSuppressed(bool suppressed) {
    if (suppressed != m_suppressed) {
        m_suppressed = suppressed;
        Q_EMIT suppressedChanged();
    }
}

void ZuvConfettiCanvas::setDark(bool dark) {
    if (dark != m_dark) {
        m_dark = dark;
        Q_EMIT darkChanged();
        update();
    }
}

void ZuvConfettiCanvas::paint(QPainter *painter) {
    if (!m_burst) {
        return;
    }
    const auto t = m_burst->elapsedSeconds();
    if (!t) {
        return;
    }
    // Takes the burst's trigger, not m_trigger: a suppressed change moves m_trigger on while the
    // older burst is still being drawn, and its pieces would jump.
    paintZuvConfetti(*painter, zuvConfettiPieces(m_burst->trigger(), *t, size()), m_dark);
}

} // namespace dz
