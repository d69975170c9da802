import QtQuick
import DazEviza.UI
import DazEviza.App

// The first page: the mascot says hello on the sky, the typo demo runs, and "Let’s go!" starts.
OnboardingPage {
    id: page
    objectName: "onboarding.meetPage"
    required property TypoDemoModel demo
    signal next()
    backdrop: "sky"

    visual: ZezizStage {
        pose: "wave"
        bubble: qsTr("Hi! I’m Zeziz 🐹")
        size: 290
        tilt: -4
        onSky: true
    }

    OnboardingTitle {
        title: qsTr("I eat typos.")
        subtitle: qsTr("I live in your menu bar and clean up spelling & grammar in every app, right as you type.")
        onDark: true
    }
    TypoDemoCard {
        width: parent.width
        model: page.demo
    }
    ChunkyButton {
        objectName: "onboarding.start"
        width: 230
        fullWidth: false
        text: qsTr("Let’s go!")
        fill: "white"
        base: Qt.rgba(0.85, 0.87, 0.97, 1)
        foreground: Zuv.zuv
        onClicked: page.next()
    }
}
