import QtQuick
import DazEviza.App

// The Settings window's content: the page inside the serious-mode host.
SeriousModeHost {
    id: host
    property SettingsModel model

    SettingsView {
        anchors.fill: parent
        model: host.model
    }
}
