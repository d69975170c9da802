// The Settings window: "DazEviza Settings", 560 × 700, activating, its page inside the
// serious-mode host. The app shell makes one when the user opens Settings and drops it when it
// closes; until that shell exists a test host makes it.
//
//   registerSettingsViews();
//   SettingsWindow settings(engine, {.shell = runtime, ..., .trusted = trustCheck()});
//   settings.controller().show();
//
// Main thread only. The engine must have the kit and the common views set up
// (setUpZuvEngine, setUpCommonEngine).
#pragma once

#include "Features/Common/ZuvWindowController.h"
#include "Features/Settings/SettingsModel.h"

#include <QQmlComponent>

#include <memory>

class QQmlEngine;

namespace dz {

class SettingsWindow {
public:
    static constexpr QSize contentSize{560, 700};

    SettingsWindow(QQmlEngine &engine, SettingsModel::Dependencies dependencies);
    ~SettingsWindow();

    [[nodiscard]] ZuvWindowController &controller() const { return *m_controller; }
    [[nodiscard]] SettingsModel &model() const { return *m_model; }
    // The page's root item ("settings").
    [[nodiscard]] QQuickItem *page() const;

    [[nodiscard]] static QString title();

private:
    std::unique_ptr<SettingsModel> m_model;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<ZuvWindowController> m_controller;
};

// Registers the Settings views and FlowLayout under "DazEviza.App"; call once per process,
// after setUpCommonEngine and registerOnboardingViews.
void registerSettingsViews();

} // namespace dz
