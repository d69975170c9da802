import QtQuick
import QtQuick.Controls.Basic
import DazEviza.UI
import DazEviza.App

// The General switches and the gender picker. Each switch shows its store's value: a row's own
// flip is only a request, and the binding is put back after it, so a refused change flips back.
ZuvSection {
    id: section
    objectName: "settings.general"
    property SettingsModel model
    readonly property QtObject preferences: model ? model.preferences : null

    title: qsTr("General")
    symbol: "slider.horizontal.3"
    tint: Zuv.zuv

    component BoundToggle: ZuvToggleRow {
        id: toggle
        // The store's value and the request to change it.
        property var read: function() { return false }
        property var write: function(on) {}
        width: parent ? parent.width : implicitWidth
        checked: read()
        onToggled: (on) => {
            toggle.write(on)
            toggle.checked = Qt.binding(toggle.read)
        }
    }

    BoundToggle {
        objectName: "settings.launchAtLogin"
        title: qsTr("Open at login")
        subtitle: qsTr("Zeziz wakes up when you log in.")
        read: () => section.model.launchAtLogin
        write: (on) => section.model.setOpenAtLogin(on)
    }
    BoundToggle {
        objectName: "settings.dictation"
        title: qsTr("Dictation")
        subtitle: qsTr("A microphone beside empty text fields. Your desktop may ask for the microphone the first time you use it.")
        read: () => section.preferences.dictationEnabled
        write: (on) => section.preferences.dictationEnabled = on
    }
    BoundToggle {
        objectName: "settings.sendGuard"
        title: qsTr("Catch typos before I send")
        subtitle: section.model.sendGuardSubtitle
        read: () => section.preferences.sendGuardEnabled
        write: (on) => section.preferences.sendGuardEnabled = on
    }
    BoundToggle {
        objectName: "settings.seriousMode"
        title: qsTr("Serious mode")
        subtitle: qsTr("Zeziz becomes a quiet dot. No confetti.")
        read: () => section.preferences.seriousMode
        write: (on) => section.preferences.seriousMode = on
    }

    Item {
        objectName: "settings.writerGender"
        width: parent.width
        implicitHeight: Math.max(genderTexts.implicitHeight, picker.implicitHeight)
        Column {
            id: genderTexts
            spacing: 2
            width: parent.width - picker.width - 12
            anchors.verticalCenter: parent.verticalCenter
            Text {
                width: parent.width
                text: section.model.genderTitle
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                color: Zuv.textPrimary
            }
            Text {
                width: parent.width
                text: section.model.genderHelp
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
            }
        }
        ComboBox {
            id: picker
            objectName: "settings.writerGender.picker"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            model: WriterGenderOptions {}
            textRole: "text"
            valueRole: "value"
            font: Zuv.font(Zuv.Subheadline, Zuv.Semibold)
            // At its ideal size: as wide as its widest choice.
            property real widestChoice: 0
            implicitWidth: leftPadding + rightPadding + widestChoice
            TextMetrics {
                id: choiceMetrics
                font: picker.font
            }
            Component.onCompleted: {
                let widest = 0
                for (let i = 0; i < picker.count; ++i) {
                    choiceMetrics.text = picker.textAt(i)
                    widest = Math.max(widest, choiceMetrics.advanceWidth)
                }
                picker.widestChoice = Math.ceil(widest)
            }
            currentIndex: section.model.writerGenderIndex
            onActivated: (index) => {
                section.model.writerGenderIndex = index
                currentIndex = Qt.binding(() => section.model.writerGenderIndex)
            }
            Accessible.name: section.model.genderTitle
            leftPadding: 14
            rightPadding: 30
            implicitHeight: 34
            contentItem: Text {
                text: picker.displayText
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font: picker.font
                color: Zuv.zuv
            }
            indicator: ZuvSymbol {
                x: picker.width - width - 12
                y: (picker.height - height) / 2
                width: 10
                height: 10
                name: "chevron.up.chevron.down"
                color: Zuv.zuv
            }
            background: Rectangle {
                radius: height / 2
                color: Zuv.lilac
            }
            delegate: ItemDelegate {
                required property int index
                required property var model
                text: model.text
                width: picker.width
                highlighted: picker.highlightedIndex === index
                contentItem: Text {
                    text: parent.text
                    textFormat: Text.PlainText
                    font: picker.font
                    color: Zuv.textPrimary
                }
                background: Rectangle {
                    color: parent.highlighted ? Zuv.lilac : Zuv.card
                }
            }
            popup.background: Rectangle {
                radius: 12
                color: Zuv.card
                border.color: Zuv.lilac
            }
        }
    }
}
