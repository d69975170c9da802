// The application's own windows as the registry builds them: Settings with its page, the weekly
// recap with a page that holds its title until the recap's own view is wired, and onboarding
// through the runtime's onboarding host (which keeps the flow between openings). Each sits
// inside the serious-mode host.
//
//   WindowRegistry registry({..., .makeWindow = [&](auto w) { return makeAppWindow(w, runtime, engine); }});
#pragma once

#include "App/WindowRegistry.h"

#include <QSize>

class QQmlEngine;

namespace dz {

class AppRuntime;

inline constexpr QSize wrappedContentSize{520, 720};

// `runtime` and `engine` must outlive the handle.
[[nodiscard]] std::unique_ptr<WindowRegistry::Handle> makeAppWindow(WindowRegistry::Window window, AppRuntime &runtime,
                                                                    QQmlEngine &engine);

} // namespace dz
