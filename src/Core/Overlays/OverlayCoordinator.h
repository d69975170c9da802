// Every window the overlay layer shows beside another application's field: one wavy underline
// per measured correction (kept by correction id), the badge, its tooltip and the hover
// preview. The presenter hands it a measured geometry in accessibility coordinates; it screens
// out what no display could show, converts the rest to AppKit coordinates, skips a
// presentation identical to the last one (one string comparison), creates, moves and closes
// windows, places the badge, feeds the hover preview and logs one "corrections.presented" per
// distinct outcome.
//
//   OverlayCoordinator overlay({screens, input, appearance, clock, log, &geometryDiagnostics});
//   overlay.badgeAction = [](OverlayBadgePress press) { ... open the review or rewrite card ... };
//   overlay.isSerious = [prefs] { return prefs->seriousMode(); };
//   std::optional<QRectF> field = overlay.present(geometry, corrections, status, *session, true);
//   overlay.hideCorrections(u"field_offscreen"_s);
//
// Beside an empty field it shows the dictation control: the microphone button while idle, the
// dictation status panel otherwise; a press runs the handler of the latest show:
//
//   overlay.showDictationControl(button, field, status, preview, [weak] { ... controlActivated() ... });
//   overlay.hideDictationControl();                 // later presses do nothing
//
// A geometry rectangle that is not finite or lies more than a display beyond every display
// counts as absent; each field name is logged once per text field ("geometry.rejected").
// After stop() (or once the coordinator is gone) a badge press does nothing. Main thread only.
#pragma once

#include "Core/Accessibility/FieldOverlayGeometry.h"
#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/DictationHUD.h"
#include "Core/Overlays/BadgePlacement.h"
#include "Core/Overlays/HoverPreviewController.h"
#include "Core/Overlays/OverlayBadgeStatus.h"
#include "DazEvizaCore/Generated/Correction.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace dz {

class Appearance;
class DictationBadgeButton;
class DiagnosticLogStore;
class FieldSession;
class GeometryDiagnostics;
class OverlayBadgeWindow;
class OverlayTextTipWindow;
class ScreenGeometry;
class WavyUnderlineWindow;

class OverlayCoordinator {
public:
    struct Dependencies {
        const ScreenGeometry &screens;
        InputMonitor &input;
        const Appearance *appearance = nullptr;
        Clock &clock;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        GeometryDiagnostics *geometryDiagnostics = nullptr;
        // Where the dictation status panel's view is made; none in a headless run.
        QQmlEngine *engine = nullptr;
    };

    // How long the pointer rests on the badge before its tooltip shows.
    static constexpr Duration tooltipDelay = std::chrono::milliseconds(700);

    explicit OverlayCoordinator(Dependencies dependencies);
    ~OverlayCoordinator();
    OverlayCoordinator(const OverlayCoordinator &) = delete;
    OverlayCoordinator &operator=(const OverlayCoordinator &) = delete;

    // Draws one presentation; the field frame in AppKit coordinates, none without one.
    std::optional<QRectF> present(const FieldOverlayGeometry &geometry, const QList<Correction> &corrections,
                                  const OverlayBadgeStatus &status, const FieldSession &session, bool showsUnderlines);
    void hideCorrections(const QString &reason);
    void hideUnderlines(const QString &reason);
    // Hides everything for good: later presses do nothing.
    void stop();

    // The geometry without the rectangles no display could show; each dropped field is logged
    // once per text field.
    [[nodiscard]] FieldOverlayGeometry screened(const FieldOverlayGeometry &geometry, const FieldSession &session);

    // The conversion with the current displays.
    [[nodiscard]] QRectF appKitFrame(const QRectF &fromAX) const;

    // What a click on the badge does (the badge's own action).
    void badgePressed();

    // The microphone button at `frame` (idle) or the status panel (any other status), both
    // beside `fieldFrame` (AppKit). `onPress` replaces the press handler of earlier shows.
    void showDictationControl(const QRectF &frame, const QRectF &fieldFrame, const LiveTranscriptionStatus &status,
                              const QString &preview, std::function<void()> onPress);
    // Removes the button and the status panel and forgets the press handler.
    void hideDictationControl();
    // What a press of the microphone or of the status panel's action does: the latest handler.
    void dictationPressed();
    [[nodiscard]] DictationBadgeButton *dictationPanel() const { return m_dictationPanel.get(); }
    [[nodiscard]] DictationHUDController &dictationHUD() { return m_dictationHUD; }
    // The badge's frame while it is shown (a card's outside click leaves it to the badge).
    [[nodiscard]] std::optional<QRectF> visibleBadgeFrame() const;

    std::function<void(OverlayBadgePress)> badgeAction;
    std::function<bool()> isSerious = [] { return false; };

    [[nodiscard]] HoverPreviewController &hoverPreview() { return m_hover; }
    [[nodiscard]] OverlayBadgeWindow *badgePanel() const { return m_badge.get(); }
    [[nodiscard]] const std::optional<OverlayBadgeStatus> &badgeStatus() const { return m_badgeStatus; }
    [[nodiscard]] bool badgeSerious() const { return m_badgeSerious; }
    [[nodiscard]] const std::map<QString, std::unique_ptr<WavyUnderlineWindow>> &underlinePanels() const {
        return m_underlines;
    }
    [[nodiscard]] const std::optional<TextEndAnchor> &lastTextEndAnchor() const { return m_lastTextEndAnchor; }
    [[nodiscard]] OverlayTextTipWindow *tooltipPanel() const { return m_tooltip.get(); }
    // How many presentations drew (not skipped as identical).
    [[nodiscard]] int drawnPresentationCount() const { return m_drawn; }

private:
    OverlayBadgeWindow &showOrUpdateBadge(const QRectF &frame, const OverlayBadgeStatus &status);
    void closeBadge();
    void closeUnderlines();
    void recordCorrectionPresentation(const QList<Correction> &corrections, int visibleUnderlineCount,
                                      bool badgePresented, const QString &reason, const FieldSession &session);
    void logRejected(const QStringList &names, const FieldSession &session);
    void badgePointerOver(bool over);
    QCoro::Task<> showTooltipLater(CancellationToken token);
    void hideTooltip();

    Dependencies m_deps;
    std::map<QString, std::unique_ptr<WavyUnderlineWindow>> m_underlines;
    std::unique_ptr<OverlayBadgeWindow> m_badge;
    std::optional<OverlayBadgeStatus> m_badgeStatus;
    std::optional<TextEndAnchor> m_lastTextEndAnchor;
    std::optional<QString> m_lastPresentationKey;
    std::optional<QString> m_lastDiagnosticKey;
    std::optional<QString> m_lastVisibleState;
    bool m_badgeSerious = false;
    bool m_stopped = false;
    int m_drawn = 0;
    HoverPreviewController m_hover;
    DictationBadgeButtonPointer m_dictationPanel;
    std::function<void()> m_dictationPress;
    DictationHUDController m_dictationHUD;
    std::unique_ptr<OverlayTextTipWindow> m_tooltip;
    std::optional<CancellationSource> m_tooltipWait;
    QSet<QString> m_rejectedLogged;
    CancellationSource m_lifetime;
    std::shared_ptr<OverlayCoordinator *> m_self;
};

} // namespace dz
