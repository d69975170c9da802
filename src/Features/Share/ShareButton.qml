import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import DazEviza.UI
import DazEviza.App

// The Share button and our own share picker: a small popup beside the button with the three
// services, and the save dialog of "Save Image…". The model renders the card and logs what the
// user does; this view only anchors the picker and asks the dialog.
ChunkyButton {
    id: button
    required property ShareButtonModel model
    objectName: model.identifier
    text: qsTr("Share")
    systemImage: "square.and.arrow.up"
    faceHeight: 40
    fill: Zuv.zuv
    base: Zuv.zuvDeep
    foreground: "white"
    fullWidth: false

    onClicked: button.model.share(button.visible && button.Window.window !== null
                                  && button.Window.visibility !== Window.Hidden)

    Popup {
        id: picker
        objectName: "share.picker"
        // Above the button, as the original picker prefers the button's top edge.
        width: 186
        height: 3 * 34 + 2 * 2 + 16
        y: -height - 8
        x: button.width - width
        padding: 8
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        visible: button.model.pickerOpen
        property string chosen
        onClosed: {
            if (button.model.pickerOpen) {
                button.model.chooseService(chosen)
            }
            chosen = ""
        }
        background: Rectangle {
            radius: 14
            color: Zuv.card
            border.color: Qt.rgba(Zuv.zuv.r, Zuv.zuv.g, Zuv.zuv.b, 0.18)
        }
        contentItem: Column {
            spacing: 2
            Repeater {
                model: button.model.services
                Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "share.service." + index
                    width: 170
                    height: 34
                    radius: 9
                    color: area.containsMouse ? Zuv.lilac : "transparent"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12
                        textFormat: Text.PlainText
                        text: modelData
                        font: Zuv.font(Zuv.Subheadline, Zuv.Bold)
                        color: Zuv.textPrimary
                    }
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            picker.chosen = modelData
                            picker.close()
                        }
                    }
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData
                    Accessible.onPressAction: { picker.chosen = modelData; picker.close() }
                }
            }
        }
    }

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("PNG images (*.png)")]
        onAccepted: button.model.saveTo(selectedFile)
        onRejected: button.model.saveCancelled()
    }
    Connections {
        target: button.model
        function onSaveRequested(folder, suggestedFile) {
            saveDialog.currentFolder = folder
            saveDialog.selectedFile = suggestedFile
            saveDialog.open()
        }
    }
}
