import QtQuick
import DazEviza.UI
import DazEviza.App

// The block that asks for the Accessibility permission in the menu bar and Settings windows:
// while it is missing, why it matters, the turn-on button and the wait for the switch; once it
// is there, a short confirmation. The model polls only while this item and its window are shown.
Item {
    id: gate
    objectName: "accessibilityGate"
    required property AccessibilityGateModel model
    readonly property bool granted: model.isGranted

    implicitWidth: 360
    implicitHeight: granted ? grantedRow.implicitHeight : missing.implicitHeight

    Binding {
        target: gate.model
        property: "onScreen"
        value: gate.visible && gate.Window.window !== null && gate.Window.visibility !== Window.Hidden
    }
    // A view torn down while its model lives on stops the model's polling.
    Component.onDestruction: if (gate.model) gate.model.onScreen = false

    Column {
        id: missing
        objectName: "accessibilityGate.missing"
        width: gate.width
        spacing: 14
        visible: !gate.granted
        onVisibleChanged: if (visible) fadeIn.restart()
        NumberAnimation { id: fadeIn; target: missing; property: "opacity"; from: 0; to: 1; duration: Zuv.reduceMotion ? 0 : Zuv.springDuration; easing: Zuv.springEasing }

        Column {
            width: parent.width
            spacing: 4
            Text {
                width: parent.width
                text: qsTr("Zeziz can’t see your typing")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Zuv.font(Zuv.Title3, Zuv.Black)
                color: Zuv.textPrimary
            }
            Text {
                width: parent.width
                text: qsTr("DazEviza needs Accessibility to check, fix and rewrite your text. Nothing works until it’s on.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Zuv.font(Zuv.Subheadline, Zuv.Medium)
                color: Zuv.textSecondary
            }
        }
        ChunkyButton {
            objectName: "accessibilityGate.turnOn"
            text: qsTr("Turn on Accessibility")
            systemImage: "key.fill"
            onClicked: gate.model.turnOn()
        }
        Row {
            width: parent.width
            spacing: 10
            ZuvSwitchTrack {
                id: track
                anchors.verticalCenter: parent.verticalCenter
                isOn: false
                onFill: Zuv.zuvMint
                offFill: Qt.rgba(Zuv.lavender.r, Zuv.lavender.g, Zuv.lavender.b, 0.55)
                offKnob: "white"
                trackWidth: 36
            }
            Text {
                width: parent.width - track.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Then flip the switch next to DazEviza in System Settings.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Zuv.font(Zuv.Caption, Zuv.Bold)
                color: Zuv.textSecondary
            }
        }
        Row {
            spacing: 8
            ZuvSpinner { anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Waiting for the switch…")
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
            }
        }
    }

    Row {
        id: grantedRow
        objectName: "accessibilityGate.granted"
        spacing: 12
        visible: gate.granted
        transformOrigin: Item.Center
        onVisibleChanged: if (visible) popIn.restart()
        ParallelAnimation {
            id: popIn
            NumberAnimation { target: grantedRow; property: "opacity"; from: 0; to: 1; duration: Zuv.reduceMotion ? 0 : Zuv.springDuration; easing: Zuv.springEasing }
            NumberAnimation { target: grantedRow; property: "scale"; from: 0.95; to: 1; duration: Zuv.reduceMotion ? 0 : Zuv.springDuration; easing: Zuv.springEasing }
        }
        ZuvChip {
            objectName: "accessibilityGate.chip"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("You’re in!")
            systemImage: "checkmark.seal.fill"
            fill: Zuv.zuvMint
            foreground: Zuv.zuvNight
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Zeziz can see your typing now.")
            textFormat: Text.PlainText
            font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
            color: Zuv.textPrimary
        }
    }
}
