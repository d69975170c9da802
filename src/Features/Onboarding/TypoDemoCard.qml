import QtQuick
import DazEviza.UI
import DazEviza.App

// The meet page's self-running demo in a mock chat message. The model's loop changes the phase
// on the clock; this view only animates between phases. The loop runs while the card is on
// screen. One accessible label whatever the phase.
Item {
    id: card
    objectName: "onboarding.typoDemo"
    required property TypoDemoModel model
    readonly property string phase: model.phase

    implicitWidth: 380
    implicitHeight: stack.implicitHeight + 32

    Binding {
        target: card.model
        property: "running"
        value: card.visible && card.Window.window !== null && card.Window.visibility !== Window.Hidden
    }
    Component.onDestruction: if (card.model) card.model.running = false
    Component.onCompleted: card.model.reduceMotion = card.Zuv.reduceMotion

    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibleLabel

    ZuvShadow {
        anchors.fill: background
        radius: background.radius
        color: Qt.rgba(Zuv.zuvNight.r, Zuv.zuvNight.g, Zuv.zuvNight.b, 0.25)
        blur: 20
        offsetY: 10
    }
    Rectangle {
        id: background
        anchors.fill: parent
        radius: 28
        color: Zuv.card
    }

    Column {
        id: stack
        x: 16
        y: 16
        width: card.width - 32
        spacing: 10
        Accessible.ignored: true

        Row {
            width: parent.width
            spacing: 6
            Repeater {
                model: [Zuv.cherry, Zuv.sun, Zuv.zuvMint]
                Rectangle {
                    required property color modelData
                    width: 9
                    height: 9
                    radius: 4.5
                    color: modelData
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Item { width: parent.width - 3 * 9 - 3 * 6 - header.implicitWidth; height: 1 }
            Text {
                id: header
                text: qsTr("Messages")
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Caption2, Zuv.Heavy)
                color: Zuv.textSecondary
            }
        }

        Rectangle {
            objectName: "onboarding.typoDemo.bubble"
            width: parent.width
            height: 34 + 16
            radius: 14
            color: Qt.rgba(Zuv.lilac.r, Zuv.lilac.g, Zuv.lilac.b, 0.6)

            Item {
                id: line
                x: 12
                width: parent.width - 24 - icon.width - 8
                height: parent.height

                // typing: the typed characters and the cursor
                Row {
                    objectName: "onboarding.typoDemo.typing"
                    visible: card.phase === "typing"
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        text: card.model.typedText
                        textFormat: Text.PlainText
                        font: Zuv.fontOfSize(19, Zuv.Semibold)
                        color: Zuv.textPrimary
                    }
                    Text {
                        text: qsTr("|")
                        textFormat: Text.PlainText
                        font: Zuv.fontOfSize(19, Zuv.Semibold)
                        color: Zuv.zuv
                    }
                }
                // checking: the sentence, unstyled
                Text {
                    objectName: "onboarding.typoDemo.plain"
                    visible: card.phase === "checking"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    text: card.model.sentenceText
                    textFormat: Text.PlainText
                    font: Zuv.fontOfSize(19, Zuv.Semibold)
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 15
                    color: Zuv.textPrimary
                }
                // found and splat: the typos marked cherry with a faint background and dotted line
                Row {
                    id: marked
                    objectName: "onboarding.typoDemo.marked"
                    visible: card.phase === "found" || card.phase === "splat"
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: card.model.segments
                        Item {
                            id: piece
                            required property var modelData
                            objectName: modelData.typo ? "onboarding.typoDemo.typo" : ""
                            width: pieceText.implicitWidth
                            height: pieceText.implicitHeight
                            Rectangle {
                                visible: piece.modelData.typo
                                anchors.fill: parent
                                radius: 3
                                color: Qt.rgba(Zuv.cherry.r, Zuv.cherry.g, Zuv.cherry.b, 0.12)
                            }
                            Text {
                                id: pieceText
                                text: piece.modelData.text
                                textFormat: Text.PlainText
                                font: Zuv.fontOfSize(19, Zuv.Semibold)
                                color: piece.modelData.typo ? Zuv.cherry : Zuv.textPrimary
                            }
                            Row {
                                visible: piece.modelData.typo
                                anchors.bottom: parent.bottom
                                spacing: 2
                                Repeater {
                                    model: Math.floor(piece.width / 4)
                                    Rectangle { width: 2; height: 2; radius: 1; color: Zuv.cherry }
                                }
                            }
                        }
                    }
                }
                // fixed: the corrected sentence, the replacements emphasised
                ZuvHighlightedText {
                    objectName: "onboarding.typoDemo.fixed"
                    visible: card.phase === "fixed"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    wrapMode: Text.NoWrap
                    font: Zuv.fontOfSize(19, Zuv.Semibold)
                    runs: card.model.correctedRuns
                }
                // the splats, only in splat; they take no clicks
                Repeater {
                    model: card.phase === "splat" ? 2 : 0
                    ZuvBlob {
                        required property int index
                        objectName: "onboarding.typoDemo.splat"
                        enabled: false
                        seed: 7 * index + 5
                        wobble: 0.6
                        color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.85)
                        width: 34
                        height: 30
                        x: (index === 0 ? 18 : 0.84 * Math.max(marked.width, 1)) - width / 2
                        y: line.height / 2 - height / 2
                        opacity: 0
                        scale: 0.2
                        Component.onCompleted: { opacity = 1; scale = 1 }
                        Behavior on opacity { enabled: !Zuv.reduceMotion; NumberAnimation { duration: 200 } }
                        Behavior on scale { enabled: !Zuv.reduceMotion; NumberAnimation { duration: Zuv.snappyDuration; easing: Zuv.snappyEasing } }
                    }
                }
            }
            CuteIcon {
                id: icon
                objectName: "onboarding.typoDemo.icon"
                anchors.verticalCenter: parent.verticalCenter
                x: line.x + line.width + 8
                size: 30
                name: card.model.icon
            }
        }

        Text {
            objectName: "onboarding.typoDemo.caption"
            text: card.model.caption
            textFormat: Text.PlainText
            font: Zuv.font(Zuv.Caption, Zuv.Heavy)
            color: card.model.captionMint ? Zuv.zuvMint : Zuv.textSecondary
        }
    }
}
