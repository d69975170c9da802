import QtQuick
import DazEviza.UI

// A pill: an optional symbol 5 points before the text, in `foreground`, over `fill`.
Item {
    id: chip
    property string text
    property string systemImage
    property color fill: Zuv.lilac
    property color foreground: Zuv.zuv

    implicitWidth: row.implicitWidth + 22
    implicitHeight: row.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.fill
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        ZuvSymbol {
            objectName: "chip.symbol"
            visible: chip.systemImage.length > 0
            name: chip.systemImage
            color: chip.foreground
            width: label.font.pixelSize
            height: label.font.pixelSize
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            objectName: "chip.text"
            text: chip.text
            textFormat: Text.PlainText
            font: Zuv.font(Zuv.Caption, Zuv.Heavy)
            color: chip.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
