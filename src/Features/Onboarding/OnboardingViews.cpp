/*
 * Publishes the onboarding types to QML and gives QML the list of step names. The models are
 * registered as types that C++ makes, so QML can use them in properties without creating them,
 * while the views are QML files bound to type names. OnboardingSteps is a singleton, so its method
 * can be called without a model at hand.
 */
#include "Features/Onboarding/OnboardingViews.h"

#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Onboarding/OnboardingWindow.h"
#include "Features/Onboarding/PermissionPageModel.h"
#include "Features/Onboarding/TypoDemoModel.h"
#include "Models/OnboardingStep.h"

#include <QQmlEngine>

using namespace Qt::Literals::StringLiterals;

namespace dz {

QStringList OnboardingSteps::allCases() {
    QStringList names;
    // The dz:: is needed: inside this class the plain name finds the member allCases(), which
    // hides the template of the same name.
    for (const OnboardingStep step : dz::allCases<OnboardingStep>()) {
        names.append(QString(rawValue(step)));
    }
    return names;
}

void registerOnboardingViews() {
    static const bool registered = [] {
        const char *uri = "DazEviza.App";
        // The engine calls the factory when QML first uses the singleton and then owns the object,
        // so nothing here deletes it.
        qmlRegisterSingletonType<OnboardingSteps>(uri, 1, 0, "OnboardingSteps",
                                                  [](QQmlEngine *, QJSEngine *) -> QObject * { return new OnboardingSteps; });
        qmlRegisterUncreatableType<AccessibilityGateModel>(uri, 1, 0, "AccessibilityGateModel",
                                                           u"made by the window that shows the gate"_s);
        qmlRegisterUncreatableType<PermissionPageModel>(uri, 1, 0, "PermissionPageModel",
                                                        u"made by the onboarding window"_s);
        qmlRegisterUncreatableType<OnboardingWindowModel>(uri, 1, 0, "OnboardingWindowModel",
                                                          u"made by the onboarding window"_s);
        qmlRegisterUncreatableType<OnboardingPages>(uri, 1, 0, "OnboardingPages", u"made by the onboarding window"_s);
        qmlRegisterUncreatableType<PracticeChecker>(uri, 1, 0, "PracticeChecker", u"made by the onboarding window"_s);
        qmlRegisterUncreatableType<TypoDemoModel>(uri, 1, 0, "TypoDemoModel", u"made by the onboarding window"_s);
        for (const char *name : {"OnboardingPage", "OnboardingTitle", "ZezizStage", "OnboardingProgress", "ZuvSpinner",
                                 "AccessibilityGate", "PermissionStep", "PermissionPage", "TypoDemoCard",
                                 "MeetZezizPage", "SignInPage", "PracticePage", "OnboardingView",
                                 "OnboardingWindowContent"}) {
            // The name is both type and file, "SignInPage" giving
            // qrc:/dazeviza/onboarding/SignInPage.qml; resource paths are case-sensitive, so the
            // spelling must match the file's.
            qmlRegisterType(QUrl(u"qrc:/dazeviza/onboarding/"_s + QLatin1StringView(name) + u".qml"_s), uri, 1, 0, name);
        }
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace dz
