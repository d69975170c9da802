// The onboarding and permission views for QML, under "DazEviza.App": the page frame and its
// parts (OnboardingPage, OnboardingTitle, ZezizStage, OnboardingProgress), the Accessibility gate
// and the permission page with their models, and `OnboardingSteps.allCases()` (the steps' raw
// values in flow order).
//
//   dz::setUpCommonEngine(engine, icons);
//   dz::registerOnboardingViews();
//   // QML: AccessibilityGate { model: gateModel; width: 360 }
#pragma once

#include <QObject>
#include <QStringList>

namespace dz {

class OnboardingSteps : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE static QStringList allCases();
};

// Registers the types once per process; call after setUpCommonEngine.
void registerOnboardingViews();

} // namespace dz
