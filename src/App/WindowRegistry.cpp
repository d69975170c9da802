/*
 * Keeps at most one handle for each kind of window and follows it from opening to release.
 * present() creates the handle or reuses it, then shows and activates the window; close() only
 * asks the handle, whose onClose leads to closed(), where the entry is removed and the time
 * logged. Closed handles wait in m_closing until a later turn. The activation policy follows the
 * map: regular when a window is presented, accessory once the map is empty.
 */
#include "App/WindowRegistry.h"

#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace dz {

WindowRegistry::WindowRegistry(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies)) {}

WindowRegistry::~WindowRegistry() {
    *m_alive = false;
    // What closes now is the process ending, not the user: nothing is logged.
    for (auto &[window, handle] : m_windows) {
        handle->onClose = nullptr;
    }
}

QString WindowRegistry::name(Window window) {
    switch (window) {
    case Window::onboarding: return u"onboarding"_s;
    case Window::settings: return u"settings"_s;
    case Window::wrapped: return u"wrapped"_s;
    }
    return {};
}

WindowRegistry::Handle *WindowRegistry::handle(Window window) const {
    const auto found = m_windows.find(window);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void WindowRegistry::record(const QString &eventName, const DiagnosticFields &metadata) const {
    if (m_dependencies.log) {
        m_dependencies.log->record(DiagnosticLogLevel::info, u"app"_s, eventName, std::nullopt, std::nullopt,
                                   std::nullopt, metadata);
    }
}

void WindowRegistry::present(Window window) {
    const bool reused = m_windows.contains(window);
    if (!reused) {
        // The factory must return a handle, as it is used without a check. onClose is set before
        // the handle enters the map and before the window is shown, so no close goes unnoticed.
        std::unique_ptr<Handle> made = m_dependencies.makeWindow(window);
        made->onClose = [this, window, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock()) {
                closed(window);
            }
        };
        m_windows.emplace(window, std::move(made));
        // Monotonic: the open time is a duration, and a wall clock set meanwhile must not bend it.
        m_windowOpenedAt[window] = m_dependencies.clock.monotonic();
        Q_EMIT windowsChanged();
    }
    // Logged after the insertion, so the count includes this window: the first one gives 1. A
    // reused window keeps its first opening time, and its duration runs from there.
    record(u"window.opened"_s, DiagnosticFields{{u"window"_s, name(window)},
                                                {u"reused"_s, reused ? u"true"_s : u"false"_s},
                                                {u"openWindowCount"_s, QString::number(m_windows.size())}});
    m_dependencies.activation.setActivationPolicy(ApplicationActivation::Policy::regular);
    Handle &handle = *m_windows.at(window);
    handle.show();
    if (QWindow *shown = handle.window()) {
        shown->raise();
        m_dependencies.activation.activate(shown->winId());
    }
}

void WindowRegistry::close(Window window) {
    if (Handle *open = handle(window)) {
        open->close();
    }
}

void WindowRegistry::closed(Window window) {
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) {
        return;
    }
    QString duration = u"unknown"_s;
    if (const auto opened = m_windowOpenedAt.find(window); opened != m_windowOpenedAt.end()) {
        const auto elapsed = m_dependencies.clock.monotonic() - opened->second;
        duration = QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        m_windowOpenedAt.erase(opened);
    }
    // The entry is still in the map here, hence the minus one: closing the last window logs 0
    // remaining.
    record(u"window.closed"_s, DiagnosticFields{{u"window"_s, name(window)},
                                                {u"durationMs"_s, duration},
                                                {u"remainingWindowCount"_s, QString::number(m_windows.size() - 1)}});
    if (m_dependencies.closed) {
        m_dependencies.closed(window);
    }
    // The handle is inside its own close: it is released in the next turn, never here.
    m_closing.push_back(std::move(found->second));
    m_windows.erase(found);
    QTimer::singleShot(0, this, [this] {
        // Windows closed in the same turn each start a timer, but the first to fire releases them
        // all. The others find the list empty and return, so released() is called once for the
        // group.
        if (m_closing.empty()) {
            return;
        }
        m_closing.clear();
        if (m_dependencies.released) {
            m_dependencies.released();
        }
    });
    // Checked only after the entry is erased; windowsChanged comes last, so its receivers see the
    // map without the window and the policy already settled.
    if (m_windows.empty()) {
        m_dependencies.activation.setActivationPolicy(ApplicationActivation::Policy::accessory);
    }
    Q_EMIT windowsChanged();
}

} // namespace dz
