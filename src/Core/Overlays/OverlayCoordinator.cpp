/*
 * Draws the overlays of a text field: underlines, status badge, hover bubble, tooltip and
 * dictation control. present() screens the measured frames, converts them to AppKit coordinates
 * and compares the request with the last one by a text key; when the key is new it updates the
 * underlines, then the hover targets, then the badge. Presses on the badge leave through
 * badgeAction, those on the dictation control through the handler stored by its last show. The
 * hide methods reset the keys, so that the next request is drawn afresh. After stop() requests to
 * show something are ignored.
 */
#include "Core/Overlays/OverlayCoordinator.h"

#include "Core/Accessibility/GeometryDiagnostics.h"
#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/OverlayWindows.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Models/FieldSession.h"
#include "Platform/ScreenGeometry.h"

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QString kOverlay = u"overlay"_s;

// A coordinate in the presentation key: its exact bits, cheaper to write than decimals.
void appendNumber(QString &key, double value) {
    // Copying the bits avoids rounding: 1.0 is written as 3ff0000000000000, and the smallest
    // change in a coordinate changes the key.
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    key += QString::number(bits, 16);
    key += u',';
}

void appendRect(QString &key, const std::optional<QRectF> &rect) {
    if (!rect) {
        // A missing rectangle gets its own mark, so it cannot be taken for one with all
        // coordinates zero.
        key += u"-"_s;
        return;
    }
    key += u'{';
    appendNumber(key, rect->x());
    appendNumber(key, rect->y());
    appendNumber(key, rect->width());
    appendNumber(key, rect->height());
    key += u'}';
}

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

QString formatted(const QRectF &rect) {
    const QRectF r = rects::standardized(rect);
    return QString::asprintf("{x=%.1f,y=%.1f,w=%.1f,h=%.1f}", r.x(), r.y(), r.width(), r.height());
}

} // namespace

// m_self holds a pointer to this object, and window callbacks keep weak references to it. They
// stop working once the coordinator is destroyed, even if a window calls later.
OverlayCoordinator::OverlayCoordinator(Dependencies dependencies)
    : m_deps(dependencies),
      m_hover({dependencies.input, dependencies.screens, dependencies.appearance, dependencies.clock}),
      m_dictationHUD({dependencies.screens, dependencies.engine}),
      m_self(std::make_shared<OverlayCoordinator *>(this)) {}

OverlayCoordinator::~OverlayCoordinator() {
    // The lifetime is cancelled before the tooltip wait, so a wait woken by the second cancel
    // already sees that the coordinator is going away.
    m_lifetime.cancel();
    if (m_tooltipWait) {
        m_tooltipWait->cancel();
    }
}

QRectF OverlayCoordinator::appKitFrame(const QRectF &fromAX) const { return dz::appKitFrame(fromAX, m_deps.screens); }

// Applies the same screening as present() but draws nothing, for callers that need the usable
// frames alone. Rejected frames are logged here too.
FieldOverlayGeometry OverlayCoordinator::screened(const FieldOverlayGeometry &geometry, const FieldSession &session) {
    QStringList rejected;
    FieldOverlayGeometry result =
        OverlayGeometryScreening::screened(geometry, axDisplays(m_deps.screens.displays()), &rejected);
    if (!rejected.isEmpty()) {
        logRejected(rejected, session);
    }
    return result;
}

// Returns the field's AppKit frame whenever it is known, also when the badge is not shown or
// nothing had to be redrawn. The result is empty after stop() and when the field has no usable
// frame, so it does not tell whether a badge is visible.
std::optional<QRectF> OverlayCoordinator::present(const FieldOverlayGeometry &measured,
                                                  const QList<Correction> &corrections,
                                                  const OverlayBadgeStatus &status, const FieldSession &session,
                                                  bool showsUnderlines) {
    if (m_stopped) {
        return std::nullopt;
    }
    // The displays and the primary height are read once, so all rectangles of this call are
    // converted against the same screen layout.
    const std::vector<AXDisplayGeometry> displays = axDisplays(m_deps.screens.displays());
    const double primaryHeight = m_deps.screens.primaryDisplayHeight();
    QStringList rejected;
    const FieldOverlayGeometry geometry = OverlayGeometryScreening::screened(measured, displays, &rejected);
    if (!rejected.isEmpty()) {
        logRejected(rejected, session);
    }
    const auto convert = [&](const std::optional<QRectF> &rect) -> std::optional<QRectF> {
        if (!rect) {
            return std::nullopt;
        }
        return AXScreenCoordinates::appKitFrame(*rect, displays, primaryHeight);
    };
    const std::optional<QRectF> field = convert(geometry.fieldFrame);
    const std::optional<QRectF> container = convert(geometry.visibleContainerFrame);
    const std::optional<QRectF> textEnd = convert(geometry.textEndFrame);

    QString key;
    key.reserve(256 + corrections.size() * 96);
    key += session.id.toString(QUuid::WithoutBraces);
    key += u'|';
    key += session.currentSnapshotHash;
    key += u'|';
    appendRect(key, field);
    key += u'|';
    appendRect(key, container);
    key += u'|';
    appendRect(key, textEnd);
    key += u'|';
    // The order of the corrections counts in the key, and a correction without a frame still adds
    // its id, so that gaining a frame later leads to a redraw.
    for (const Correction &correction : corrections) {
        key += correction.id;
        key += u':';
        const auto found = geometry.correctionFrames.constFind(correction.id);
        appendRect(key, found == geometry.correctionFrames.cend() ? std::nullopt : std::optional<QRectF>(*found));
        key += u',';
    }
    key += u'|';
    key += status.signature();
    key += u'|';
    // Seriousness comes from a callback, not from the arguments, so it must be in the key for a
    // change of it to reach the badge.
    key += boolText(isSerious ? isSerious() : false);
    key += u'|';
    key += boolText(showsUnderlines);
    // An identical request leaves the windows alone. This relies on the hide methods resetting the
    // key; otherwise the same request after a hide would show nothing.
    if (m_lastPresentationKey == key) {
        return field;
    }
    m_lastPresentationKey = std::move(key);
    ++m_drawn;

    const bool hasText = !session.sourceText.trimmed().isEmpty();
    std::optional<QRectF> hoverBounds;
    // The hover bubble may not pass the right edge of this area. A field from x 100 to 500 in a
    // container from 0 to 400 gives a limit of 400; with one of the two frames missing the other
    // serves alone.
    if (field && container) {
        hoverBounds = rects::intersection(*field, *container);
    } else if (field) {
        hoverBounds = field;
    } else if (container) {
        hoverBounds = container;
    }

    QSet<QString> visible;
    QHash<QString, HoverPreviewController::Target> targets;
    if (!corrections.isEmpty() && hasText && showsUnderlines) {
        for (const Correction &correction : corrections) {
            const auto found = geometry.correctionFrames.constFind(correction.id);
            if (found == geometry.correctionFrames.cend()) {
                continue;
            }
            const QRectF word = AXScreenCoordinates::appKitFrame(*found, displays, primaryHeight);
            // A strip 6 high centred on the word's lower edge, as y grows upwards in AppKit
            // coordinates. A word at x 100, y 200 and 4 wide gets a strip from y 197 to 203,
            // widened to 10 so that it can be seen.
            const QRectF underline(rects::minX(word), rects::minY(word) - 3, std::max(rects::width(word), 10.0), 6);
            // The strip is tested, not the word. A word whose strip lies outside the container
            // gets neither an underline nor a hover target.
            if (container && !rectsIntersect(underline, *container)) {
                continue;
            }
            visible.insert(correction.id);
            targets.insert(correction.id, {word, correction.replacement, hoverBounds});
            // Windows are kept by correction id, so a correction that is still present has its
            // window moved instead of made again.
            auto &panel = m_underlines[correction.id];
            if (!panel) {
                panel = std::make_unique<WavyUnderlineWindow>(m_deps.screens, m_deps.appearance);
            }
            panel->setAppKitFrame(underline);
            panel->showFront();
        }
    }
    // Closes the windows of corrections not drawn this time. With underlines switched off the
    // visible set is empty and all of them go. erase() returns the next entry, which is why the
    // loop advances in the other branch only.
    for (auto it = m_underlines.begin(); it != m_underlines.end();) {
        if (!visible.contains(it->first)) {
            it = m_underlines.erase(it); // closed with its window
        } else {
            ++it;
        }
    }
    // Called with an empty set as well: the hover controller then stops, drops its bubble and
    // removes its mouse monitor.
    m_hover.update(std::move(targets));

    const int visibleCount = int(visible.size());
    // Underlines need no field frame and are already drawn here, so the record can show visible
    // underlines together with no badge. Placing the badge does need the frame.
    if (!field) {
        recordCorrectionPresentation(corrections, visibleCount, false, u"fieldFrameUnavailable"_s, session);
        return std::nullopt;
    }
    // Text made of whitespace alone counts as empty: no underlines were drawn above and the badge
    // is closed.
    if (!hasText) {
        closeBadge();
        recordCorrectionPresentation(corrections, visibleCount, false, u"noActualText"_s, session);
        return field;
    }
    const qint64 length = session.sourceText.size();
    std::optional<TextEndAnchor> previous;
    // An earlier text end is offered as a fallback only if the policy matches it to this session
    // and field, so that the badge does not take its place from another field.
    if (m_lastTextEndAnchor && BadgeAnchorContinuityPolicy::matches(*m_lastTextEndAnchor, session, *field)) {
        previous = m_lastTextEndAnchor;
    }
    const std::optional<QRectF> end = BadgeAnchorContinuityPolicy::resolvedFrame(textEnd, previous, length);
    // What is stored is the resolved end, not the measured one, together with the current text
    // length. When nothing could be resolved, the earlier anchor stays.
    if (end) {
        m_lastTextEndAnchor =
            TextEndAnchor{session.processID, session.bundleIdentifier, session.elementRole, *field, *end, length};
    }
    const QRectF badge = OverlayBadgePlacement::frame(*field, end);
    // The badge must lie wholly inside the container. One that would be cut off is closed,
    // although underlines may remain.
    if (container && !rectContainsRect(*container, badge)) {
        closeBadge();
        recordCorrectionPresentation(corrections, visibleCount, false, u"badgeOffscreen"_s, session);
        return field;
    }
    OverlayBadgeWindow &panel = showOrUpdateBadge(badge, status);
    recordCorrectionPresentation(corrections, visibleCount, true, u"presented"_s, session);
    if (m_deps.geometryDiagnostics) {
        m_deps.geometryDiagnostics->logOnce(u"PANEL bundle="_s + session.bundleIdentifier + u" role="_s +
                                            session.elementRole + u" identity="_s +
                                            QString::number(session.elementIdentity) + u" fieldAppKit="_s +
                                            formatted(*field) + u" textEndAppKit="_s + GeometryDiagnostics::rect(end) +
                                            u" finalPanel="_s + formatted(panel.appKitFrame()));
    }
    return field;
}

// An existing badge is moved and keeps its callbacks; a new one is set up in full before it is
// shown. In both cases the status is stored, because badgePressed() reads it to decide what a
// press means.
OverlayBadgeWindow &OverlayCoordinator::showOrUpdateBadge(const QRectF &frame, const OverlayBadgeStatus &status) {
    const bool serious = isSerious ? isSerious() : false;
    if (m_badge) {
        // Configured again only when the status or seriousness differs, so a mere move leaves the
        // content alone.
        if (!m_badgeStatus || *m_badgeStatus != status || serious != m_badgeSerious) {
            m_badge->configure(status, serious);
        }
        m_badgeStatus = status;
        m_badgeSerious = serious;
        // The resting frame is the place without hover. The frame shown is worked out from it and
        // the hover state, so a badge under the pointer keeps its hovered form when it moves.
        m_badge->restingFrame = frame;
        m_badge->setAppKitFrame(OverlayBadgeWindow::shownFrame(frame, m_badge->isIconHovered()));
        m_badge->showFront();
        return *m_badge;
    }
    m_badgeSerious = serious;
    m_badge = std::make_unique<OverlayBadgeWindow>(m_deps.screens, m_deps.appearance);
    m_badge->configure(status, serious);
    m_badge->setAppKitFrame(frame);
    const std::weak_ptr<OverlayCoordinator *> weak = m_self;
    m_badge->pressed = [weak] {
        if (const auto held = weak.lock()) {
            (*held)->badgePressed();
        }
    };
    m_badge->pointerOver = [weak](bool over) {
        if (const auto held = weak.lock()) {
            (*held)->badgePointerOver(over);
        }
    };
    // A badge may appear under a pointer that is already resting there, so the first hover state
    // is worked out from the pointer's position. An unknown position counts as not hovered.
    bool hovered = false;
    if (const std::optional<QPointF> pointer = m_deps.input.pointerLocation()) {
        const QPointF at = appKitFrame(QRectF(*pointer, QSizeF(0, 0))).topLeft();
        hovered = rectContainsPoint(frame, at);
    }
    m_badge->setIconHovered(hovered);
    m_badge->showFront();
    m_badgeStatus = status;
    return *m_badge;
}

void OverlayCoordinator::closeBadge() {
    // Done while the badge still exists, since the tooltip describes it; a pending wait is
    // cancelled so that no tooltip appears for a closed badge.
    hideTooltip();
    m_badge.reset();
    m_badgeStatus.reset();
}

void OverlayCoordinator::closeUnderlines() { m_underlines.clear(); }

// Takes down underlines, bubble, badge and tooltip, but leaves the dictation control. All three
// keys are reset, so the next presentation is drawn and recorded even if it equals the last one.
// The hide itself is logged only if an underline or the badge existed.
void OverlayCoordinator::hideCorrections(const QString &reason) {
    if ((!m_underlines.empty() || m_badge) && m_deps.diagnosticLog) {
        m_deps.diagnosticLog->record(DiagnosticLogLevel::debug, kOverlay, u"hide.requested"_s, std::nullopt,
                                     std::nullopt, std::nullopt,
                                     DiagnosticFields{{u"reason"_s, reason},
                                                      {u"underlineCount"_s, QString::number(m_underlines.size())},
                                                      {u"badgeVisible"_s, boolText(bool(m_badge))}});
    }
    closeUnderlines();
    m_hover.stop();
    closeBadge();
    m_lastPresentationKey.reset();
    m_lastDiagnosticKey.reset();
    m_lastVisibleState.reset();
}

// The badge stays up. Resetting the presentation key alone makes the next request draw its
// underlines again, while the record keys stay, so an unchanged result is not logged twice.
void OverlayCoordinator::hideUnderlines(const QString &reason) {
    if (!m_underlines.empty() && m_deps.diagnosticLog) {
        m_deps.diagnosticLog->record(DiagnosticLogLevel::debug, kOverlay, u"underlines.hidden"_s, std::nullopt,
                                     std::nullopt, std::nullopt,
                                     DiagnosticFields{{u"reason"_s, reason},
                                                      {u"underlineCount"_s, QString::number(m_underlines.size())}});
    }
    closeUnderlines();
    m_hover.stop();
    m_lastPresentationKey.reset();
}

void OverlayCoordinator::stop() {
    // The overlays are taken down before the flag is set; from then on present() and
    // showDictationControl() return at once and presses are dropped.
    hideCorrections(u"stopped"_s);
    hideDictationControl();
    m_stopped = true;
}

void OverlayCoordinator::showDictationControl(const QRectF &frame, const QRectF &fieldFrame,
                                              const LiveTranscriptionStatus &status, const QString &preview,
                                              std::function<void()> onPress) {
    if (m_stopped) {
        return;
    }
    // Stored before the branches below, because the button and the panel both reach the handler
    // through this member.
    m_dictationPress = std::move(onPress);
    const bool serious = isSerious ? isSerious() : false;
    const std::weak_ptr<OverlayCoordinator *> weak = m_self;
    // Both the button and the panel run the handler current when pressed, never one of an
    // earlier show.
    const auto press = [weak] {
        if (const auto held = weak.lock()) {
            (*held)->dictationPressed();
        }
    };
    // The button and the panel replace each other: while dictation is in a state other than idle
    // the button is dropped, and on return to idle the panel is hidden and the button shown.
    if (status.kind != LiveTranscriptionStatus::Kind::idle) {
        m_dictationPanel.reset();
        m_dictationHUD.show(status, preview, serious, frame, fieldFrame, press);
        return;
    }
    m_dictationHUD.hide();
    if (m_dictationPanel) {
        // The existing button keeps its press callback, which looks up the stored handler at the
        // time of the press and so needs no update.
        m_dictationPanel->restingFrame = frame;
        m_dictationPanel->setAppKitFrame(OverlayBadgeWindow::shownFrame(frame, m_dictationPanel->isIconHovered()));
        m_dictationPanel->setSerious(serious);
        m_dictationPanel->showFront();
        return;
    }
    DictationBadgeButtonPointer panel(new DictationBadgeButton(m_deps.screens, m_deps.appearance, press));
    panel->setSerious(serious);
    panel->setAppKitFrame(frame);
    bool hovered = false;
    if (const std::optional<QPointF> pointer = m_deps.input.pointerLocation()) {
        hovered = rectContainsPoint(frame, appKitFrame(QRectF(*pointer, QSizeF(0, 0))).topLeft());
    }
    panel->setIconHovered(hovered);
    panel->showFront();
    m_dictationPanel = std::move(panel);
}

void OverlayCoordinator::hideDictationControl() {
    m_dictationPanel.reset();
    m_dictationHUD.hide();
    // A press that still arrives after the hide finds no handler and is ignored in
    // dictationPressed().
    m_dictationPress = nullptr;
}

void OverlayCoordinator::dictationPressed() {
    if (m_stopped || !m_dictationPress) {
        return;
    }
    // The handler may hide the control (and so clear the stored one): a copy runs.
    const auto press = m_dictationPress;
    press();
}

std::optional<QRectF> OverlayCoordinator::visibleBadgeFrame() const {
    // A badge that exists but is not visible counts as no badge.
    if (!m_badge || !m_badge->isVisible()) {
        return std::nullopt;
    }
    return m_badge->appKitFrame();
}

void OverlayCoordinator::badgePressed() {
    if (m_stopped || !m_badgeStatus) {
        return;
    }
    // Statuses without a press, such as typing or fixes with a count of 0, end here without
    // calling the action.
    const std::optional<OverlayBadgePress> press = m_badgeStatus->press();
    if (press && badgeAction) {
        // A copy runs, so the action may replace badgeAction during its own call.
        const auto action = badgeAction;
        action(*press);
    }
}

// Logs the outcome of a presentation, using two keys. The detailed one holds session, ids and
// ranges and drops exact repeats; the coarse one holds application, counts, badge and reason and
// picks the level. If typing moves a correction from location 10 to 11, the detailed key changes
// but the coarse one does not, so the entry is written at debug level instead of info.
void OverlayCoordinator::recordCorrectionPresentation(const QList<Correction> &corrections, int visibleUnderlineCount,
                                                      bool badgePresented, const QString &reason,
                                                      const FieldSession &session) {
    if (corrections.isEmpty()) {
        return;
    }
    QStringList parts;
    for (const Correction &correction : corrections) {
        parts.append(correction.id + u':' + QString::number(correction.rangeUTF16.location) + u':' +
                     QString::number(correction.rangeUTF16.length));
    }
    const QString diagnosticKey = session.id.toString(QUuid::WithoutBraces) + u'|' + parts.join(u',') + u'|' +
                                  QString::number(visibleUnderlineCount) + u'|' + boolText(badgePresented) + u'|' +
                                  reason;
    if (m_lastDiagnosticKey == diagnosticKey) {
        return;
    }
    m_lastDiagnosticKey = diagnosticKey;
    const QString visibleState = session.bundleIdentifier + u'|' + QString::number(corrections.size()) + u'|' +
                                 QString::number(visibleUnderlineCount) + u'|' + boolText(badgePresented) + u'|' +
                                 reason;
    const bool changed = m_lastVisibleState != visibleState;
    m_lastVisibleState = visibleState;
    if (!m_deps.diagnosticLog) {
        return;
    }
    m_deps.diagnosticLog->record(changed ? DiagnosticLogLevel::info : DiagnosticLogLevel::debug, kOverlay,
                                 u"corrections.presented"_s, std::nullopt, session.id, std::nullopt,
                                 DiagnosticFields{{u"bundleIdentifier"_s, session.bundleIdentifier},
                                                  {u"correctionCount"_s, QString::number(corrections.size())},
                                                  {u"visibleUnderlineCount"_s, QString::number(visibleUnderlineCount)},
                                                  {u"badgePresented"_s, boolText(badgePresented)},
                                                  {u"reason"_s, reason}});
}

void OverlayCoordinator::logRejected(const QStringList &names, const FieldSession &session) {
    // Bounds the memory of a long run by forgetting everything at once, after which a frame
    // already reported may be logged once more.
    if (m_rejectedLogged.size() >= 4096) {
        m_rejectedLogged.clear();
    }
    for (const QString &name : names) {
        // One warning per process, element, role and frame name, since the same unusable frame may
        // come back with each measurement.
        const QString key = QString::number(session.processID) + u'|' + QString::number(session.elementIdentity) +
                            u'|' + session.elementRole + u'|' + name;
        if (m_rejectedLogged.contains(key)) {
            continue;
        }
        m_rejectedLogged.insert(key);
        if (m_deps.diagnosticLog) {
            m_deps.diagnosticLog->record(DiagnosticLogLevel::warning, kOverlay, u"geometry.rejected"_s, std::nullopt,
                                         session.id, std::nullopt,
                                         DiagnosticFields{{u"bundleIdentifier"_s, session.bundleIdentifier},
                                                          {u"field"_s, name}});
        }
    }
}

void OverlayCoordinator::badgePointerOver(bool over) {
    if (!m_badge) {
        return;
    }
    if (m_badge->isIconHovered() != over) {
        m_badge->setIconHovered(over);
    }
    if (!over) {
        hideTooltip();
        return;
    }
    // A tooltip that is already up stays; without this check each move over the badge would start
    // another wait.
    if (m_tooltip && m_tooltip->isVisible()) {
        return;
    }
    // Every move restarts the wait: the tooltip shows once the pointer rests.
    if (m_tooltipWait) {
        m_tooltipWait->cancel();
    }
    m_tooltipWait.emplace();
    [[maybe_unused]] auto task = showTooltipLater(m_tooltipWait->token());
}

// Waits for tooltipDelay and then shows the tip under the badge. The lifetime token is taken
// before the wait and checked first after it, so members are not touched once the coordinator is
// gone. The badge is checked too, as it may have been closed in the meantime.
QCoro::Task<> OverlayCoordinator::showTooltipLater(CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    const SleepResult slept = co_await clock.sleep(tooltipDelay, token);
    if (alive.isCancelled() || slept == SleepResult::cancelled || token.isCancelled() || !m_badge) {
        co_return;
    }
    // A wait replaced by a newer one has returned above because its token was cancelled, so what
    // is cleared here is this wait's own source.
    m_tooltipWait.reset();
    if (!m_tooltip) {
        m_tooltip = std::make_unique<OverlayTextTipWindow>(m_deps.screens, m_deps.appearance);
    }
    m_tooltip->setText(m_badge->toolTip());
    const QSizeF size = m_tooltip->fittingSize();
    const QRectF badge = m_badge->appKitFrame();
    // Sits below the badge with a gap of 4: for a badge at y 300 and a tip 20 high, y is 276 and
    // the top edge 296.
    m_tooltip->setAppKitFrame(QRectF(badge.x(), badge.y() - size.height() - 4, size.width(), size.height()));
    m_tooltip->showFront();
}

void OverlayCoordinator::hideTooltip() {
    if (m_tooltipWait) {
        CancellationSource pending = *m_tooltipWait;
        // Emptied before the cancel, so code that runs because of it does not find the old wait.
        // Without a wait or a visible tip the method changes nothing.
        m_tooltipWait.reset();
        pending.cancel();
    }
    if (m_tooltip && m_tooltip->isVisible()) {
        m_tooltip->hide();
    }
}

} // namespace dz
