// The settings of one dive computer of the OSTC, OSTC3/OSTC4 and Vyper families as one record: what
// the settings codecs read from a device and write back, and what a settings backup holds. A field
// a family does not know keeps its initial value on read and is ignored on write.
#ifndef CORE_CONFIGUREDIVECOMPUTER_DEVICEDETAILS_H
#define CORE_CONFIGUREDIVECOMPUTER_DEVICEDETAILS_H

#include <QObject>
#include <QString>

struct dc_user_device_t;
typedef struct dc_user_device_t device_data_t;

// A gas or diluent slot, as the device stores it.
struct gas {
	unsigned char oxygen; // percent
	unsigned char helium; // percent
	unsigned char type;   // OSTC family: 0 off, 1 on, 2 first gas or first diluent
	unsigned char depth;  // change depth
	gas(unsigned char oxygen = 0, unsigned char helium = 0, unsigned char type = 0,
	    unsigned char depth = 0);
	bool operator==(const gas &other) const;
	bool operator!=(const gas &other) const;
};

// A setpoint and its switch depth, as the device stores them.
struct setpoint {
	unsigned char sp;
	unsigned char depth;
	setpoint(unsigned char sp = 0, unsigned char depth = 0);
	bool operator==(const setpoint &other) const;
	bool operator!=(const setpoint &other) const;
};

class DeviceDetails : public QObject
{
	Q_OBJECT
      public:
	explicit DeviceDetails(QObject *parent = nullptr);

	device_data_t *data = nullptr; // never set by this program
	QString serialNo;
	QString firmwareVersion;
	QString customText;
	QString model;
	bool syncTime = false; // write only: also set the device clock
	gas gas1, gas2, gas3, gas4, gas5;
	gas dil1, dil2, dil3, dil4, dil5;
	setpoint sp1, sp2, sp3, sp4, sp5;
	bool setPointFallback = false;
	int ccrMode = 0;
	int calibrationGas = 0;
	int diveMode = 0;
	int decoType = 0;
	int ppO2Max = 0;
	int ppO2Min = 0;
	int futureTTS = 0;
	int gfLow = 0;
	int gfHigh = 0;
	int aGFLow = 0;
	int aGFHigh = 0;
	int aGFSelectable = 0;
	int vpmConservatism = 0;
	int saturation = 0;
	int desaturation = 0;
	int lastDeco = 0;
	int brightness = 0;
	int units = 0;
	int samplingRate = 0;
	int salinity = 0;
	int diveModeColor = 0;
	int language = 0;
	int dateFormat = 0;
	int compassGain = 0;
	int pressureSensorOffset = 0; // signed
	bool flipScreen = false;
	bool safetyStop = false;
	int maxDepth = 0;	// mm, read only
	int totalTime = 0;	// read only
	int numberOfDives = 0;	// read only
	int altitude = 0;	// 0 to 3
	int personalSafety = 0; // 0 to 3
	int timeFormat = 0;	// 0 or 1
	bool lightEnabled = false;
	int light = 0; // 0 to 127
	bool alarmTimeEnabled = false;
	int alarmTime = 0; // minutes
	bool alarmDepthEnabled = false;
	int alarmDepth = 0; // mm
	int leftButtonSensitivity = 0;
	int rightButtonSensitivity = 0;
	int buttonSensitivity = 0;
	int bottomGasConsumption = 0;
	int decoGasConsumption = 0;
	int travelGasConsumption = 0;
	bool modWarning = false;
	bool dynamicAscendRate = false;
	bool graphicalSpeedIndicator = false;
	bool alwaysShowppO2 = false;
	int tempSensorOffset = 0; // signed
	unsigned int safetyStopLength = 0;
	unsigned int safetyStopStartDepth = 0;
	unsigned int safetyStopEndDepth = 0;
	unsigned int safetyStopResetDepth = 0;
};

#endif
