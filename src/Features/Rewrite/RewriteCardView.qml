import QtQuick
import DazEviza.UI

// The rewrite card: the header, then one face for the controller's phase (the choices with the
// tone pad, the languages, progress, the result, the outcome or a message). Every click is the
// controller's; the card keeps only its confetti counter. Text that is not ours (the rewrite,
// the service's and the coordinator's messages, the choice titles) is plain text. The card never
// takes the keyboard focus: the rewrite can be selected with the mouse, and Copy copies it.
ZuvSeriousScope {
    id: root
    property QtObject controller
    property QtObject store
    property int confetti: 0
    readonly property string phase: controller ? controller.phaseKind : "choosing"
    readonly property bool usesSelection: controller ? controller.usesSelection : false
    readonly property string pose: {
        switch (phase) {
        case "choosing":
        case "choosingLanguage": return "wave"
        case "loading":
        case "applying": return "think"
        case "result": return "heart"
        case "message": return "oops"
        case "applied": return "celebrate"
        }
        return "wave"
    }
    readonly property var actions: ["improve", "rephrase", "confident"]
    readonly property real chunkySmall: 40

    objectName: "rewrite.card"
    width: 440
    height: card.y + card.height + 22
    onHeightChanged: report()
    onWidthChanged: report()
    Component.onCompleted: report()
    onPhaseChanged: {
        if (phase === "applied")
            confetti += 1
    }

    function report() {
        if (controller && width > 0 && height > 0)
            controller.cardSizeChanged(Qt.size(width, height))
    }
    function retry() {
        controller.retry()
    }

    // A full-width lilac pill: symbol, text (shrinking to 70 % before it is cut), trailing symbol.
    component Chip: ZuvPressStyle {
        id: chip
        property string text
        property string symbol
        property string trailing
        width: parent ? parent.width : 100
        height: Math.max(36, label.implicitHeight + 12)
        Rectangle {
            width: chip.width
            height: chip.height
            radius: height / 2
            color: chip.Zuv.lilac
            ZuvSymbol {
                id: lead
                visible: chip.symbol.length > 0
                name: chip.symbol
                color: chip.Zuv.zuv
                width: visible ? 12 : 0
                height: 12
                x: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                x: 12 + (lead.visible ? lead.width + 6 : 0)
                width: parent.width - x - 12 - (tail.visible ? tail.width + 6 : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: chip.text
                textFormat: Text.PlainText
                font: chip.Zuv.font(Zuv.Subheadline, Zuv.Heavy)
                color: chip.Zuv.zuv
                maximumLineCount: 1
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(font.pixelSize * 0.7)
            }
            ZuvSymbol {
                id: tail
                visible: chip.trailing.length > 0
                name: chip.trailing
                color: chip.Zuv.zuv
                width: visible ? 10 : 0
                height: 10
                x: parent.width - 12 - width
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // Title over detail, the detail wrapping onto as many lines as it needs.
    component TitleDetail: Column {
        property string title
        property string detail
        spacing: 4
        Text {
            objectName: "rewrite.messageTitle"
            width: parent.width
            text: parent.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.Zuv.font(Zuv.Headline, Zuv.Black)
            color: root.Zuv.textPrimary
        }
        Text {
            objectName: "rewrite.messageDetail"
            width: parent.width
            text: parent.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.Zuv.font(Zuv.Subheadline, Zuv.Medium)
            color: root.Zuv.textSecondary
        }
    }

    ZuvShadow {
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        radius: 28
        blur: 18
        offsetY: 10
        color: Qt.rgba(root.Zuv.zuvNight.r, root.Zuv.zuvNight.g, root.Zuv.zuvNight.b, 0.22)
    }

    Rectangle {
        id: card
        x: 16
        y: 58
        width: root.width - 32
        height: body.implicitHeight + 36
        radius: 28
        color: root.Zuv.card
        border.width: 1
        border.color: Qt.rgba(root.Zuv.zuv.r, root.Zuv.zuv.g, root.Zuv.zuv.b, 0.12)

        Column {
            id: body
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 12

            Column {
                spacing: 2
                width: parent.width - 64
                Text {
                    objectName: "rewrite.title"
                    text: qsTr("Zeziz rewrite ✨")
                    textFormat: Text.PlainText
                    font: root.Zuv.font(Zuv.Title3, Zuv.Black)
                    color: root.Zuv.textPrimary
                }
                Text {
                    objectName: "rewrite.subtitle"
                    text: root.usesSelection ? qsTr("Selected text") : qsTr("Whole text")
                    textFormat: Text.PlainText
                    font: root.Zuv.font(Zuv.Caption, Zuv.Bold)
                    color: root.Zuv.textSecondary
                }
            }

            // The choices: the tone pad beside the action chips.
            Row {
                objectName: "rewrite.choices"
                visible: root.phase === "choosing"
                width: parent.width
                spacing: 12
                ZuvTonePad {
                    objectName: "rewrite.tonePad"
                    width: 168
                    height: 168
                    selected: root.controller && root.controller.lastAdjustment !== undefined
                              ? root.controller.lastAdjustment : null
                    onRelease: (formality, length) => root.controller.rewriteAdjustment(formality, length)
                }
                Column {
                    width: parent.width - 168 - 12
                    spacing: 7
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: root.actions
                        Chip {
                            required property string modelData
                            objectName: "rewrite.action." + modelData
                            text: root.controller ? root.controller.actionTitle(modelData) : ""
                            symbol: root.controller ? root.controller.actionSymbol(modelData) : ""
                            onClicked: root.controller.rewriteAction(modelData)
                        }
                    }
                    Chip {
                        objectName: "rewrite.action.translate"
                        text: root.controller ? root.controller.actionTitle("translate") : ""
                        symbol: "character.bubble"
                        trailing: "chevron.right"
                        onClicked: root.controller.showLanguages()
                    }
                }
            }

            // The languages: Back, then the ten targets, three to a row.
            Grid {
                objectName: "rewrite.languages"
                visible: root.phase === "choosingLanguage"
                width: parent.width
                columns: 3
                columnSpacing: 8
                rowSpacing: 7
                readonly property real cell: Math.max(10, (width - 2 * columnSpacing) / 3)
                Chip {
                    objectName: "rewrite.language.back"
                    width: parent.cell
                    text: qsTr("Back")
                    symbol: "chevron.left"
                    onClicked: root.controller.backToChoices()
                }
                Repeater {
                    model: root.controller ? root.controller.languageTitles() : []
                    Chip {
                        required property string modelData
                        required property int index
                        objectName: "rewrite.language." + index
                        width: parent.cell
                        text: modelData
                        onClicked: root.controller.rewriteLanguage(index)
                    }
                }
            }

            // Progress of a request or of the write.
            Item {
                objectName: "rewrite.progress"
                visible: root.phase === "loading" || root.phase === "applying"
                width: parent.width
                height: progressText.implicitHeight + 12
                TitleDetail {
                    id: progressText
                    y: 6
                    width: parent.width - 16 - 14
                    title: root.phase === "applying" ? qsTr("Rewriting…") : qsTr("On it…")
                    detail: root.phase === "applying" ? qsTr("Putting it right in your text.")
                          : qsTr("Zeziz is working on “%1”.").arg(root.controller ? root.controller.choiceTitle : "")
                }
                Item {
                    id: spinner
                    objectName: "rewrite.spinner"
                    width: 16
                    height: 16
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: 8
                        Rectangle {
                            required property int index
                            width: 2
                            height: 5
                            radius: 1
                            x: 7 + 5 * Math.sin(index * Math.PI / 4)
                            y: 5.5 - 5 * Math.cos(index * Math.PI / 4)
                            rotation: index * 45
                            color: root.Zuv.textSecondary
                            opacity: 0.3 + 0.7 * index / 8
                        }
                    }
                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 1000
                        loops: Animation.Infinite
                        running: spinner.visible && !root.Zuv.reduceMotion
                    }
                }
            }

            // The result: the rewrite (selectable, scrolling beyond 220) and its buttons.
            Column {
                objectName: "rewrite.result"
                visible: root.phase === "result"
                width: parent.width
                spacing: 12
                Rectangle {
                    width: parent.width
                    height: resultBlock.implicitHeight + 24
                    radius: 20
                    color: Qt.rgba(root.Zuv.lilac.r, root.Zuv.lilac.g, root.Zuv.lilac.b, 0.5)
                    Column {
                        id: resultBlock
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 6
                        Text {
                            objectName: "rewrite.resultTitle"
                            width: parent.width
                            text: root.controller ? root.controller.choiceTitle.toLocaleUpperCase() : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: root.Zuv.font(Zuv.Caption2, Zuv.Heavy)
                            color: root.Zuv.zuv
                        }
                        Flickable {
                            id: scroller
                            objectName: "rewrite.scroll"
                            width: parent.width
                            height: Math.min(preview.implicitHeight, 220)
                            contentWidth: width
                            contentHeight: preview.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            interactive: contentHeight > height
                            TextEdit {
                                id: preview
                                objectName: "rewrite.preview"
                                width: scroller.width - 8
                                text: root.controller ? root.controller.replacement : ""
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                activeFocusOnPress: false
                                wrapMode: TextEdit.Wrap
                                font: root.Zuv.font(Zuv.Body, Zuv.Medium)
                                color: root.Zuv.textPrimary
                                selectionColor: root.Zuv.lavender
                                selectedTextColor: root.Zuv.textPrimary
                            }
                            Rectangle {
                                objectName: "rewrite.scrollIndicator"
                                visible: scroller.contentHeight > scroller.height
                                x: scroller.width - 3
                                y: scroller.contentY + scroller.visibleArea.yPosition * scroller.height
                                width: 3
                                height: Math.max(12, scroller.visibleArea.heightRatio * scroller.height)
                                radius: 1.5
                                color: root.Zuv.textSecondary
                                opacity: 0.6
                            }
                        }
                    }
                }
                Item {
                    width: parent.width
                    height: replaceButton.height
                    Row {
                        spacing: 10
                        ChunkyButton {
                            id: replaceButton
                            objectName: "rewrite.replace"
                            text: qsTr("Replace")
                            fill: root.Zuv.zuvMint
                            base: root.Zuv.mintDeep
                            foreground: root.Zuv.zuvNight
                            faceHeight: root.chunkySmall
                            fullWidth: false
                            onClicked: root.controller.replaceFromCard()
                        }
                        ChunkyButton {
                            objectName: "rewrite.retry"
                            text: qsTr("Try again")
                            systemImage: "arrow.clockwise"
                            fill: root.Zuv.lilac
                            base: root.Zuv.lavender
                            foreground: root.Zuv.zuv
                            faceHeight: root.chunkySmall
                            fullWidth: false
                            onClicked: root.retry()
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        ZuvTextButton {
                            objectName: "rewrite.copy"
                            text: root.controller && root.controller.copied ? qsTr("Copied ✓") : qsTr("Copy")
                            onClicked: root.controller.copyFromCard()
                        }
                        ZuvTextButton {
                            objectName: "rewrite.more"
                            text: qsTr("More")
                            onClicked: root.controller.backToChoices()
                        }
                    }
                }
            }

            // The text is in the field.
            Item {
                objectName: "rewrite.applied"
                visible: root.phase === "applied"
                width: parent.width
                height: Math.max(appliedText.implicitHeight, undoButton.height)
                TitleDetail {
                    id: appliedText
                    width: parent.width - undoButton.width - 14
                    anchors.verticalCenter: parent.verticalCenter
                    title: qsTr("Rewritten! ✨")
                    detail: qsTr("Zeziz put it right in your text.")
                }
                ChunkyButton {
                    id: undoButton
                    objectName: "rewrite.undo"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Undo")
                    fill: root.Zuv.lilac
                    base: root.Zuv.lavender
                    foreground: root.Zuv.zuv
                    faceHeight: root.chunkySmall
                    fullWidth: false
                    enabled: root.store ? root.store.canUndoCorrection : false
                    onClicked: root.controller.undoFromCard()
                }
            }

            // A notice or a failure.
            Column {
                objectName: "rewrite.message"
                visible: root.phase === "message"
                width: parent.width
                spacing: 12
                TitleDetail {
                    width: parent.width
                    title: root.controller ? root.controller.title : ""
                    detail: root.controller ? root.controller.detail : ""
                }
                Row {
                    spacing: 10
                    ChunkyButton {
                        objectName: "rewrite.messageRetry"
                        visible: root.controller ? root.controller.canRetry : false
                        text: qsTr("Try again")
                        fill: root.Zuv.zuvMint
                        base: root.Zuv.mintDeep
                        foreground: root.Zuv.zuvNight
                        faceHeight: root.chunkySmall
                        fullWidth: false
                        onClicked: root.retry()
                    }
                    ChunkyButton {
                        objectName: "rewrite.copyRewrite"
                        visible: root.controller ? root.controller.copyPending !== undefined : false
                        text: root.controller && root.controller.copied ? qsTr("Copied ✓") : qsTr("Copy rewrite")
                        fill: root.Zuv.zuvMint
                        base: root.Zuv.mintDeep
                        foreground: root.Zuv.zuvNight
                        faceHeight: root.chunkySmall
                        fullWidth: false
                        onClicked: root.controller.copyFromCard()
                    }
                    ChunkyButton {
                        objectName: "rewrite.close"
                        text: qsTr("Close")
                        fill: root.Zuv.lilac
                        base: root.Zuv.lavender
                        foreground: root.Zuv.zuv
                        faceHeight: root.chunkySmall
                        fullWidth: false
                        onClicked: root.controller.closeFromCard()
                    }
                }
            }
        }

        ZuvConfetti {
            objectName: "rewrite.confetti"
            anchors.fill: parent
            trigger: root.confetti
        }
    }

    // The mascot stands on the card's top edge near its trailing corner; clicks pass through.
    ZezizView {
        objectName: "rewrite.mascot"
        pose: root.pose
        size: 74
        width: 74
        height: 74
        idle: false
        reactsToTap: true
        tilt: 0
        chubbiness: 0
        x: card.x + card.width - 74 - 18
        y: card.y - 58
        enabled: false
    }
}
