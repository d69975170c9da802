import QtQuick
Item { objectName: "rewrite.card"; width: 440; height: 200; property var controller; property var store }
