import QtQuick
import DazEviza.UI

// The review card: one face at a time, chosen from the controller's state. A result or the
// progress of a fix comes first, then a question, else the review of the selected correction.
// Every click is the controller's; the card keeps nothing of its own. It reports its size so
// that the controller places the panel beside the same anchor.
ZuvSeriousScope {
    id: root
    property QtObject controller
    property QtObject store
    readonly property var outcome: controller ? controller.outcome : ({})
    readonly property var prompt: controller ? controller.prompt : ({})
    readonly property var review: controller ? controller.review : ({})
    readonly property int count: review.count || 0
    readonly property string face: outcome.kind !== undefined ? "outcome"
                                 : prompt.kind !== undefined ? "prompt" : "review"
    objectName: "suggestion.card"
    width: 392
    height: body.implicitHeight + 32
    onWidthChanged: report()
    onHeightChanged: report()
    Component.onCompleted: report()

    function report() {
        if (controller && width > 0 && height > 0)
            controller.cardSizeChanged(Qt.size(width, height))
    }

    Rectangle {
        id: card
        x: 0
        y: 0
        width: root.width
        height: root.height
        radius: 20
        color: root.Zuv.card
        border.width: 1
        border.color: Qt.rgba(root.Zuv.zuv.r, root.Zuv.zuv.g, root.Zuv.zuv.b, 0.18)

        Column {
            id: body
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            // The review face.
            Column {
                objectName: "suggestion.review"
                visible: root.face === "review"
                width: parent.width
                spacing: 10
                // The sentence: rich text built from escaped runs, never from the field's text as markup.
                Text {
                    objectName: "suggestion.applyPreview"
                    visible: root.review.sentence !== undefined
                    width: parent.width
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    color: root.Zuv.textPrimary
                    text: markup.html
                    ZuvRunsMarkup {
                        id: markup
                        runs: root.review.sentence !== undefined ? root.review.sentence : []
                        dark: root.Zuv.dark
                    }
                }
                Text {
                    objectName: "suggestion.changeLabel"
                    visible: root.review.sentence === undefined && root.review.original !== undefined
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 19
                    color: root.Zuv.textPrimary
                    text: (root.review.original || "") + " → " + (root.review.replacement || "")
                }
                Text {
                    objectName: "suggestion.explanation"
                    visible: (root.review.explanation || "").length > 0
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.Zuv.textSecondary
                    text: root.review.explanation || ""
                }
                Row {
                    spacing: 8
                    ChunkyButton {
                        objectName: "suggestion.accept"
                        text: qsTr("Fix")
                        enabled: root.store ? !root.store.applicationInProgress : true
                        fullWidth: false
                        onClicked: root.controller.fixShown()
                    }
                    ChunkyButton {
                        objectName: "suggestion.dismiss"
                        text: qsTr("Skip")
                        enabled: root.store ? !root.store.applicationInProgress : true
                        fullWidth: false
                        onClicked: root.controller.skipShown()
                    }
                    ChunkyButton {
                        objectName: "suggestion.fixAll"
                        visible: root.count >= 2
                        text: qsTr("Fix all")
                        enabled: root.store ? !root.store.applicationInProgress : true
                        fullWidth: false
                        onClicked: root.controller.fixAll()
                    }
                }
                Text {
                    objectName: "suggestion.pager"
                    visible: root.count >= 2
                    textFormat: Text.PlainText
                    color: root.Zuv.textSecondary
                    text: qsTr("%1 of %2").arg(root.review.index || 0).arg(root.count)
                }
            }

            // The add-word question: the word is the field's text, shown as plain text.
            Column {
                objectName: "suggestion.addWord"
                visible: root.face === "prompt" && root.prompt.kind === "addWord"
                width: parent.width
                spacing: 8
                Text {
                    objectName: "suggestion.addWord.question"
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.Zuv.textPrimary
                    text: qsTr("Add “%1” to your dictionary?").arg(root.prompt.word || "")
                }
                Row {
                    spacing: 8
                    ChunkyButton {
                        objectName: "suggestion.addToDictionary"
                        text: qsTr("Add")
                        fullWidth: false
                        onClicked: root.controller.answerAddWordFromCard(true)
                    }
                    ChunkyButton {
                        objectName: "suggestion.notNow"
                        text: qsTr("Not now")
                        fullWidth: false
                        onClicked: root.controller.answerAddWordFromCard(false)
                    }
                }
            }

            // The send guard's notice.
            Column {
                objectName: "suggestion.sendPeek"
                visible: root.face === "prompt" && root.prompt.kind === "sendPeek"
                width: parent.width
                spacing: 8
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    color: root.Zuv.textPrimary
                    text: root.prompt.issueCount === 1 ? qsTr("1 typo before you send")
                                                       : qsTr("%1 typos before you send").arg(root.prompt.issueCount || 0)
                }
            }

            // Progress and results.
            Column {
                objectName: "suggestion.outcome"
                visible: root.face === "outcome"
                width: parent.width
                spacing: 8
                Text {
                    objectName: "suggestion.outcome.message"
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.Zuv.textPrimary
                    text: root.outcome.kind === "failed" ? (root.outcome.message || "")
                        : root.outcome.kind === "applying" ? qsTr("Squashing…") : ""
                }
                ChunkyButton {
                    objectName: "suggestion.copyFix"
                    visible: root.outcome.kind === "failed" && root.outcome.copyText !== undefined
                    text: root.controller && root.controller.copied ? qsTr("Copied ✓") : qsTr("Copy fix")
                    onClicked: root.controller.copyFailedFix()
                }
            }
        }
    }
}
