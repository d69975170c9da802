import QtQuick
import DazEviza.UI

// A titled card of a settings page: an icon badge and the title above the content, full width,
// on a card with padding 18 and radius 28.
Item {
    id: section
    property string title
    property string symbol
    property color tint: Zuv.zuv
    default property alias sectionContent: body.data
    implicitWidth: column.implicitWidth + 36
    implicitHeight: column.implicitHeight + 36

    ZuvCard {
        anchors.fill: parent
        padding: 18
        radius: 28
    }
    Column {
        id: column
        x: 18
        y: 18
        width: section.width - 36
        spacing: 14
        Row {
            spacing: 10
            ZuvIconBadge {
                symbol: section.symbol
                tint: section.tint
                size: 28
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "section.title"
                text: section.title
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Headline, Zuv.Heavy)
                color: Zuv.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Column {
            id: body
            width: parent.width
            spacing: 10
        }
    }
}
