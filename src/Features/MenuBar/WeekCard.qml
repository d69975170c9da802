import QtQuick
import DazEviza.UI
import DazEviza.App

// The week card: this week's first recap fact in one line, opening the recap window.
ZuvPressStyle {
    id: card
    objectName: "menu.week"
    required property MenuBarModel model
    implicitHeight: row.implicitHeight + 20
    onClicked: model.openWeek()

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Your week")
    Accessible.description: model.weekLine
    Accessible.onPressAction: model.openWeek()

    Rectangle {
        width: card.width
        height: card.height
        radius: 14
        color: Zuv.card
        Row {
            id: row
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 12
            ZuvIconBadge { symbol: "calendar"; tint: Zuv.fluff; size: 32; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 32 - 12 - 12 - 12 - 4
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("Your week")
                    font: Zuv.font(Zuv.Subheadline, Zuv.Heavy)
                    color: Zuv.textPrimary
                }
                Text {
                    objectName: "menu.weekLine"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: card.model.weekLine
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                    color: Zuv.textSecondary
                }
            }
            ZuvSymbol { width: 12; height: 12; anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; color: Zuv.textSecondary }
        }
    }
}
