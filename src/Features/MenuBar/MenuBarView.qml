import QtQuick
import DazEviza.UI
import DazEviza.App

// The menu bar window, 340 wide: the header with the mascot's status line; the block of the
// current mode (the Accessibility gate, a call to action, or the power switch, the switch for
// the application the user came from and the rewrite entry); the update row; the statistics and
// week cards; and the footer with Settings and Quit. Every rule lives in the model; the
// hosting window's visibility is what "on screen" means.
Rectangle {
    id: menu
    objectName: "menu"
    required property MenuBarModel model
    // The gate of the permission mode, made by the host with the source "menu_bar".
    property AccessibilityGateModel gateModel: null
    readonly property string mode: model.mode
    width: 340
    height: column.implicitHeight
    color: Zuv.cream

    Accessible.role: Accessible.Pane
    Accessible.name: "DazEviza"

    Binding {
        target: menu.model
        property: "onScreen"
        value: menu.visible && menu.Window.window !== null && menu.Window.visibility !== Window.Hidden
    }
    // A view torn down while its model lives on has left the screen.
    Component.onDestruction: if (menu.model) menu.model.onScreen = false
    Connections {
        target: menu.model
        function onHideRequested() {
            if (menu.Window.window) {
                menu.Window.window.hide()
            }
        }
    }
    // Quit after the orderly stop: Ctrl+Q on Linux (the app shell's key mapping decides the caps).
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: menu.model.quit()
    }

    Column {
        id: column
        width: menu.width

        MenuBarHeader {
            width: menu.width
            pose: menu.model.pose
            line: menu.model.line
            chubbiness: menu.model.chubbiness
        }

        Item {
            width: menu.width
            implicitHeight: content.implicitHeight + 32
            height: implicitHeight
            Column {
                id: content
                x: 16
                y: 16
                width: menu.width - 32
                spacing: 14

                // Made only when the host handed a gate in; it polls only while shown.
                Loader {
                    active: menu.gateModel !== null
                    visible: active && menu.mode === "permission"
                    width: content.width
                    sourceComponent: Component {
                        AccessibilityGate { width: content.width; model: menu.gateModel }
                    }
                }
                ChunkyButton {
                    objectName: "menu.primaryAction"
                    visible: menu.mode === "setup" || menu.mode === "signIn"
                    width: content.width
                    text: menu.model.primaryTitle
                    systemImage: menu.model.primarySymbol
                    onClicked: menu.model.primaryAction()
                }
                PowerSwitch {
                    visible: menu.mode === "napping" || menu.mode === "active"
                    width: content.width
                    model: menu.model.power
                }
                ZuvToggleRow {
                    objectName: "menu.appToggle"
                    visible: (menu.mode === "napping" || menu.mode === "active") && menu.model.showsAppRow
                    width: content.width
                    title: menu.model.appTitle
                    subtitle: menu.model.appSubtitle
                    checked: menu.model.appChecked
                    leading: Component {
                        AppIconView { bundleIdentifier: menu.model.appBundleIdentifier; size: 26 }
                    }
                    onToggled: (on) => menu.model.setAppChecking(on)
                }
                // The entry and its shortcut's caps (the caps sit beside the raised button: the
                // kit's button has no trailing slot).
                Row {
                    visible: menu.mode === "napping" || menu.mode === "active"
                    spacing: 8
                    ChunkyButton {
                        objectName: "menu.rewrite"
                        text: qsTr("Rewrite with Zeziz")
                        systemImage: "wand.and.stars"
                        faceHeight: 40
                        fill: Zuv.lilac
                        base: Zuv.lavender
                        foreground: Zuv.zuv
                        fullWidth: false
                        onClicked: menu.model.rewrite()
                    }
                    ZuvKeycaps {
                        anchors.verticalCenter: parent.verticalCenter
                        keys: ["Alt", "Ctrl", "R"]
                        compact: true
                    }
                }
                ZuvUpdateCard {
                    objectName: "menu.update"
                    visible: menu.model.showsUpdate
                    width: content.width
                    version: menu.model.updateVersion
                    actionTitle: menu.model.updateActionTitle
                    onActivated: menu.model.update()
                }
                StatsCard {
                    visible: menu.model.showsCards
                    width: content.width
                    model: menu.model
                }
                WeekCard {
                    visible: menu.model.showsCards
                    width: content.width
                    model: menu.model
                }
            }
        }

        Rectangle {
            objectName: "menu.footer"
            width: menu.width
            height: 32 + 24 + 14
            color: Zuv.card
            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.08)
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                ZuvRoundButton {
                    objectName: "menu.settings"
                    symbol: "gearshape.fill"
                    label: qsTr("Settings")
                    tint: Zuv.zuv
                    onClicked: menu.model.openSettings()
                }
                ZuvRoundButton {
                    objectName: "menu.quit"
                    symbol: "power"
                    label: qsTr("Quit DazEviza")
                    tint: Zuv.cherry
                    onClicked: menu.model.quit()
                }
            }
        }
    }
}
