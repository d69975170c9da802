import QtQuick
import DazEviza.UI

// A text-only button: rounded bold subheadline in `color`, shrinking to 94 % and fading to 70 %
// while pressed.
Item {
    id: button
    property string text
    property color color: Zuv.zuv
    property bool forcePressed: false
    readonly property bool pressed: forcePressed || area.pressed
    signal clicked()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) button.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
        color: button.color
        scale: button.pressed ? 0.94 : 1
        opacity: button.pressed ? 0.7 : 1
        Behavior on scale { NumberAnimation { duration: Zuv.snappyDuration; easing: Zuv.snappyEasing } }
        Behavior on opacity { NumberAnimation { duration: Zuv.snappyDuration; easing: Zuv.snappyEasing } }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
