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
            implicitContentWidthPolicy: ComboBox.WidestText
            currentIndex: section.model.writerGenderIndex
            onActivated: (index) => {
                section.model.writerGenderIndex = index
                currentIndex = Qt.binding(() => section.model.writerGenderIndex)
            }
            Accessible.name: section.model.genderTitle
        }
    }
}
