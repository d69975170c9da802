/*
 * Keeps the status item's image in step with the application and turns clicks on it into points a
 * window can be placed at. Source signals go through scheduleEvaluation() to evaluate(), which
 * builds a Label and pushes an image only if the label differs from the last one. Clicks go
 * through place() to placement(), which picks a display and clamps the point into its work area.
 * Trust and sign-in are plain callbacks without a signal here, so whoever sees them change must
 * call scheduleEvaluation().
 */
#include "App/StatusItemController.h"

#include "App/MenuBarIcon.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace dz {

StatusItemController::StatusItemController(StatusItem &item, Sources sources, QObject *parent)
    : QObject(parent), m_item(item), m_sources(std::move(sources)) {
    if (m_sources.store) {
        connect(m_sources.store, &AppStore::isPausedChanged, this, &StatusItemController::scheduleEvaluation);
        connect(m_sources.store, &AppStore::stateChanged, this, &StatusItemController::scheduleEvaluation);
    }
    if (m_sources.preferences) {
        connect(m_sources.preferences, &PreferencesStore::seriousModeChanged, this,
                &StatusItemController::scheduleEvaluation);
    }
    if (m_sources.updater) {
        connect(m_sources.updater, &AppUpdater::changed, this, &StatusItemController::scheduleEvaluation);
    }
    connect(&m_item, &StatusItem::availabilityChanged, this, &StatusItemController::availabilityChanged);
    connect(&m_item, &StatusItem::activated, this, [this](int x, int y) {
        const Placement where = place(x, y);
        Q_EMIT activated(where.point, where.workArea);
    });
    connect(&m_item, &StatusItem::contextMenuRequested, this, [this](int x, int y) {
        const Placement where = place(x, y);
        Q_EMIT contextMenuRequested(where.point, where.workArea);
    });
    // Shown only after the connections are made, so an availability change during show() is
    // already heard. The first image is then pushed directly, without waiting for a turn of the
    // event loop.
    m_item.show(title);
    evaluate();
}

bool StatusItemController::needsAttention(bool trusted, bool signedIn, bool pending, bool downloaded) {
    if (!trusted || !signedIn) {
        return true;
    }
    return pending || downloaded;
}

QRectF StatusItemController::nativeWorkArea(const DisplayGeometry &display, double primaryLogicalHeight) {
    Q_UNUSED(primaryLogicalHeight);
    const QRectF &logical = display.appKitFrame;
    const QRectF &visible = display.visibleFrame;
    // Without a logical size there is no scale to divide out, so the whole native frame serves as
    // the work area.
    if (logical.width() <= 0 || logical.height() <= 0) {
        return display.quartzFrame;
    }
    // One scale, taken from the widths, serves both axes. Example: a native frame of 3840 x 2160
    // at 0,0 with a logical frame of 1920 x 1080 gives 2. A visible frame of 1920 x 1050 at 0,0
    // then lies 1080 - 1050 = 30 below the top edge, and the result is 3840 x 2100 at 0,60.
    const double scale = display.quartzFrame.width() / logical.width();
    // Both logical rectangles are y up: the work area's distance from the display's top edge is
    // the difference of their top edges.
    const double fromLeft = visible.x() - logical.x();
    const double fromTop = (logical.y() + logical.height()) - (visible.y() + visible.height());
    return QRectF(display.quartzFrame.x() + fromLeft * scale, display.quartzFrame.y() + fromTop * scale,
                  visible.width() * scale, visible.height() * scale);
}

StatusItemController::Placement StatusItemController::placement(QPoint point, const std::vector<DisplayGeometry> &displays,
                                                                 double primaryLogicalHeight) {
    if (displays.empty()) {
        return {point, QRect()};
    }
    const DisplayGeometry *chosen = nullptr;
    double nearest = std::numeric_limits<double>::infinity();
    for (const DisplayGeometry &display : displays) {
        const QRectF &frame = display.quartzFrame;
        // How far the point lies outside the frame on this axis, 0 when it is within. A point at x
        // = 2000 beside a frame from 0 to 1920 gives max(-2000, 0, 80) = 80.
        const double dx = std::max({frame.left() - point.x(), 0.0, point.x() - frame.right()});
        const double dy = std::max({frame.top() - point.y(), 0.0, point.y() - frame.bottom()});
        const double distance = std::hypot(dx, dy);
        // Strictly less, so of two displays equally near, such as two sharing the edge the point
        // is on, the earlier in the list is kept.
        if (distance < nearest) {
            nearest = distance;
            chosen = &display;
        }
    }
    const QRect area = nativeWorkArea(*chosen, primaryLogicalHeight).toAlignedRect();
    if (area.isEmpty()) {
        return {point, area};
    }
    // QRect's right and bottom are the last pixels inside, so the clamped point stays within the
    // area. In an area of 3840 x 2100 at 0,60 a click at 3000,10 moves to 3000,60, and y can be at
    // most 2159.
    return {QPoint(std::clamp(point.x(), area.left(), area.right()), std::clamp(point.y(), area.top(), area.bottom())),
            area};
}

StatusItemController::Placement StatusItemController::place(int x, int y) const {
    if (!m_sources.screens) {
        return {QPoint(x, y), QRect()};
    }
    return placement(QPoint(x, y), m_sources.screens->displays(), m_sources.screens->primaryLogicalHeight());
}

StatusItemController::Label StatusItemController::label() const {
    Label label;
    label.napping = m_sources.store && m_sources.store->isPaused();
    // A missing callback counts as not trusted, and likewise as not signed in below, so an
    // incomplete set of sources shows the dot.
    const bool trusted = m_sources.isTrusted && m_sources.isTrusted();
    const bool signedIn = m_sources.isSignedIn && m_sources.isSignedIn();
    const bool pending = m_sources.updater && m_sources.updater->pendingVersion().has_value();
    const bool downloaded = m_sources.updater && m_sources.updater->downloadedVersion().has_value();
    label.needsAttention = needsAttention(trusted, signedIn, pending, downloaded);
    label.serious = m_sources.preferences && m_sources.preferences->seriousMode();
    return label;
}

void StatusItemController::scheduleEvaluation() {
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        evaluate();
    });
}

void StatusItemController::evaluate() {
    const Label now = label();
    // Before the first push m_shown is empty and equals no label, so the first evaluation always
    // hands over an image.
    if (m_shown == now) {
        return;
    }
    m_shown = now;
    ++m_pushCount;
    m_item.setIcon(MenuBarIcon::pixmaps(now.napping, now.needsAttention, now.serious, m_sources.face));
}

void StatusItemController::availabilityChanged() {
    if (m_item.availability() != StatusItem::Availability::unavailable || m_loggedUnavailable) {
        return;
    }
    // Set even when there is no log, and never reset: an item that comes back and goes again is
    // not reported twice.
    m_loggedUnavailable = true;
    if (m_sources.diagnosticLog) {
        m_sources.diagnosticLog->record(DiagnosticLogLevel::warning, u"app"_s, u"status_item.unavailable"_s,
                                        std::nullopt, std::nullopt, std::nullopt, {});
    }
}

} // namespace dz
