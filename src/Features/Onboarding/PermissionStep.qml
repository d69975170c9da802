import QtQuick
import DazEviza.UI

// One numbered step of the permission page: the number on a brand circle, the step's text, and
// its controls at the trailing end.
Item {
    id: step
    property int number: 1
    property string text
    default property alias trailing: controls.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: 28 + 12 + label.implicitWidth + 12 + controls.implicitWidth
    implicitHeight: Math.max(28, label.implicitHeight, controls.implicitHeight)

    Rectangle {
        id: badge
        objectName: "permissionStep.number"
        width: 28
        height: 28
        radius: 14
        color: Zuv.zuv
        anchors.verticalCenter: parent.verticalCenter
        Text {
            anchors.centerIn: parent
            text: Number(step.number).toLocaleString(Qt.locale(), "f", 0)
            textFormat: Text.PlainText
            font: Zuv.fontOfSize(15, Zuv.Black)
            color: "white"
        }
    }
    Text {
        id: label
        x: badge.width + 12
        width: step.width - x - 12 - controls.width
        anchors.verticalCenter: parent.verticalCenter
        text: step.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Body, Zuv.Bold)
        color: Zuv.textPrimary
    }
    Row {
        id: controls
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
    }
}
