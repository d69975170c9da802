// QML views of the kit on the offscreen platform: an engine with the kit's module and a test's
// own appearance and clock, views made from QML text, rendered with the software renderer, and
// the gallery PNGs under build/gallery/<area>/<view>-<state>.png for visual review.
//
//   dz::test::KitEngine kit;                        // light, motion on, a ManualClock
//   auto view = kit.show(u"ZuvChip { text: \"Nap\" }"_s, {200, 60});
//   QImage image = view->grab();
//   dz::test::saveGallery(u"uikit"_s, u"chip"_s, u"light"_s, image);
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Platform/Simulated/SimulatedAppearance.h"

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace dz::test {

// A window showing one QML item; the item is found by objectName below it.
class ShownView {
public:
    ShownView(std::unique_ptr<QQuickWindow> window, QQuickItem *root) : m_window(std::move(window)), m_root(root) {}
    ~ShownView();
    ShownView(const ShownView &) = delete;
    ShownView &operator=(const ShownView &) = delete;
    [[nodiscard]] QQuickWindow *window() const { return m_window.get(); }
    [[nodiscard]] QQuickItem *root() const { return m_root; }
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;
    // Renders the window as it is now.
    [[nodiscard]] QImage grab() const;

private:
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QQuickItem> m_root;
};

class KitEngine {
public:
    KitEngine();
    ~KitEngine();

    [[nodiscard]] QQmlEngine &engine() { return *m_engine; }
    [[nodiscard]] SimulatedAppearance &appearance() { return m_appearance; }
    [[nodiscard]] ManualClock &clock() { return m_clock; }
    [[nodiscard]] ZuvEnvironment &environment() { return *m_environment; }

    // Makes `body` (QML after the imports "QtQuick" and "DazEviza.UI", plus `imports`) as the
    // root of a window of `size` on `background`, shows it and waits until it is drawn. Fails the
    // test (and returns null) when the QML has errors.
    std::unique_ptr<ShownView> show(const QString &body, QSize size, const QColor &background = QColor(0xFFF8EF),
                                    const QString &imports = {});
    // Makes `body` without a window.
    QObject *create(const QString &body, const QString &imports = {});

private:
    SimulatedAppearance m_appearance;
    ManualClock m_clock;
    std::unique_ptr<ZuvEnvironment> m_environment;
    std::unique_ptr<QQmlEngine> m_engine;
};

// Writes `image` to <build>/gallery/<area>/<view>-<state>.png; returns the path.
QString saveGallery(const QString &area, const QString &view, const QString &state, const QImage &image);

// Whether two colours differ by at most `tolerance` in every channel.
bool near(const QColor &a, const QColor &b, int tolerance = 6);

} // namespace dz::test
