import QtQuick
import DazEviza.UI
import DazEviza.App

// The fixed shortcuts as key caps: the global ones, then the card's, which the key tap handles
// and which are dimmed, with the reason, while it does not run.
ZuvSection {
    id: section
    objectName: "settings.shortcuts"
    // Whether the key tap runs.
    property bool available: true
    // {title, keys} per row.
    property var globalRows: []
    property var cardRows: []

    title: qsTr("Keyboard shortcuts")
    symbol: "keyboard.fill"
    tint: Zuv.lavender

    component ShortcutRow: Item {
        id: row
        property string title
        property var keys: []
        width: parent ? parent.width : 0
        implicitHeight: Math.max(label.implicitHeight, caps.implicitHeight)
        Text {
            id: label
            width: Math.max(0, row.width - caps.width - 8)
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Zuv.font(Zuv.Subheadline, Zuv.Semibold)
            color: Zuv.textPrimary
        }
        ZuvKeycaps {
            id: caps
            objectName: "shortcut.caps"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            keys: row.keys
        }
    }

    Repeater {
        model: section.globalRows
        ShortcutRow {
            required property var modelData
            required property int index
            objectName: "shortcut.global." + index
            title: modelData.title
            keys: modelData.keys
        }
    }
    Text {
        objectName: "settings.shortcuts.cardCaption"
        topPadding: 4
        text: qsTr("While the suggestion card is open")
        textFormat: Text.PlainText
        font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
        color: Zuv.textSecondary
    }
    Repeater {
        model: section.cardRows
        ShortcutRow {
            required property var modelData
            required property int index
            objectName: "shortcut.card." + index
            title: modelData.title
            keys: modelData.keys
            opacity: section.available ? 1 : 0.45
        }
    }
    Text {
        objectName: "settings.shortcuts.unavailable"
        visible: !section.available
        width: parent.width
        text: qsTr("Card shortcuts turn on once DazEviza has Accessibility access.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
        color: Zuv.textSecondary
    }
}
