import QtQuick
import DazEviza.UI

// The menu bar window's header: the sky, the mascot in its pose and plumpness, the wordmark and
// the status line in a speech bubble that stays light.
Item {
    id: header
    property string pose: "wave"
    property string line
    property real chubbiness: 0
    height: 158
    clip: true

    ZuvBackdrop { anchors.fill: parent; style: "sky" }

    Row {
        x: 14
        width: header.width - 28
        height: header.height
        spacing: 4
        ZezizView {
            id: mascot
            objectName: "menu.mascot"
            y: header.height - height + 26
            pose: header.pose
            size: 132
            idle: true
            reactsToTap: true
            tilt: -4
            chubbiness: header.chubbiness
        }
        Column {
            y: header.height - height - 34
            width: header.width - 28 - mascot.width - 4
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: "DAZEVIZA"
                font.family: Zuv.fontOfSize(11, Zuv.Black).family
                font.pixelSize: 11
                font.weight: Font.Black
                font.letterSpacing: 2
                color: Qt.rgba(1, 1, 1, 0.75)
            }
            ZezizBubble {
                objectName: "menu.line"
                text: header.line
                maximumWidth: parent.width
                alwaysLight: true
            }
        }
    }
}
