import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtLocation 5.12
import QtPositioning 5.12
import org.kde.kirigami 2.10 as Kirigami

// The dive sites on a map: one marker per site of mapModel (a MapLocationModel), the selected one
// in its own colour, on top and named; a tap on a marker selects its site.
Kirigami.Page {
	id: mapPage
	objectName: "mapPage"
	title: qsTr("Dive sites")
	leftPadding: 0
	rightPadding: 0
	topPadding: 0
	bottomPadding: 0
	property var mapModel: null
	// the map service; one that needs no network draws the markers alone
	property string pluginName: "osm"
	readonly property alias map: map
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	// every site with a position in view, once the markers are on the map
	function showAll() {
		fitTimer.restart()
	}
	Timer {
		id: fitTimer
		interval: 0
		onTriggered: {
			var top = -90, bottom = 90, left = 180, right = -180, found = 0
			for (var i = 0; mapPage.mapModel && i < mapPage.mapModel.count; i++) {
				var c = mapPage.mapModel.get(i).coordinate
				if (!c.isValid)
					continue
				top = Math.max(top, c.latitude)
				bottom = Math.min(bottom, c.latitude)
				left = Math.min(left, c.longitude)
				right = Math.max(right, c.longitude)
				found++
			}
			if (found === 0)
				return
			if (found === 1 || (top - bottom < 0.01 && right - left < 0.01)) {
				map.center = QtPositioning.coordinate((top + bottom) / 2, (left + right) / 2)
				map.zoomLevel = Math.min(12, map.maximumZoomLevel)
				return
			}
			// room for a marker above its tip and for the name above the selected one
			map.fitViewportToGeoShape(QtPositioning.rectangle(QtPositioning.coordinate(top, left),
									  QtPositioning.coordinate(bottom, right)),
						  Kirigami.Units.gridUnit * 4)
		}
	}

	Map {
		id: map
		objectName: "map"
		anchors.fill: parent
		// Tiles only over https from the one host named here, and no look-up of tile servers on a
		// third party's redirect server, which may hand out plain http ones.
		plugin: Plugin {
			objectName: "mapPlugin"
			name: mapPage.pluginName
			PluginParameter {
				name: "osm.mapping.providersrepository.disabled"
				value: true
			}
			PluginParameter {
				name: "osm.mapping.custom.host"
				value: "https://tile.openstreetmap.org/"
			}
			PluginParameter {
				name: "osm.mapping.copyright"
				value: "© OpenStreetMap contributors"
			}
		}
		// the built-in map types fall back to tile servers of their own: the custom one is ours
		onSupportedMapTypesChanged: {
			for (var i = 0; i < supportedMapTypes.length; i++) {
				if (supportedMapTypes[i].style === MapType.CustomMap) {
					activeMapType = supportedMapTypes[i]
					return
				}
			}
		}
		copyrightsVisible: false
		zoomLevel: 2
		onMapItemsChanged: mapPage.showAll()

		MapItemView {
			id: markers
			model: mapPage.mapModel
			delegate: MapQuickItem {
				id: marker
				objectName: "mapMarker"
				readonly property bool selected: mapPage.mapModel !== null && model.uuid === mapPage.mapModel.selectedUuid
				readonly property var uuid: model.uuid
				coordinate: model.coordinate
				// a site without a position has no place on the map
				visible: model.coordinate.isValid
				z: selected ? 1 : 0
				anchorPoint.x: pin.width / 2
				anchorPoint.y: pin.height
				sourceItem: Item {
					width: pin.width
					height: pin.height
					Image {
						id: pin
						objectName: "mapMarkerPin"
						source: marker.selected ? "qrc:/qml/map-marker-selected.svg" : "qrc:/qml/map-marker.svg"
						width: Kirigami.Units.gridUnit * (marker.selected ? 2 : 1.5)
						height: width * 1.5
						sourceSize.width: width
						sourceSize.height: height
					}
					Controls.Label {
						objectName: "mapMarkerName"
						visible: marker.selected && text !== ""
						text: model.name
						textFormat: Text.PlainText
						elide: Text.ElideRight
						width: Math.min(implicitWidth, map.width - Kirigami.Units.smallSpacing * 2)
						// centred over the pin, but never past the map's edges
						x: Math.max(Kirigami.Units.smallSpacing - marker.x,
							    Math.min((pin.width - width) / 2,
								     map.width - Kirigami.Units.smallSpacing - width - marker.x))
						anchors.bottom: pin.top
						padding: Kirigami.Units.smallSpacing
						color: tolvenmarkTheme.textColor
						background: Rectangle {
							color: tolvenmarkTheme.backgroundColor
							opacity: 0.85
							radius: Kirigami.Units.smallSpacing
						}
					}
					MouseArea {
						objectName: "mapMarkerArea"
						anchors.fill: pin
						onClicked: mapPage.mapModel.setSelectedUuid(marker.uuid, true)
					}
				}
			}
		}
	}

	Controls.Label {
		objectName: "mapEmpty"
		anchors.centerIn: parent
		width: parent.width - Kirigami.Units.gridUnit * 2
		visible: !mapPage.mapModel || mapPage.mapModel.count === 0
		text: qsTr("No dive site has a position yet")
		horizontalAlignment: Text.AlignHCenter
		wrapMode: Text.WordWrap
		color: tolvenmarkTheme.textColor
	}

	Connections {
		target: mapPage.mapModel
		ignoreUnknownSignals: true
		function onSelectedLocationChanged(location) {
			if (location && location.coordinate.isValid)
				map.center = location.coordinate
		}
	}
	Component.onCompleted: showAll()
}
