/*
 * Places and draws the microphone button beside a field, and decides what a focus change means for
 * a dictation. The placement and target rules depend only on their arguments; the window adds
 * hover, serious and pressing state. One drawing function serves both paintEvent() and shape(), so
 * the outline follows the picture. A left press runs the handler, which may release the window, so
 * performConfiguredAction() and the deleter work together through the pressing flag.
 */
#include "Core/Overlays/DictationControl.h"

#include "Core/Overlays/OverlayDrawing.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaUI/ZuvImage.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace DictationOverlayPlacement {

// Rectangles have y up, so maxY is the top edge. A field at (300, 400, 200, 30) gives left = (300
// - 32, 430 - 26) = (268, 404); the button ends at x = 294, 6 pt before the field.
QRectF frame(const QRectF &fieldFrame, const std::optional<QRectF> &availableFrame) {
    const double s = buttonSize;
    const double minX = fieldFrame.x();
    const double minY = fieldFrame.y();
    const double maxX = fieldFrame.x() + fieldFrame.width();
    const double maxY = fieldFrame.y() + fieldFrame.height();
    // Left of the field, its top on the field's top, 6 pt apart.
    const QRectF left(minX - 32, maxY - s, s, s);
    if (!availableFrame || rectContainsRect(*availableFrame, left)) {
        return left;
    }
    const QRectF &v = *availableFrame;
    // Only y is moved, back inside the top or bottom of the visible frame. With a field too near
    // the left edge x still sticks out, the containment test fails and the other places are tried.
    double y = std::max(left.y(), v.y());
    y = std::min(y, v.y() + v.height() - s);
    const QRectF clamped(left.x(), y, s, s);
    if (rectContainsRect(v, clamped) && !rectsIntersect(clamped, fieldFrame)) {
        return clamped;
    }
    // Above, then right, then below; the first that fits whole wins. If none does, the left place
    // is used even when partly off screen.
    for (const QRectF &candidate : {QRectF(minX, maxY + 6, s, s), QRectF(maxX + 6, maxY - s, s, s),
                                    QRectF(minX, minY - 32, s, s)}) {
        if (rectContainsRect(v, candidate)) {
            return candidate;
        }
    }
    return left;
}

} // namespace DictationOverlayPlacement

namespace DictationTargetPolicy {

bool stopsForFocusChange(const LiveTranscriptionStatus &status, const std::optional<FieldHandle> &activeField,
                         const FieldHandle &presentedField) {
    // Transcribing is left out, so a focus change doesn't stop a run that has reached that stage.
    const bool running = status.kind == LiveTranscriptionStatus::Kind::requesting ||
                         status.kind == LiveTranscriptionStatus::Kind::listening;
    return running && activeField && *activeField != presentedField;
}

LiveTranscriptionStatus controlStatus(const LiveTranscriptionStatus &status, const std::optional<FieldHandle> &activeField,
                                      const FieldHandle &presentedField) {
    if (status.kind == LiveTranscriptionStatus::Kind::error && activeField && *activeField != presentedField) {
        return LiveTranscriptionStatus::idle();
    }
    return status;
}

} // namespace DictationTargetPolicy

// A 26 pt button gets a 13 pt dot; below a width of 22 the floor of 11 takes over.
double dictationMicrophoneDotDiameter(double width) { return std::max(0.5 * width, 11.0); }

void drawDictationButton(QPainter &painter, const QRectF &bounds, bool serious, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (serious) {
        drawSeriousBadgeDot(painter, bounds, u"mic.fill"_s, dark);
        painter.restore();
        return;
    }
    // Loaded once, on the first non-serious draw, and owned by the application object. A failed
    // load is remembered as null, and later draws show only the dot.
    static QSvgRenderer *const listening = [] {
        const QString path = zuvImagePath(ZuvImageKind::art, u"CuteListening"_s);
        auto *renderer = path.isEmpty() ? nullptr : new QSvgRenderer(path, QCoreApplication::instance());
        return renderer && renderer->isValid() ? renderer : nullptr;
    }();
    if (listening) {
        listening->render(&painter, bounds);
    }
    const double d = dictationMicrophoneDotDiameter(bounds.width());
    const QRectF dot(bounds.x() + bounds.width() - d, bounds.y(), d, d);
    painter.setPen(Qt::NoPen);
    painter.setBrush(overlayBrandColor(dark));
    painter.drawEllipse(dot);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    const double side = 0.5 * d;
    drawTintedSymbol(painter, QRectF(dot.center().x() - side / 2, dot.center().y() - side / 2, side, side),
                     u"mic.fill"_s, Qt::white);
    painter.restore();
}

DictationBadgeButton::DictationBadgeButton(const ScreenGeometry &screens, const Appearance *appearance,
                                           std::function<void()> onPress)
    : OverlayWindow(OverlayWindowKind::interactive, screens, appearance), m_onPress(std::move(onPress)) {
    // X11 has no accessible label for an override-redirect window; the title carries it.
    setTitle(toolTip());
}

QString DictationBadgeButton::toolTip() const {
    return QCoreApplication::translate("DictationControl", "Dictate with DazEviza");
}

void DictationBadgeButton::setIconHovered(bool hovered) {
    // Hover frames are worked out from the resting frame, not the current one, so repeated hovers
    // don't add up. Code that moves the button must update restingFrame too, or the next hover
    // change puts it back.
    if (!restingFrame) {
        restingFrame = appKitFrame();
    }
    m_hovered = hovered;
    setAppKitFrame(OverlayBadgeWindow::shownFrame(*restingFrame, hovered));
    update();
}

bool DictationBadgeButton::setSerious(bool serious) {
    if (serious == m_serious) {
        return false;
    }
    m_serious = serious;
    ++m_redraws;
    updateShape();
    update();
    return true;
}

void DictationBadgeButton::performConfiguredAction() {
    if (m_onPress) {
        // The handler may close this window: it is the last thing done here.
        const auto press = m_onPress;
        // Makes the deleter put off the deletion if the handler lets go of this window. The
        // handler runs from a copy, since m_onPress would die with the object.
        m_pressing = true;
        const QPointer<DictationBadgeButton> alive(this);
        press();
        if (alive) {
            m_pressing = false;
        }
    }
}

void DictationBadgeButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Source replaces the old pixels with transparent ones; SourceOver would blend them and leave
    // the last picture showing through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawDictationButton(painter, QRectF(QPointF(0, 0), QSizeF(size())), m_serious, isDark());
}

QRegion DictationBadgeButton::shape(QSize size) const {
    if (size.isEmpty()) {
        return {};
    }
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the mask is read from the image. Only alpha
        // counts for the outline, so dark is fixed at false.
        QPainter painter(&drawn);
        drawDictationButton(painter, QRectF(QPointF(0, 0), QSizeF(size)), m_serious, false);
    }
    return QRegion(QBitmap::fromImage(drawn.createAlphaMask(Qt::ThresholdAlphaDither)));
}

bool DictationBadgeButton::event(QEvent *event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const bool over = event->type() == QEvent::Enter;
        if (over != m_hovered) {
            setIconHovered(over);
        }
    }
    return OverlayWindow::event(event);
}

void DictationBadgeButton::mousePressEvent(QMouseEvent *event) {
    event->accept();
    // On the press, without tracking the click: the first press acts.
    if (event->button() == Qt::LeftButton) {
        performConfiguredAction();
    }
}

void DictationBadgeButtonDeleter::operator()(DictationBadgeButton *button) const {
    // performConfiguredAction() is still running on this object and has to return into it. Hiding
    // takes the button off the screen now, and deleteLater() frees it once the handler has
    // unwound.
    if (button->isPressing()) {
        button->hide();
        button->deleteLater();
        return;
    }
    delete button;
}

} // namespace dz
