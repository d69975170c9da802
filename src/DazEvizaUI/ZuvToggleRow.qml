import QtQuick
import DazEviza.UI

// A settings row: an optional leading view, the title and an optional subtitle, and the kit's
// switch. The whole row is one accessible toggle whose value reads "On" or "Off".
Item {
    id: row
    property string title
    property string subtitle
    property bool checked: false
    property Component leading
    readonly property string accessibleValue: checked ? qsTr("On") : qsTr("Off")
    signal toggled(bool checked)

    function toggle() {
        row.checked = !row.checked
        row.toggled(row.checked)
    }

    implicitWidth: content.implicitWidth + 8 + 12 + switchButton.implicitWidth
    implicitHeight: Math.max(content.implicitHeight, switchButton.implicitHeight)

    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.description: subtitle.length > 0 ? subtitle + ", " + accessibleValue : accessibleValue
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: row.toggle()
    Accessible.onPressAction: row.toggle()

    Row {
        id: content
        spacing: 10
        anchors.verticalCenter: parent.verticalCenter
        Loader {
            id: leadingLoader
            sourceComponent: row.leading
            active: row.leading !== null
            visible: active
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: texts
            // The texts wrap before the switch once the row is narrower than they are.
            readonly property real available: row.width > 0 ? row.width - switchButton.width - 12 - (row.leading !== null ? content.spacing + leadingLoader.width : 0) : Infinity
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "toggle.title"
                width: Math.min(implicitWidth, texts.available)
                wrapMode: Text.Wrap
                text: row.title
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                color: Zuv.textPrimary
                Accessible.ignored: true
            }
            Text {
                objectName: "toggle.subtitle"
                visible: row.subtitle.length > 0
                width: Math.min(implicitWidth, texts.available)
                wrapMode: Text.Wrap
                text: row.subtitle
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
                Accessible.ignored: true
            }
        }
    }
    ZuvPressStyle {
        id: switchButton
        objectName: "toggle.switch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: track.implicitWidth
        height: track.implicitHeight
        onClicked: row.toggle()
        Accessible.ignored: true
        ZuvSwitchTrack {
            id: track
            isOn: row.checked
            animated: true
        }
    }
}
