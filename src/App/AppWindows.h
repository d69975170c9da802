// The application's own windows as the registry builds them: Settings with its page, the weekly
// recap over the runtime's fix journal, and onboarding through the runtime's onboarding host
// (which keeps the flow between openings). Each sits inside the serious-mode host.
//
//   WindowRegistry registry({..., .makeWindow = [&](auto w) { return makeAppWindow(w, runtime, engine); }});
#pragma once

#include "App/WindowRegistry.h"

#include <QSize>
#include <QString>

class QQmlEngine;

namespace dz {

class AppRuntime;

inline constexpr QSize wrappedContentSize{520, 720};
// The recap window's title, localised.
[[nodiscard]] QString wrappedTitle();

// `runtime` and `engine` must outlive the handle.
[[nodiscard]] std::unique_ptr<WindowRegistry::Handle> makeAppWindow(WindowRegistry::Window window, AppRuntime &runtime,
                                                                    QQmlEngine &engine);

} // namespace dz
