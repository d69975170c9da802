// The windows the overlay layer puts beside another application's field. Each is a QRasterWindow
// painted with QPainter and placed by an AppKit rectangle (converted in one place,
// windowGeometry()). They are override-redirect: the window manager never focuses, decorates
// or files them under a desktop, so the corrected application keeps the keyboard:
// - the badge: Tool, bypassing the window manager, frameless, on top, never focused; it takes
//   clicks and tracks the pointer;
// - underlines and the replacement bubble: ToolTip with the same hints, transparent for input,
//   so a click on an underline reaches the word below.
// With a compositing manager they are translucent (ARGB); without one a shape mask cuts each
// to what it draws, recomputed only when its size changes.
//
//   WavyUnderlineWindow underline(screens, appearance);
//   underline.setAppKitFrame(QRectF(120, 860, 40, 6));
//   underline.showFront();                              // shown and raised, every time
//
// Main thread only.
#pragma once

#include "Core/Overlays/OverlayBadgeStatus.h"

#include <QFont>
#include <QRasterWindow>
#include <QRectF>
#include <QRegion>

#include <functional>
#include <optional>

namespace dz {

class Appearance;
class ScreenGeometry;

enum class OverlayWindowKind { interactive, passThrough };

[[nodiscard]] Qt::WindowFlags overlayWindowFlags(OverlayWindowKind kind);

class OverlayWindow : public QRasterWindow {
    Q_OBJECT
public:
    OverlayWindow(OverlayWindowKind kind, const ScreenGeometry &screens, const Appearance *appearance);

    // Moves and sizes the window; the mask is recomputed only when the size changed.
    void setAppKitFrame(const QRectF &frame);
    // The window's frame in AppKit coordinates, as it was last placed (its whole units).
    [[nodiscard]] QRectF appKitFrame() const;
    // Shown (when hidden) and raised above other windows.
    void showFront();
    [[nodiscard]] bool isTranslucent() const { return m_translucent; }
    // How often the mask was computed (a window moved without resizing keeps its mask).
    [[nodiscard]] int maskUpdateCount() const { return m_maskUpdates; }
    // The shape the window is cut to (empty: the whole rectangle, as with a compositor).
    [[nodiscard]] QRegion shapeMask() const { return m_shapeMask; }
    [[nodiscard]] bool isDark() const;

protected:
    [[nodiscard]] virtual QRegion shape(QSize size) const = 0;
    void updateShape();

private:
    const ScreenGeometry &m_screens;
    const Appearance *m_appearance;
    bool m_translucent = false;
    int m_maskUpdates = 0;
    QSize m_maskSize;
    QRegion m_shapeMask;
};

class WavyUnderlineWindow final : public OverlayWindow {
    Q_OBJECT
public:
    WavyUnderlineWindow(const ScreenGeometry &screens, const Appearance *appearance);

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] QRegion shape(QSize size) const override;
};

// The badge's panel and button in one window: grows by 12.5 % on each side while the pointer
// is over it, presses act on the release of the left button over it (the first click already
// acts: the window never needs to be activated), and shows its tooltip text after the pointer
// rests on it (the coordinator times that).
class OverlayBadgeWindow final : public OverlayWindow {
    Q_OBJECT
public:
    OverlayBadgeWindow(const ScreenGeometry &screens, const Appearance *appearance);

    // The frame while the pointer is not over it.
    std::optional<QRectF> restingFrame;
    [[nodiscard]] bool isIconHovered() const { return m_hovered; }
    void setIconHovered(bool hovered);
    // The resting frame, grown by 12.5 % of its size on each side when hovered.
    [[nodiscard]] static QRectF shownFrame(const QRectF &resting, bool hovered);

    void configure(const OverlayBadgeStatus &status, bool serious);
    [[nodiscard]] const OverlayBadgeStatus &status() const { return m_status; }
    [[nodiscard]] bool isSerious() const { return m_serious; }
    [[nodiscard]] bool isEnabled() const { return m_status.isActionable(); }
    // The tooltip, which is also the accessible label.
    [[nodiscard]] QString toolTip() const { return m_toolTip; }
    [[nodiscard]] int configureCount() const { return m_configures; }

    // A click that counts (enabled, left button released over the badge).
    std::function<void()> pressed;
    // The pointer entered (true) or left (false) the badge, or moved on it (true).
    std::function<void(bool)> pointerOver;

    // As a release of the left button at `local` would (tests, the gallery).
    void click(QPointF local = {1, 1});

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] QRegion shape(QSize size) const override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    OverlayBadgeStatus m_status = OverlayBadgeStatus::clear();
    bool m_serious = false;
    bool m_hovered = false;
    bool m_pressing = false;
    int m_configures = 0;
    QString m_toolTip;
};

// A small window with one line of plain text: the badge's tooltip (Qt's tooltips need an
// active window, which the badge never is).
class OverlayTextTipWindow final : public OverlayWindow {
    Q_OBJECT
public:
    OverlayTextTipWindow(const ScreenGeometry &screens, const Appearance *appearance);
    void setText(const QString &text);
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QSizeF fittingSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] QRegion shape(QSize size) const override;

private:
    QString m_text;
};

class ReplacementPreviewWindow final : public OverlayWindow {
    Q_OBJECT
public:
    ReplacementPreviewWindow(const ScreenGeometry &screens, const Appearance *appearance);

    void configure(const QString &replacement, double wordHeight);
    [[nodiscard]] QSizeF fittingSize(double minimumWidth, double wordHeight) const;
    [[nodiscard]] QString replacement() const { return m_replacement; }
    [[nodiscard]] QFont font() const { return m_font; }

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] QRegion shape(QSize size) const override;

private:
    QString m_replacement;
    QFont m_font;
};

} // namespace dz
