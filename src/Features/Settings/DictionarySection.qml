import QtQuick
import QtQuick.Controls.Basic
import DazEviza.UI
import DazEviza.App

// The personal dictionary: the entry field with its Add button, and the words as removable chips
// that wrap from left to right. A word is the user's text: shown as plain text.
ZuvSection {
    id: section
    objectName: "settings.dictionary"
    property SettingsModel model
    readonly property var entries: model ? model.dictionary : []
    // The text being typed; lost when the page is rebuilt.
    property alias word: field.text

    // The field's text as typed, then always an empty field.
    function add() {
        section.model.addWord(field.text)
        field.text = ""
    }

    title: qsTr("Personal dictionary")
    symbol: "book.closed.fill"
    tint: Zuv.zuvMint

    Text {
        width: parent.width
        text: qsTr("Zeziz never “fixes” these words.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
        color: Zuv.textSecondary
    }

    Item {
        width: parent.width
        height: Math.max(38, addButton.implicitHeight)
        TextField {
            id: field
            objectName: "settings.dictionaryField"
            width: parent.width - addButton.width - 8
            height: 38
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 14
            rightPadding: 14
            placeholderText: qsTr("Add a word, name or brand")
            placeholderTextColor: Zuv.textSecondary
            color: Zuv.textPrimary
            font: Zuv.font(Zuv.Body, Zuv.Medium)
            background: Rectangle {
                radius: height / 2
                color: Zuv.lilac
            }
            onAccepted: section.add()
        }
        ChunkyButton {
            id: addButton
            objectName: "settings.dictionaryAdd"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Add")
            faceHeight: 40
            fill: Zuv.zuv
            base: Zuv.zuvDeep
            foreground: "white"
            fullWidth: false
            enabled: section.model ? section.model.canAddWord(field.text) : false
            onClicked: section.add()
        }
    }

    FlowLayout {
        objectName: "settings.dictionaryChips"
        visible: section.entries.length > 0
        width: parent.width
        spacing: 8
        Repeater {
            model: section.entries
            Rectangle {
                id: chip
                required property var modelData
                objectName: "settings.chip"
                implicitWidth: chipRow.implicitWidth + 24
                implicitHeight: chipRow.implicitHeight + 12
                radius: height / 2
                color: Zuv.lilac
                Row {
                    id: chipRow
                    x: 12
                    y: 6
                    spacing: 6
                    Text {
                        objectName: "settings.chip.word"
                        text: chip.modelData.word
                        textFormat: Text.PlainText
                        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                        color: Zuv.zuv
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Item {
                        objectName: "settings.chip.remove"
                        width: 10
                        height: 10
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Remove ") + chip.modelData.word
                        Accessible.onPressAction: section.model.removeWord(chip.modelData.id)
                        // The xmark as two strokes: hundreds of chips share no painted image.
                        Repeater {
                            model: [45, -45]
                            Rectangle {
                                required property int modelData
                                anchors.centerIn: parent
                                width: 10
                                height: 2
                                radius: 1
                                rotation: modelData
                                color: Zuv.zuv
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            onClicked: section.model.removeWord(chip.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
