import QtQuick
import DazEviza.UI

// A white symbol on a rounded square filled with a gradient of `tint`.
Rectangle {
    id: badge
    property string symbol
    property color tint: Zuv.zuv
    property real size: 28
    width: size
    height: size
    radius: 0.32 * size
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(badge.tint, 1.12) }
        GradientStop { position: 1; color: badge.tint }
    }
    ZuvSymbol {
        anchors.centerIn: parent
        width: 0.48 * badge.size
        height: width
        name: badge.symbol
        color: "white"
    }
}
