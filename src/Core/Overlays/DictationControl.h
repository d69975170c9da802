// The microphone button beside an empty field and the two small rules of the dictation control:
// where the 26-pt button goes (left of the field, else above, right or below it) and, when the
// focus moves to another field, whether a running dictation stops and what that field shows.
//
//   QRectF button = DictationOverlayPlacement::frame(field, visibleFrame);  // (268, 404, 26, 26)
//   if (DictationTargetPolicy::stopsForFocusChange(status, activeField, presented)) stop(...);
//   overlay.showDictationControl(button, field, DictationTargetPolicy::controlStatus(...), preview, press);
//
// The button is an override-redirect window like the badge: it never takes the focus and acts on
// the press of the left button (the first press already acts), without waiting for the release.
// Rectangles are AppKit screen rectangles (y up). Main thread for the window; the rules are pure.
#pragma once

#include "Core/Overlays/OverlayWindows.h"
#include "Core/Transcription/LiveTranscriptionStatus.h"
#include "Models/FieldModel.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

namespace DictationOverlayPlacement {

inline constexpr double buttonSize = 26;

// The button's rectangle; `availableFrame` is the visible frame of the screen that holds the
// field (none when unknown: the left place, even off screen).
[[nodiscard]] QRectF frame(const QRectF &fieldFrame, const std::optional<QRectF> &availableFrame);

} // namespace DictationOverlayPlacement

namespace DictationTargetPolicy {

// True when a dictation that is starting or listening in another field must stop.
[[nodiscard]] bool stopsForFocusChange(const LiveTranscriptionStatus &status, const std::optional<FieldHandle> &activeField,
                                       const FieldHandle &presentedField);
// The status the presented field's control shows: an error of another field's dictation shows
// the microphone (idle) here.
[[nodiscard]] LiveTranscriptionStatus controlStatus(const LiveTranscriptionStatus &status,
                                                    const std::optional<FieldHandle> &activeField,
                                                    const FieldHandle &presentedField);

} // namespace DictationTargetPolicy

// The microphone illustration with a brand-colour microphone dot in its top right corner (d =
// max(0.5 × width, 11)); in serious mode the plain brand dot with a white microphone.
void drawDictationButton(QPainter &painter, const QRectF &bounds, bool serious, bool dark);
[[nodiscard]] double dictationMicrophoneDotDiameter(double width);

// The microphone button's panel and button in one window.
class DictationBadgeButton final : public OverlayWindow {
    Q_OBJECT
public:
    DictationBadgeButton(const ScreenGeometry &screens, const Appearance *appearance, std::function<void()> onPress);

    std::optional<QRectF> restingFrame;
    [[nodiscard]] bool isIconHovered() const { return m_hovered; }
    void setIconHovered(bool hovered);

    [[nodiscard]] bool isSerious() const { return m_serious; }
    // Redraws (and reshapes) only when it changes; whether it changed.
    bool setSerious(bool serious);
    // The tooltip, which is also the accessible label ("Dictate with DazEviza").
    [[nodiscard]] QString toolTip() const;
    [[nodiscard]] int redrawCount() const { return m_redraws; }
    // True while the press handler runs (the window must outlive its own press).
    [[nodiscard]] bool isPressing() const { return m_pressing; }

    // What a press of the left button does (the first press already acts), and an accessibility
    // press.
    void performConfiguredAction();

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] QRegion shape(QSize size) const override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onPress;
    bool m_serious = false;
    bool m_hovered = false;
    bool m_pressing = false;
    int m_redraws = 0;
};

// Owns a microphone window; one let go from inside its own press handler (which may hide the
// control) goes at the event loop's next turn.
struct DictationBadgeButtonDeleter {
    void operator()(DictationBadgeButton *button) const;
};
using DictationBadgeButtonPointer = std::unique_ptr<DictationBadgeButton, DictationBadgeButtonDeleter>;

} // namespace dz
