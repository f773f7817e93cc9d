// A small reader of the EXIF header of a JPEG file held in memory: the first image directory, the
// EXIF directory and the GPS directory. The program uses the capture time and the position.
#ifndef CORE_PICTURES_EXIF_H
#define CORE_PICTURES_EXIF_H

#include <stdint.h>

#include <string>

#include "core/units.h"

namespace easyexif
{

// Result codes of the parse functions.
enum {
	PARSE_EXIF_SUCCESS = 0,
	PARSE_EXIF_ERROR_NO_JPEG = 1982,
	PARSE_EXIF_ERROR_NO_EXIF = 1983,
	PARSE_EXIF_ERROR_UNKNOWN_BYTEALIGN = 1984,
	PARSE_EXIF_ERROR_CORRUPT = 1985,
};

class EXIFInfo
{
      public:
	EXIFInfo();
	// buf holds the whole JPEG file.
	int parseFrom(const unsigned char *buf, uint32_t len);
	int parseFrom(const std::string &data);
	// buf starts at the "Exif" identifier of the APP1 segment; len runs to the end of the data.
	int parseFromEXIFSegment(const unsigned char *buf, uint32_t len);
	void clear();
	// The capture time, the camera's wall-clock time taken as UTC; 0 when unknown.
	timestamp_t epoch() const;

	char ByteAlign; // 1 for little-endian ("II"), 0 for big-endian ("MM")
	std::string ImageDescription;
	std::string Make;
	std::string Model;
	uint16_t Orientation;
	uint16_t BitsPerSample;
	std::string Software;
	std::string DateTime;
	std::string DateTimeOriginal;
	std::string DateTimeDigitized;
	std::string SubSecTimeOriginal;
	std::string Copyright;
	double ExposureTime;
	double FNumber;
	uint16_t ISOSpeedRatings;
	double ShutterSpeedValue;
	double ExposureBiasValue;
	double SubjectDistance;
	double FocalLength;
	uint16_t FocalLengthIn35mm;
	char Flash;
	uint16_t MeteringMode;
	uint32_t ImageWidth;
	uint32_t ImageHeight;
	struct Geolocation_t {
		double Latitude;  // signed decimal degrees
		double Longitude; // signed decimal degrees
		double Altitude;  // metres, negative below sea level
		char AltitudeRef;
		double DOP;
		struct Coord_t {
			double degrees;
			double minutes;
			double seconds;
			char direction;
		} LatComponents, LonComponents;
	} GeoLocation;
	struct LensInfo_t {
		double FStopMin;
		double FStopMax;
		double FocalLengthMin;
		double FocalLengthMax;
		double FocalPlaneXResolution;
		double FocalPlaneYResolution;
		std::string Make;
		std::string Model;
	} LensInfo;
};

} // namespace easyexif

#endif
