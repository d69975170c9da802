import QtQuick
import DazEviza.UI
import DazEviza.App

// The review card: one face at a time, chosen from the controller's state. A result or the
// progress of a fix comes first, then a question, else the review of the selected correction.
// Every click is the controller's; the card keeps nothing of its own but the count of its
// confetti bursts. It reports its size so that the controller places the panel beside the
// same anchor.
ZuvSeriousScope {
    id: root
    property QtObject controller
    property QtObject store
    // Entries into the applied result; every change bursts the confetti once.
    property int confetti: 0
    readonly property var outcome: controller ? controller.outcome : ({})
    readonly property var prompt: controller ? controller.prompt : ({})
    readonly property var review: controller ? controller.review : ({})
    readonly property string unavailableReason: controller ? controller.unavailableReason : ""
    readonly property int count: review.count || 0
    readonly property bool keyTap: store ? store.keyTapActive : false
    readonly property bool applying: store ? store.applicationInProgress : false
    readonly property bool explanationRevealed: store ? store.explanationRevealed : false
    readonly property string face: outcome.kind !== undefined ? "outcome"
                                 : prompt.kind === "sendPeek" ? "sendPeek"
                                 : prompt.kind === "addWord" ? "addWord"
                                 : review.original !== undefined ? "review" : "empty"
    readonly property string pose: outcome.kind === "applying" ? "think"
                                 : outcome.kind === "applied" ? "celebrate"
                                 : outcome.kind === "failed" ? "oops"
                                 : prompt.kind === "addWord" ? "think" : "oops"
    // The room of the further-actions row, and the first variant of it that fits there.
    property real actionsWidth: content.width
    readonly property string actionLabels: measureFull.implicitWidth <= actionsWidth ? "full"
                                         : measureBrief.implicitWidth <= actionsWidth ? "brief" : "minimal"

    objectName: "suggestion.card"
    width: 392
    height: 58 + card.height + 22
    onWidthChanged: report()
    onHeightChanged: report()
    Component.onCompleted: report()

    function report() {
        if (controller && width > 0 && height > 0)
            controller.cardSizeChanged(Qt.size(width, height))
    }

    Connections {
        target: root.controller
        function onOutcomeChanged() {
            if (root.controller.outcome.kind === "applied")
                root.confetti += 1
        }
    }

    // The rounded caption labels of the further-actions row: a symbol, then a label when given.
    component ActionButton: ZuvPressStyle {
        id: action
        property string symbol
        property string label
        property color tint: root.Zuv.textSecondary
        property string help
        opacity: enabled ? 1 : 0.45
        Accessible.role: Accessible.Button
        Accessible.name: help.length > 0 ? help : label
        Row {
            spacing: 4
            ZuvSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: action.symbol
                color: action.tint
                width: 13
                height: 13
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: action.label.length > 0
                text: action.label
                textFormat: Text.PlainText
                maximumLineCount: 1
                font: root.Zuv.font(Zuv.Caption, Zuv.Bold)
                color: action.tint
            }
        }
    }

    // An answer to the send guard: its key caps always show, the keys are the guard's own.
    component PeekAction: ZuvPressStyle {
        id: peek
        property string title
        property var keys: []
        property int answer: 0
        opacity: enabled ? 1 : 0.45
        Accessible.role: Accessible.Button
        Accessible.name: title
        onClicked: root.controller.respondToPeekFromCard(answer)
        Row {
            spacing: 8
            ZuvKeycaps { anchors.verticalCenter: parent.verticalCenter; keys: peek.keys }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: peek.title
                textFormat: Text.PlainText
                font: root.Zuv.font(Zuv.Subheadline, Zuv.Bold)
                color: peek.answer === 0 ? root.Zuv.zuv : root.Zuv.textPrimary
            }
        }
    }

    // One variant of the row; `prefix` keeps the measuring copies' names apart from the real one.
    component ActionsRow: Row {
        id: row
        property string labels: "full"
        property string prefix: ""
        spacing: 14
        ActionButton {
            objectName: row.prefix + "suggestion.fixAll"
            visible: root.count >= 2
            symbol: "sparkles"
            label: root.Zuv.copyFixAll(root.count)
            tint: root.Zuv.zuv
            enabled: !root.applying
            onClicked: root.controller.fixAll()
        }
        ActionButton {
            objectName: row.prefix + "suggestion.rewrite"
            symbol: "wand.and.stars"
            label: row.labels === "minimal" ? "" : qsTr("Rewrite")
            help: qsTr("Rewrite with Zeziz")
            tint: root.Zuv.zuv
            onClicked: root.controller.requestRewrite()
        }
        ActionButton {
            objectName: row.prefix + "suggestion.ignoreRule"
            symbol: "eye.slash"
            label: root.Zuv.copyAlwaysIgnore()
            onClicked: root.controller.ignoreShown()
        }
        ActionButton {
            objectName: row.prefix + "suggestion.addToDictionary"
            visible: root.review.category === "spelling"
            symbol: "book.closed"
            label: row.labels === "full" ? qsTr("Add to dictionary") : qsTr("Add word")
            help: qsTr("Add to dictionary")
            onClicked: root.controller.addShownToDictionary()
        }
    }

    // The two longer variants, laid out unseen so that their widths can be compared.
    Item {
        opacity: 0
        enabled: false
        width: 0
        height: 0
        ActionsRow { id: measureFull; objectName: "suggestion.measure.full"; labels: "full"; prefix: "measure.full." }
        ActionsRow { id: measureBrief; objectName: "suggestion.measure.brief"; labels: "brief"; prefix: "measure.brief." }
    }

    ZuvShadow {
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        radius: card.radius
        blur: 18
        offsetY: 10
        color: Qt.rgba(root.Zuv.zuvNight.r, root.Zuv.zuvNight.g, root.Zuv.zuvNight.b, 0.22)
    }

    Rectangle {
        id: card
        objectName: "suggestion.cardBackground"
        x: 16
        y: 58
        width: root.width - 32
        height: content.implicitHeight + 36
        radius: 28
        color: root.Zuv.card
        border.width: 1
        border.color: Qt.rgba(root.Zuv.zuv.r, root.Zuv.zuv.g, root.Zuv.zuv.b, 0.12)

        Item {
            id: content
            x: 18
            y: 18
            width: card.width - 36
            implicitHeight: root.face === "outcome" ? resultFace.implicitHeight + 20
                          : root.face === "sendPeek" ? sendPeekFace.implicitHeight
                          : root.face === "addWord" ? addWordFace.implicitHeight
                          : root.face === "review" ? reviewFace.implicitHeight : 0
            height: implicitHeight

            // ---- the review face
            Column {
                id: reviewFace
                objectName: "suggestion.review"
                visible: root.face === "review"
                width: parent.width
                spacing: 12

                Item {
                    width: parent.width - 24
                    height: Math.max(tag.implicitHeight, pager.implicitHeight)
                    CorrectionCategoryTag {
                        id: tag
                        objectName: "suggestion.category"
                        anchors.verticalCenter: parent.verticalCenter
                        category: root.review.category || "spelling"
                    }
                    Row {
                        id: pager
                        objectName: "suggestion.pagerRow"
                        visible: root.count >= 2
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Item {
                            visible: root.keyTap
                            width: pagerCaps.implicitWidth + 2
                            height: pagerCaps.implicitHeight
                            anchors.verticalCenter: parent.verticalCenter
                            ZuvKeycaps { id: pagerCaps; objectName: "suggestion.pagerKeys"; keys: ["⌃", "⌥"]; compact: true }
                        }
                        ZuvPressStyle {
                            objectName: "suggestion.previous"
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("Previous suggestion")
                            onClicked: root.controller.selectPrevious()
                            Rectangle {
                                width: 22; height: 22; radius: 11
                                color: root.Zuv.lilac
                                ZuvSymbol { anchors.centerIn: parent; name: "chevron.left"; color: root.Zuv.zuv; width: 10; height: 10 }
                            }
                        }
                        Text {
                            objectName: "suggestion.pager"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.max(46, implicitWidth)
                            horizontalAlignment: Text.AlignHCenter
                            textFormat: Text.PlainText
                            font: root.Zuv.font(Zuv.Caption, Zuv.Heavy)
                            color: root.Zuv.textSecondary
                            text: qsTr("%1 of %2").arg(root.review.index || 0).arg(root.count)
                        }
                        ZuvPressStyle {
                            objectName: "suggestion.next"
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("Next suggestion")
                            onClicked: root.controller.selectNext()
                            Rectangle {
                                width: 22; height: 22; radius: 11
                                color: root.Zuv.lilac
                                ZuvSymbol { anchors.centerIn: parent; name: "chevron.right"; color: root.Zuv.zuv; width: 10; height: 10 }
                            }
                        }
                    }
                }

                // The sentence: rich text built from escaped runs, never from the field's text
                // as markup; the change label when the sentence cannot be built.
                ZuvPressStyle {
                    id: sentence
                    objectName: "suggestion.applyPreview"
                    readonly property string html: markup.html
                    readonly property string correctionID: root.review.id || ""
                    width: parent.width
                    height: root.review.sentence !== undefined ? sentenceText.implicitHeight : changeLabel.implicitHeight
                    enabled: !root.applying
                    Accessible.role: Accessible.Button
                    Accessible.name: root.Zuv.copyFix()
                    onClicked: root.controller.fixShown()
                    // Another correction in place of the one shown fades in from the trailing edge.
                    property string shownID: ""
                    onCorrectionIDChanged: {
                        if (shownID.length > 0 && correctionID.length > 0 && correctionID !== shownID)
                            arrival.restart()
                        if (correctionID.length > 0)
                            shownID = correctionID
                    }
                    Text {
                        id: sentenceText
                        objectName: "suggestion.sentence"
                        visible: root.review.sentence !== undefined
                        width: sentence.width
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font: root.Zuv.fontOfSize(17, Zuv.Medium)
                        color: root.Zuv.textPrimary
                        text: markup.html
                        ZuvRunsMarkup {
                            id: markup
                            runs: root.review.sentence !== undefined ? root.review.sentence : []
                            dark: root.Zuv.dark
                        }
                    }
                    CorrectionChangeLabel {
                        id: changeLabel
                        objectName: "suggestion.changeLabel"
                        visible: root.review.sentence === undefined
                        width: sentence.width
                        size: 19
                        original: root.review.original || ""
                        replacement: root.review.replacement || ""
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor; enabled: sentence.enabled }
                    ParallelAnimation {
                        id: arrival
                        NumberAnimation { target: sentence; property: "opacity"; from: 0; to: 1; duration: Zuv.snappyDuration; easing: Zuv.snappyEasing }
                        NumberAnimation { target: sentenceShift; property: "x"; from: 24; to: 0; duration: Zuv.snappyDuration; easing: Zuv.snappyEasing }
                    }
                    transform: Translate { id: sentenceShift }
                }

                // Why: at once without the key tap, else while ⌥ is held.
                Text {
                    objectName: "suggestion.explanation"
                    visible: (root.review.explanation || "").length > 0 && (root.explanationRevealed || !root.keyTap)
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.Zuv.font(Zuv.Subheadline, Zuv.Medium)
                    color: root.Zuv.textSecondary
                    text: root.review.explanation || ""
                }
                Row {
                    objectName: "suggestion.explanationHint"
                    visible: (root.review.explanation || "").length > 0 && root.keyTap && !root.explanationRevealed
                    spacing: 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.review.explanation || ""
                    ZuvKeycaps { anchors.verticalCenter: parent.verticalCenter; keys: ["⌥"]; compact: true; Accessible.ignored: true }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Hold to see why")
                        textFormat: Text.PlainText
                        font: root.Zuv.font(Zuv.Footnote, Zuv.Semibold)
                        color: root.Zuv.textSecondary
                        Accessible.ignored: true
                    }
                }

                Row {
                    objectName: "suggestion.unavailableReason"
                    visible: root.unavailableReason.length > 0
                    width: parent.width
                    spacing: 6
                    ZuvSymbol {
                        name: "exclamationmark.triangle.fill"
                        color: root.Zuv.cherry
                        width: 13
                        height: 13
                        y: 2
                    }
                    Text {
                        objectName: "suggestion.unavailableReason.text"
                        width: parent.width - 19
                        text: root.unavailableReason
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: root.Zuv.font(Zuv.Footnote, Zuv.Semibold)
                        color: root.Zuv.cherry
                    }
                }

                Row {
                    width: parent.width
                    spacing: 10
                    ChunkyButton {
                        objectName: "suggestion.accept"
                        width: (parent.width - 10) / 2
                        fullWidth: false
                        faceHeight: 40
                        text: root.Zuv.copyFix()
                        fill: root.Zuv.zuvMint
                        base: root.Zuv.mintDeep
                        foreground: root.Zuv.zuvNight
                        enabled: !root.applying
                        trailing: root.keyTap ? fixCaps : null
                        onClicked: root.controller.fixShown()
                        Component { id: fixCaps; ZuvKeycaps { objectName: "suggestion.acceptKeys"; keys: ["⌃", "⌥", "⏎"]; inverted: true } }
                    }
                    ChunkyButton {
                        objectName: "suggestion.dismiss"
                        width: (parent.width - 10) / 2
                        fullWidth: false
                        faceHeight: 40
                        text: root.Zuv.copySkip()
                        fill: root.Zuv.lilac
                        base: root.Zuv.lavender
                        foreground: root.Zuv.zuv
                        trailing: root.keyTap ? skipCaps : null
                        onClicked: root.controller.skipShown()
                        Component { id: skipCaps; ZuvKeycaps { objectName: "suggestion.dismissKeys"; keys: ["⌃", "⌥", "⌫"] } }
                    }
                }

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Qt.rgba(root.Zuv.zuv.r, root.Zuv.zuv.g, root.Zuv.zuv.b, 0.06)
                }

                ActionsRow {
                    objectName: "suggestion.actions"
                    labels: root.actionLabels
                }
            }

            // ---- the send guard's notice
            Column {
                id: sendPeekFace
                objectName: "suggestion.sendPeekFace"
                visible: root.face === "sendPeek"
                width: parent.width
                spacing: 12
                Text {
                    objectName: "suggestion.sendPeek"
                    width: parent.width - 64
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.Zuv.font(Zuv.Title3, Zuv.Black)
                    color: root.Zuv.textPrimary
                    text: root.prompt.issueCount === 1 ? qsTr("1 typo before you send")
                                                       : qsTr("%1 typos before you send").arg(root.prompt.issueCount || 0)
                }
                Column {
                    spacing: 8
                    PeekAction {
                        objectName: "suggestion.fixAndSend"
                        title: qsTr("fix & send"); keys: ["⌘", "⏎"]; answer: 0
                        enabled: !root.applying
                    }
                    PeekAction {
                        objectName: "suggestion.sendAnyway"
                        title: qsTr("send anyway"); keys: ["⏎"]; answer: 1
                    }
                    PeekAction {
                        objectName: "suggestion.keepEditing"
                        title: qsTr("keep editing"); keys: ["esc"]; answer: 2
                    }
                }
            }

            // ---- the add-word question: the word is the field's text, shown as plain text
            Column {
                id: addWordFace
                objectName: "suggestion.addWordPrompt"
                visible: root.face === "addWord"
                width: parent.width
                spacing: 12
                Text {
                    objectName: "suggestion.addWord.question"
                    width: parent.width - 64
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.Zuv.font(Zuv.Title3, Zuv.Black)
                    color: root.Zuv.textPrimary
                    text: qsTr("Add “%1” to your words?").arg(root.prompt.word || "")
                }
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.Zuv.font(Zuv.Subheadline, Zuv.Medium)
                    color: root.Zuv.textSecondary
                    text: qsTr("You skipped it twice. Zeziz will leave it alone from now on.")
                }
                Row {
                    spacing: 10
                    ChunkyButton {
                        objectName: "suggestion.addWord"
                        fullWidth: false
                        faceHeight: 40
                        text: qsTr("Add")
                        fill: root.Zuv.zuvMint
                        base: root.Zuv.mintDeep
                        foreground: root.Zuv.zuvNight
                        onClicked: root.controller.answerAddWordFromCard(true)
                    }
                    ChunkyButton {
                        objectName: "suggestion.notNow"
                        fullWidth: false
                        faceHeight: 40
                        text: qsTr("Not now")
                        fill: root.Zuv.lilac
                        base: root.Zuv.lavender
                        foreground: root.Zuv.zuv
                        onClicked: root.controller.answerAddWordFromCard(false)
                    }
                }
            }

            // ---- progress and results
            Item {
                id: resultFace
                objectName: "suggestion.outcome"
                visible: root.face === "outcome"
                y: 20
                width: parent.width
                implicitHeight: Math.max(titles.implicitHeight, trailingControl.implicitHeight)
                height: implicitHeight
                readonly property int applied: root.outcome.count || 0
                readonly property bool hasCopy: root.outcome.copyText !== undefined
                Column {
                    id: titles
                    width: parent.width - trailingControl.width - 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "suggestion.outcome.title"
                        width: parent.width
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: root.Zuv.font(Zuv.Title3, Zuv.Black)
                        color: root.Zuv.textPrimary
                        text: root.outcome.kind === "applying" ? qsTr("Squashing…")
                            : root.outcome.kind === "applied" ? (resultFace.applied === 1 ? qsTr("Squashed! ✨")
                                                                  : qsTr("%1 typos squashed! ✨").arg(resultFace.applied))
                            : qsTr("Zeziz couldn’t edit this field")
                    }
                    Text {
                        objectName: "suggestion.outcome.detail"
                        width: parent.width
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: root.Zuv.font(Zuv.Subheadline, Zuv.Medium)
                        color: root.Zuv.textSecondary
                        text: root.outcome.kind === "applying" ? qsTr("Fixing it right in your text.")
                            : root.outcome.kind === "applied" ? qsTr("Zeziz fixed it right in your text.")
                            : resultFace.hasCopy ? (root.outcome.message || "") + qsTr(" Copy the fix and paste it in yourself.")
                            : (root.outcome.message || "")
                    }
                }
                Item {
                    id: trailingControl
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: root.outcome.kind === "applying" ? spinner.width
                         : root.outcome.kind === "applied" ? undo.implicitWidth : failedButtons.implicitWidth
                    implicitHeight: root.outcome.kind === "applying" ? spinner.height
                                  : root.outcome.kind === "applied" ? undo.implicitHeight : failedButtons.implicitHeight
                    height: implicitHeight
                    // A small ring turning while the fix is written; nothing to click.
                    Item {
                        id: spinner
                        objectName: "suggestion.progress"
                        visible: root.outcome.kind === "applying"
                        width: 18
                        height: 18
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: "transparent"
                            border.width: 2.5
                            border.color: Qt.rgba(root.Zuv.zuv.r, root.Zuv.zuv.g, root.Zuv.zuv.b, 0.2)
                        }
                        Rectangle {
                            width: 5; height: 5; radius: 2.5
                            x: parent.width / 2 - 2.5
                            y: -1
                            color: root.Zuv.zuv
                        }
                        RotationAnimation on rotation {
                            running: spinner.visible && !root.Zuv.reduceMotion
                            from: 0; to: 360; duration: 900; loops: Animation.Infinite
                        }
                    }
                    ChunkyButton {
                        id: undo
                        objectName: "suggestion.undo"
                        visible: root.outcome.kind === "applied"
                        fullWidth: false
                        faceHeight: 40
                        text: qsTr("Undo")
                        fill: root.Zuv.lilac
                        base: root.Zuv.lavender
                        foreground: root.Zuv.zuv
                        enabled: root.store ? root.store.canUndoCorrection : false
                        onClicked: root.controller.undoFromCard()
                    }
                    Column {
                        id: failedButtons
                        visible: root.outcome.kind === "failed"
                        anchors.right: parent.right
                        spacing: 8
                        ChunkyButton {
                            objectName: "suggestion.copyFix"
                            visible: resultFace.hasCopy
                            anchors.right: parent.right
                            fullWidth: false
                            faceHeight: 40
                            text: root.controller && root.controller.copied ? qsTr("Copied ✓") : qsTr("Copy fix")
                            fill: root.Zuv.zuvMint
                            base: root.Zuv.mintDeep
                            foreground: root.Zuv.zuvNight
                            onClicked: root.controller.copyFailedFix()
                        }
                        ChunkyButton {
                            objectName: "suggestion.close"
                            anchors.right: parent.right
                            fullWidth: false
                            faceHeight: 40
                            text: qsTr("Close")
                            fill: root.Zuv.lilac
                            base: root.Zuv.lavender
                            foreground: root.Zuv.zuv
                            onClicked: root.controller.closeFromCard()
                        }
                    }
                }
            }
        }

        Item {
            anchors.fill: parent
            clip: true
            ZuvConfetti {
                objectName: "suggestion.confetti"
                anchors.fill: parent
                trigger: root.confetti
            }
        }
    }

    // The mascot peeks over the trailing corner; clicks go through it to the card.
    ZezizView {
        objectName: "suggestion.mascot"
        size: 74
        width: 74
        height: 74
        idle: false
        reactsToTap: true
        tilt: 0
        chubbiness: 0
        enabled: false
        pose: root.pose
        x: card.x + card.width - 74 - 18
        y: card.y - (root.face === "outcome" ? 64 : 58)
        Behavior on y { NumberAnimation { duration: Zuv.springDuration; easing: Zuv.springEasing } }
    }
}
