import QtQuick
import DazEviza.UI
import DazEviza.App

// The onboarding window's last page: the mascot knocks, the steps say what to do, and the bottom
// row waits for the switch or, once the permission is there, offers "Continue". On Linux the
// permission is the session's one accessibility switch, so the page shows its first two steps:
// no list to drag the application into, no file manager button, no settings failure.
OnboardingPage {
    id: page
    objectName: "onboarding.permissionPage"
    required property PermissionPageModel model
    readonly property bool granted: model.granted
    backdrop: "cream"

    Binding {
        target: page.model
        property: "onScreen"
        value: page.visible && page.Window.window !== null && page.Window.visibility !== Window.Hidden
    }
    // A view torn down while its model lives on stops the model's polling.
    Component.onDestruction: if (page.model) page.model.onScreen = false

    visual: ZezizStage {
        pose: page.granted ? "celebrate" : "goldkey"
        bubble: page.granted ? qsTr("I’m in! 🎉") : qsTr("Knock knock!")
        size: 270
        tilt: -4
        onSky: false
    }

    OnboardingTitle {
        title: page.granted ? qsTr("You let me in!") : qsTr("Let Zeziz in")
        subtitle: qsTr("Accessibility lets Zeziz read the field you’re typing in and drop fixes right there.")
        onDark: false
    }

    ZuvCard {
        objectName: "onboarding.permissionSteps"
        width: parent.width
        height: steps.implicitHeight + 32
        padding: 0
        radius: 28
        Column {
            id: steps
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            PermissionStep {
                number: 1
                text: qsTr("Open System Settings")
                ChunkyButton {
                    objectName: "onboarding.openSettings"
                    text: qsTr("Open")
                    faceHeight: 40
                    fullWidth: false
                    fill: Zuv.zuv
                    base: Zuv.zuvDeep
                    foreground: "white"
                    onClicked: page.model.turnOn()
                }
            }
            PermissionStep {
                number: 2
                text: qsTr("Flip the switch next to DazEviza")
                ZuvSwitchTrack {
                    objectName: "onboarding.permissionSwitch"
                    isOn: page.granted
                    animated: !Zuv.reduceMotion
                    onFill: Zuv.zuvMint
                    offFill: Qt.rgba(Zuv.lavender.r, Zuv.lavender.g, Zuv.lavender.b, 0.55)
                    offKnob: "white"
                    trackWidth: 44
                }
            }
        }
    }

    Item {
        objectName: "onboarding.permissionBottom"
        width: parent.width
        height: Math.max(waiting.implicitHeight, chip.implicitHeight, continueButton.implicitHeight)

        Row {
            id: waiting
            objectName: "onboarding.permissionWaiting"
            visible: !page.granted
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            ZuvSpinner { anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Waiting for the switch…")
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
            }
        }
        ZuvChip {
            id: chip
            objectName: "onboarding.permissionGranted"
            visible: page.granted
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Access granted")
            systemImage: "checkmark.seal.fill"
            fill: Zuv.zuvMint
            foreground: Zuv.zuvNight
        }
        ChunkyButton {
            id: continueButton
            objectName: "onboarding.permissionContinue"
            visible: page.granted
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Continue")
            faceHeight: 40
            fullWidth: false
            fill: Zuv.zuv
            base: Zuv.zuvDeep
            foreground: "white"
            onClicked: page.model.continueOnward()
        }
    }
}
