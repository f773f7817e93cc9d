// Firmware upgrade of the OSTC3 family: the encrypted image of the older models, staged in flash and
// checked before programming, and the OSTC 4's file of parts.
#include "hw_ostc3.h"
#include "hw_ostc3_private.h"

#include "aes.h"
#include "array.h"
#include "context-private.h"

#include "dclib/buffer.h"
#include "driver-common.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr unsigned int SZ_FWKEY = 16;
constexpr unsigned int SZ_FWRECORD = 16;	 // data bytes of one text record
constexpr unsigned int SZ_FIRMWARE = 0x1E000;	 // the decrypted image
constexpr unsigned int FIRMWARE_AREA = 0x3E0000; // where the image is staged in flash
constexpr unsigned int FIRMWARE_STEPS = 3 + 2 * (SZ_FIRMWARE / SZ_FIRMWARE_BLOCK);
constexpr unsigned int SZ_PART_HEADER = 20; // of an OSTC 4 firmware part
constexpr unsigned int SZ_FILE_PIECE = 1024;

struct hw_ostc3_firmware_t {
	unsigned char data[SZ_FIRMWARE];
	unsigned int checksum;
};

} // namespace

extern "C" dc_status_t hw_ostc3_device_set_fwkey(dc_device_t *abstract, const unsigned char key[],
						 unsigned int size)
{
	hw_ostc3_device_t *device = hw_ostc3_device_of(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (size == 0) {
		hw_ostc3_wipe(device->fwkey, sizeof(device->fwkey));
		device->has_fwkey = false;
		return DC_STATUS_SUCCESS;
	}
	if (size != SZ_FWKEY || key == nullptr) {
		ERROR(abstract->context, "Invalid parameter specified.");
		return DC_STATUS_INVALIDARGS;
	}
	memcpy(device->fwkey, key, SZ_FWKEY);
	device->has_fwkey = true;
	return DC_STATUS_SUCCESS;
}

// Two 16-bit running sums: b × 65536 + a.
static unsigned int hw_ostc3_firmware_checksum(const unsigned char data[], size_t size)
{
	unsigned short a = 0, b = 0;
	for (size_t i = 0; i < size; ++i) {
		a = (unsigned short)(a + data[i]);
		b = (unsigned short)(b + a);
	}
	return (unsigned int)b << 16 | a;
}

// One record of the text file: ':', a 24-bit address and size data bytes, all as hex digits.
static dc_status_t hw_ostc3_firmware_readline(FILE *fp, dc_context_t *context, unsigned int address,
					      unsigned char data[], unsigned int size)
{
	if (size > SZ_FWRECORD) {
		ERROR(context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}

	int c = 0;
	do {
		c = fgetc(fp);
		if (c == EOF) {
			ERROR(context, "Failed to read the start code.");
			return DC_STATUS_IO;
		}
	} while (c == '\r' || c == '\n');
	if (c != ':') {
		ERROR(context, "Unexpected character (0x%02x).", (unsigned int)c);
		return DC_STATUS_DATAFORMAT;
	}

	unsigned char ascii[6 + 2 * SZ_FWRECORD];
	unsigned int length = 6 + 2 * size;
	if (fread(ascii, 1, length, fp) != length) {
		ERROR(context, "Failed to read the data.");
		return DC_STATUS_IO;
	}

	unsigned char bytes[3] = {0};
	if (array_convert_hex2bin(ascii, 6, bytes, sizeof(bytes)) != 0) {
		ERROR(context, "Invalid hexadecimal character.");
		return DC_STATUS_DATAFORMAT;
	}
	unsigned int found = array_uint24_be(bytes);
	if (found != address) {
		ERROR(context, "Unexpected address (0x%06x, 0x%06x).", found, address);
		return DC_STATUS_DATAFORMAT;
	}
	if (array_convert_hex2bin(ascii + 6, 2 * size, data, size) != 0) {
		ERROR(context, "Invalid hexadecimal character.");
		return DC_STATUS_DATAFORMAT;
	}
	return DC_STATUS_SUCCESS;
}

// The encrypted text file: an initialisation vector, the image in 16-byte records decrypted in
// cipher feedback mode (each keystream block encrypts the previous record's cipher bytes), and
// the image checksum.
static dc_status_t hw_ostc3_firmware_readfile3(hw_ostc3_firmware_t *firmware, dc_context_t *context,
					       const char *filename, const unsigned char key[SZ_FWKEY])
{
	if (firmware == nullptr || filename == nullptr) {
		ERROR(context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}
	memset(firmware->data, 0xFF, sizeof(firmware->data));
	firmware->checksum = 0;

	FILE *fp = fopen(filename, "rb");
	if (fp == nullptr) {
		ERROR(context, "Failed to open the file.");
		return DC_STATUS_IO;
	}

	unsigned char cipher[SZ_FWRECORD] = {0};
	unsigned char keystream[SZ_FWRECORD] = {0};
	unsigned char tail[4] = {0};
	unsigned int checksum = 0;

	dc_status_t status = hw_ostc3_firmware_readline(fp, context, 0, cipher, sizeof(cipher));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to parse header.");
		goto out;
	}
	AES128_ECB_encrypt(cipher, key, keystream);

	for (unsigned int offset = 0; offset < SZ_FIRMWARE; offset += SZ_FWRECORD) {
		status =
		    hw_ostc3_firmware_readline(fp, context, offset + SZ_FWRECORD, cipher, sizeof(cipher));
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to parse file data.");
			goto out;
		}
		for (unsigned int i = 0; i < SZ_FWRECORD; ++i)
			firmware->data[offset + i] = cipher[i] ^ keystream[i];
		AES128_ECB_encrypt(cipher, key, keystream);
	}

	status = hw_ostc3_firmware_readline(fp, context, SZ_FIRMWARE + SZ_FWRECORD, tail, sizeof(tail));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to parse file tail.");
		goto out;
	}

	checksum = array_uint32_le(tail);
	if (checksum != hw_ostc3_firmware_checksum(firmware->data, sizeof(firmware->data))) {
		ERROR(context, "Failed to verify file checksum.");
		status = DC_STATUS_DATAFORMAT;
		goto out;
	}
	firmware->checksum = checksum;

out:
	hw_ostc3_wipe(keystream, sizeof(keystream));
	fclose(fp);
	return status;
}

// The OSTC 4 file: firmware parts followed by the checksum of everything before it.
static dc_status_t hw_ostc3_firmware_readfile4(dc_buffer_t *buffer, dc_context_t *context,
					       const char *filename)
{
	if (buffer == nullptr || filename == nullptr) {
		ERROR(context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}
	FILE *fp = fopen(filename, "rb");
	if (fp == nullptr) {
		ERROR(context, "Failed to open the file.");
		return DC_STATUS_IO;
	}

	dc_status_t status = DC_STATUS_SUCCESS;
	unsigned char piece[SZ_FILE_PIECE];
	size_t n = 0;
	while ((n = fread(piece, 1, sizeof(piece), fp)) > 0) {
		if (!dc_buffer_append(buffer, piece, n)) {
			ERROR(context, "Failed to allocate memory.");
			status = DC_STATUS_NOMEMORY;
			break;
		}
	}
	if (status == DC_STATUS_SUCCESS && ferror(fp)) {
		ERROR(context, "Failed to read the file.");
		status = DC_STATUS_IO;
	}
	fclose(fp);
	if (status != DC_STATUS_SUCCESS)
		return status;

	size_t size = dc_buffer_get_size(buffer);
	const unsigned char *data = dc_buffer_get_data(buffer);
	if (size < 4) {
		ERROR(context, "Invalid file size.");
		return DC_STATUS_DATAFORMAT;
	}
	if (array_uint32_le(data + size - 4) != hw_ostc3_firmware_checksum(data, size - 4)) {
		ERROR(context, "Failed to verify file checksum.");
		return DC_STATUS_DATAFORMAT;
	}
	dc_buffer_slice(buffer, 0, size - 4);
	return DC_STATUS_SUCCESS;
}

// Tells the computer to program the uploaded image; the check byte folds the checksum bytes into
// 0x55, rotating left after each.
static dc_status_t hw_ostc3_firmware_upgrade(hw_ostc3_device_t *device, unsigned int checksum)
{
	unsigned char packet[5] = {0};
	array_uint32_le_set(packet, checksum);
	unsigned char c = 0x55;
	for (unsigned int i = 0; i < 4; ++i) {
		c ^= packet[i];
		c = (unsigned char)((c << 1) | (c >> 7));
	}
	packet[4] = c;
	dc_status_t status =
	    hw_ostc3_transfer(device, nullptr, CMD_FW_UPGRADE, packet, sizeof(packet), nullptr, 0, 0);
	if (status != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to send flash firmware command");
	return status;
}

static void hw_ostc3_firmware_step(hw_ostc3_device_t *device, dc_event_progress_t *progress)
{
	progress->current++;
	device_event_emit(&device->base, DC_EVENT_PROGRESS, progress);
}

// A progress text on the computer's display; the upgrade goes on whatever the display says.
static void hw_ostc3_firmware_show(hw_ostc3_device_t *device, const char *text)
{
	hw_ostc3_device_display(&device->base, text);
}

static void hw_ostc3_firmware_show_percent(hw_ostc3_device_t *device, bool verify, unsigned int offset)
{
	char text[32]; // offset is inside the image, so the text keeps to 15 characters
	unsigned int percent = offset * 100 / SZ_FIRMWARE;
	if (verify)
		snprintf(text, sizeof(text), " Verifying %2u%%", percent);
	else
		snprintf(text, sizeof(text), " Uploading %2u%%", percent);
	hw_ostc3_device_display(&device->base, text);
}

// Service mode, once the file is known to be sound; the computer's hardware must take this kind of
// file (the choice was made from the file while the hardware was still unknown).
static dc_status_t hw_ostc3_firmware_enter(hw_ostc3_device_t *device, bool parts)
{
	dc_status_t status = hw_ostc3_device_init(device, SERVICE);
	if (status != DC_STATUS_SUCCESS)
		return status;
	if ((device->hardware == OSTC4) != parts) {
		ERROR(device->base.context, "The firmware file does not fit this computer.");
		return DC_STATUS_DATAFORMAT;
	}
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc3_device_fwupdate3(hw_ostc3_device_t *device, const char *filename)
{
	dc_context_t *context = device->base.context;
	if (!device->has_fwkey) {
		ERROR(context, "No firmware key configured.");
		return DC_STATUS_UNSUPPORTED;
	}

	dc_event_progress_t progress = {0, FIRMWARE_STEPS};
	device_event_emit(&device->base, DC_EVENT_PROGRESS, &progress);

	auto *firmware = static_cast<hw_ostc3_firmware_t *>(malloc(sizeof(hw_ostc3_firmware_t)));
	unsigned char *block = static_cast<unsigned char *>(malloc(SZ_FIRMWARE_BLOCK));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (firmware == nullptr || block == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		status = DC_STATUS_NOMEMORY;
		goto out;
	}

	status = hw_ostc3_firmware_readfile3(firmware, context, filename, device->fwkey);
	if (status != DC_STATUS_SUCCESS)
		goto out;
	status = hw_ostc3_firmware_enter(device, false);
	if (status != DC_STATUS_SUCCESS)
		goto out;
	hw_ostc3_firmware_step(device, &progress);

	hw_ostc3_firmware_show(device, " Erasing FW...");
	status = hw_ostc3_firmware_erase(device, FIRMWARE_AREA, SZ_FIRMWARE);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to erase old firmware");
		goto out;
	}
	hw_ostc3_firmware_step(device, &progress);

	hw_ostc3_firmware_show(device, " Uploading...");
	for (unsigned int offset = 0; offset < SZ_FIRMWARE; offset += SZ_FIRMWARE_BLOCK) {
		hw_ostc3_firmware_show_percent(device, false, offset);
		status = hw_ostc3_firmware_block_write(device, FIRMWARE_AREA + offset,
						       firmware->data + offset, SZ_FIRMWARE_BLOCK);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to write block to device");
			goto out;
		}
		hw_ostc3_firmware_step(device, &progress);
	}

	hw_ostc3_firmware_show(device, " Verifying...");
	for (unsigned int offset = 0; offset < SZ_FIRMWARE; offset += SZ_FIRMWARE_BLOCK) {
		hw_ostc3_firmware_show_percent(device, true, offset);
		status =
		    hw_ostc3_firmware_block_read(device, FIRMWARE_AREA + offset, block, SZ_FIRMWARE_BLOCK);
		if (status != DC_STATUS_SUCCESS)
			goto out; // the block read has said so
		if (memcmp(block, firmware->data + offset, SZ_FIRMWARE_BLOCK) != 0) {
			ERROR(context, "Failed verify.");
			hw_ostc3_firmware_show(device, " Verify FAILED");
			status = DC_STATUS_PROTOCOL;
			goto out;
		}
		hw_ostc3_firmware_step(device, &progress);
	}

	hw_ostc3_firmware_show(device, " Programming...");
	status = hw_ostc3_firmware_upgrade(device, firmware->checksum);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to start programing");
		goto out;
	}
	// The computer restarts into the new firmware: there is no mode left to exit.
	device->state = REBOOTING;
	hw_ostc3_firmware_step(device, &progress);

out:
	// The decrypted image is the maker's; do not leave it in freed memory.
	if (firmware)
		hw_ostc3_wipe(firmware, sizeof(*firmware));
	if (block)
		hw_ostc3_wipe(block, SZ_FIRMWARE_BLOCK);
	free(block);
	free(firmware);
	return status;
}

// Checks that the parts tile the file (a trailing piece under 4 bytes is ignored) and returns their
// total size; 0 when there is no part.
static dc_status_t hw_ostc3_firmware_parts(dc_context_t *context, const unsigned char data[], size_t size,
					   unsigned long long *total)
{
	unsigned long long offset = 0;
	while (size - offset >= 4) {
		unsigned long long remaining = size - offset;
		// 64 bits: a length near 2^32 must not wrap into a small part.
		unsigned long long length =
		    SZ_PART_HEADER + (unsigned long long)array_uint32_be(data + offset);
		// A part goes out in one transfer, whose size is 32 bits.
		if (remaining < SZ_PART_HEADER || length > remaining || length > UINT_MAX) {
			ERROR(context, "Invalid firmware part at offset %llu.", offset);
			return DC_STATUS_DATAFORMAT;
		}
		offset += length;
	}
	*total = offset;
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc3_device_fwupdate4(hw_ostc3_device_t *device, const char *filename)
{
	dc_context_t *context = device->base.context;
	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, 0};
	unsigned long long total = 0;
	const unsigned char *data = nullptr;
	size_t size = 0;
	dc_status_t status = hw_ostc3_firmware_readfile4(buffer, context, filename);
	if (status != DC_STATUS_SUCCESS)
		goto out;
	data = dc_buffer_get_data(buffer);
	size = dc_buffer_get_size(buffer);

	status = hw_ostc3_firmware_parts(context, data, size, &total);
	if (status != DC_STATUS_SUCCESS)
		goto out;
	if (total == 0) {
		ERROR(context, "Invalid file size.");
		status = DC_STATUS_DATAFORMAT;
		goto out;
	}

	status = hw_ostc3_firmware_enter(device, true);
	if (status != DC_STATUS_SUCCESS)
		goto out;

	hw_ostc3_progress_set_maximum(&progress, total);
	device_event_emit(&device->base, DC_EVENT_PROGRESS, &progress);

	for (unsigned long long offset = 0; offset < total;) {
		const unsigned char *part = data + offset;
		unsigned long long length = SZ_PART_HEADER + (unsigned long long)array_uint32_be(part);
		unsigned char type = part[4];
		// What the host allows the computer for storing the part, by its kind.
		unsigned long long factor = type == 0xFF ? 50 : type == 0xFE ? 500 : 25;
		unsigned long long wait = length * factor / 1000;

		unsigned char version[4] = {0};
		status =
		    hw_ostc3_transfer(device, nullptr, CMD_FW_INFO, &type, 1, version, sizeof(version), 0);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to read the firmware info.");
			goto out;
		}

		if (memcmp(version, part + 12, sizeof(version)) == 0 ||
		    array_isequal(version, sizeof(version), 0xFF)) {
			// The computer has this part already (or cannot tell): count it as done.
			hw_ostc3_progress_add(&progress, length);
			device_event_emit(&device->base, DC_EVENT_PROGRESS, &progress);
		} else {
			status =
			    hw_ostc3_transfer(device, &progress, CMD_FW_UPLOAD, part, (unsigned int)length,
					      nullptr, 0, wait > UINT_MAX ? UINT_MAX : (unsigned int)wait);
			if (status != DC_STATUS_SUCCESS)
				goto out;
		}
		offset += length;
	}

out:
	dc_buffer_free(buffer);
	return status;
}

// Which file the computer takes: an OSTC 4 the file of parts, the others the encrypted text file.
// Until the computer has been asked, the file tells: the text file starts with ':' (after line
// ends), a file of parts with the high byte of a length, which is no printable character in any
// file of less than 512 MiB.
static dc_status_t hw_ostc3_firmware_kind(hw_ostc3_device_t *device, const char *filename, bool *parts)
{
	dc_context_t *context = device->base.context;
	if (device->hardware != UNKNOWN) {
		*parts = device->hardware == OSTC4;
		return DC_STATUS_SUCCESS;
	}
	if (filename == nullptr) {
		ERROR(context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}
	FILE *fp = fopen(filename, "rb");
	if (fp == nullptr) {
		ERROR(context, "Failed to open the file.");
		return DC_STATUS_IO;
	}
	int c = 0;
	do {
		c = fgetc(fp);
	} while (c == '\r' || c == '\n');
	fclose(fp);
	*parts = c < 0x20 || c > 0x7E;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t hw_ostc3_device_fwupdate(dc_device_t *abstract, const char *filename)
{
	hw_ostc3_device_t *device = hw_ostc3_device_of(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	// Service mode cannot follow download mode on the same opening (nor anything a restart).
	if (device->state != OPEN && device->state != SERVICE)
		return DC_STATUS_INVALIDARGS;

	// The file is read and checked whole before the computer hears of the upgrade.
	bool parts = false;
	dc_status_t status = hw_ostc3_firmware_kind(device, filename, &parts);
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (parts)
		return hw_ostc3_device_fwupdate4(device, filename);
	return hw_ostc3_device_fwupdate3(device, filename);
}
