import QtQuick

// A soft shadow under a rounded shape, layered from a few translucent outlines (Qt Quick 6.4 has
// no blur effect without an extra module). Place it behind the shape, filling the same rectangle.
Item {
    id: shadow
    property color color: "black"
    property real radius: 0
    property real blur: 12
    property real offsetX: 0
    property real offsetY: 0
    readonly property int layers: 6

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.layers / 2
            x: shadow.offsetX - spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a / shadow.layers)
        }
    }
}
