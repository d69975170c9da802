import QtQuick
import DazEviza.UI

// The full-page sign-in: the cream backdrop, the mascot with its gold key, a title and subtitle
// (shown as given), the sign-in buttons and the legal links, in a column at most 420 points wide.
Item {
    id: screen
    objectName: "account.signInScreen"
    // The account store (SubscriptionStore).
    property QtObject store
    // Read once, when the screen is made.
    property string title: qsTr("Let’s make it official")
    property string subtitle: qsTr("Sign in so Zeziz remembers you on every device.")
    readonly property alias buttons: buttons

    ZuvBackdrop {
        anchors.fill: parent
        style: "cream"
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 56)
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        clip: true

        Column {
            id: content
            width: Math.min(420, scroller.width - 56)
            x: (scroller.width - width) / 2
            y: 28 + Math.max(0, (scroller.contentHeight - 56 - implicitHeight) / 2)
            spacing: 26

            Item {
                width: 1
                height: 24
            }
            ZezizView {
                objectName: "account.signInScreen.mascot"
                anchors.horizontalCenter: parent.horizontalCenter
                pose: "goldkey"
                size: 210
                idle: true
                reactsToTap: true
                tilt: -4
                chubbiness: 0
            }
            Column {
                width: parent.width
                spacing: 10
                Text {
                    objectName: "account.signInScreen.title"
                    width: parent.width
                    text: screen.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Zuv.font(Zuv.LargeTitle, Zuv.Black)
                    color: Zuv.textPrimary
                }
                Text {
                    objectName: "account.signInScreen.subtitle"
                    width: parent.width
                    text: screen.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Zuv.font(Zuv.Body, Zuv.Semibold)
                    color: Zuv.textSecondary
                }
            }
            SignInButtons {
                id: buttons
                width: parent.width
                store: screen.store
            }
            ZuvLegalLinks {
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    // Each time the screen comes into view.
    function recordShown() {
        if (visible) {
            buttons.model.recordScreenShown()
        }
    }
    onVisibleChanged: recordShown()
    Component.onCompleted: recordShown()
}
