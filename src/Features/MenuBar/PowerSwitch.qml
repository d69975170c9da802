import QtQuick
import DazEviza.UI
import DazEviza.App

// The large on/nap switch and, while checking is on, the two nap chips. It keeps no state: the
// model reads the store's pause and reports each press before it changes the store.
Column {
    id: power
    required property PowerSwitchModel model
    readonly property bool isOn: model.isOn
    spacing: 8

    Item {
        id: switchButton
        objectName: "menu.power"
        width: power.width
        height: 66 + 5
        readonly property color fill: power.isOn ? Zuv.zuvMint : Zuv.lilac
        readonly property color base: power.isOn ? Zuv.mintDeep : Zuv.lavender
        readonly property color foreground: power.isOn ? Zuv.zuvNight : Zuv.zuv

        Accessible.role: Accessible.CheckBox
        Accessible.name: qsTr("Zeziz")
        Accessible.description: power.model.accessibleValue
        Accessible.checkable: true
        Accessible.checked: power.isOn
        Accessible.onPressAction: power.model.press()
        Accessible.onToggleAction: power.model.press()

        Rectangle {
            y: 5
            width: parent.width
            height: 66
            radius: 33
            color: switchButton.base
        }
        Rectangle {
            objectName: "power.face"
            y: area.pressed ? 5 : 0
            width: parent.width
            height: 66
            radius: 33
            color: switchButton.fill
            Behavior on color { ColorAnimation { duration: Zuv.reduceMotion ? 0 : Zuv.springDuration } }
            Row {
                x: 20
                width: parent.width - 40
                height: parent.height
                spacing: 12
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - track.width - 12
                    spacing: 1
                    Text {
                        objectName: "power.title"
                        textFormat: Text.PlainText
                        text: power.model.title
                        font: Zuv.font(Zuv.Title3, Zuv.Black)
                        color: switchButton.foreground
                    }
                    Text {
                        objectName: "power.subtitle"
                        textFormat: Text.PlainText
                        text: power.model.subtitle
                        font: Zuv.font(Zuv.Caption, Zuv.Bold)
                        color: switchButton.foreground
                        opacity: 0.85
                    }
                }
                ZuvSwitchTrack {
                    id: track
                    anchors.verticalCenter: parent.verticalCenter
                    isOn: power.isOn
                    onFill: Qt.rgba(1, 1, 1, 0.35)
                    offFill: Qt.rgba(1, 1, 1, 0.9)
                    offKnob: Zuv.lavender
                    trackWidth: 54
                    animated: !Zuv.reduceMotion
                }
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            onClicked: power.model.press()
        }
    }

    Row {
        id: chips
        objectName: "power.chips"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        visible: opacity > 0
        opacity: power.isOn ? 1 : 0
        height: power.isOn ? implicitHeight : 0
        // The row fades and slides from the top edge as it comes and goes.
        transform: Translate { y: power.isOn ? 0 : -12; Behavior on y { NumberAnimation { duration: Zuv.reduceMotion ? 0 : Zuv.springDuration; easing: Zuv.springEasing } } }
        Behavior on opacity { NumberAnimation { duration: Zuv.reduceMotion ? 0 : Zuv.springDuration; easing: Zuv.springEasing } }
        ZuvPressStyle {
            objectName: "menu.nap1h"
            width: napHour.implicitWidth
            height: napHour.implicitHeight
            onClicked: power.model.napOneHour()
            Accessible.role: Accessible.Button
            Accessible.name: napHour.text
            ZuvChip { id: napHour; text: qsTr("Nap 1 hour"); systemImage: "moon.zzz.fill"; fill: Zuv.lilac; foreground: Zuv.zuv }
        }
        ZuvPressStyle {
            objectName: "menu.napTomorrow"
            width: napTomorrow.implicitWidth
            height: napTomorrow.implicitHeight
            onClicked: power.model.napTillTomorrow()
            Accessible.role: Accessible.Button
            Accessible.name: napTomorrow.text
            ZuvChip { id: napTomorrow; text: qsTr("Nap till tomorrow"); systemImage: "moon.zzz.fill"; fill: Zuv.lilac; foreground: Zuv.zuv }
        }
    }
}
