import QtQuick
import DazEviza.UI

// A short burst of confetti over a card whenever `trigger` changes (not at creation; never with
// reduce motion or in serious mode). Frames run only while a burst runs; between bursts the view
// costs nothing. Takes no clicks and is not read by screen readers.
Item {
    id: confetti
    property double trigger: 0
    readonly property alias running: canvas.running

    enabled: false
    Accessible.ignored: true

    ZuvConfettiCanvas {
        id: canvas
        objectName: "confetti.canvas"
        anchors.fill: parent
        trigger: confetti.trigger
        suppressed: confetti.Zuv.reduceMotion || confetti.Zuv.serious
        dark: confetti.Zuv.dark
    }

    FrameAnimation {
        objectName: "confetti.frames"
        running: canvas.running
        onTriggered: canvas.update()
    }
}
