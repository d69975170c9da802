import QtQuick
import DazEviza.UI

// The card announcing a new version: the celebrating mascot, the title, "DazEviza <version> is
// ready" and a chip with the action, all one button on a sun-coloured card. Titles handed in are
// shown as given; absent ones take the kit's texts.
Item {
    id: card
    objectName: "update.card"
    property string version
    property string title: qsTr("A new Zeziz is out")
    //: Button: install the new app version
    property string actionTitle: qsTr("Update")
    signal activated()

    implicitWidth: 24 + mascot.width + Math.max(titleText.implicitWidth, subtitleText.implicitWidth) + 4 + chip.implicitWidth + 2 * row.spacing
    implicitHeight: Math.max(mascot.height, texts.implicitHeight, chip.implicitHeight) + 24

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("%1. DazEviza %2 is ready").arg(title).arg(version)
    Accessible.onPressAction: card.activated()

    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Zuv.sun
    }
    Row {
        id: row
        x: 12
        y: 12
        width: card.width - 24
        spacing: 12
        ZezizView {
            id: mascot
            pose: "celebrate"
            size: 48
            idle: false
            reactsToTap: false
            enabled: false
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Column {
            id: texts
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - mascot.width - chip.width - 2 * row.spacing)
            Text {
                id: titleText
                objectName: "update.title"
                width: parent.width
                text: card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Zuv.font(Zuv.Headline, Zuv.Heavy)
                color: Zuv.zuvNight
            }
            Text {
                id: subtitleText
                objectName: "update.subtitle"
                width: parent.width
                text: qsTr("DazEviza %1 is ready").arg(card.version)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Zuv.font(Zuv.Subheadline, Zuv.Semibold)
                color: Zuv.zuvNight
                opacity: 0.75
            }
        }
        ZuvChip {
            id: chip
            // after the texts' column, which takes what is left (at least 4 points stand between)
            objectName: "update.chip"
            text: card.actionTitle
            systemImage: "arrow.down.circle.fill"
            fill: Zuv.zuv
            foreground: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: card.activated()
    }
}
