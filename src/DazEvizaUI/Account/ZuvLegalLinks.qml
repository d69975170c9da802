import QtQuick
import DazEviza.UI

// The product site's terms, privacy and help pages as a row of links, opened in the default
// browser.
Row {
    id: links
    property color tint: Zuv.textSecondary
    spacing: 18

    Repeater {
        model: [
            { name: "legal.terms", text: qsTr("Terms"), url: Zuv.terms },
            { name: "legal.privacy", text: qsTr("Privacy"), url: Zuv.privacy },
            { name: "legal.help", text: qsTr("Help"), url: Zuv.support }
        ]
        Text {
            required property var modelData
            objectName: modelData.name
            text: modelData.text
            textFormat: Text.PlainText
            font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
            color: links.tint
            Accessible.role: Accessible.Link
            Accessible.name: text
            Accessible.onPressAction: Qt.openUrlExternally(modelData.url)
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Qt.openUrlExternally(parent.modelData.url)
            }
        }
    }
}
