import QtQuick
import DazEviza.UI

// Shows the sign-in screen until the store holds an account, then `content`; a cleared account
// brings the screen back.
Item {
    id: wrapper
    // The account store (SubscriptionStore).
    property QtObject store
    property Component content
    readonly property bool signedIn: store ? store.isSignedIn : false

    Loader {
        objectName: "account.required.screen"
        anchors.fill: parent
        active: !wrapper.signedIn
        sourceComponent: SignInScreen {
            store: wrapper.store
        }
    }
    Loader {
        objectName: "account.required.content"
        anchors.fill: parent
        active: wrapper.signedIn
        sourceComponent: wrapper.content
    }
}
