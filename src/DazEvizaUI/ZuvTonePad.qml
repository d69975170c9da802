import QtQuick
import DazEviza.UI

// The tone pad (168 square on the rewrite card): lilac square, a 5 × 5 grid of half-step dots,
// the four axis labels and the knob; ZuvTonePadArea takes the drag and is the one accessible
// element (label, value, hint and the four named actions).
Item {
    id: pad
    // null or {formality, length}
    property var selected: null
    signal release(real formality, real length)
    readonly property alias area: area
    readonly property real inset: 18

    implicitWidth: 168
    implicitHeight: 168

    function at(point) {
        return Qt.point(inset + point.x * (width - 2 * inset), inset + point.y * (height - 2 * inset))
    }

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: pad.Zuv.lilac
    }

    Repeater {
        model: 25
        Rectangle {
            required property int index
            // (not `index % 5`: the compiled modulo trips a false uninitialised-use warning at -O1)
            readonly property int column: index - 5 * row
            readonly property int row: Math.floor(index / 5)
            readonly property point centre: pad.at(Qt.point(column / 4, row / 4))
            x: centre.x - 2.5
            y: centre.y - 2.5
            width: 5
            height: 5
            radius: 2.5
            color: pad.Zuv.zuv
            opacity: column === 2 && row === 2 ? 0.35 : 0.16
        }
    }

    component AxisLabel: Text {
        property string label
        text: label.toLocaleUpperCase()
        font: pad.Zuv.fontOfSize(9, Zuv.Heavy)
        color: pad.Zuv.zuv
        opacity: 0.55
        textFormat: Text.PlainText
        Accessible.ignored: true
    }
    AxisLabel { objectName: "tonePad.shorter"; label: qsTr("Shorter"); x: (pad.width - width) / 2; y: 9 - height / 2 }
    AxisLabel { objectName: "tonePad.longer"; label: qsTr("Longer"); x: (pad.width - width) / 2; y: pad.height - 9 - height / 2 }
    AxisLabel {
        objectName: "tonePad.casual"
        //: Tone pad axis
        label: qsTr("Casual")
        rotation: -90
        x: 9 - width / 2
        y: (pad.height - height) / 2
    }
    AxisLabel {
        objectName: "tonePad.formal"
        //: Tone pad axis
        label: qsTr("Formal")
        rotation: 90
        x: pad.width - 9 - width / 2
        y: (pad.height - height) / 2
    }

    Item {
        id: knob
        objectName: "tonePad.knob"
        readonly property point centre: pad.at(area.shownPoint)
        width: 28
        height: 28
        x: centre.x - 14
        y: centre.y - 14
        Behavior on x { NumberAnimation { easing: pad.Zuv.snappyEasing; duration: pad.Zuv.snappyDuration } }
        Behavior on y { NumberAnimation { easing: pad.Zuv.snappyEasing; duration: pad.Zuv.snappyDuration } }

        ZuvShadow {
            anchors.fill: parent
            radius: 14
            blur: 8
            offsetY: 2
            color: Qt.rgba(pad.Zuv.zuv.r, pad.Zuv.zuv.g, pad.Zuv.zuv.b, 0.3)
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            gradient: Gradient {
                GradientStop { position: 0; color: pad.Zuv.skyTop }
                GradientStop { position: 0.5; color: pad.Zuv.skyMiddle }
                GradientStop { position: 1; color: pad.Zuv.skyBottom }
            }
            border.color: "white"
            border.width: 2.5
        }
    }

    ZuvTonePadArea {
        id: area
        objectName: "tonePad.area"
        anchors.fill: parent
        selected: pad.selected
        onRelease: (formality, length) => pad.release(formality, length)
        // Marks the pad accessible; what it says and its actions come from its own interface.
        Accessible.role: Accessible.Slider
    }
}
