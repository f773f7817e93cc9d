// A tiny writer of JPEG files that carry an EXIF header: the TIFF structure (first, EXIF and GPS
// directories, 12-byte entries, values of more than four bytes in a data area after the
// directories) in either byte order, wrapped in an APP1 "Exif" segment.
#ifndef TESTS_CORE_PICTURES_JPEG_HELPERS_H
#define TESTS_CORE_PICTURES_JPEG_HELPERS_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace jpeg
{

class Tiff
{
      public:
	enum Dir { FIRST, EXIF, GPS };

	explicit Tiff(bool little) : little_(little) {}

	// The text and, unless nul is false, its terminating zero byte.
	Tiff &ascii(Dir dir, uint16_t tag, const std::string &text, bool nul = true)
	{
		std::string bytes = text;
		if (nul)
			bytes.push_back('\0');
		return raw(dir, tag, 2, (uint32_t)bytes.size(), bytes);
	}
	Tiff &shorts(Dir dir, uint16_t tag, const std::vector<uint16_t> &values)
	{
		std::string bytes;
		for (uint16_t v : values)
			bytes += u16(v);
		return raw(dir, tag, 3, (uint32_t)values.size(), bytes);
	}
	Tiff &longs(Dir dir, uint16_t tag, const std::vector<uint32_t> &values)
	{
		std::string bytes;
		for (uint32_t v : values)
			bytes += u32(v);
		return raw(dir, tag, 4, (uint32_t)values.size(), bytes);
	}
	Tiff &rationals(Dir dir, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &values,
			uint16_t format = 5)
	{
		std::string bytes;
		for (auto v : values)
			bytes += u32(v.first) + u32(v.second);
		return raw(dir, tag, format, (uint32_t)values.size(), bytes);
	}
	// Values of up to four bytes sit in the entry; longer ones in the data area.
	Tiff &raw(Dir dir, uint16_t tag, uint16_t format, uint32_t count, const std::string &bytes)
	{
		dirs_[dir].push_back({tag, format, count, bytes, false, 0});
		return *this;
	}
	// An entry whose value field is given as is (an offset that points anywhere).
	Tiff &entry(Dir dir, uint16_t tag, uint16_t format, uint32_t count, uint32_t field)
	{
		dirs_[dir].push_back({tag, format, count, std::string(), true, field});
		return *this;
	}

	std::string u16(uint16_t v) const
	{
		char b[2] = {(char)(v & 0xff), (char)(v >> 8)};
		return little_ ? std::string(b, 2) : std::string{b[1], b[0]};
	}
	std::string u32(uint32_t v) const
	{
		char b[4] = {(char)(v & 0xff), (char)(v >> 8 & 0xff), (char)(v >> 16 & 0xff),
			     (char)(v >> 24)};
		return little_ ? std::string(b, 4) : std::string{b[3], b[2], b[1], b[0]};
	}

	std::string build() const
	{
		std::vector<Entry> first = dirs_[FIRST];
		// The pointers to the EXIF and GPS directories go into the first directory.
		size_t exif_ptr = first.size();
		if (!dirs_[EXIF].empty())
			first.push_back({0x8769, 4, 1, std::string(), true, 0});
		size_t gps_ptr = first.size();
		if (!dirs_[GPS].empty())
			first.push_back({0x8825, 4, 1, std::string(), true, 0});
		const std::vector<Entry> *order[3] = {&first, &dirs_[EXIF], &dirs_[GPS]};
		uint32_t start[3];
		uint32_t at = 8;
		for (int d = 0; d < 3; d++) {
			start[d] = at;
			if (d == 0 || !order[d]->empty())
				at += 2 + 12 * (uint32_t)order[d]->size() + 4;
		}
		if (exif_ptr < first.size() && !dirs_[EXIF].empty())
			first[exif_ptr].field = start[EXIF];
		if (gps_ptr < first.size() && !dirs_[GPS].empty())
			first[gps_ptr].field = start[GPS];
		std::string data;
		std::string out = (little_ ? "II" : "MM") + u16(42) + u32(8);
		for (int d = 0; d < 3; d++) {
			if (d != 0 && order[d]->empty())
				continue;
			out += u16((uint16_t)order[d]->size());
			for (const Entry &e : *order[d]) {
				out += u16(e.tag) + u16(e.format) + u32(e.count);
				if (e.fixed) {
					out += u32(e.field);
				} else if (e.bytes.size() <= 4) {
					out += e.bytes + std::string(4 - e.bytes.size(), '\0');
				} else {
					out += u32(at + (uint32_t)data.size());
					data += e.bytes;
				}
			}
			out += u32(0);
		}
		return out + data;
	}

      private:
	struct Entry {
		uint16_t tag, format;
		uint32_t count;
		std::string bytes;
		bool fixed;
		uint32_t field;
	};
	bool little_;
	std::vector<Entry> dirs_[3];
};

// The APP1 segment: marker, big-endian length (counting itself), "Exif" and two zero bytes.
inline std::string app1(const std::string &tiff)
{
	size_t length = 2 + 6 + tiff.size();
	return std::string("\xff\xe1", 2) + (char)(length >> 8) + (char)(length & 0xff) +
	       std::string("Exif\0\0", 6) + tiff;
}

// A JPEG of start marker, the EXIF segment, a quantisation table segment and the end marker.
inline std::string file(const std::string &tiff)
{
	return std::string("\xff\xd8", 2) + app1(tiff) + std::string("\xff\xdb\x00\x04\x00\x00", 6) +
	       std::string("\xff\xd9", 2);
}

// A picture with time and position, in either byte order.
inline std::string dated(bool little, const std::string &when, std::pair<uint32_t, uint32_t> lat_deg,
			 char lat_ref, std::pair<uint32_t, uint32_t> lon_deg, char lon_ref)
{
	Tiff t(little);
	t.ascii(Tiff::FIRST, 0x010F, "Sealife")
	    .ascii(Tiff::EXIF, 0x9003, when)
	    .ascii(Tiff::GPS, 1, std::string(1, lat_ref))
	    .rationals(Tiff::GPS, 2, {lat_deg, {0, 1}, {0, 1}})
	    .ascii(Tiff::GPS, 3, std::string(1, lon_ref))
	    .rationals(Tiff::GPS, 4, {lon_deg, {0, 1}, {0, 1}});
	return file(t.build());
}

} // namespace jpeg

#endif
