/*
 * Extracts camera, exposure, lens, time and position data from the EXIF block of a JPEG. parseFrom
 * locates the block and parseFromEXIFSegment checks its header, sets the byte order and walks the
 * first directory, whose entries lead to the exposure and GPS directories. Entries of the first
 * two pass through read_entry and are copied to a field only if their format suits it, while GPS
 * entries are read straight from the bytes. Fields that are not found keep the values set by
 * clear(), and an error in a later directory leaves the fields already read in place. epoch()
 * works on the texts a parse has stored.
 */
#include "core/pictures/exif.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "core/be-bytes.h"
#include "core/le-bytes.h"
#include "core/timeconv.h"

namespace easyexif
{

namespace
{

// A byte range whose every read is checked against its end. Offsets are 64-bit so that a value
// from the file (up to 0xFFFFFFFF, times a value size) can never wrap.
class Bytes
{
      public:
	// Keeps only the pointer, so the buffer must outlive this object.
	Bytes(const unsigned char *buf, uint64_t len, bool little) : buf_(buf), len_(len), little_(little) {}

	uint64_t size() const { return len_; }
	// Subtracts only once offset is known to be within the data, so nothing wraps. With 20 bytes,
	// offset 16 has room for 4 but not for 5.
	bool fits(uint64_t offset, uint64_t count) const { return offset <= len_ && count <= len_ - offset; }
	// This and the readers below do no check of their own; the caller must have asked fits() about
	// the range.
	uint8_t u8(uint64_t offset) const { return buf_[offset]; }
	uint16_t u16(uint64_t offset) const
	{
		const unsigned char *p = buf_ + offset;
		return little_ ? le16(p) : be16(p);
	}
	uint32_t u32(uint64_t offset) const
	{
		const unsigned char *p = buf_ + offset;
		return little_ ? le32(p) : be32(p);
	}
	// numerator / denominator; a zero denominator reads as 0.
	double rational(uint64_t offset) const
	{
		uint32_t num = u32(offset), den = u32(offset + 4);
		return den ? (double)num / (double)den : 0.0;
	}

      private:
	const unsigned char *buf_;
	uint64_t len_;
	bool little_;
};

// TIFF offsets count from the TIFF header, which follows "Exif\0\0".
const uint64_t TIFF_START = 6;
// Marks an entry that could not be read. No tag switch has a case for it, so such an entry is
// ignored.
const uint16_t INVALID_TAG = 0xFF;

enum Format {
	BYTE = 1,
	ASCII = 2,
	SHORT = 3,
	LONG = 4,
	RATIONAL = 5,
	UNDEFINED = 7,
	SLONG = 9,
	SRATIONAL = 10
};

// One 12-byte directory entry with its values read.
struct IFEntry {
	uint16_t tag = INVALID_TAG;
	uint16_t format = 0;
	// The last four bytes of the entry as one number: the value itself or an offset from the TIFF
	// header, depending on the size of the values.
	uint32_t data = 0;
	// Counts values, not bytes.
	uint32_t length = 0;
	std::vector<uint8_t> bytes;
	std::string text;
	std::vector<uint16_t> shorts;
	std::vector<uint32_t> longs;
	std::vector<double> rationals;
};

// Size of one value of a format whose values are read; 0 for the formats kept without values,
// -1 for an unknown format.
int value_size(uint16_t format)
{
	switch (format) {
	case BYTE:
	case ASCII:
		return 1;
	case SHORT:
		return 2;
	case LONG:
		return 4;
	case RATIONAL:
		return 8;
	case UNDEFINED:
	case SLONG:
	case SRATIONAL:
		return 0;
	default:
		return -1;
	}
}

// The tag is set only after the values have been read, so an entry that is cut off, has an unknown
// format or points outside the data comes back with INVALID_TAG.
IFEntry read_entry(const Bytes &b, uint64_t p)
{
	IFEntry e;
	if (!b.fits(p, 12))
		return e;
	uint16_t tag = b.u16(p);
	e.format = b.u16(p + 2);
	e.length = b.u32(p + 4);
	e.data = b.u32(p + 8);
	int size = value_size(e.format);
	if (size < 0)
		return e;
	// These formats keep only the raw data field, and the value lists stay empty.
	if (size == 0) {
		e.tag = tag;
		return e;
	}
	uint64_t total = (uint64_t)e.length * (uint64_t)size;
	// Up to four bytes of values sit in the entry itself, larger ones at an offset. Two SHORT
	// values (4 bytes) are read at p + 8, one RATIONAL (8 bytes) at TIFF_START + data.
	uint64_t at = total <= 4 ? p + 8 : TIFF_START + e.data;
	// Also bounds the loop below: a huge length from the file is refused here, before anything is
	// stored.
	if (!b.fits(at, total))
		return e;
	for (uint64_t i = 0; i < e.length; i++) {
		uint64_t o = at + i * size;
		switch (e.format) {
		case BYTE:
			e.bytes.push_back(b.u8(o));
			break;
		case ASCII:
			e.text.push_back((char)b.u8(o));
			break;
		case SHORT:
			e.shorts.push_back(b.u16(o));
			break;
		case LONG:
			e.longs.push_back(b.u32(o));
			break;
		case RATIONAL:
			e.rationals.push_back(b.rational(o));
			break;
		}
	}
	// Drops one closing NUL, which the ASCII format counts in its length.
	if (e.format == ASCII && !e.text.empty() && e.text.back() == '\0')
		e.text.pop_back();
	e.tag = tag;
	return e;
}

// Like the other take functions, leaves the field alone when the entry has a different format.
void take_text(const IFEntry &e, std::string &field)
{
	if (e.format == ASCII)
		field = e.text;
}

void take_short(const IFEntry &e, uint16_t &field)
{
	if (e.format == SHORT && !e.shorts.empty())
		field = e.shorts[0];
}

void take_rational(const IFEntry &e, double &field)
{
	if (e.format == RATIONAL && !e.rationals.empty())
		field = e.rationals[0];
}

// EXIF allows image dimensions in either integer width.
void take_size(const IFEntry &e, uint32_t &field)
{
	if (e.format == LONG && !e.longs.empty())
		field = e.longs[0];
	else if (e.format == SHORT && !e.shorts.empty())
		field = e.shorts[0];
}

void take_first_directory_tag(EXIFInfo &info, const IFEntry &e)
{
	switch (e.tag) {
	case 0x010E:
		take_text(e, info.ImageDescription);
		break;
	case 0x010F:
		take_text(e, info.Make);
		break;
	case 0x0110:
		take_text(e, info.Model);
		break;
	case 0x0112:
		take_short(e, info.Orientation);
		break;
	case 0x0102:
		take_short(e, info.BitsPerSample);
		break;
	case 0x0131:
		take_text(e, info.Software);
		break;
	case 0x0132:
		take_text(e, info.DateTime);
		break;
	case 0x8298:
		take_text(e, info.Copyright);
		break;
	}
}

void take_exif_directory_tag(EXIFInfo &info, const IFEntry &e)
{
	switch (e.tag) {
	case 0x9003:
		take_text(e, info.DateTimeOriginal);
		break;
	case 0x9004:
		take_text(e, info.DateTimeDigitized);
		break;
	case 0x9291:
		take_text(e, info.SubSecTimeOriginal);
		break;
	case 0x829A:
		take_rational(e, info.ExposureTime);
		break;
	case 0x829D:
		take_rational(e, info.FNumber);
		break;
	case 0x8827:
		take_short(e, info.ISOSpeedRatings);
		break;
	case 0x9201:
		take_rational(e, info.ShutterSpeedValue);
		break;
	case 0x9204:
		take_rational(e, info.ExposureBiasValue);
		break;
	case 0x9206:
		take_rational(e, info.SubjectDistance);
		break;
	case 0x920A:
		take_rational(e, info.FocalLength);
		break;
	case 0xA405:
		take_short(e, info.FocalLengthIn35mm);
		break;
	case 0x9209:
		if (e.format == SHORT)
			info.Flash = e.data ? 1 : 0;
		break;
	case 0x9207:
		take_short(e, info.MeteringMode);
		break;
	case 0xA002:
		take_size(e, info.ImageWidth);
		break;
	case 0xA003:
		take_size(e, info.ImageHeight);
		break;
	case 0xA20E:
		take_rational(e, info.LensInfo.FocalPlaneXResolution);
		break;
	case 0xA20F:
		take_rational(e, info.LensInfo.FocalPlaneYResolution);
		break;
	case 0xA432:
		if (e.format == RATIONAL) {
			// The order is that of the values in the entry. An entry with fewer than four fills
			// only the first fields.
			double *fields[] = {&info.LensInfo.FocalLengthMin, &info.LensInfo.FocalLengthMax,
					    &info.LensInfo.FStopMin, &info.LensInfo.FStopMax};
			for (size_t i = 0; i < 4 && i < e.rationals.size(); i++)
				*fields[i] = e.rationals[i];
		}
		break;
	case 0xA433:
		take_text(e, info.LensInfo.Make);
		break;
	case 0xA434:
		take_text(e, info.LensInfo.Model);
		break;
	}
}

// Degrees, minutes and seconds from three rationals; false when they do not lie in the data.
bool read_coordinate(const Bytes &b, uint16_t format, uint32_t count, uint32_t data,
		     EXIFInfo::Geolocation_t::Coord_t &coord, double &value)
{
	uint64_t at = TIFF_START + data;
	// 24 bytes are three rationals of 8 bytes each. On failure neither coord nor value is touched.
	if ((format != RATIONAL && format != SRATIONAL) || count != 3 || !b.fits(at, 24))
		return false;
	coord.degrees = b.rational(at);
	coord.minutes = b.rational(at + 8);
	coord.seconds = b.rational(at + 16);
	// For example 47 degrees, 30 minutes and 36 seconds give 47 + 0.5 + 0.01 = 47.51.
	value = coord.degrees + coord.minutes / 60 + coord.seconds / 3600;
	return true;
}

bool read_gps_rational(const Bytes &b, uint16_t format, uint32_t data, double &value)
{
	// A rational takes 8 bytes and never fits in the entry, so data is an offset here.
	uint64_t at = TIFF_START + data;
	if ((format != RATIONAL && format != SRATIONAL) || !b.fits(at, 8))
		return false;
	value = b.rational(at);
	return true;
}

// The caller must have checked that all count entries lie in the data, as they are read here
// without a check.
void read_gps_directory(EXIFInfo &info, const Bytes &b, uint64_t start, unsigned count)
{
	EXIFInfo::Geolocation_t &geo = info.GeoLocation;
	for (unsigned i = 0; i < count; i++) {
		// Two bytes of count come before the 12-byte entries: entry 0 is at start + 2, entry 3 at
		// start + 38.
		uint64_t p = start + 2 + 12 * (uint64_t)i;
		uint16_t tag = b.u16(p), format = b.u16(p + 2);
		uint32_t length = b.u32(p + 4), data = b.u32(p + 8);
		// References are short enough to sit in the entry itself, so their first byte is taken
		// directly.
		char first = (char)b.u8(p + 8);
		switch (tag) {
		case 1:
			geo.LatComponents.direction = first ? first : '?';
			break;
		case 2:
			read_coordinate(b, format, length, data, geo.LatComponents, geo.Latitude);
			break;
		case 3:
			geo.LonComponents.direction = first ? first : '?';
			break;
		case 4:
			read_coordinate(b, format, length, data, geo.LonComponents, geo.Longitude);
			break;
		case 5:
			geo.AltitudeRef = first;
			break;
		case 6:
			read_gps_rational(b, format, data, geo.Altitude);
			break;
		case 11:
			read_gps_rational(b, format, data, geo.DOP);
			break;
		}
	}
	// The references may come before or after their values.
	if (geo.LatComponents.direction == 'S')
		geo.Latitude = -fabs(geo.Latitude);
	if (geo.LonComponents.direction == 'W')
		geo.Longitude = -fabs(geo.Longitude);
	// In EXIF a reference of 1 means below sea level.
	if (geo.AltitudeRef == 1)
		geo.Altitude = -fabs(geo.Altitude);
}

} // namespace

EXIFInfo::EXIFInfo()
{
	clear();
}

int EXIFInfo::parseFrom(const std::string &data)
{
	// Longer data is read up to the first 4 GiB, where the EXIF header is in any case.
	uint32_t len = data.size() > UINT32_MAX ? UINT32_MAX : (uint32_t)data.size();
	return parseFrom((const unsigned char *)data.data(), len);
}

int EXIFInfo::parseFrom(const unsigned char *buf, uint32_t len)
{
	clear();
	// A JPEG starts with the bytes FF D8.
	if (!buf || len < 4 || buf[0] != 0xFF || buf[1] != 0xD8)
		return PARSE_EXIF_ERROR_NO_JPEG;
	uint64_t offset = 0;
	// Searches byte by byte for the APP1 marker FF E1. Without one, offset stops at len - 1 and
	// the check below reports that there is no EXIF data.
	while (offset + 1 < len && !(buf[offset] == 0xFF && buf[offset + 1] == 0xE1))
		offset++;
	if (len - offset < 4)
		return PARSE_EXIF_ERROR_NO_EXIF;
	// JPEG lengths are big-endian whatever byte order the EXIF data uses, and include their own
	// two bytes. The minimum of 16 is those two plus the 14 that parseFromEXIFSegment needs.
	uint64_t section_length = be16(buf + offset + 2);
	if (offset + section_length + 2 > len || section_length < 16)
		return PARSE_EXIF_ERROR_CORRUPT;
	// Skips the two marker bytes and the two length bytes.
	return parseFromEXIFSegment(buf + offset + 4, (uint32_t)(len - offset - 4));
}

int EXIFInfo::parseFromEXIFSegment(const unsigned char *buf, uint32_t len)
{
	// Needed here as well, since a caller can pass a segment directly to a used object.
	clear();
	if (!buf || len < 6 || memcmp(buf, "Exif\0\0", 6) != 0)
		return PARSE_EXIF_ERROR_NO_EXIF;
	// 6 bytes of prefix and 8 of TIFF header, which keeps the reads at 8 and 10 below inside the
	// data.
	if (len < 14)
		return PARSE_EXIF_ERROR_CORRUPT;
	bool little;
	if (buf[6] == 'I' && buf[7] == 'I')
		little = true;
	else if (buf[6] == 'M' && buf[7] == 'M')
		little = false;
	else
		return PARSE_EXIF_ERROR_UNKNOWN_BYTEALIGN;
	ByteAlign = little ? 1 : 0;
	Bytes b(buf, len, little);
	if (b.u16(8) != 42)
		return PARSE_EXIF_ERROR_CORRUPT;

	// An offset of 8 gives 14, directly behind the header.
	uint64_t start = TIFF_START + b.u32(10);
	if (!b.fits(start, 2))
		return PARSE_EXIF_ERROR_CORRUPT;
	unsigned count = b.u16(start);
	// Covers two bytes of count, the entries and a four-byte link to the next directory: 10
	// entries need 126 bytes.
	if (!b.fits(start, 6 + 12 * (uint64_t)count))
		return PARSE_EXIF_ERROR_CORRUPT;
	// At len no bytes are left, so a directory whose pointer never turns up fails the fits() test
	// below and is skipped.
	uint64_t exif_start = len, gps_start = len;
	for (unsigned i = 0; i < count; i++) {
		IFEntry e = read_entry(b, start + 2 + 12 * (uint64_t)i);
		if (e.tag == 0x8769)
			exif_start = TIFF_START + e.data;
		else if (e.tag == 0x8825)
			gps_start = TIFF_START + e.data;
		else
			take_first_directory_tag(*this, e);
	}

	// A directory that starts outside the data counts as absent, while one that starts inside but
	// runs past the end is an error.
	if (b.fits(exif_start, 4)) {
		count = b.u16(exif_start);
		if (!b.fits(exif_start, 6 + 12 * (uint64_t)count))
			return PARSE_EXIF_ERROR_CORRUPT;
		for (unsigned i = 0; i < count; i++)
			take_exif_directory_tag(*this, read_entry(b, exif_start + 2 + 12 * (uint64_t)i));
	}

	// Pictures without a position are normal, so this is a success.
	if (!b.fits(gps_start, 4))
		return PARSE_EXIF_SUCCESS;
	count = b.u16(gps_start);
	if (!b.fits(gps_start, 6 + 12 * (uint64_t)count))
		return PARSE_EXIF_ERROR_CORRUPT;
	read_gps_directory(*this, b, gps_start, count);
	return PARSE_EXIF_SUCCESS;
}

void EXIFInfo::clear()
{
	ByteAlign = 0;
	ImageDescription.clear();
	Make.clear();
	Model.clear();
	Orientation = 0;
	BitsPerSample = 0;
	Software.clear();
	DateTime.clear();
	DateTimeOriginal.clear();
	DateTimeDigitized.clear();
	SubSecTimeOriginal.clear();
	Copyright.clear();
	ExposureTime = 0;
	FNumber = 0;
	ISOSpeedRatings = 0;
	ShutterSpeedValue = 0;
	ExposureBiasValue = 0;
	SubjectDistance = 0;
	FocalLength = 0;
	FocalLengthIn35mm = 0;
	Flash = 0;
	MeteringMode = 0;
	ImageWidth = 0;
	ImageHeight = 0;
	GeoLocation.Latitude = 0;
	GeoLocation.Longitude = 0;
	GeoLocation.Altitude = 0;
	GeoLocation.AltitudeRef = 0;
	GeoLocation.DOP = 0;
	// The question mark stands for an unknown direction, so the sign of the coordinate is left
	// alone.
	GeoLocation.LatComponents = {0, 0, 0, '?'};
	GeoLocation.LonComponents = {0, 0, 0, '?'};
	LensInfo.FStopMin = 0;
	LensInfo.FStopMax = 0;
	LensInfo.FocalLengthMin = 0;
	LensInfo.FocalLengthMax = 0;
	LensInfo.FocalPlaneXResolution = 0;
	LensInfo.FocalPlaneYResolution = 0;
	LensInfo.Make.clear();
	LensInfo.Model.clear();
}

// Prefers the time the picture was taken to the general one. No time zone is looked at: the
// camera's clock reading is converted as if it were UTC.
timestamp_t EXIFInfo::epoch() const
{
	const std::string &text = DateTimeOriginal.empty() ? DateTime : DateTimeOriginal;
	int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
	// Parts that cannot be read stay 0, so an empty text ends up with no month.
	sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
	struct tm tm = {};
	tm.tm_year = year;
	tm.tm_mon = month > 0 ? month - 1 : -1; // no month: rejected below
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	return utc_mktime(&tm);
}

} // namespace easyexif
