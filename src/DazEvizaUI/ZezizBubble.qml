import QtQuick
import DazEviza.UI

// The mascot's speech bubble: the text as given (plain, never markup) on a card-coloured rounded
// rectangle with a tail hanging 12 points below its bottom edge, 22 points in from the left.
Item {
    id: bubble
    property string text
    property real maximumWidth: 260
    // Drawn in the light appearance whatever the current one (a bubble standing on the sky).
    property bool alwaysLight: false
    readonly property bool drawsDark: Zuv.dark && !alwaysLight

    readonly property color zuvColor: Zuv.tokenIn("zuv", bubble.drawsDark)

    implicitWidth: Math.min(label.implicitWidth, maximumWidth - 32) + 32
    implicitHeight: label.implicitHeight + 22

    ZuvShadow {
        anchors.fill: parent
        radius: 20
        blur: 12
        offsetY: 6
        color: Qt.rgba(bubble.zuvColor.r, bubble.zuvColor.g, bubble.zuvColor.b, 0.16)
    }
    Rectangle {
        anchors.fill: parent
        objectName: "bubble.face"
        radius: 20
        color: Zuv.tokenIn("card", bubble.drawsDark)
    }
    ZezizBubbleTail {
        x: 22
        y: bubble.height - 14 + 12
        width: 18
        height: 14
        color: Zuv.tokenIn("card", bubble.drawsDark)
    }
    Text {
        id: label
        objectName: "bubble.text"
        x: 16
        y: 11
        width: bubble.width - 32
        text: bubble.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        font: Zuv.font(Zuv.Subheadline, Zuv.Heavy)
        color: Zuv.tokenIn("textPrimary", bubble.drawsDark)
    }
}
