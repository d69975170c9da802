import QtQuick
import DazEviza.UI

// Change-highlighting runs as styled text. The markup is built by ZuvRunsMarkup from the runs,
// every text escaped; nothing else may set this Text's rich text.
Text {
    id: root
    property var runs: []
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    font: Zuv.body
    color: Zuv.textPrimary
    text: markup.html

    ZuvRunsMarkup { id: markup; runs: root.runs; dark: root.Zuv.dark }
}
