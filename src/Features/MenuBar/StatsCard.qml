import QtQuick
import DazEviza.UI
import DazEviza.App

// The statistics card: the typos fixed this week (or in all), counting up to a new value, its
// caption, the day streak from one day on, and the Share button.
Rectangle {
    id: card
    objectName: "menu.stats"
    required property MenuBarModel model
    radius: 28
    color: Zuv.lilac
    implicitHeight: row.implicitHeight + 24

    // Counts up from the value shown before; the settled text is the model's grouped number.
    property real shown: model.statsCount
    Behavior on shown { NumberAnimation { duration: Zuv.reduceMotion ? 0 : 600; easing.type: Easing.OutCubic } }

    Row {
        id: row
        x: 18
        y: 12
        width: card.width - 36
        spacing: 14
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Text {
                objectName: "menu.statsNumber"
                textFormat: Text.PlainText
                text: Math.round(card.shown) === card.model.statsCount
                      ? card.model.statsNumber : Math.round(card.shown).toLocaleString(Qt.locale(), "f", 0)
                font: Zuv.fontOfSize(40, Zuv.Black)
                color: Zuv.zuv
            }
            Text {
                objectName: "menu.statsCaption"
                textFormat: Text.PlainText
                text: card.model.statsCaption
                font: Zuv.font(Zuv.Caption, Zuv.Heavy)
                color: Zuv.textSecondary
            }
            Item {
                visible: card.model.streakDays >= 1
                width: streak.implicitWidth
                height: visible ? streak.implicitHeight + 6 : 0
                ZuvChip {
                    id: streak
                    objectName: "menu.streak"
                    y: 6
                    text: card.model.streakText
                    systemImage: "flame.fill"
                    fill: Zuv.fluff
                    foreground: "white"
                }
            }
        }
        Item { width: Math.max(0, row.width - texts.width - share.width - 28); height: 1 }
        // A host that hands in no Share model gets the card without the button.
        Loader {
            id: share
            anchors.verticalCenter: parent.verticalCenter
            active: card.model.statsShare !== null
            sourceComponent: Component {
                ShareButton { model: card.model.statsShare }
            }
        }
    }
    ZuvSymbol {
        x: card.width - width - 8
        y: 8
        width: 14
        height: 14
        name: "sparkles"
        color: Zuv.sun
    }
}
