// The menu bar window: a frameless top-level window with the menu bar view, opened by a click on
// the status item at the click, inside that display's work area, and hidden as soon as it loses
// the focus, like a menu. It is not one of the application's registered windows, so opening it
// never changes how the application presents itself. The view and its models are made on first
// open and kept for the run.
//
//   dz::MenuBarWindow menu(engine, [&] { return dz::MenuBarWindow::Content{...}; });
//   connect(&status, &StatusItemController::activated, &menu, &MenuBarWindow::openAt);
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;
class QQuickItem;

namespace dz {

class PreferencesStore;

class MenuBarWindow final : public QObject {
    Q_OBJECT
public:
    // What the view binds to; the objects are owned by the window from then on.
    struct Content {
        std::unique_ptr<QObject> model;
        std::unique_ptr<QObject> gateModel;
        PreferencesStore *preferences = nullptr;
    };

    static constexpr int width = 340;

    // `engine` must outlive the window and hold the kit and the application's views.
    MenuBarWindow(QQmlEngine &engine, std::function<Content()> makeContent, QObject *parent = nullptr);
    ~MenuBarWindow() override;

    // The top-left corner that puts a window of `size` at `point` inside `workArea` (native
    // pixels, y down): centred on the point across, below it when the point is in the upper half
    // of the area, else above it; pushed inside the area when it does not fit.
    [[nodiscard]] static QPoint origin(QPoint point, QSize size, QRect workArea);

    [[nodiscard]] QQuickWindow *window() const { return m_window.get(); }
    [[nodiscard]] bool isVisible() const;

public Q_SLOTS:
    // `point` and `workArea` in native pixels; an empty work area places the window at the point.
    void openAt(QPoint point, QRect workArea);
    void hide();

private:
    bool build();
    // Sizes the window to its content and puts it at `point` (as openAt says).
    void place(QPoint point, QRect workArea);

    QQmlEngine &m_engine;
    std::function<Content()> m_makeContent;
    Content m_content;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QQuickItem> m_root;
    // Where the window was last opened, for placing it again when its content changes height.
    std::optional<std::pair<QPoint, QRect>> m_placedAt;
};

} // namespace dz
