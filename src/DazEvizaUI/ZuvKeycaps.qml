import QtQuick
import DazEviza.UI

// A keyboard shortcut as key caps, one per text (repeats allowed); one accessible element
// reading the keys joined by spaces.
Row {
    id: caps
    property var keys: []
    property bool inverted: false
    property bool compact: false
    readonly property string accessibleLabel: caps.keys.join(" ")
    spacing: compact ? 2 : 3

    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleLabel

    Repeater {
        model: caps.keys.length
        Rectangle {
            required property int index
            readonly property real minimum: caps.compact ? 14 : 18
            width: Math.max(minimum, keyText.implicitWidth + 2 * (caps.compact ? 1 : 2))
            height: Math.max(minimum, keyText.implicitHeight)
            radius: 8
            color: caps.inverted ? Qt.rgba(1, 1, 1, 0.22) : Zuv.lilac
            Accessible.ignored: true
            Text {
                id: keyText
                anchors.centerIn: parent
                text: caps.keys[parent.index]
                textFormat: Text.PlainText
                font: Zuv.fontOfSize(caps.compact ? 9 : 11, Zuv.Bold)
                color: caps.inverted ? "white" : Zuv.textSecondary
            }
        }
    }
}
