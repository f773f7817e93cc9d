import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12
import org.kde.kirigami 2.10 as Kirigami

Kirigami.ScrollablePage {
	id: themeTest
	objectName: "ThemeTest"
	title: "Theme Information"
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	FontMetrics {
		id: fm
	}
	Text {
		id: plainText
		visible: false
		text: "x"
	}
	readonly property real windowWidth: rootItem.width
	readonly property real windowHeight: rootItem.height
	readonly property real density: Screen.pixelDensity

	GridLayout {
		objectName: "themeGrid"
		columns: 2
		width: themeTest.width - Kirigami.Units.gridUnit

		Kirigami.Heading {
			text: "Theme Information"
			Layout.columnSpan: 2
		}
		Kirigami.Heading {
			text: "Screen"
			level: 3
			Layout.columnSpan: 2
		}
		Controls.Label { text: "Geometry (pixels):" }
		Controls.Label {
			objectName: "geometryPixels"
			text: themeTest.windowWidth + "x" + themeTest.windowHeight
		}
		Controls.Label { text: "Geometry (gridUnits):" }
		Controls.Label {
			text: Math.round(themeTest.windowWidth / Kirigami.Units.gridUnit) + "x" +
			      Math.round(themeTest.windowHeight / Kirigami.Units.gridUnit)
		}
		Controls.Label { text: "Units.gridUnit:" }
		Controls.Label { text: Kirigami.Units.gridUnit }
		Controls.Label { text: "Units.devicePixelRatio:" }
		Controls.Label { text: Screen.devicePixelRatio }
		Kirigami.Heading {
			text: "Font Metrics"
			level: 3
			Layout.columnSpan: 2
		}
		Controls.Label { text: "FontMetrics pointSize:" }
		Controls.Label { text: fm.font.pointSize }
		Controls.Label { text: "FontMetrics pixelSize:" }
		Controls.Label { text: fm.height.toFixed(2) }
		Controls.Label { text: "FontMetrics devicePixelRatio:" }
		Controls.Label { text: (fm.height / fm.font.pointSize).toFixed(2) }
		Controls.Label { text: "Text item pixelSize:" }
		Controls.Label { text: plainText.font.pixelSize }
		Controls.Label { text: "Text item pointSize:" }
		Controls.Label { text: plainText.font.pointSize }
		Controls.Label { text: "Pixel density:" }
		Controls.Label { text: themeTest.density.toFixed(2) }
		Controls.Label { text: "Height of default font:" }
		Controls.Label {
			text: themeTest.density > 0 ? (fm.height / themeTest.density).toFixed(2) + "mm" : "-"
		}
		Controls.Label { text: "2cm x 2cm square:" }
		Rectangle {
			objectName: "twoCentimetreSquare"
			width: Math.round(20 * themeTest.density)
			height: width
			color: "black"
		}
	}
}
