/*
 * Builds the Settings window from a model, a QML component and a window controller, and registers
 * the QML types its page uses. Registration has to come before the window is made, since the
 * content is loaded by the component and names those types. The model is created first and handed
 * to the content as properties, so it has to outlive the window.
 */
#include "Features/Settings/SettingsWindow.h"

#include "Core/Persistence/PreferencesStore.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Settings/AccountSectionModel.h"
#include "Features/Settings/FlowLayout.h"

#include <QCoreApplication>
#include <QQmlEngine>

using namespace Qt::Literals::StringLiterals;

namespace dz {

SettingsWindow::SettingsWindow(QQmlEngine &engine, SettingsModel::Dependencies dependencies)
    : m_model(std::make_unique<SettingsModel>(std::move(dependencies))),
      m_component(std::make_unique<QQmlComponent>(&engine, QUrl(u"qrc:/dazeviza/settings/SettingsWindowContent.qml"_s))) {
    auto *preferences = m_model->preferencesObject();
    // The content gets the preferences both directly and through the model; both are the same
    // object. The model is wrapped as a plain QObject pointer, matching the type of the
    // preferences entry.
    m_controller = std::make_unique<ZuvWindowController>(
        title(), contentSize, false, *m_component,
        QVariantMap{{u"preferences"_s, QVariant::fromValue(preferences)}, {u"model"_s, QVariant::fromValue<QObject *>(m_model.get())}});
}

SettingsWindow::~SettingsWindow() {
    // The window and its items go before the models they read.
    m_controller.reset();
}

QQuickItem *SettingsWindow::page() const {
    // The lookup goes by objectName through all descendants, not the content item itself, and
    // gives null when there is no content or no such child.
    QQuickItem *content = m_controller->contentItem();
    return content ? content->findChild<QQuickItem *>(u"settings"_s) : nullptr;
}

QString SettingsWindow::title() { return QCoreApplication::translate("SettingsWindow", "DazEviza Settings"); }

void registerSettingsViews() {
    // The static's initialiser runs once per process, so a repeated call registers nothing again.
    static const bool registered = [] {
        const char *uri = "DazEviza.App";
        qmlRegisterType<FlowLayout>(uri, 1, 0, "FlowLayout");
        // Uncreatable types can be named in QML, but creating one there fails with the given
        // message; their instances come from C++.
        qmlRegisterUncreatableType<SettingsModel>(uri, 1, 0, "SettingsModel", u"made by the Settings window"_s);
        qmlRegisterUncreatableType<AccountSectionModel>(uri, 1, 0, "AccountSectionModel", u"made by the Settings window"_s);
        // Each name serves as both the QML type and the file: "SettingsView" maps to
        // qrc:/dazeviza/settings/SettingsView.qml. Renaming a file means changing its entry here.
        for (const char *name : {"SettingsView", "AccessibilitySection", "AccountSection", "GeneralSection",
                                 "DisabledAppsSection", "DictionarySection", "ShortcutsSection", "SettingsWindowContent"}) {
            qmlRegisterType(QUrl(u"qrc:/dazeviza/settings/"_s + QLatin1StringView(name) + u".qml"_s), uri, 1, 0, name);
        }
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace dz
