import QtQuick
import DazEviza.UI

// The dictation status card: the listening illustration (the failed one on an error), the title
// with the level bars while listening, the detail (the transcript's end while there is one) and
// one round action. Every rule is the model's (DictationHUDModel); this only draws it. The card
// is 340 wide inside a 16-pt margin that holds its shadow; the view reports its size.
ZuvSeriousScope {
    id: hud
    property QtObject model
    // Whether the window is translucent: without a compositor there is no shadow to draw.
    property bool translucent: true
    readonly property bool listening: model ? model.listening : false
    readonly property bool failed: model ? model.isError : false
    objectName: "dictationHUD"
    serious: model ? model.serious : false
    width: 372
    height: card.height + 32
    onWidthChanged: report()
    onHeightChanged: report()
    Component.onCompleted: report()

    function report() {
        if (model && width > 0 && height > 0)
            model.reportSize(width, height)
    }

    ZuvShadow {
        visible: hud.translucent
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        radius: 20
        blur: 20
        offsetY: 5
        color: Qt.rgba(hud.Zuv.zuv.r, hud.Zuv.zuv.g, hud.Zuv.zuv.b, 0.25)
    }

    Rectangle {
        id: card
        objectName: "dictationHUD.card"
        x: 16
        y: 16
        width: 340
        height: row.implicitHeight + 18
        radius: 20
        color: hud.Zuv.card
        border.width: hud.listening ? 2 : 1
        border.color: hud.listening || hud.failed ? hud.Zuv.cherry
                                                  : Qt.rgba(hud.Zuv.zuv.r, hud.Zuv.zuv.g, hud.Zuv.zuv.b, 0.18)
        Behavior on height { NumberAnimation { duration: hud.Zuv.reduceMotion ? 0 : hud.Zuv.snappyDuration; easing: hud.Zuv.snappyEasing } }

        Row {
            id: row
            x: 9
            y: 9
            width: parent.width - 9 - 11
            spacing: 10

            CuteIcon {
                objectName: "dictationHUD.icon"
                anchors.verticalCenter: parent.verticalCenter
                size: 34
                name: hud.failed ? "CuteFailed" : "CuteListening"
            }

            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 34 - 30 - 2 * row.spacing
                spacing: 3
                Accessible.role: Accessible.StaticText
                Accessible.name: titleText.text + ", " + detailText.text

                Row {
                    spacing: 6
                    Row {
                        id: bars
                        objectName: "dictationHUD.bars"
                        visible: hud.listening
                        anchors.verticalCenter: parent.verticalCenter
                        height: 14
                        spacing: 2
                        Accessible.ignored: true
                        // Always the same seven bars, each reading its own value: a new list of
                        // levels moves them (and eases their heights) instead of making new ones.
                        Repeater {
                            model: 7
                            Rectangle {
                                required property int index
                                readonly property var levels: hud.model ? hud.model.levels : []
                                readonly property real level: index < levels.length ? levels[index] : 0
                                anchors.verticalCenter: parent.verticalCenter
                                width: 3
                                height: 3 + 11 * level
                                radius: 1.5
                                color: hud.Zuv.cherry
                                Behavior on height { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                            }
                        }
                    }
                    Text {
                        id: titleText
                        objectName: "dictationHUD.title"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: hud.model ? hud.model.title : ""
                        font: hud.Zuv.fontOfSize(12, Zuv.Heavy)
                        color: hud.listening || hud.failed ? hud.Zuv.cherry : hud.Zuv.zuv
                    }
                }
                Text {
                    id: detailText
                    objectName: "dictationHUD.detail"
                    width: texts.width
                    // The transcript is the user's speech and an error message comes from outside:
                    // plain text only.
                    textFormat: Text.PlainText
                    text: hud.model ? hud.model.detail : ""
                    wrapMode: Text.Wrap
                    maximumLineCount: hud.failed ? 3 : 2
                    elide: Text.ElideRight
                    font: hud.Zuv.fontOfSize(13, hud.model && hud.model.showsTranscript ? Zuv.Semibold : Zuv.Medium)
                    color: hud.model && hud.model.showsTranscript ? hud.Zuv.textPrimary : hud.Zuv.textSecondary
                }
            }

            Item {
                id: action
                anchors.verticalCenter: parent.verticalCenter
                width: 30
                height: 30
                readonly property string kind: hud.model ? hud.model.action : "busy"

                ZuvPressStyle {
                    id: press
                    objectName: "dictationHUD.action"
                    visible: action.kind !== "busy"
                    anchors.fill: parent
                    Accessible.role: Accessible.Button
                    Accessible.name: action.kind === "stop" ? qsTr("Stop and type it in") : qsTr("Try dictation again")
                    onClicked: if (hud.model) hud.model.performAction()
                    Rectangle {
                        id: disc
                        width: 30
                        height: 30
                        radius: 15
                        readonly property color fill: action.kind === "stop" ? hud.Zuv.cherry : hud.Zuv.zuv
                        gradient: Gradient {
                            GradientStop { position: 0; color: Qt.lighter(disc.fill, 1.12) }
                            GradientStop { position: 1; color: disc.fill }
                        }
                        ZuvSymbol {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            name: action.kind === "stop" ? "stop.fill" : "mic.fill"
                            color: "white"
                        }
                    }
                }

                Item {
                    id: spinner
                    objectName: "dictationHUD.spinner"
                    visible: action.kind === "busy"
                    anchors.fill: parent
                    Accessible.role: Accessible.Indicator
                    Accessible.name: qsTr("Working")
                    Rectangle {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        radius: 8
                        color: "transparent"
                        border.width: 2.5
                        border.color: Qt.rgba(hud.Zuv.zuv.r, hud.Zuv.zuv.g, hud.Zuv.zuv.b, 0.25)
                    }
                    Item {
                        id: arc
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        Rectangle {
                            x: 6.75
                            y: 0
                            width: 2.5
                            height: 5
                            radius: 1.25
                            color: hud.Zuv.zuv
                        }
                        RotationAnimator on rotation {
                            from: 0
                            to: 360
                            duration: 900
                            loops: Animation.Infinite
                            running: spinner.visible && !hud.Zuv.reduceMotion
                        }
                    }
                }
            }
        }
    }
}
