import QtQuick
import DazEviza.UI

// Another application's icon by its identifier, from the "appicon" image provider the
// application installs (it answers the dashed application symbol for an unknown one). Without a
// provider the dashed symbol is drawn here. Decorative: hidden from accessibility.
Item {
    id: view
    property string bundleIdentifier
    property real size: 24
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        id: image
        objectName: "appicon.image"
        anchors.fill: parent
        source: view.bundleIdentifier.length > 0 ? "image://appicon/" + encodeURIComponent(view.bundleIdentifier) : ""
        sourceSize.width: Math.ceil(view.size)
        sourceSize.height: Math.ceil(view.size)
        smooth: true
        mipmap: true
        asynchronous: false
        cache: false
    }
    ZuvSymbol {
        objectName: "appicon.dashed"
        anchors.fill: parent
        visible: image.status !== Image.Ready
        name: "app.dashed"
        color: Zuv.textSecondary
    }
}
