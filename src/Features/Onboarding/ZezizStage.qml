import QtQuick
import DazEviza.UI

// The mascot on an onboarding page, with its speech bubble above it (moved 34 points right).
// On the sky the bubble stays light whatever the appearance; on cream it follows it.
Column {
    id: stage
    property string pose: "wave"
    property string bubble
    property real size: 240
    property real tilt: 0
    property bool onSky: false

    spacing: 4

    ZezizBubble {
        objectName: "stage.bubble"
        visible: stage.bubble.length > 0
        text: stage.bubble
        alwaysLight: stage.onSky
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: 34
    }
    ZezizView {
        objectName: "stage.mascot"
        anchors.horizontalCenter: parent.horizontalCenter
        pose: stage.pose
        size: stage.size
        tilt: stage.tilt
        idle: true
        reactsToTap: true
        chubbiness: 0
    }
}
