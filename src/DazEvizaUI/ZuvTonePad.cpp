/*
 * Turns pointer drags over a square into snapped adjustments and offers four fixed adjustments to
 * assistive tools. The mouse handlers feed dragTo, which keeps the snapped point in m_dragging;
 * endDrag clears it and emits release for the lift point. The owner's choice sits apart in
 * m_selected, and a release does not write it, so the knob returns to the old selection until the
 * owner sets a new one. shownPoint chooses between the two states. The accessible interface keeps
 * no state of its own: it reads the pad, and its actions end in the same release signal.
 */
#include "DazEvizaUI/ZuvTonePad.h"

#include "DazEvizaCore/Models/WritingTonePad.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// Maps one coordinate to -1..1 between the insets, snaps it there and maps the result back to
// 0..1. With an extent of 236 the usable length is 200, so p = 180 gives u = 0.62, which snaps to
// 0.5 and returns 0.75. The lower bound on the divisor prevents a division by zero and a negative
// length that would mirror the axis.
double snappedAxis(double p, double extent) {
    const double u = 2 * (p - ZuvTonePadGeometry::inset) / std::max(1.0, extent - 2 * ZuvTonePadGeometry::inset) - 1;
    return (WritingTonePad::snap(u) + 1) / 2;
}

// Infinite coordinates are refused as well as NaN.
bool finite(QPointF point) {
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

// The text of an action, whose English name is marked for the catalogue where it is declared.
QString kitText(const char *text) {
    // The context must equal the one in the QT_TRANSLATE_NOOP entries of zuvTonePadActions, or the
    // lookup finds no translation and returns the English text.
    return QCoreApplication::translate("ZuvTonePad", text);
}

// The pad as one accessible element with the four named actions; its children are not read.
class ZuvTonePadAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ZuvTonePadAccessible(ZuvTonePadArea *pad) : QAccessibleObject(pad) {}

    // The cast holds because the constructor accepts nothing but a ZuvTonePadArea.
    ZuvTonePadArea *pad() const { return static_cast<ZuvTonePadArea *>(object()); }

    QWindow *window() const override { return pad()->window(); }
    QAccessibleInterface *parent() const override {
        // Ancestors without an accessible interface are skipped, so the pad hangs under the
        // nearest one that has it, and under the window when none does.
        for (QQuickItem *item = pad()->parentItem(); item; item = item->parentItem()) {
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item)) {
                return iface;
            }
        }
        return pad()->window() ? QAccessible::queryAccessibleInterface(pad()->window()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return ZuvTonePadArea::accessibleLabel();
        case QAccessible::Value:
            return pad()->accessibleValue();
        case QAccessible::Description:
            return ZuvTonePadArea::accessibleHint();
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.focusable = true;
        state.focused = pad()->hasActiveFocus();
        state.invisible = !pad()->isVisible();
        return state;
    }
    // Screen coordinates, reached through the scene so that transforms on the pad and its
    // ancestors count. Without a window there is no screen position and the rectangle is empty.
    QRect rect() const override {
        const ZuvTonePadArea *item = pad();
        if (!item->window()) {
            return {};
        }
        const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return QRect(item->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
    // Qt finds the action methods through this cast; without it the four actions would not be
    // offered. The value is given only as text, so a request for a value interface gets null.
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override {
        QStringList names;
        for (const auto &action : zuvTonePadActions) {
            // These names are identifiers and stay in English, because performAction compares
            // against them. The translated text goes out through localizedActionName.
            names << QString::fromLatin1(action.name);
        }
        return names;
    }
    QString localizedActionName(const QString &name) const override {
        for (const auto &action : zuvTonePadActions) {
            if (name == QLatin1StringView(action.name)) {
                return ZuvTonePadArea::actionTitle(action);
            }
        }
        return {};
    }
    QString localizedActionDescription(const QString &name) const override { return localizedActionName(name); }
    void doAction(const QString &name) override { pad()->performAction(name); }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// Qt asks with the class names along the object's inheritance chain, so a subclass also arrives
// here once its base name is tried. A null answer passes the question to the next factory.
QAccessibleInterface *tonePadFactory(const QString &className, QObject *object) {
    if (className == QLatin1StringView(ZuvTonePadArea::staticMetaObject.className())) {
        if (auto *pad = qobject_cast<ZuvTonePadArea *>(object)) {
            return new ZuvTonePadAccessible(pad);
        }
    }
    return nullptr;
}

} // namespace

// Positive formality is more formal and negative length is shorter. Each entry moves one axis by
// one half step and leaves the other at 0. Changing a name also changes the identifier that
// performAction accepts.
const std::array<ZuvTonePadAction, 4> zuvTonePadActions{{
    {QT_TRANSLATE_NOOP("ZuvTonePad", "More formal"), {0.5, 0}},
    {QT_TRANSLATE_NOOP("ZuvTonePad", "More casual"), {-0.5, 0}},
    {QT_TRANSLATE_NOOP("ZuvTonePad", "Shorter"), {0, -0.5}},
    {QT_TRANSLATE_NOOP("ZuvTonePad", "Longer"), {0, 0.5}},
}};

QPointF ZuvTonePadGeometry::snapped(QPointF local, QSizeF size) {
    return {snappedAxis(local.x(), size.width()), snappedAxis(local.y(), size.height())};
}

QPointF ZuvTonePadGeometry::localPoint(QPointF padPoint, QSizeF size) {
    return {inset + padPoint.x() * (size.width() - 2 * inset), inset + padPoint.y() * (size.height() - 2 * inset)};
}

ZuvTonePadArea::ZuvTonePadArea(QQuickItem *parent) : QQuickItem(parent) {
    // Qt Quick's own factory is installed when its library loads; one installed later is asked
    // first, so the pad's class gets this interface.
    static const bool installed = [] {
        // The function-local static makes this run once per process, however many pads are
        // created.
        QAccessible::installFactory(tonePadFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

QVariant ZuvTonePadArea::selected() const {
    if (!m_selected) {
        return {};
    }
    return QVariantMap{{u"formality"_s, m_selected->formality}, {u"length"_s, m_selected->length}};
}

// Anything that does not convert to a non-empty map clears the selection. A missing key reads as
// 0, so {formality: 0.6} alone selects formality 0.5 and length 0.
void ZuvTonePadArea::setSelected(const QVariant &selected) {
    const QVariantMap map = selected.toMap();
    if (map.isEmpty()) {
        setSelectedAdjustment(std::nullopt);
        return;
    }
    const double formality = map.value(u"formality"_s).toDouble();
    const double length = map.value(u"length"_s).toDouble();
    // NaN never equals itself, so a stored one would defeat the equality test in
    // setSelectedAdjustment and signal a change on every call.
    if (!std::isfinite(formality) || !std::isfinite(length)) {
        setSelectedAdjustment(std::nullopt);
        return;
    }
    setSelectedAdjustment(WritingAdjustment{WritingTonePad::snap(formality), WritingTonePad::snap(length)});
}

void ZuvTonePadArea::setSelectedAdjustment(std::optional<WritingAdjustment> adjustment) {
    // Comparing has_value first guarantees that both sides hold a value when the fields are read.
    const bool same = adjustment.has_value() == m_selected.has_value() &&
                      (!adjustment || (adjustment->formality == m_selected->formality && adjustment->length == m_selected->length));
    if (same) {
        return;
    }
    m_selected = adjustment;
    Q_EMIT selectedChanged();
    // During a drag the knob shows the drag's point, so a new selection does not move it yet;
    // endDrag or cancelDrag signals the move later.
    if (!m_dragging) {
        Q_EMIT shownPointChanged();
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
}

QPointF ZuvTonePadArea::shownPoint() const {
    if (m_dragging) {
        return *m_dragging;
    }
    const auto point = WritingTonePad::position(m_selected);
    return {point.x, point.y};
}

QString ZuvTonePadArea::accessibleLabel() {
    return QCoreApplication::translate("ZuvTonePad", "Tone pad");
}

QString ZuvTonePadArea::accessibleHint() {
    return QCoreApplication::translate("ZuvTonePad", "Drag toward formal, casual, shorter or longer, then lift to rewrite");
}

QString ZuvTonePadArea::accessibleValue() const {
    return m_selected ? title(*m_selected) : QCoreApplication::translate("ZuvTonePad", "Unchanged");
}

QString ZuvTonePadArea::actionTitle(const ZuvTonePadAction &action) {
    return kitText(action.name);
}

void ZuvTonePadArea::dragTo(QPointF local) {
    if (!finite(local)) {
        return;
    }
    const QPointF point = ZuvTonePadGeometry::snapped(local, size());
    // Moves within one step stay silent. The first point always differs from the empty optional,
    // so it also announces that dragging has begun.
    if (m_dragging != point) {
        m_dragging = point;
        Q_EMIT shownPointChanged();
    }
}

void ZuvTonePadArea::endDrag(QPointF local) {
    const bool wasDragging = m_dragging.has_value();
    // The drag is cleared before anything else, so even a non-finite point ends it. It also
    // precedes release, so a handler that sets the selection there gets its shownPointChanged.
    m_dragging.reset();
    if (wasDragging) {
        Q_EMIT shownPointChanged();
    }
    if (!finite(local)) {
        return;
    }
    const QPointF point = ZuvTonePadGeometry::snapped(local, size());
    // The centre yields no adjustment, so lifting there emits nothing.
    if (const auto adjustment = WritingTonePad::adjustment(point.x(), point.y())) {
        Q_EMIT release(adjustment->formality, adjustment->length);
    }
}

void ZuvTonePadArea::cancelDrag() {
    if (m_dragging) {
        m_dragging.reset();
        Q_EMIT shownPointChanged();
    }
}

// Neither the selection nor a running drag is touched. The match is exact and case-sensitive, and
// an unknown name returns false without a signal.
bool ZuvTonePadArea::performAction(const QString &name) {
    for (const auto &action : zuvTonePadActions) {
        if (name == QLatin1StringView(action.name)) {
            Q_EMIT release(action.adjustment.formality, action.adjustment.length);
            return true;
        }
    }
    return false;
}

// Accepting the press makes the pad the mouse grabber, so the moves and the release arrive here
// too. The knob jumps to the pressed point at once, so a plain click counts as a whole drag.
void ZuvTonePadArea::mousePressEvent(QMouseEvent *event) {
    event->accept();
    dragTo(event->position());
}

void ZuvTonePadArea::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    dragTo(event->position());
}

void ZuvTonePadArea::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    endDrag(event->position());
}

// Losing the grab, for example to a surrounding flickable, drops the drag without a release. After
// a normal release m_dragging is already empty and this does nothing.
void ZuvTonePadArea::mouseUngrabEvent() {
    cancelDrag();
}

} // namespace dz
