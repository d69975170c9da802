import QtQuick
import DazEviza.App

// The recap window's content: the recap inside the serious-mode host.
SeriousModeHost {
    id: host
    property WrappedViewModel model

    WrappedView {
        anchors.fill: parent
        model: host.model
    }
}
