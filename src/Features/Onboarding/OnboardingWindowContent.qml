import QtQuick
import DazEviza.App

// The onboarding window's content: the view inside the serious-mode host.
SeriousModeHost {
    id: host
    property OnboardingWindowModel window
    property OnboardingPages pages

    OnboardingView {
        window: host.window
        pages: host.pages
    }
}
