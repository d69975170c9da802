/*
 * Places, shapes and paints the overlay windows. The base class turns an AppKit rectangle into a
 * window geometry and, without a compositor, cuts the window to the region its subclass returns
 * from shape(). Content is stored first and painted later: the setters keep it in members and ask
 * for an update, and paintEvent() draws from those members at the window's current size. Pointer
 * input matters to the badge alone, which hands it on through its two callbacks.
 */
#include "Core/Overlays/OverlayWindows.h"

#include "Core/Overlays/OverlayDrawing.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "Platform/Appearance.h"
#include "Platform/ScreenGeometry.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSurfaceFormat>

namespace dz {

namespace {

// The offscreen platform (the tests, the headless demo) neither stacks nor shapes windows and
// warns on every call that asks it to: the windows keep their state, the platform is left alone.
bool platformStacksAndShapes() {
    // The answer is kept from the first call, which must come after the QGuiApplication exists:
    // before that the platform name is empty.
    static const bool stacks = QGuiApplication::platformName() != QLatin1String("offscreen");
    return stacks;
}

} // namespace

Qt::WindowFlags overlayWindowFlags(OverlayWindowKind kind) {
    const Qt::WindowFlags hints = Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                                  Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    if (kind == OverlayWindowKind::interactive) {
        return Qt::Tool | hints;
    }
    return Qt::ToolTip | hints | Qt::WindowTransparentForInput;
}

// Keeps a reference to the screens and a plain pointer to the appearance, so both must outlive the
// window. A null appearance means light colours.
OverlayWindow::OverlayWindow(OverlayWindowKind kind, const ScreenGeometry &screens, const Appearance *appearance)
    : m_screens(screens), m_appearance(appearance) {
    setFlags(overlayWindowFlags(kind));
    m_translucent = screens.isCompositing();
    // The alpha channel has to be requested before the native window is created, because the
    // format is read at creation. The choice between translucency and a mask is made once, here.
    if (m_translucent) {
        QSurfaceFormat format = this->format();
        format.setAlphaBufferSize(8);
        setFormat(format);
    }
}

bool OverlayWindow::isDark() const { return m_appearance && m_appearance->isDark(); }

void OverlayWindow::setAppKitFrame(const QRectF &frame) {
    const QRect target = windowGeometry(frame, m_screens.primaryLogicalHeight());
    // Compared after rounding to whole units, so a shift too small to move an edge ends here.
    if (target == geometry()) {
        return;
    }
    setGeometry(target);
    // m_maskSize starts invalid (-1 × -1), so the first placement always counts as a size change.
    if (target.size() != m_maskSize) {
        updateShape();
    }
}

QRectF OverlayWindow::appKitFrame() const { return dz::appKitFrame(geometry(), m_screens.primaryLogicalHeight()); }

// Recomputes without comparing sizes, so that configure() can renew the mask when only the content
// changed. The size is recorded even for a translucent window, which keeps the check in
// setAppKitFrame() meaningful.
void OverlayWindow::updateShape() {
    m_maskSize = geometry().size();
    if (m_translucent) {
        return;
    }
    // Counter and region are kept on the offscreen platform too; only the call to the platform is
    // left out there.
    ++m_maskUpdates;
    m_shapeMask = shape(m_maskSize);
    if (platformStacksAndShapes()) {
        setMask(m_shapeMask);
    }
}

void OverlayWindow::showFront() {
    if (!isVisible()) {
        show();
    }
    // The window manager does not restack a window that bypasses it, so an already visible one is
    // raised again too.
    if (platformStacksAndShapes()) {
        raise();
    }
}

WavyUnderlineWindow::WavyUnderlineWindow(const ScreenGeometry &screens, const Appearance *appearance)
    : OverlayWindow(OverlayWindowKind::passThrough, screens, appearance) {}

void WavyUnderlineWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Source mode overwrites the old pixels together with their alpha. In the default mode a
    // transparent fill changes nothing, and the previous frame would show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawWavyUnderline(painter, QSizeF(size()), isDark());
}

QRegion WavyUnderlineWindow::shape(QSize size) const { return wavyUnderlineMask(size); }

OverlayBadgeWindow::OverlayBadgeWindow(const ScreenGeometry &screens, const Appearance *appearance)
    : OverlayWindow(OverlayWindowKind::interactive, screens, appearance) {}

// Grows around the centre: a resting 24 × 24 badge at (100, 200) gets 3 more on each side and is
// shown as 30 × 30 at (97, 197).
QRectF OverlayBadgeWindow::shownFrame(const QRectF &resting, bool hovered) {
    if (!hovered) {
        return resting;
    }
    const double dx = resting.width() * 0.125;
    const double dy = resting.height() * 0.125;
    return resting.adjusted(-dx, -dy, dx, dy);
}

void OverlayBadgeWindow::setIconHovered(bool hovered) {
    // The frame is remembered before the first growth, and each later growth starts from it.
    // Calling this twice with true therefore does not enlarge the badge twice.
    if (!restingFrame) {
        restingFrame = appKitFrame();
    }
    m_hovered = hovered;
    setAppKitFrame(shownFrame(*restingFrame, hovered));
    update();
}

void OverlayBadgeWindow::configure(const OverlayBadgeStatus &status, bool serious) {
    m_status = status;
    m_serious = serious;
    ++m_configures;
    m_toolTip = badgeTooltip(status);
    // X11 has no accessible label for an override-redirect window; the title carries it.
    setTitle(m_toolTip);
    // The badge's mask depends on status and seriousness as well as size, so it is renewed here
    // even at the same size, after both members are set.
    updateShape();
    update();
}

void OverlayBadgeWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawBadge(painter, QRectF(QPointF(0, 0), QSizeF(size())), m_status, m_serious, isDark());
}

QRegion OverlayBadgeWindow::shape(QSize size) const { return badgeMask(size, m_status, m_serious); }

bool OverlayBadgeWindow::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Enter:
        if (pointerOver) {
            pointerOver(true);
        }
        break;
    case QEvent::Leave:
        // A press is forgotten once the pointer has left, so a later release does not count as a
        // click.
        m_pressing = false;
        if (pointerOver) {
            pointerOver(false);
        }
        break;
    default:
        break;
    }
    return OverlayWindow::event(event);
}

void OverlayBadgeWindow::mousePressEvent(QMouseEvent *event) {
    // Pressing another button while the left one is held clears the flag, which also calls off the
    // click.
    m_pressing = event->button() == Qt::LeftButton;
    event->accept();
}

void OverlayBadgeWindow::mouseMoveEvent(QMouseEvent *event) {
    if (pointerOver) {
        pointerOver(true);
    }
    event->accept();
}

void OverlayBadgeWindow::mouseReleaseEvent(QMouseEvent *event) {
    // The flag is copied and cleared before click(), whose handler may close this window; no
    // member is touched afterwards.
    const bool wasPressing = m_pressing;
    m_pressing = false;
    event->accept();
    if (event->button() == Qt::LeftButton && wasPressing) {
        click(event->position());
    }
}

void OverlayBadgeWindow::click(QPointF local) {
    // A release dragged off the badge does nothing, and neither does one while the status is not
    // actionable.
    if (!isEnabled() || !QRectF(QPointF(0, 0), QSizeF(size())).contains(local)) {
        return;
    }
    // The handler runs from a copy, so it stays alive even if it replaces or clears `pressed`
    // while running.
    if (pressed) {
        // The handler may close this window: it is the last thing done here.
        const auto handler = pressed;
        handler();
    }
}

OverlayTextTipWindow::OverlayTextTipWindow(const ScreenGeometry &screens, const Appearance *appearance)
    : OverlayWindow(OverlayWindowKind::passThrough, screens, appearance) {}

void OverlayTextTipWindow::setText(const QString &text) {
    m_text = text;
    update();
}

// Adds the margins that paintEvent() leaves around the text, 6 at each side and 3 above and below:
// a text of 80 × 15 needs a window of 92 × 21. Change both places together.
QSizeF OverlayTextTipWindow::fittingSize() const {
    const QSizeF text = QFontMetricsF(QGuiApplication::font()).size(Qt::TextSingleLine, m_text);
    return QSizeF(text.width() + 12, text.height() + 6);
}

void OverlayTextTipWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const bool dark = isDark();
    painter.fillRect(QRect(QPoint(0, 0), size()), dark ? QColor(0x2A, 0x22, 0x4F) : QColor(0xFF, 0xFF, 0xF4));
    painter.setPen(dark ? QColor(0x70, 0x66, 0x99) : QColor(0xB0, 0xB0, 0xA0));
    // A one-unit outline reaches one unit past the rectangle's width and height, so the size is
    // reduced by 1 to keep the right and bottom edges inside the window.
    painter.drawRect(QRect(QPoint(0, 0), size() - QSize(1, 1)));
    painter.setPen(dark ? Qt::white : Qt::black);
    painter.setFont(QGuiApplication::font());
    // Plain text: the message of a failed check comes from outside.
    painter.drawText(QRectF(6, 3, width() - 12, height() - 6), Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

QRegion OverlayTextTipWindow::shape(QSize size) const { return QRegion(QRect(QPoint(0, 0), size)); }

ReplacementPreviewWindow::ReplacementPreviewWindow(const ScreenGeometry &screens, const Appearance *appearance)
    : OverlayWindow(OverlayWindowKind::passThrough, screens, appearance), m_font(replacementFont(0)) {}

// Call this before fittingSize(), which measures the text and font stored here. The mask follows
// from the window size alone, so unlike the badge no new shape is needed.
void ReplacementPreviewWindow::configure(const QString &replacement, double wordHeight) {
    m_replacement = replacement;
    m_font = replacementFont(wordHeight);
    update();
}

QSizeF ReplacementPreviewWindow::fittingSize(double minimumWidth, double wordHeight) const {
    return replacementFittingSize(m_replacement, m_font, minimumWidth, wordHeight);
}

void ReplacementPreviewWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawReplacementBubble(painter, QSizeF(size()), m_replacement, m_font, isDark());
}

QRegion ReplacementPreviewWindow::shape(QSize size) const { return replacementBubbleMask(size); }

} // namespace dz
