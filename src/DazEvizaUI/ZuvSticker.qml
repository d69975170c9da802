import QtQuick
import DazEviza.UI

// Content tilted by `tilt` degrees with a brand shadow 10 points down.
Item {
    id: sticker
    property real tilt: 0
    property real radius: 0
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    rotation: tilt

    ZuvShadow {
        anchors.fill: parent
        radius: sticker.radius
        blur: 16
        offsetY: 10
        color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.25)
    }
    Item { id: holder; anchors.fill: parent }
}
