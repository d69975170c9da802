import QtQuick
import DazEviza.UI
import DazEviza.App

// A correction's change on one line: the original struck through on a cherry chip, an arrow,
// the replacement on a mint chip. Texts that do not fit shrink to 70 % of `size` and are then
// cut; a screen reader reads one label, "Replace <original> with <replacement>".
Item {
    id: label
    property string original
    property string replacement
    // The font size in pixels.
    property real size: 15

    readonly property real arrowSize: size * 0.7
    // Everything but the two texts: chip paddings, the spacings and the arrow.
    readonly property real chrome: 12 + 12 + 2 * 8 + arrowSize
    readonly property real textsWidth: originalMetrics.advanceWidth + replacementMetrics.advanceWidth
    // How much of their natural width the texts get; below 0.7 they shrink no further and are cut.
    readonly property real share: textsWidth > 0 ? Math.min(1, Math.max(0, width - chrome) / textsWidth) : 1

    implicitWidth: Math.ceil(textsWidth + chrome)
    implicitHeight: row.height

    Accessible.role: Accessible.StaticText
    Accessible.name: CorrectionViews.changeLabelText(original, replacement)

    TextMetrics { id: originalMetrics; font: originalText.baseFont; text: label.original }
    TextMetrics { id: replacementMetrics; font: replacementText.baseFont; text: label.replacement }
    // An empty text still gets a chip of one line's height.
    FontMetrics { id: lineMetrics; font: replacementText.baseFont }

    component ChipText: Text {
        property font baseFont
        property bool struck: false
        font: struck ? CorrectionViews.struck(baseFont) : baseFont
        textFormat: Text.PlainText
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.max(1, Math.round(label.size * 0.7))
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Rectangle {
            objectName: "change.originalChip"
            anchors.verticalCenter: parent.verticalCenter
            width: originalText.width + 12
            height: Math.max(originalText.height, lineMetrics.height) + 4
            radius: 8
            color: Qt.rgba(label.Zuv.cherry.r, label.Zuv.cherry.g, label.Zuv.cherry.b, 0.12)
            ChipText {
                id: originalText
                objectName: "change.original"
                x: 6
                y: 2
                width: Math.ceil(originalMetrics.advanceWidth * label.share)
                text: label.original
                baseFont: label.Zuv.fontOfSize(label.size, Zuv.Semibold)
                struck: true
                color: label.Zuv.cherry
            }
        }
        ZuvSymbol {
            objectName: "change.arrow"
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.right"
            color: label.Zuv.textSecondary
            width: label.arrowSize
            height: label.arrowSize
            Accessible.ignored: true
        }
        Rectangle {
            objectName: "change.replacementChip"
            anchors.verticalCenter: parent.verticalCenter
            width: replacementText.width + 12
            height: Math.max(replacementText.height, lineMetrics.height) + 4
            radius: 8
            color: Qt.rgba(label.Zuv.zuvMint.r, label.Zuv.zuvMint.g, label.Zuv.zuvMint.b, 0.22)
            ChipText {
                id: replacementText
                objectName: "change.replacement"
                x: 6
                y: 2
                width: Math.ceil(replacementMetrics.advanceWidth * label.share)
                text: label.replacement
                baseFont: label.Zuv.fontOfSize(label.size, Zuv.Heavy)
                color: label.Zuv.textPrimary
            }
        }
    }
}
