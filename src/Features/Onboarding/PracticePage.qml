import QtQuick
import QtQuick.Controls.Basic
import DazEviza.UI
import DazEviza.App

// The practice page: the user edits a messy sentence, the checker lists what it found (three at
// most) with Fix and Fix all, confetti falls for every fix, and once all are fixed the page says
// "That’s the trick!" and offers Next. Texts from the service (findings, failures) are plain text.
Item {
    id: page
    objectName: "onboarding.practicePage"
    required property PracticeChecker checker
    signal next()
    property int celebrate: 0
    property int lastFixedCount: 0
    readonly property bool done: checker.fixedCount > 0 && checker.correctionCount === 0 && !checker.checking

    implicitWidth: 780
    implicitHeight: 580

    Component.onCompleted: checker.scheduleCheckAfterMs(350)
    Connections {
        target: page.checker
        function onFixedCountChanged() {
            if (page.checker.fixedCount > page.lastFixedCount)
                page.celebrate += 1
            page.lastFixedCount = page.checker.fixedCount
        }
    }

    OnboardingPage {
        anchors.fill: parent
        backdrop: "cream"

        visual: ZezizStage {
            pose: page.done ? "celebrate" : "laptop"
            bubble: page.done ? qsTr("Nailed it!") : qsTr("Your turn!")
            size: 270
            tilt: -4
            onSky: false
        }

        OnboardingTitle {
            title: page.done ? qsTr("That’s the trick!") : qsTr("Try it!")
            subtitle: page.done ? qsTr("Zeziz does this in every app, right where you type. Let’s set him up.")
                                : qsTr("Type something messy. Zeziz’s got it.")
            onDark: false
        }

        ChunkyButton {
            objectName: "onboarding.practiceNext"
            visible: page.done
            width: 240
            fullWidth: false
            text: qsTr("Next")
            onClicked: {
                page.checker.recordPageEvent("practice.next_clicked")
                page.next()
            }
        }

        Rectangle {
            id: editorFrame
            visible: !page.done
            width: parent.width
            height: 96 + 24
            radius: 20
            color: Zuv.card
            border.width: 2
            border.color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.25)

            ScrollView {
                anchors.fill: parent
                anchors.margins: 12
                TextArea {
                    id: editor
                    objectName: "onboarding.practice"
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: Zuv.fontOfSize(17, Zuv.Medium)
                    color: Zuv.textPrimary
                    background: null
                    padding: 0
                    rightPadding: 34
                    text: page.checker.text
                    onTextChanged: if (text !== page.checker.text) page.checker.text = text
                    Accessible.name: qsTr("Practice text")
                }
            }
            CuteIcon {
                objectName: "onboarding.practiceIcon"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 10
                size: 28
                name: page.checker.checking ? "CuteProcessing"
                      : (page.checker.correctionCount > 0 || page.checker.hasWithheldFixes) ? "CuteFixes" : "CuteDone"
            }
        }

        // The findings area: the first case that holds.
        Item {
            objectName: "onboarding.findings"
            visible: !page.done
            width: parent.width
            height: page.checker.checking ? sniffing.implicitHeight
                  : page.checker.correctionCount > 0 ? findings.implicitHeight
                  : page.checker.hasMessage ? message.implicitHeight : 0

            Row {
                id: sniffing
                objectName: "onboarding.sniffing"
                visible: page.checker.checking
                spacing: 6
                ZuvSymbol { name: "magnifyingglass"; width: 15; height: 15; color: Zuv.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: qsTr("Sniffing out typos…")
                    textFormat: Text.PlainText
                    font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                    color: Zuv.textSecondary
                }
            }
            Column {
                id: findings
                visible: !page.checker.checking && page.checker.correctionCount > 0
                width: parent.width
                spacing: 8
                Repeater {
                    model: page.checker.corrections.slice(0, 3)
                    Row {
                        id: row
                        required property var modelData
                        objectName: "onboarding.finding." + modelData.id
                        spacing: 10
                        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                        Rectangle {
                            width: 9; height: 9; radius: 4.5
                            anchors.verticalCenter: parent.verticalCenter
                            color: CorrectionViews.tint(row.modelData.category, Zuv.dark)
                        }
                        CorrectionChangeLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, findings.width - fix.width - 9 - 2 * 10 - 4)
                            original: row.modelData.original
                            replacement: row.modelData.replacement
                            size: 15
                        }
                        Item { width: 4; height: 1 }
                        ChunkyButton {
                            id: fix
                            objectName: "onboarding.fix"
                            anchors.verticalCenter: parent.verticalCenter
                            fullWidth: false
                            faceHeight: 32
                            text: Zuv.copyFix()
                            fill: Zuv.zuvMint
                            base: Zuv.mintDeep
                            foreground: Zuv.zuvNight
                            onClicked: page.checker.applyOne(row.modelData.id)
                        }
                    }
                }
                Item {
                    visible: page.checker.correctionCount >= 2
                    width: parent.width
                    height: fixAll.implicitHeight
                    ZuvTextButton {
                        id: fixAll
                        objectName: "onboarding.fixAll"
                        anchors.right: parent.right
                        text: Zuv.copyFixAll(page.checker.correctionCount) + " ✨"
                        onClicked: page.checker.applyAll()
                    }
                }
            }
            Text {
                id: message
                objectName: "onboarding.practiceMessage"
                visible: !page.checker.checking && page.checker.correctionCount === 0 && page.checker.hasMessage
                width: parent.width
                text: page.checker.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                color: Zuv.textSecondary
            }
        }

        Item {
            visible: !page.done
            width: parent.width
            height: skip.implicitHeight
            ZuvTextButton {
                id: skip
                objectName: "onboarding.practiceSkip"
                anchors.right: parent.right
                text: qsTr("I’ll try it later")
                onClicked: {
                    page.checker.recordPageEvent("practice.skipped")
                    page.next()
                }
            }
        }
    }

    ZuvConfetti {
        objectName: "onboarding.confetti"
        anchors.fill: parent
        trigger: page.celebrate
    }
}
