import QtQuick
import DazEviza.UI

// The sign-in buttons for the account store: Apple always, Google while the service offers it,
// and the store's status line under them. The whole column is disabled while the store runs a
// user operation or this column's browser sign-in runs; the running provider shows a spinner.
Column {
    id: column
    // The account store (SubscriptionStore).
    property QtObject store
    readonly property alias model: runner
    readonly property string message: store ? store.message : ""

    spacing: 14
    enabled: !runner.busy

    SignInButtonsModel {
        id: runner
        store: column.store
    }

    component Spinner: Item {
        id: spinner
        property color tint
        width: 22
        height: 22
        Accessible.role: Accessible.Indicator
        Accessible.name: qsTr("Signing in")
        Repeater {
            model: 8
            Rectangle {
                required property int index
                x: spinner.width / 2 - width / 2
                y: 0
                width: 3
                height: 7
                radius: 1.5
                color: spinner.tint
                opacity: 0.25 + 0.75 * index / 7
                transform: Rotation {
                    origin.x: 1.5
                    origin.y: spinner.height / 2
                    angle: index * 45
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible && !Zuv.reduceMotion
        }
    }

    ChunkyButton {
        objectName: "auth.apple"
        width: column.width
        faceHeight: 56
        text: qsTr("Continue with Apple")
        fill: Zuv.dark ? "white" : "black"
        base: Zuv.dark ? Qt.rgba(0.72, 0.72, 0.72, 1) : Qt.rgba(0.32, 0.32, 0.32, 1)
        foreground: Zuv.dark ? "black" : "white"
        leading: runner.activeProvider === "apple" ? appleRunning : appleLogo
        onClicked: runner.signIn("apple")

        Component {
            id: appleLogo
            ZuvSymbol {
                objectName: "auth.apple.logo"
                name: "apple.logo"
                width: 22
                height: 22
                color: Zuv.dark ? "black" : "white"
            }
        }
        Component {
            id: appleRunning
            Spinner {
                objectName: "auth.apple.progress"
                tint: Zuv.dark ? "black" : "white"
            }
        }
    }

    ChunkyButton {
        objectName: "auth.google"
        visible: column.store ? column.store.offersGoogle : false
        width: column.width
        faceHeight: 56
        text: qsTr("Continue with Google")
        fill: "white"
        base: Qt.rgba(0.8, 0.8, 0.8, 1)
        foreground: Qt.rgba(0.12, 0.12, 0.12, 1)
        leading: runner.activeProvider === "google" ? googleRunning : googleG
        onClicked: runner.signIn("google")

        Component {
            id: googleG
            ZuvArt {
                objectName: "auth.google.logo"
                name: "GoogleG"
                width: 20
                height: 20
            }
        }
        Component {
            id: googleRunning
            Spinner {
                objectName: "auth.google.progress"
                tint: Zuv.zuvNight
            }
        }
    }

    // The store's text as it is: never markup, never a key to look up.
    Text {
        objectName: "auth.message"
        visible: column.message !== ""
        width: column.width
        text: column.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
        color: Zuv.cherry
    }
}
