import QtQuick
import DazEviza.UI

// The switch as drawn: a capsule `width` wide and 0.6 × `width` high with a round knob inset by
// 7 % of the width, trailing when on. It declares no animation of its own; the row slides it.
Item {
    id: track
    property bool isOn: false
    property color onFill: Zuv.zuv
    property color offFill: Qt.rgba(Zuv.lavender.r, Zuv.lavender.g, Zuv.lavender.b, 0.55)
    property color offKnob: "white"
    property real trackWidth: 46
    property bool animated: false
    implicitWidth: trackWidth
    implicitHeight: trackWidth * 0.6

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: track.isOn ? track.onFill : track.offFill
    }
    Rectangle {
        id: knob
        objectName: "switch.knob"
        readonly property real inset: 0.07 * track.trackWidth
        width: track.height - 2 * inset
        height: width
        radius: width / 2
        y: inset
        x: track.isOn ? track.width - inset - width : inset
        color: track.isOn ? "white" : track.offKnob
        Behavior on x { enabled: track.animated; NumberAnimation { duration: Zuv.snappyDuration; easing: Zuv.snappyEasing } }
        ZuvShadow {
            z: -1
            anchors.fill: parent
            radius: parent.radius
            blur: 2
            offsetY: 1
            color: Qt.rgba(Zuv.zuvNight.r, Zuv.zuvNight.g, Zuv.zuvNight.b, 0.2)
        }
    }
}
