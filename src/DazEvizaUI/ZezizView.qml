import QtQuick
import DazEviza.UI

// The mascot in a pose: breathes while idle (unless motion is reduced), squishes and shows a
// reaction pose when clicked, grows plumper with `chubbiness`. In serious mode only the brand
// dot, without motion or clicks. The reaction's timing lives in ZezizReaction, on the clock.
Item {
    id: view
    property string pose: "wave"
    property real size: 92
    property bool idle: true
    property bool reactsToTap: true
    property real tilt: 0
    property alias chubbiness: reaction.chubbiness
    readonly property alias reaction: reaction
    readonly property bool serious: Zuv.serious

    implicitWidth: size
    implicitHeight: size

    ZezizReaction {
        id: reaction
        pose: view.pose
        reduceMotion: Zuv.reduceMotion
    }

    ZuvDot {
        objectName: "zeziz.dot"
        anchors.fill: parent
        size: view.size
        visible: view.serious
    }

    Item {
        id: figure
        objectName: "zeziz.figure"
        anchors.fill: parent
        visible: !view.serious
        property bool breathing: false
        rotation: view.tilt

        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Zeziz the hamster")

        ZuvShadow {
            x: view.size * 0.2
            y: view.size * 0.84
            width: view.size * 0.6
            height: view.size * 0.08
            radius: height / 2
            blur: view.size * 0.08
            offsetY: view.size * 0.05
            color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.22)
            Accessible.ignored: true
        }

        ZuvArt {
            id: art
            objectName: "zeziz.art"
            anchors.fill: parent
            name: reaction.shownAssetName
            transform: [
                Scale {
                    origin.x: view.size / 2; origin.y: view.size
                    xScale: 1 + 0.12 * reaction.chubbiness
                    yScale: 1 - 0.03 * reaction.chubbiness
                },
                Scale {
                    origin.x: view.size / 2; origin.y: view.size
                    xScale: reaction.squish ? 1.08 : 1
                    yScale: reaction.squish ? 0.88 : 1
                    Behavior on xScale { NumberAnimation { duration: reaction.squish ? Zuv.squishInDuration : Zuv.squishOutDuration; easing: reaction.squish ? Zuv.squishInEasing : Zuv.squishOutEasing } }
                    Behavior on yScale { NumberAnimation { duration: reaction.squish ? Zuv.squishInDuration : Zuv.squishOutDuration; easing: reaction.squish ? Zuv.squishInEasing : Zuv.squishOutEasing } }
                },
                Scale {
                    id: breath
                    origin.x: view.size / 2; origin.y: view.size
                    xScale: 1; yScale: 1
                },
                Translate { id: lift; y: 0 }
            ]
            // A new pose enters from 85 % with a fade (not the first one: it is simply there).
            property bool settled: false
            Component.onCompleted: settled = true
            onNameChanged: if (settled && !Zuv.reduceMotion) entrance.restart()
            ParallelAnimation {
                id: entrance
                NumberAnimation { target: art; property: "scale"; from: 0.85; to: 1; duration: Zuv.snappyDuration; easing: Zuv.snappyEasing }
                NumberAnimation { target: art; property: "opacity"; from: 0; to: 1; duration: Zuv.snappyDuration; easing: Zuv.snappyEasing }
            }
        }

        SequentialAnimation {
            running: view.idle && !Zuv.reduceMotion && !view.serious && view.visible
            loops: Animation.Infinite
            onStopped: { breath.xScale = 1; breath.yScale = 1; lift.y = 0 }
            ParallelAnimation {
                NumberAnimation { target: breath; properties: "xScale,yScale"; to: 1.03; duration: 2400; easing.type: Easing.InOutQuad }
                NumberAnimation { target: lift; property: "y"; to: -0.02 * view.size; duration: 2400; easing.type: Easing.InOutQuad }
            }
            ParallelAnimation {
                NumberAnimation { target: breath; properties: "xScale,yScale"; to: 1; duration: 2400; easing.type: Easing.InOutQuad }
                NumberAnimation { target: lift; property: "y"; to: 0; duration: 2400; easing.type: Easing.InOutQuad }
            }
        }

        MouseArea {
            objectName: "zeziz.tap"
            anchors.fill: parent
            enabled: view.reactsToTap && !view.serious
            visible: enabled
            onClicked: reaction.react()
        }
    }
}
