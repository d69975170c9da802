import QtQuick
import DazEviza.UI

// A page's big title and its subtitle, both wrapping onto as many lines as they need (never
// cut); white on the sky.
Column {
    id: title
    property string title
    property string subtitle
    property bool onDark: false

    width: parent ? parent.width : implicitWidth
    spacing: 10

    Text {
        objectName: "onboarding.title"
        width: title.width
        text: title.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.fontOfSize(44, Zuv.Black)
        // Qt's letter spacing is in pixels, as the tracking is in points.
        Component.onCompleted: font.letterSpacing = -0.5
        color: title.onDark ? "white" : Zuv.textPrimary
    }
    Text {
        objectName: "onboarding.subtitle"
        width: title.width
        text: title.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Title3, Zuv.Bold)
        color: title.onDark ? Qt.rgba(1, 1, 1, 0.85) : Zuv.textSecondary
    }
}
