// The onboarding window: "Welcome to DazEviza", 780 × 580, activating, its view inside the
// serious-mode host, showing the page of the preferences' stored step.
//
//   registerOnboardingViews();
//   OnboardingWindow onboarding(engine, {.flow = flow, .monitor = runtime.makePermissionMonitor(), ...});
//   onboarding.controller().show();        // the model goes on screen with the window
//
// Main thread only. The engine must have the kit and the common views set up.
#pragma once

#include "Features/Common/ZuvWindowController.h"
#include "Features/Onboarding/AccessibilityShell.h"
#include "Features/Onboarding/OnboardingWindowModel.h"
#include "Features/Onboarding/PermissionPageModel.h"
#include "Features/Onboarding/PracticeChecker.h"

#include <QQmlComponent>

#include <map>
#include <memory>

class QQmlEngine;

namespace dz {

// What the pages are made of: a new typo demo for each meet page, a new practice checker for each
// practice page (held here while its page lives, then left to its task), the account store and
// the permission page's model.
class OnboardingPages : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *store READ store CONSTANT)
    Q_PROPERTY(dz::PermissionPageModel *permission READ permission CONSTANT)
public:
    struct Dependencies {
        Clock &clock;
        std::shared_ptr<DiagnosticLogStore> log;
        // The account store (a SubscriptionStore) for the sign-in buttons.
        QObject *store = nullptr;
        PermissionPageModel *permission = nullptr;
        // A new checker's dependencies, read when the practice page is made.
        std::function<PracticeChecker::Dependencies()> practice;
    };
    explicit OnboardingPages(Dependencies dependencies, QObject *parent = nullptr);
    ~OnboardingPages() override;

    [[nodiscard]] QObject *store() const { return m_dependencies.store; }
    [[nodiscard]] PermissionPageModel *permission() const { return m_dependencies.permission; }
    Q_INVOKABLE QObject *newTypoDemo();
    Q_INVOKABLE QObject *newPracticeChecker();
    Q_INVOKABLE void releasePracticeChecker(QObject *checker);
    // The checkers whose pages live (for tests).
    [[nodiscard]] std::size_t practiceCheckerCount() const { return m_checkers.size(); }

private:
    Dependencies m_dependencies;
    std::map<QObject *, std::shared_ptr<PracticeChecker>> m_checkers;
};

class OnboardingWindow {
public:
    static constexpr QSize contentSize{780, 580};

    struct Dependencies {
        std::shared_ptr<OnboardingFlow> flow;
        std::unique_ptr<PermissionMonitor> monitor;
        AccessibilityShell &shell;
        // The account store (SubscriptionStore); its accountChanged moves the window on.
        QObject *store = nullptr;
        std::function<PracticeChecker::Dependencies()> practice;
    };

    OnboardingWindow(QQmlEngine &engine, Dependencies dependencies);
    ~OnboardingWindow();

    [[nodiscard]] ZuvWindowController &controller() const { return *m_controller; }
    [[nodiscard]] OnboardingWindowModel &model() const { return *m_model; }
    [[nodiscard]] OnboardingPages &pages() const { return *m_pages; }
    // The view's root item ("onboarding").
    [[nodiscard]] QQuickItem *view() const;

    // Shows the window and puts the model on screen.
    void show();
    // Closes the window as its close button would.
    void close();
    // Called after every close (by the user or by close()), once the model left the screen.
    std::function<void()> onClose;

    [[nodiscard]] static QString title();

private:
    std::unique_ptr<OnboardingWindowModel> m_model;
    std::unique_ptr<PermissionPageModel> m_permission;
    std::unique_ptr<OnboardingPages> m_pages;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<ZuvWindowController> m_controller;
};

} // namespace dz
