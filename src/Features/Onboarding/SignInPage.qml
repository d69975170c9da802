import QtQuick
import DazEviza.UI
import DazEviza.App

// The sign-in page: the account service's buttons and the legal links. It has no button of its
// own: a sign-in changes the account store and the window moves on by itself.
OnboardingPage {
    id: page
    objectName: "onboarding.signInPage"
    // The account store (SubscriptionStore).
    required property QtObject store
    backdrop: "cream"

    visual: ZezizStage {
        pose: "heart"
        bubble: qsTr("Be my friend?")
        size: 270
        tilt: 3
        onSky: false
    }

    OnboardingTitle {
        title: qsTr("Let’s be friends")
        subtitle: qsTr("Sign in so Zeziz remembers you and your plan on every device.")
        onDark: false
    }
    SignInButtons {
        objectName: "onboarding.signInButtons"
        width: 330
        store: page.store
    }
    ZuvLegalLinks {
        objectName: "onboarding.legalLinks"
    }
}
