import QtQuick
import QtQuick.Controls.Basic
import DazEviza.UI
import DazEviza.App

// The Settings page: one scrolling column on the cream backdrop, from the header down to the
// footer. It keeps no state of its own; every value comes from the model's stores.
Item {
    id: page
    objectName: "settings"
    property SettingsModel model

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Settings")

    ZuvBackdrop {
        anchors.fill: parent
        style: "cream"
    }

    Flickable {
        id: scroller
        objectName: "settings.scroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: stack.implicitHeight + 40 + 28
        clip: true
        // Bounces only when there is something to scroll.
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "settings.scrollBar"
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        Column {
            id: stack
            x: 24
            y: 40
            width: scroller.width - 48
            spacing: 16

            Row {
                id: header
                objectName: "settings.header"
                spacing: 14
                ZezizView {
                    pose: "fancy"
                    size: 92
                    idle: true
                    reactsToTap: true
                    tilt: -5
                    chubbiness: 0
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    spacing: 4
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "settings.title"
                        text: qsTr("Settings")
                        textFormat: Text.PlainText
                        font: Zuv.font(Zuv.LargeTitle, Zuv.Black)
                        color: Zuv.textPrimary
                    }
                    Text {
                        text: qsTr("Zeziz keeps it simple. So do these.")
                        textFormat: Text.PlainText
                        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                        color: Zuv.textSecondary
                    }
                }
            }

            ZuvUpdateCard {
                objectName: "settings.update"
                visible: page.model.showsUpdateCard
                width: stack.width
                version: page.model.updateVersion
                actionTitle: page.model.updateActionTitle
                onActivated: page.model.update()
            }

            AccessibilitySection {
                width: stack.width
                trusted: page.model.trusted
                gate: page.model.gate
            }

            AccountSection {
                width: stack.width
                model: page.model.account
            }

            GeneralSection {
                width: stack.width
                model: page.model
            }

            DisabledAppsSection {
                width: stack.width
                model: page.model
            }

            DictionarySection {
                width: stack.width
                model: page.model
            }

            ShortcutsSection {
                width: stack.width
                available: page.model.keyTapActive
                globalRows: page.model.globalShortcuts
                cardRows: page.model.cardShortcuts
            }

            Column {
                objectName: "settings.footer"
                width: stack.width
                topPadding: 4
                spacing: 8
                ZuvLegalLinks {
                    tint: Zuv.textSecondary
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "settings.version"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.model.versionLine
                    textFormat: Text.PlainText
                    font: Zuv.font(Zuv.Caption2, Zuv.Semibold)
                    color: Zuv.textSecondary
                }
                ZuvTextButton {
                    objectName: "settings.checkForUpdates"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.model.showsCheckForUpdates
                    enabled: page.model.canCheckForUpdates
                    text: qsTr("Check for updates…")
                    onClicked: page.model.checkForUpdates()
                }
            }
        }
    }
}
