// How the overlays look, drawn with QPainter in window coordinates (y down), so the windows,
// the gallery and the tests draw the same pictures:
// - the badge: the status's illustration, or in serious mode a plain brand-colour dot, and for
//   fixes the red count dot ("9+" from ten) in the corner of maximal x and y;
// - the wavy underline: a 1.8 pt zigzag of period 6 pt between 2 pt and 5 pt above the bottom;
// - the replacement bubble: a rounded card tinted mint with the replacement in the rounded font.
//
//   dz::drawBadge(painter, QRectF(0, 0, 26, 26), dz::OverlayBadgeStatus::fixes(3), serious, dark);
//   QRegion shape = dz::badgeMask(QSize(26, 26), status, false); // where the badge has pixels
//
// Without a compositing manager a window cannot be translucent; the masks cut each window to
// what it draws. Main thread (fonts).
#pragma once

#include "Core/Overlays/OverlayBadgeStatus.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

namespace dz {

// The brand colour (#6B4EFF / #8E76FF) and the alert colour (#FF4F6E / #FF6B85).
[[nodiscard]] QColor overlayBrandColor(bool dark);
[[nodiscard]] QColor overlayAlertColor(bool dark);

// The count dot of a badge of width `width`: diameter max(0.52 × width, 12).
[[nodiscard]] double countDotDiameter(double width);
// "0" to "9", else "9+".
[[nodiscard]] QString countDotLabel(qint64 count);
// The tooltip and accessible label of a status.
[[nodiscard]] QString badgeTooltip(const OverlayBadgeStatus &status);

void drawBadge(QPainter &painter, const QRectF &bounds, const OverlayBadgeStatus &status, bool serious, bool dark);
// A symbol of the kit in one colour, filling `rect`.
void drawTintedSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color);
// The plain dot of serious mode: half the rect's width, centred, brand colour; a symbol of the
// kit drawn white on it when named.
void drawSeriousBadgeDot(QPainter &painter, const QRectF &rect, const QString &symbol, bool dark);
[[nodiscard]] QRegion badgeMask(QSize size, const OverlayBadgeStatus &status, bool serious);

// The zigzag's corners in the underline's own coordinates (origin bottom left, y up): from
// (0, 2), 3 pt to the right each, alternately at 5 and 2, while the width is at least x.
[[nodiscard]] std::vector<QPointF> wavyUnderlinePoints(double width);
void drawWavyUnderline(QPainter &painter, QSizeF size, bool dark);
[[nodiscard]] QRegion wavyUnderlineMask(QSize size);

// The bubble's font for a word `wordHeight` high: bold, min(28, max(11, 0.78 × height)) pt,
// Quicksand when installed.
[[nodiscard]] double replacementFontSize(double wordHeight);
[[nodiscard]] QFont replacementFont(double wordHeight);
// The bubble's size for the text: max(minimumWidth, text width) + 8 by max(wordHeight, text
// height) + 4.
[[nodiscard]] QSizeF replacementFittingSize(const QString &replacement, const QFont &font, double minimumWidth,
                                            double wordHeight);
// min(height / 3, 8).
[[nodiscard]] double replacementCornerRadius(double height);
void drawReplacementBubble(QPainter &painter, QSizeF size, const QString &replacement, const QFont &font, bool dark);
[[nodiscard]] QRegion replacementBubbleMask(QSize size);

} // namespace dz
