import QtQuick
import DazEviza.UI

// The small spinning progress indicator: eight dots fading round a circle, still while motion
// is reduced.
Item {
    id: spinner
    property color color: Zuv.textSecondary
    property real size: 14
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.ignored: true

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                readonly property real angle: index * Math.PI / 4
                width: spinner.size * 0.2
                height: width
                radius: width / 2
                color: spinner.color
                opacity: 0.25 + 0.75 * index / 7
                x: spinner.size / 2 + Math.cos(angle) * spinner.size * 0.4 - width / 2
                y: spinner.size / 2 + Math.sin(angle) * spinner.size * 0.4 - height / 2
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible && !Zuv.reduceMotion
        }
    }
}
