import QtQuick
import DazEviza.UI
import DazEviza.App

// The account block: the sign-in buttons while signed out; who is signed in, sign-out and the
// deletion with its inline confirmation while signed in. The store's message shows here only
// with an account (signed out, the sign-in buttons show it themselves).
ZuvSection {
    id: section
    objectName: "settings.account"
    property AccountSectionModel model
    readonly property bool signedIn: model ? model.signedIn : false

    title: qsTr("Account")
    symbol: "person.crop.circle.fill"
    tint: Zuv.fluff

    Text {
        objectName: "account.invite"
        visible: !section.signedIn
        width: parent.width
        text: qsTr("Sign in so Zeziz can check your writing in every app.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
        color: Zuv.textSecondary
    }
    SignInButtons {
        objectName: "account.signIn"
        visible: !section.signedIn
        width: parent.width
        store: section.model ? section.model.store : null
    }

    Row {
        objectName: "account.identity"
        visible: section.signedIn
        width: parent.width
        spacing: 12
        ZuvArt {
            name: "ZezizFace"
            width: 44
            height: 44
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            spacing: 3
            width: parent.width - 56
            anchors.verticalCenter: parent.verticalCenter
            // The account's email is the service's text: shown as it is.
            Text {
                objectName: "account.title"
                width: parent.width
                text: section.model ? section.model.title : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: Zuv.font(Zuv.Body, Zuv.Heavy)
                color: Zuv.textPrimary
            }
            Text {
                objectName: "account.provider"
                text: section.model ? section.model.providerLine : ""
                textFormat: Text.PlainText
                font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                color: Zuv.textSecondary
            }
        }
    }

    Item {
        objectName: "account.buttons"
        visible: section.signedIn
        enabled: section.model ? !section.model.busy : false
        width: parent.width
        height: signOut.implicitHeight
        ChunkyButton {
            id: signOut
            objectName: "settings.signOut"
            text: qsTr("Sign out")
            faceHeight: 40
            fill: Zuv.lilac
            base: Zuv.lavender
            foreground: Zuv.zuv
            fullWidth: false
            onClicked: section.model.signOut()
        }
        ZuvTextButton {
            objectName: "settings.deleteAccount"
            anchors.right: parent.right
            anchors.verticalCenter: signOut.verticalCenter
            text: qsTr("Delete account…")
            color: Zuv.cherry
            onClicked: section.model.requestDeletion()
        }
    }

    // The confirmation fades in while moving down from its top edge, with the kit's spring.
    Item {
        id: confirmation
        objectName: "settings.deletionConfirmation"
        readonly property bool shown: section.signedIn && section.model.confirmingDeletion
        width: parent.width
        height: panel.height
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity {
            enabled: !Zuv.reduceMotion
            NumberAnimation { duration: Zuv.springDuration; easing: Zuv.springEasing }
        }
        Rectangle {
            id: panel
            y: confirmation.shown || Zuv.reduceMotion ? 0 : -12
            Behavior on y {
                enabled: !Zuv.reduceMotion
                NumberAnimation { duration: Zuv.springDuration; easing: Zuv.springEasing }
            }
            width: parent.width
            height: panelColumn.implicitHeight + 28
            radius: 20
            color: Qt.rgba(Zuv.cherry.r, Zuv.cherry.g, Zuv.cherry.b, 0.08)
            Column {
                id: panelColumn
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                Text {
                    text: qsTr("Delete your account?")
                    textFormat: Text.PlainText
                    font: Zuv.font(Zuv.Subheadline, Zuv.Heavy)
                    color: Zuv.cherry
                }
                Text {
                    width: parent.width
                    text: qsTr("Your sign-in and access are removed and web subscriptions are canceled. This can’t be undone.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
                    color: Zuv.textSecondary
                }
                Row {
                    spacing: 10
                    ChunkyButton {
                        objectName: "settings.confirmDelete"
                        text: qsTr("Delete forever")
                        faceHeight: 40
                        fill: Zuv.cherry
                        base: "#C2304B"
                        foreground: "white"
                        fullWidth: false
                        onClicked: section.model.confirmDeletion()
                    }
                    ZuvTextButton {
                        objectName: "settings.keepAccount"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Keep my account")
                        onClicked: section.model.keepAccount()
                    }
                }
            }
        }
    }

    // The store's text as it is: never markup.
    Text {
        objectName: "account.message"
        visible: section.model ? section.model.showsMessage : false
        width: parent.width
        text: section.model ? section.model.message : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Zuv.font(Zuv.Footnote, Zuv.Semibold)
        color: Zuv.cherry
    }
}
