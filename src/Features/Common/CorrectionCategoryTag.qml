import QtQuick
import DazEviza.UI
import DazEviza.App

// A correction's category: a dot in the category's colour and its title in capitals; one
// accessible element that reads the title.
Row {
    id: tag
    // The category's wire value: "spelling", "grammar", "punctuation", "clarity", "conciseness",
    // "wordChoice".
    property string category: "spelling"
    readonly property color tint: CorrectionViews.tint(category, tag.Zuv.dark)

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: title.text

    Rectangle {
        objectName: "tag.dot"
        anchors.verticalCenter: parent.verticalCenter
        width: 9
        height: 9
        radius: 4.5
        color: tag.tint
    }
    Text {
        id: title
        objectName: "tag.title"
        anchors.verticalCenter: parent.verticalCenter
        text: CorrectionViews.tagTitle(tag.category)
        textFormat: Text.PlainText
        font: {
            const f = tag.Zuv.fontOfSize(11, Zuv.Black)
            f.letterSpacing = 0.8
            return f
        }
        color: tag.tint
        Accessible.ignored: true
    }
}
