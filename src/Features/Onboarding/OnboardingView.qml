import QtQuick
import QtQuick.Controls.Basic
import DazEviza.UI
import DazEviza.App

// The onboarding window's content: the page of the stored step (a step change replaces the page,
// sliding the way the move went, or cross-fading under reduce motion) with the step dots over it.
Item {
    id: view
    objectName: "onboarding"
    required property OnboardingWindowModel window
    required property OnboardingPages pages

    width: 780
    height: 580
    clip: true
    Accessible.role: Accessible.Pane
    Accessible.name: "onboarding"

    readonly property real direction: window.forward ? 1 : -1
    readonly property bool calm: Zuv.reduceMotion

    StackView {
        id: stack
        objectName: "onboarding.pages"
        anchors.fill: parent
        pushEnter: null
        replaceEnter: Transition {
            ParallelAnimation {
                NumberAnimation {
                    property: "x"
                    from: view.calm ? 0 : view.direction * view.width
                    to: 0
                    duration: Zuv.springDuration
                    easing: Zuv.springEasing
                }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Zuv.springDuration }
            }
        }
        replaceExit: Transition {
            ParallelAnimation {
                NumberAnimation {
                    property: "x"
                    from: 0
                    to: view.calm ? 0 : -view.direction * view.width
                    duration: Zuv.springDuration
                    easing: Zuv.springEasing
                }
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Zuv.springDuration }
            }
        }
    }

    Component {
        id: meetPage
        MeetZezizPage { onNext: view.window.advance() }
    }
    Component {
        id: practicePage
        PracticePage {
            onNext: view.window.advance()
            // The checker's task goes on alone: the page lets go of it.
            Component.onDestruction: view.pages.releasePracticeChecker(checker)
        }
    }
    Component {
        id: signInPage
        SignInPage {}
    }
    Component {
        id: permissionPage
        PermissionPage {}
    }

    function showStep(initial) {
        const step = view.window.step
        let page = permissionPage
        let properties = { model: view.pages.permission }
        if (step === "meet") {
            page = meetPage
            properties = { demo: view.pages.newTypoDemo() }
        } else if (step === "practice") {
            page = practicePage
            properties = { checker: view.pages.newPracticeChecker() }
        } else if (step === "signIn") {
            page = signInPage
            properties = { store: view.pages.store }
        }
        if (initial)
            stack.push(page, properties, StackView.Immediate)
        else
            stack.replace(page, properties)
    }
    Component.onCompleted: showStep(true)
    Connections {
        target: view.window
        function onStepChanged() { view.showStep(false) }
    }

    OnboardingProgress {
        objectName: "onboarding.progress"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 22
        step: view.window.step
        onDark: view.window.step === "meet"
        onSelect: (step) => view.window.go(step, "progress_dot")
    }
}
