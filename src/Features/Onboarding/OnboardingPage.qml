import QtQuick
import DazEviza.UI

// The frame of every onboarding page: the animated backdrop, the visual (the mascot) centred in
// a 320-point column on the left, and the page's own content stacked on the right.
Item {
    id: page
    // "cream" or "sky"
    property string backdrop: "cream"
    property alias visual: visualSlot.data
    default property alias content: column.data

    implicitWidth: 780
    implicitHeight: 580

    ZuvBackdrop {
        objectName: "onboarding.backdrop"
        anchors.fill: parent
        style: page.backdrop
    }
    Item {
        id: area
        anchors.fill: parent
        anchors.leftMargin: 26
        anchors.rightMargin: 48
        anchors.topMargin: 34
        anchors.bottomMargin: 58

        Item {
            id: visualSlot
            objectName: "onboarding.visual"
            width: 320
            height: area.height
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i)
                    children[i].anchors.centerIn = visualSlot
            }
        }
        Column {
            id: column
            objectName: "onboarding.content"
            x: visualSlot.width + 8
            width: area.width - x
            y: Math.max(0, (area.height - height) / 2)
            spacing: 18
        }
    }
}
