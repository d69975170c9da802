import QtQuick
import DazEviza.UI

// The raised button: a pill face on a darker base of the same shape, sinking onto the base while
// pressed. `faceHeight` 48 or more takes the headline font and a 5-point base, below it the
// subheadline font and a 4-point base; the button is the face height plus the base depth tall.
Item {
    id: button
    property string text
    property color fill: Zuv.zuv
    property color base: Zuv.zuvDeep
    property color foreground: "white"
    property real faceHeight: Zuv.buttonHeight
    property bool fullWidth: true
    // An optional symbol drawn 8 points before the text, in the text's colour.
    property string systemImage
    readonly property real symbolSpace: systemImage.length > 0 ? label.font.pixelSize + 8 : 0
    // For the gallery and tests: draw as pressed without a pointer.
    property bool forcePressed: false
    // Drawn before the text (an icon, a spinner), 10 points apart, the pair centred.
    property Component leading: null
    // Drawn after the text (key caps), 8 points apart, the pair centred.
    property Component trailing: null
    readonly property bool pressed: forcePressed || area.pressed
    readonly property real depth: faceHeight >= 48 ? 5 : 4
    signal clicked()

    implicitWidth: (button.trailing !== null ? decorated.implicitWidth : label.implicitWidth) + 44 + symbolSpace
    implicitHeight: faceHeight + depth
    width: fullWidth && parent ? parent.width : implicitWidth
    opacity: enabled ? 1 : 0.45

    function shown(c) { return button.enabled ? c : Zuv.saturated(c, 0.3) }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) button.clicked()

    // The base shows only below the face, so a faded button shows no base through it.
    ZuvButtonLip {
        id: baseShape
        objectName: "chunky.base"
        width: parent.width
        height: button.faceHeight + button.depth
        faceHeight: button.faceHeight
        depth: button.depth
        faceOffset: face.y
        color: button.shown(button.base)
    }
    Item {
        id: face
        objectName: "chunky.face"
        width: parent.width
        height: button.faceHeight
        y: button.pressed ? button.depth - 1 : 0
        Behavior on y { NumberAnimation { duration: Zuv.pressDuration; easing: Zuv.pressEasing } }

        Rectangle {
            objectName: "chunky.fill"
            anchors.fill: parent
            radius: height / 2
            color: button.shown(button.fill)
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: height / 2
            color: "transparent"
            border.width: 1.5
            border.color: Qt.rgba(1, 1, 1, 0.18)
        }
        Row {
            id: decorated
            objectName: "chunky.leadingRow"
            visible: button.leading !== null || button.trailing !== null
            anchors.centerIn: parent
            spacing: button.leading !== null ? 10 : 8
            Loader {
                objectName: "chunky.leading"
                visible: button.leading !== null
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: button.leading
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                font: label.font
                color: label.color
            }
            Loader {
                objectName: "chunky.trailing"
                visible: button.trailing !== null
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: button.trailing
            }
        }
        Text {
            id: label
            objectName: "chunky.label"
            visible: button.leading === null && button.trailing === null
            anchors.fill: parent
            anchors.leftMargin: 22 + button.symbolSpace
            anchors.rightMargin: 22
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: Zuv.font(button.faceHeight >= 48 ? Zuv.Headline : Zuv.Subheadline, Zuv.Heavy)
            color: button.shown(button.foreground)
            maximumLineCount: 1
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.max(1, Math.floor(font.pixelSize * 0.8))
        }
        ZuvSymbol {
            objectName: "chunky.symbol"
            visible: button.systemImage.length > 0
            name: button.systemImage
            color: button.shown(button.foreground)
            width: label.font.pixelSize
            height: width
            x: label.x + (label.width - label.contentWidth) / 2 - button.symbolSpace
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        // The hit area is the capsule, not the corners.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const r = button.faceHeight / 2
                const cx = Math.min(Math.max(point.x, r), button.width - r)
                const dx = point.x - cx, dy = point.y - Math.min(Math.max(point.y, r), button.height - r)
                return dx * dx + dy * dy <= r * r
            }
        }
        onClicked: button.clicked()
    }
}
