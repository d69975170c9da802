// The bubble over an underlined word: when the pointer rests on a word for 250 ms (on the
// injected clock), a small card right over it shows the replacement, and the correction becomes
// the selected one. The pointer is watched through a global motion monitor, installed only
// while there are targets.
//
//   HoverPreviewController hover({input, screens, appearance, clock});
//   hover.selected = [store](const QString &id) { store->select(id); };
//   hover.update({{id, {wordAppKit, u"the"_s, fieldBounds}}});   // every presentation
//   hover.stop();                                                 // underlines hidden
//
// A bubble that would pass the right edge of its target's bounds (or whose bounds are the null
// rectangle) is not shown, but the word is still selected. Main thread only; a dwell that ends
// after the controller is gone does nothing.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/InputMonitor.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class Appearance;
class ReplacementPreviewWindow;
class ScreenGeometry;

class HoverPreviewController {
public:
    struct Target {
        QRectF frame; // the word, AppKit coordinates
        QString replacement;
        std::optional<QRectF> bounds; // the bubble may not pass its right edge

        friend bool operator==(const Target &, const Target &) = default;
    };
    struct Dependencies {
        InputMonitor &input;
        const ScreenGeometry &screens;
        const Appearance *appearance = nullptr;
        Clock &clock;
    };

    static constexpr Duration dwellTime = std::chrono::milliseconds(250);

    explicit HoverPreviewController(Dependencies dependencies);
    ~HoverPreviewController();
    HoverPreviewController(const HoverPreviewController &) = delete;
    HoverPreviewController &operator=(const HoverPreviewController &) = delete;

    void update(QHash<QString, Target> targets);
    void stop();
    // Called with the correction id each time the dwell on a word completes.
    std::function<void(const QString &)> selected;

    // One pointer position in AppKit coordinates (what the monitor's handler calls).
    void pointerMoved(QPointF location);
    void show(const Target &target);

    [[nodiscard]] const QHash<QString, Target> &targets() const { return m_targets; }
    [[nodiscard]] const std::optional<QString> &hoveredID() const { return m_hoveredID; }
    [[nodiscard]] bool isMonitoring() const { return m_monitor.has_value(); }
    [[nodiscard]] bool isDwelling() const { return m_dwell.has_value(); }
    // The bubble's window, made on first show and kept.
    [[nodiscard]] ReplacementPreviewWindow *panel() const { return m_panel.get(); }
    [[nodiscard]] bool isShowing() const;

private:
    QCoro::Task<> dwell(QString id, CancellationToken token);
    void cancelDwell();
    void orderOut();

    Dependencies m_deps;
    QHash<QString, Target> m_targets;
    std::optional<InputMonitor::MonitorToken> m_monitor;
    std::optional<QString> m_hoveredID;
    std::optional<CancellationSource> m_dwell;
    std::unique_ptr<ReplacementPreviewWindow> m_panel;
    CancellationSource m_lifetime;
    std::shared_ptr<HoverPreviewController *> m_self;
};

} // namespace dz
