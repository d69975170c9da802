import QtQuick
import DazEviza.UI

// The card: content padded by `padding` on a `card`-filled rounded rectangle with a faint brand
// outline and a soft brand shadow 8 points down.
Item {
    id: card
    property real padding: 20
    property real radius: 28
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    ZuvShadow {
        anchors.fill: parent
        radius: card.radius
        blur: 18
        offsetY: 8
        color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.10)
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: Zuv.card
        border.width: 1
        border.color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.08)
    }
    Item {
        id: holder
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: card.height - 2 * card.padding
    }
}
