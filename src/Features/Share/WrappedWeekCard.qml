import QtQuick
import DazEviza.UI
import DazEviza.App

// One week of the recap window: the count with "typo(s) eaten" and the day range, every fact of
// the week, or a line saying why there is none, and the Share button from one fix on.
ZuvSection {
    id: card
    required property var week
    required property ShareButtonModel share
    title: week.title
    symbol: "calendar"
    tint: Zuv.fluff

    Column {
        width: parent.width
        spacing: 12
        Row {
            width: parent.width
            spacing: 8
            Text {
                id: count
                objectName: "wrapped.count"
                textFormat: Text.PlainText
                text: card.week.number
                font: Zuv.fontOfSize(40, Zuv.Black)
                color: Zuv.zuv
            }
            Text {
                objectName: "wrapped.eaten"
                anchors.baseline: count.baseline
                textFormat: Text.PlainText
                text: card.week.eaten
                font: Zuv.font(Zuv.Subheadline, Zuv.Heavy)
                color: Zuv.textSecondary
            }
            Item { width: Math.max(0, parent.width - count.width - rangeText.width - 16 - x); height: 1 }
            Text {
                id: rangeText
                objectName: "wrapped.range"
                anchors.baseline: count.baseline
                textFormat: Text.PlainText
                text: card.week.range
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
            }
        }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: card.week.facts
                Row {
                    objectName: "wrapped.fact"
                    required property var modelData
                    spacing: 8
                    ZuvSymbol {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.symbol
                        color: Zuv.textPrimary
                    }
                    Text {
                        width: card.width - 80
                        textFormat: Text.PlainText
                        text: modelData.text
                        elide: Text.ElideRight
                        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                        color: Zuv.textPrimary
                    }
                }
            }
            Text {
                objectName: "wrapped.empty"
                visible: card.week.facts.length === 0
                width: parent.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: card.week.emptyLine
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
            }
        }
        Item {
            visible: card.week.showsShare
            width: parent.width
            height: visible ? shareButton.height : 0
            ShareButton {
                id: shareButton
                anchors.right: parent.right
                model: card.share
            }
        }
    }
}
