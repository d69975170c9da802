import QtQuick
import QtQuick.Controls
import DazEviza.UI
import DazEviza.App

// The weekly recap window's content: the mascot and the title over this week so far and last
// week. The model rebuilds both weeks whenever the journal changes and logs each time the
// window comes on screen.
Item {
    id: view
    objectName: "wrapped"
    required property WrappedViewModel model
    width: 520
    height: 720

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Zeziz Wrapped")

    Binding {
        target: view.model
        property: "onScreen"
        value: view.visible && view.Window.window !== null && view.Window.visibility !== Window.Hidden
    }

    ZuvBackdrop { anchors.fill: parent; style: "cream" }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height + 68
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: column
            x: 24
            y: 40
            width: view.width - 48
            spacing: 16
            Row {
                spacing: 14
                ZezizView {
                    objectName: "wrapped.mascot"
                    pose: view.model.headerPose
                    size: 92
                    tilt: -5
                    chubbiness: 0
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        text: qsTr("Zeziz Wrapped")
                        font: Zuv.font(Zuv.LargeTitle, Zuv.Black)
                        color: Zuv.textPrimary
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: qsTr("Your week in typos. It stays on this computer.")
                        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                        color: Zuv.textSecondary
                    }
                }
            }
            WrappedWeekCard {
                objectName: "wrapped.current"
                width: column.width
                week: view.model.current
                share: view.model.currentShare
            }
            WrappedWeekCard {
                objectName: "wrapped.previous"
                width: column.width
                week: view.model.previous
                share: view.model.previousShare
            }
        }
    }
}
