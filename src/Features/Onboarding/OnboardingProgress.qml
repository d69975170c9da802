import QtQuick
import DazEviza.UI
import DazEviza.App

// The row of step dots over the onboarding pages: the current step a wide dot, the others small
// and faded. Every dot offers its step (the current one too); the window decides what may be
// entered.
Row {
    id: progress
    // The current step's raw value.
    property string step: "meet"
    property bool onDark: false
    signal select(string step)

    readonly property color base: onDark ? "white" : Zuv.zuv
    spacing: 8

    Repeater {
        model: OnboardingSteps.allCases()
        Rectangle {
            id: dot
            required property string modelData
            required property int index
            readonly property bool current: modelData === progress.step
            objectName: "onboarding.step." + modelData
            anchors.verticalCenter: parent.verticalCenter
            height: 9
            width: current ? 26 : 9
            radius: height / 2
            color: Qt.rgba(progress.base.r, progress.base.g, progress.base.b, current ? 1 : 0.3)
            Behavior on width { enabled: !Zuv.reduceMotion; NumberAnimation { duration: Zuv.springDuration; easing: Zuv.springEasing } }

            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Step %1").arg(index + 1)
            Accessible.onPressAction: progress.select(dot.modelData)

            MouseArea {
                anchors.fill: parent
                // A 9-point dot is a small target: the hit area reaches half the gap around it.
                anchors.margins: -4
                onClicked: progress.select(dot.modelData)
            }
        }
    }
}
