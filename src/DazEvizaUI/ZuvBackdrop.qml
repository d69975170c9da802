import QtQuick
import DazEviza.UI

// The soft page behind a window's content: cream or the sky gradient, three slowly wobbling blobs
// and a scatter of droplets. The blobs swing between their resting pose and their raised one in
// a 7 s ease-in-out that reverses forever; with reduce motion they stay at rest.
Item {
    id: backdrop
    // "cream" or "sky"
    property string style: "cream"
    readonly property bool sky: style === "sky"
    // 0 is the resting pose (wobble 0, -6°, 10 below the anchor), 1 the raised one.
    property real phase: 0
    readonly property bool animating: motion.running

    Accessible.ignored: true
    clip: true

    Rectangle {
        anchors.fill: parent
        visible: !backdrop.sky
        color: backdrop.Zuv.cream
    }
    // The sky runs from the top-left corner to the bottom-right one: a vertical gradient on a
    // square that covers the page, turned by -45°.
    Rectangle {
        visible: backdrop.sky
        readonly property real side: Math.sqrt(backdrop.width * backdrop.width + backdrop.height * backdrop.height)
        width: side
        height: side
        x: (backdrop.width - side) / 2
        y: (backdrop.height - side) / 2
        rotation: -45
        gradient: Gradient {
            GradientStop { position: 0; color: backdrop.Zuv.skyTop }
            GradientStop { position: 0.5; color: backdrop.Zuv.skyMiddle }
            GradientStop { position: 1; color: backdrop.Zuv.skyBottom }
        }
    }

    component Blob: ZuvBlob {
        property real diameter
        property real centreX
        property real centreY
        width: diameter
        height: diameter
        x: centreX - diameter / 2
        y: centreY + 10 - 20 * backdrop.phase - diameter / 2
        wobble: backdrop.phase
        rotation: -6 + 20 * backdrop.phase
    }
    Blob {
        objectName: "backdrop.blob1"
        seed: 3
        diameter: 0.9 * backdrop.width
        centreX: 0.05 * backdrop.width
        centreY: 0.08 * backdrop.height
        color: backdrop.sky ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(backdrop.Zuv.lavender.r, backdrop.Zuv.lavender.g, backdrop.Zuv.lavender.b, 0.35)
    }
    Blob {
        objectName: "backdrop.blob2"
        seed: 11
        diameter: 0.75 * backdrop.width
        centreX: 0.98 * backdrop.width
        centreY: 0.62 * backdrop.height
        color: backdrop.sky ? Qt.rgba(backdrop.Zuv.zuvNight.r, backdrop.Zuv.zuvNight.g, backdrop.Zuv.zuvNight.b, 0.18)
                            : Qt.rgba(backdrop.Zuv.zuv.r, backdrop.Zuv.zuv.g, backdrop.Zuv.zuv.b, 0.1)
    }
    Blob {
        objectName: "backdrop.blob3"
        seed: 21
        diameter: 0.5 * backdrop.width
        centreX: 0.15 * backdrop.width
        centreY: 0.95 * backdrop.height
        color: backdrop.sky ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(backdrop.Zuv.blush.r, backdrop.Zuv.blush.g, backdrop.Zuv.blush.b, 0.14)
    }
    ZuvDroplets {
        objectName: "backdrop.droplets"
        anchors.fill: parent
        count: 14
        color: backdrop.sky ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(backdrop.Zuv.zuv.r, backdrop.Zuv.zuv.g, backdrop.Zuv.zuv.b, 0.16)
    }

    SequentialAnimation {
        id: motion
        running: !backdrop.Zuv.reduceMotion && backdrop.visible
        loops: Animation.Infinite
        onRunningChanged: if (!running) backdrop.phase = 0
        NumberAnimation {
            target: backdrop; property: "phase"; from: 0; to: 1; duration: 7000
            easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
        NumberAnimation {
            target: backdrop; property: "phase"; from: 1; to: 0; duration: 7000
            easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
    }
}
