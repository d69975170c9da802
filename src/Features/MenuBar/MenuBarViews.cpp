/*
 * Publishes the menu bar and share card types to QML under one module name and version. The models
 * are made in C++, so QML may name them as property types but gets the given message if it tries
 * to create one; the views are QML files bound to type names.
 */
#include "Features/MenuBar/MenuBarViews.h"

#include "Features/MenuBar/MenuBarModel.h"
#include "Features/MenuBar/PowerSwitchModel.h"
#include "Features/Share/ShareButtonModel.h"
#include "Features/Share/WrappedViewModel.h"

#include <QQmlEngine>

using namespace Qt::Literals::StringLiterals;

namespace dz {

void registerMenuBarViews() {
    static const bool registered = [] {
        const char *uri = "DazEviza.App";
        qmlRegisterUncreatableType<MenuBarModel>(uri, 1, 0, "MenuBarModel", u"made by the menu bar window's host"_s);
        qmlRegisterUncreatableType<PowerSwitchModel>(uri, 1, 0, "PowerSwitchModel", u"made by the menu bar model"_s);
        qmlRegisterUncreatableType<ShareButtonModel>(uri, 1, 0, "ShareButtonModel", u"made by the card's owner"_s);
        qmlRegisterUncreatableType<WrappedViewModel>(uri, 1, 0, "WrappedViewModel", u"made by the recap window's host"_s);
        // Each name serves twice, as file name and as QML type: "StatsCard" loads
        // qrc:/dazeviza/menubar/StatsCard.qml, so renaming a file means changing its entry here
        // too.
        for (const char *name : {"MenuBarView", "MenuBarHeader", "PowerSwitch", "StatsCard", "WeekCard"}) {
            qmlRegisterType(QUrl(u"qrc:/dazeviza/menubar/"_s + QLatin1StringView(name) + u".qml"_s), uri, 1, 0, name);
        }
        for (const char *name : {"ShareButton", "ShareCard", "WrappedView", "WrappedWeekCard"}) {
            qmlRegisterType(QUrl(u"qrc:/dazeviza/share/"_s + QLatin1StringView(name) + u".qml"_s), uri, 1, 0, name);
        }
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace dz
