/*
 * Loads SVG resources by name and paints them fitted to their item, and draws a curved bubble
 * tail. setName() resolves the name and stores whether the file exists; paint() relies on that
 * flag and parses the SVG anew each time. The virtual tint() picks the route: without a colour the
 * SVG is rendered straight to the painter, with one it goes through an offscreen image whose
 * pixels are recoloured first.
 */
#include "DazEvizaUI/ZuvImage.h"

#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>

Q_LOGGING_CATEGORY(lcZuvImage, "dz.ui.image")

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// The set is shared by all items and may be reached from both the GUI thread and Qt Quick's render
// thread, hence the lock. It keeps a repeatedly repainted item from flooding the log.
void logMissingOnce(const QString &path) {
    static QMutex mutex;
    static QSet<QString> logged;
    QMutexLocker lock(&mutex);
    if (!logged.contains(path)) {
        logged.insert(path);
        qCWarning(lcZuvImage) << "no image" << path;
    }
}

} // namespace

QString zuvImagePath(ZuvImageKind kind, const QString &name) {
    // The first character may not be a dot, and slashes are not accepted anywhere; "arrow.down"
    // passes, ".hidden" and "a/b" do not.
    static const QRegularExpression safe(u"^[A-Za-z0-9_-][A-Za-z0-9._-]*$"_s);
    if (!safe.match(name).hasMatch() || name.contains(u".."_s)) {
        return {};
    }
    return (kind == ZuvImageKind::symbol ? u":/qt/qml/DazEviza/UI/symbols/"_s : u":/qt/qml/DazEviza/UI/art/"_s) + name +
           u".svg"_s;
}

bool zuvImageExists(ZuvImageKind kind, const QString &name) {
    const QString path = zuvImagePath(kind, name);
    return !path.isEmpty() && QFile::exists(path);
}

ZuvImageItem::ZuvImageItem(ZuvImageKind kind, QQuickItem *parent) : QQuickPaintedItem(parent), m_kind(kind) {
    setAntialiasing(true);
}

void ZuvImageItem::setName(const QString &name) {
    if (name == m_name) {
        return;
    }
    m_name = name;
    // Set before nameChanged is emitted, because the found property uses the same signal and its
    // bindings read the flag at that point.
    m_found = zuvImageExists(m_kind, name);
    if (!m_found && !name.isEmpty()) {
        // A rejected name has an empty path, so the raw name is logged instead.
        logMissingOnce(zuvImagePath(m_kind, name).isEmpty() ? name : zuvImagePath(m_kind, name));
    }
    Q_EMIT nameChanged();
    update();
}

void ZuvImageItem::paint(QPainter *painter) {
    if (!m_found || width() <= 0 || height() <= 0) {
        return;
    }
    QSvgRenderer renderer(zuvImagePath(m_kind, m_name));
    if (!renderer.isValid()) {
        logMissingOnce(zuvImagePath(m_kind, m_name));
        return;
    }
    // Fit, aspect ratio kept, centred.
    QSizeF size = renderer.defaultSize();
    if (size.isEmpty()) {
        size = QSizeF(width(), height());
    }
    // A 200 by 100 drawing in a 50 by 50 item becomes 50 by 25, and the target then starts at y =
    // 12.5.
    size.scale(width(), height(), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    const auto colour = tint();
    if (!colour) {
        renderer.render(painter, target);
        return;
    }
    // The image is sized in device pixels to stay sharp on scaled screens; setting its ratio lets
    // the drawing below keep using item coordinates. An item outside a window uses 1.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image((QSizeF(width(), height()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, so it has to be cleared before drawing.
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the loop touches the pixels directly.
        QPainter layer(&image);
        layer.setRenderHint(QPainter::Antialiasing);
        renderer.render(&layer, target);
    }
    // Symbols are drawn black with white cut-outs: black becomes the tint, white transparent.
    const QRgb tinted = colour->rgba();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Premultiplied channels are already darkened by alpha, so the grey value is only
            // meaningful after undoing that.
            const QRgb pixel = qUnpremultiply(line[x]);
            // Opaque black gives 255 and opaque white 0, with greys in between; a tint of alpha
            // 128 then turns full coverage into 128.
            const int coverage = qAlpha(pixel) * (255 - qGray(pixel)) / 255;
            line[x] = qPremultiply(qRgba(qRed(tinted), qGreen(tinted), qBlue(tinted), coverage * qAlpha(tinted) / 255));
        }
    }
    painter->drawImage(QPointF(0, 0), image);
}

ZuvSymbolItem::ZuvSymbolItem(QQuickItem *parent) : ZuvImageItem(ZuvImageKind::symbol, parent) {}

void ZuvSymbolItem::setColor(const QColor &color) {
    if (color != m_color) {
        m_color = color;
        Q_EMIT colorChanged();
        update();
    }
}

ZuvArtItem::ZuvArtItem(QQuickItem *parent) : ZuvImageItem(ZuvImageKind::art, parent) {}

ZezizBubbleTail::ZezizBubbleTail(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ZezizBubbleTail::setColor(const QColor &color) {
    if (color != m_color) {
        m_color = color;
        Q_EMIT colorChanged();
        update();
    }
}

QPainterPath ZezizBubbleTail::path(const QRectF &rect) {
    QPainterPath path;
    const qreal w = rect.width();
    path.moveTo(rect.topLeft());
    // For a 20 by 10 rectangle the left edge curves from (0, 0) to the tip at (2, 10), and the
    // next curve returns through control point (10, 5) to (20, 0); closing the path runs along the
    // top.
    path.quadTo(QPointF(rect.left() + 0.25 * w, rect.center().y()), QPointF(rect.left() + 0.1 * w, rect.bottom()));
    path.quadTo(rect.center(), rect.topRight());
    path.closeSubpath();
    return path;
}

void ZezizBubbleTail::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path(QRectF(0, 0, width(), height())), m_color);
}

} // namespace dz
