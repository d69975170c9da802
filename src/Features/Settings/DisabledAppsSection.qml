import QtQuick
import DazEviza.UI
import DazEviza.App

// The applications in which checking is off, each with its way back on. Their names come from
// the applications' own metadata: shown as plain text.
ZuvSection {
    id: section
    objectName: "settings.disabledApps"
    property SettingsModel model
    readonly property var applications: model ? model.disabledApplications : []

    title: qsTr("Apps where Zeziz is off")
    symbol: "moon.zzz.fill"
    tint: Zuv.sky

    Text {
        objectName: "settings.disabledApps.empty"
        visible: section.applications.length === 0
        width: parent.width
        text: qsTr("None — Zeziz works everywhere. Turn him off for an app from the menu bar.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
        color: Zuv.textSecondary
    }
    Repeater {
        model: section.applications
        Item {
            id: row
            required property var modelData
            objectName: "settings.disabledApp." + modelData.bundleIdentifier
            width: parent.width
            height: Math.max(26, name.implicitHeight, turnOn.implicitHeight)
            AppIconView {
                id: icon
                bundleIdentifier: row.modelData.bundleIdentifier
                size: 26
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: name
                objectName: "settings.disabledApp.name"
                x: icon.width + 10
                width: Math.max(0, row.width - x - turnOn.width - 10)
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.displayName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                color: Zuv.textPrimary
            }
            ZuvTextButton {
                id: turnOn
                objectName: "settings.turnBackOn"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Turn back on")
                onClicked: section.model.turnBackOn(row.modelData.bundleIdentifier, row.modelData.displayName)
            }
        }
    }
}
