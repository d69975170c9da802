import QtQuick
import DazEviza.UI

// An illustrated icon by asset name; in serious mode a plain brand-gradient circle 0.45 of
// `size` across. Decorative: hidden from accessibility.
Item {
    id: icon
    property string name
    property real size: 48
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        objectName: "cute.dot"
        visible: Zuv.serious
        anchors.centerIn: parent
        width: icon.size * 0.45
        height: width
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(Zuv.zuv, 1.12) }
            GradientStop { position: 1; color: Zuv.zuv }
        }
    }
    ZuvArt {
        objectName: "cute.art"
        visible: !Zuv.serious
        anchors.fill: parent
        name: icon.name
    }
}
