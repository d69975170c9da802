import QtQuick
import DazEviza.UI
import DazEviza.App

// The Accessibility block, only on a page made while the permission was missing: granting it
// while the page is open turns the gate to its confirmation and keeps the block.
ZuvSection {
    id: section
    objectName: "settings.accessibility"
    // Read once, when the page was made.
    property bool trusted: true
    property AccessibilityGateModel gate

    visible: !trusted && gate !== null
    title: qsTr("Accessibility")
    symbol: "key.fill"
    tint: Zuv.cherry

    Loader {
        width: parent.width
        active: section.visible
        sourceComponent: AccessibilityGate {
            model: section.gate
        }
    }
}
