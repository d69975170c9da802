import QtQuick
import DazEviza.UI

// The plain brand dot that stands in for the mascot in serious mode: a brand-gradient circle
// 0.4 of `size` across, centred in a `size` square.
Item {
    id: dot
    property real size: 40
    implicitWidth: size
    implicitHeight: size

    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("DazEviza")

    Rectangle {
        anchors.centerIn: parent
        width: dot.size * 0.4
        height: width
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(Zuv.zuv, 1.12) }
            GradientStop { position: 1; color: Zuv.zuv }
        }
    }
}
