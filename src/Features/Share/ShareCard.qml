import QtQuick
import DazEviza.UI

// The shareable image card, 540 × 675 and always light: the sky, white droplets, and the column
// of the counters or of a week's recap that `card` (ShareCard::cardModel) spells out. The texts
// come from the user's own fixes, so every one is plain text.
Item {
    id: shareCard
    objectName: "shareCard"
    required property var card
    readonly property bool wrapped: card.kind === "wrapped"
    readonly property color night: Zuv.tokenIn("zuvNight", false)
    width: 540
    height: 675
    clip: true

    Rectangle {
        readonly property real side: Math.sqrt(shareCard.width * shareCard.width + shareCard.height * shareCard.height)
        width: side
        height: side
        x: (shareCard.width - side) / 2
        y: (shareCard.height - side) / 2
        rotation: -45
        gradient: Gradient {
            GradientStop { position: 0; color: Zuv.skyTop }
            GradientStop { position: 0.5; color: Zuv.skyMiddle }
            GradientStop { position: 1; color: Zuv.skyBottom }
        }
    }
    ZuvDroplets {
        anchors.fill: parent
        count: 22
        color: Qt.rgba(1, 1, 1, 0.16)
    }

    Column {
        id: column
        x: 36
        width: parent.width - 72
        height: parent.height
        spacing: 0

        Item { width: 1; height: shareCard.wrapped ? 44 : 54 }
        Text {
            objectName: "shareCard.title"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: shareCard.card.title
            font: Zuv.fontOfSize(shareCard.wrapped ? 30 : 34, Zuv.Black)
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        Text {
            objectName: "shareCard.range"
            visible: shareCard.wrapped
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: shareCard.card.range
            font: Zuv.fontOfSize(18, Zuv.Bold)
            color: Qt.rgba(1, 1, 1, 0.75)
        }
        Item {
            width: column.width
            height: number.height
            // The shadow: the number again in night blue, 8 points lower.
            Text {
                x: number.x
                y: number.y + 8
                width: number.width
                height: number.height
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: number.text
                font: number.font
                fontSizeMode: number.fontSizeMode
                minimumPixelSize: number.minimumPixelSize
                maximumLineCount: 1
                color: Qt.rgba(shareCard.night.r, shareCard.night.g, shareCard.night.b, 0.35)
            }
            Text {
                id: number
                objectName: "shareCard.number"
                width: column.width
                height: 160
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: shareCard.card.number
                // One line, shrinking to half its size before anything is cut.
                font: Zuv.fontOfSize(150, Zuv.Black)
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 75
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
            }
        }
        Text {
            objectName: "shareCard.caption"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: shareCard.card.caption
            font: Zuv.fontOfSize(shareCard.wrapped ? 30 : 32, Zuv.Black)
            color: "white"
        }
        Item { width: 1; height: shareCard.wrapped ? 18 : 0 }
        Rectangle {
            objectName: "shareCard.facts"
            visible: shareCard.wrapped
            width: column.width
            height: facts.height + 32
            radius: 20
            color: Qt.rgba(1, 1, 1, 0.92)
            Column {
                id: facts
                x: 22
                y: 16
                width: parent.width - 44
                spacing: 10
                Repeater {
                    model: shareCard.card.facts
                    Row {
                        objectName: "shareCard.fact"
                        required property var modelData
                        spacing: 8
                        ZuvSymbol {
                            width: 20
                            height: 20
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.symbol
                            color: shareCard.night
                            textureSize: Qt.size(40, 40)
                        }
                        Text {
                            width: facts.width - 28
                            textFormat: Text.PlainText
                            text: modelData.text
                            font: Zuv.fontOfSize(20, Zuv.Bold)
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 14
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: shareCard.night
                        }
                    }
                }
            }
        }
    }

    // The mascot sits in the middle of the space left between the column and the badge, and
    // gets smaller rather than covering either.
    ZuvArt {
        objectName: "shareCard.mascot"
        readonly property real columnBottom: column.childrenRect.y + column.childrenRect.height
        readonly property real room: brand.y - columnBottom - 16
        readonly property real side: Math.max(0, Math.min(shareCard.wrapped ? 170 : 300, room))
        width: side
        height: side
        anchors.horizontalCenter: parent.horizontalCenter
        y: columnBottom + (brand.y - columnBottom - side) / 2
        rotation: -4
        name: shareCard.card.pose
        // Drawn at the image's scale, not scaled up from the card's points.
        textureSize: Qt.size(width * 2, height * 2)
    }

    Rectangle {
        id: brand
        objectName: "shareCard.brand"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 44
        width: brandRow.width + 44
        height: brandRow.height + 24
        radius: height / 2
        color: "white"
        Row {
            id: brandRow
            anchors.centerIn: parent
            spacing: 10
            ZuvArt { width: 40; height: 40; name: shareCard.card.brandPose; textureSize: Qt.size(80, 80) }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: "DazEviza"
                font: Zuv.fontOfSize(22, Zuv.Black)
                color: shareCard.night
            }
        }
    }
}
