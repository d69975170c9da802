import QtQuick
import DazEviza.UI

// The press feedback most buttons share: the content shrinks to 92 % while pressed and springs
// back when the press ends, also when it is cancelled by dragging away.
Item {
    id: press
    default property alias content: holder.data
    property bool forcePressed: false
    readonly property bool pressed: forcePressed || area.pressed
    signal clicked()
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        scale: press.pressed ? 0.92 : 1
        Behavior on scale { NumberAnimation { duration: Zuv.snappyDuration; easing: Zuv.snappyEasing } }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: press.enabled
        onClicked: press.clicked()
    }
}
