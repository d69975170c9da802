import QtQuick
import QtQuick.Controls
import DazEviza.UI

// A small round symbol button on lilac; `label` is its tooltip and accessible name.
ZuvPressStyle {
    id: button
    property string symbol
    property string label
    property color tint: Zuv.zuv
    width: 32
    height: 32

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()
    ToolTip.visible: hover.hovered && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 600

    HoverHandler { id: hover }
    Rectangle {
        width: 32
        height: 32
        radius: 16
        color: Zuv.lilac
        ZuvSymbol {
            anchors.centerIn: parent
            width: 14
            height: 14
            name: button.symbol
            color: button.tint
        }
    }
}
