// The application's own titled windows (onboarding, Settings, the weekly recap): each is built on
// its first presentation, brought to the front at every one, kept while open and dropped when it
// closes (the next presentation builds a fresh one). While at least one is open the application
// is a regular application, else an accessory one; the floating cards and the menu bar window are
// not registered and never change that.
//
//   WindowRegistry windows({clock, log, activation, [](Window w) { return makeHandle(w); }});
//   windows.present(Window::settings);   // "window.opened" {window, reused, openWindowCount}
//   windows.close(Window::settings);     // "window.closed" {window, durationMs, remainingWindowCount}
//
// Main thread only.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Features/MenuBar/MenuBarShell.h"
#include "Platform/ApplicationActivation.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QWindow;

namespace dz {

class WindowRegistry final : public QObject {
    Q_OBJECT
public:
    using Window = MenuBarShell::Window;

    // One open window as the registry holds it. `onClose` is the registry's: the handle calls it
    // once per close, by the user's close button or by close().
    class Handle {
    public:
        virtual ~Handle() = default;
        virtual void show() = 0;
        virtual void close() = 0;
        // The native window, once shown; null before.
        [[nodiscard]] virtual QWindow *window() const = 0;
        std::function<void()> onClose;
    };

    struct Dependencies {
        Clock &clock;
        std::shared_ptr<DiagnosticLogStore> log;
        ApplicationActivation &activation;
        // Builds the window's content and controller; never null.
        std::function<std::unique_ptr<Handle>(Window)> makeWindow;
        // The extra action of a close (onboarding: the Accessibility settings helper goes).
        std::function<void(Window)> closed;
        // After closed windows' handles are destroyed: their QML objects wait for the script
        // engine's next collection, which the application asks for here so memory comes back.
        std::function<void()> released;
    };

    explicit WindowRegistry(Dependencies dependencies, QObject *parent = nullptr);
    ~WindowRegistry() override;

    [[nodiscard]] static QString name(Window window);

    void present(Window window);
    // Closes an open window as its close button would; nothing for one that is not open.
    void close(Window window);
    [[nodiscard]] bool isOpen(Window window) const { return m_windows.contains(window); }
    [[nodiscard]] int openWindowCount() const { return int(m_windows.size()); }
    [[nodiscard]] Handle *handle(Window window) const;

Q_SIGNALS:
    void windowsChanged();

private:
    void closed(Window window);
    void record(const QString &name, const DiagnosticFields &metadata) const;

    Dependencies m_dependencies;
    std::map<Window, std::unique_ptr<Handle>> m_windows;
    std::map<Window, Duration> m_windowOpenedAt;
    // A handle whose own close is still on the stack: it goes in the next turn.
    std::vector<std::unique_ptr<Handle>> m_closing;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace dz
