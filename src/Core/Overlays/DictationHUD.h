// The dictation status panel: while a dictation run is under way, or has just failed, a small
// card beside the field says what dictation is doing, shows seven live level bars and the end of
// the transcript while listening, and carries one round action (stop, try again, or a spinner).
// It lives in a SuggestionPanel, so it never takes the focus from the application dictated into.
//
//   DictationHUDController hud({screens, &engine});
//   hud.show(LiveTranscriptionStatus::listening(), preview, serious, buttonFrame, fieldFrame, press);
//   hud.pushLevel(0.1f);                       // dropped unless visible and listening
//   hud.hide();                                // ordered out; the same panel serves the next show
//
// The rules are C++ and pure where they can be (content, tail, level mapping, side, placement,
// screen choice); DictationHUDView.qml only draws the model. Rectangles are AppKit screen
// rectangles (y up). Without a QML engine (a headless run) the controller keeps its model and
// its shown state but makes no window. Main thread only.
#pragma once

#include "Core/Transcription/LiveTranscriptionStatus.h"
#include "Platform/ScreenGeometry.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQmlComponent;
class QQmlEngine;

namespace dz {

class FirstMouseHostingView;
class SuggestionPanel;

struct DictationHUDContent {
    enum class Action { stop, retry, busy };

    QString title;
    QString detail;
    bool showsTranscript = false;
    bool isError = false;
    Action action = Action::busy;

    DictationHUDContent() = default;
    DictationHUDContent(const LiveTranscriptionStatus &status, const QString &preview);

    // The last `limit` user-perceived characters of `text`, from the first word boundary in them,
    // after "…"; a text of at most `limit` characters unchanged.
    [[nodiscard]] static QString tail(const QString &text, qsizetype limit);

    friend bool operator==(const DictationHUDContent &, const DictationHUDContent &) = default;
};

class DictationHUDModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ statusKind NOTIFY changed)
    Q_PROPERTY(bool listening READ isListening NOTIFY changed)
    Q_PROPERTY(QString preview READ preview NOTIFY changed)
    Q_PROPERTY(bool serious READ serious NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool showsTranscript READ showsTranscript NOTIFY changed)
    Q_PROPERTY(bool isError READ isError NOTIFY changed)
    Q_PROPERTY(QString action READ actionName NOTIFY changed)
    Q_PROPERTY(QList<qreal> levels READ levels NOTIFY levelsChanged)
public:
    static constexpr int barCount = 7;

    explicit DictationHUDModel(QObject *parent = nullptr);

    [[nodiscard]] const LiveTranscriptionStatus &status() const { return m_status; }
    [[nodiscard]] int statusKind() const { return int(m_status.kind); }
    [[nodiscard]] bool isListening() const { return m_status.kind == LiveTranscriptionStatus::Kind::listening; }
    [[nodiscard]] QString preview() const { return m_preview; }
    [[nodiscard]] bool serious() const { return m_serious; }
    [[nodiscard]] const DictationHUDContent &content() const { return m_content; }
    [[nodiscard]] QString title() const { return m_content.title; }
    [[nodiscard]] QString detail() const { return m_content.detail; }
    [[nodiscard]] bool showsTranscript() const { return m_content.showsTranscript; }
    [[nodiscard]] bool isError() const { return m_content.isError; }
    // "stop", "retry" or "busy".
    [[nodiscard]] QString actionName() const;
    [[nodiscard]] QList<qreal> levels() const { return m_levels; }

    void set(const LiveTranscriptionStatus &status, const QString &preview, bool serious);
    // Drops the oldest bar and appends the level mapped to 0...1.
    void push(float level);
    void resetLevels();

    // A linear level as a bar height in 0...1: -55 dBFS and below empty, -20 dBFS and above full;
    // not a number, infinite, zero or negative: empty.
    [[nodiscard]] static double mappedLevel(float level);

    std::function<void()> onAction = [] {};

    // The view's action button and its size reports.
    Q_INVOKABLE void performAction();
    Q_INVOKABLE void reportSize(qreal width, qreal height);

Q_SIGNALS:
    void changed();
    void levelsChanged();
    void sizeReported(QSizeF size);

private:
    LiveTranscriptionStatus m_status = LiveTranscriptionStatus::idle();
    QString m_preview;
    bool m_serious = false;
    DictationHUDContent m_content;
    QList<qreal> m_levels;
};

class DictationHUDController {
public:
    struct Dependencies {
        const ScreenGeometry &screens;
        // Where the card's view is made; none in a headless run.
        QQmlEngine *engine = nullptr;
    };

    // The card (340 pt) plus the 16-pt margin on each side that holds its shadow.
    static constexpr QSizeF initialViewSize{372, 72};

    explicit DictationHUDController(Dependencies dependencies);
    ~DictationHUDController();
    DictationHUDController(const DictationHUDController &) = delete;
    DictationHUDController &operator=(const DictationHUDController &) = delete;

    void show(const LiveTranscriptionStatus &status, const QString &preview, bool serious, const QRectF &anchor,
              const QRectF &fieldFrame, std::function<void()> onAction);
    void hide();
    void pushLevel(float level);

    [[nodiscard]] DictationHUDModel &model() { return m_model; }
    [[nodiscard]] SuggestionPanel *panel() const { return m_panel.get(); }
    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] bool opensAbove() const { return m_opensAbove; }
    [[nodiscard]] QSizeF viewSize() const { return m_viewSize; }
    // The panel's frame as the last place() computed it (AppKit).
    [[nodiscard]] std::optional<QRectF> placedFrame() const { return m_placed; }
    // The view reported its size (both dimensions above 0 and finite, else nothing changes).
    void onSize(QSizeF size);

    // Whether the card opens above a field (H the card view's height, V the visible frame).
    [[nodiscard]] static bool choosesAbove(const QRectF &fieldFrame, double viewHeight,
                                           const std::optional<QRectF> &visibleFrame);
    // The panel's frame: the card beside the field at the anchor's x, kept 8 pt inside V, grown
    // by the 16-pt margin.
    [[nodiscard]] static QRectF panelFrame(const QRectF &anchor, const QRectF &fieldFrame, QSizeF viewSize,
                                           bool opensAbove, const std::optional<QRectF> &visibleFrame);
    // The visible frame of the first display whose frame holds the rectangle's centre, else of
    // the first it touches, else none.
    [[nodiscard]] static std::optional<QRectF> availableFrame(const QRectF &containing,
                                                              const std::vector<DisplayGeometry> &displays);

private:
    void makePanel();
    void place();

    Dependencies m_deps;
    DictationHUDModel m_model;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<SuggestionPanel> m_panel;
    std::unique_ptr<FirstMouseHostingView> m_host;
    bool m_shown = false; // the headless stand-in for the panel's visibility
    QRectF m_anchor;
    QRectF m_fieldFrame;
    bool m_opensAbove = true;
    QSizeF m_viewSize = initialViewSize;
    std::optional<QRectF> m_placed;
};

} // namespace dz
