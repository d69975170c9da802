/*
 * Runs the path from a pointer move to a bubble over a word. update() supplies the targets and
 * starts or removes the mouse monitor, whose handler passes converted positions to pointerMoved().
 * A change of word there cancels the old wait and starts dwell(), which shows the bubble and
 * reports the selection. The hovered id ties these together, and each wait checks it again before
 * it acts.
 */
#include "Core/Overlays/HoverPreviewController.h"

#include "Core/Overlays/HoverHitTest.h"
#include "Core/Overlays/OverlayWindows.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Geometry/RectRules.h"

namespace dz {

HoverPreviewController::HoverPreviewController(Dependencies dependencies)
    : m_deps(dependencies), m_self(std::make_shared<HoverPreviewController *>(this)) {}

HoverPreviewController::~HoverPreviewController() {
    // Comes first, so a wait that wakes during or after destruction finds its lifetime token
    // cancelled and leaves the members alone.
    m_lifetime.cancel();
    if (m_monitor) {
        m_deps.input.removeMonitor(*m_monitor);
    }
    cancelDwell();
}

void HoverPreviewController::update(QHash<QString, Target> targets) {
    m_targets = std::move(targets);
    if (m_targets.isEmpty()) {
        stop();
        return;
    }
    if (!m_monitor) {
        // The handler holds a weak reference to m_self, which dies with the controller, so a late
        // call finds nothing to lock and returns.
        m_monitor = m_deps.input.addGlobalMouseMovedMonitor([weak = std::weak_ptr<HoverPreviewController *>(m_self)] {
            const auto held = weak.lock();
            if (!held) {
                return;
            }
            HoverPreviewController *self = *held;
            const std::optional<QPointF> native = self->m_deps.input.pointerLocation();
            if (!native) {
                return;
            }
            const QRectF point = dz::appKitFrame(QRectF(*native, QSizeF(0, 0)), self->m_deps.screens);
            self->pointerMoved(point.topLeft());
        });
    }
    if (!m_hoveredID) {
        return;
    }
    // A word that is still waiting needs no action: dwell() looks up its target by id when the
    // wait ends and so gets the new frame and text.
    if (const auto found = m_targets.constFind(*m_hoveredID); found != m_targets.cend()) {
        if (isShowing()) {
            show(*found); // follows the word and takes its new text; not selected again
        }
        return;
    }
    m_hoveredID.reset();
    cancelDwell();
    orderOut();
}

void HoverPreviewController::stop() {
    if (m_monitor) {
        m_deps.input.removeMonitor(*m_monitor);
        m_monitor.reset();
    }
    m_targets.clear();
    m_hoveredID.reset();
    cancelDwell();
    orderOut();
}

void HoverPreviewController::pointerMoved(QPointF location) {
    QHash<QString, QRectF> frames;
    frames.reserve(m_targets.size());
    for (auto it = m_targets.cbegin(); it != m_targets.cend(); ++it) {
        frames.insert(it.key(), it.value().frame);
    }
    const std::optional<QString> hit = HoverHitTest::correctionID(location, frames);
    // Moves within the same word do not restart the wait, and moves over empty space end here as
    // well.
    if (hit == m_hoveredID) {
        return;
    }
    m_hoveredID = hit;
    cancelDwell();
    orderOut();
    if (hit) {
        m_dwell.emplace();
        // Rvalues only: g++ 12 destroys lvalue copies of a coroutine's parameters once too often.
        QString id = *hit;
        [[maybe_unused]] auto task = dwell(std::move(id), m_dwell->token());
    }
}

QCoro::Task<> HoverPreviewController::dwell(QString id, CancellationToken token) {
    // Taken before the wait, since members may be gone afterwards; the checks after it read locals
    // of the coroutine.
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    const SleepResult slept = co_await clock.sleep(dwellTime, token);
    if (alive.isCancelled() || slept == SleepResult::cancelled || token.isCancelled()) {
        co_return;
    }
    // An uncancelled token means that m_dwell still belongs to this wait, because pointerMoved()
    // cancels the old source before it makes a new one.
    m_dwell.reset();
    if (m_hoveredID != id) {
        co_return;
    }
    const auto found = m_targets.constFind(id);
    if (found == m_targets.cend()) {
        co_return;
    }
    show(*found);
    if (selected) {
        // A copy runs, so the handler may replace the selected callback during its own call.
        const auto handler = selected;
        handler(id);
    }
}

void HoverPreviewController::show(const Target &target) {
    if (!m_panel) {
        m_panel = std::make_unique<ReplacementPreviewWindow>(m_deps.screens, m_deps.appearance);
    }
    const QRectF word = rects::standardized(target.frame);
    m_panel->configure(target.replacement, word.height());
    const QSizeF size = m_panel->fittingSize(word.width(), word.height());
    // Starts 4 to the left of the word and is centred on its height. A word at x 100, y 200 with
    // height 16 and a bubble 24 high give x 96 and y 196.
    const QRectF bubble(word.x() - 4, word.center().y() - size.height() * 0.5, size.width(), size.height());
    const bool fits = !target.bounds || (!rects::isNull(*target.bounds) &&
                                         bubble.x() + bubble.width() <= rects::maxX(*target.bounds));
    if (!fits) {
        orderOut();
        return;
    }
    m_panel->setAppKitFrame(bubble);
    m_panel->showFront();
}

bool HoverPreviewController::isShowing() const { return m_panel && m_panel->isVisible(); }

void HoverPreviewController::cancelDwell() {
    if (m_dwell) {
        CancellationSource pending = *m_dwell;
        // Emptied before the cancel, so whatever the cancel sets off already sees no wait in
        // progress.
        m_dwell.reset();
        pending.cancel();
    }
}

void HoverPreviewController::orderOut() {
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
    }
}

} // namespace dz
