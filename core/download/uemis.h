// The Uemis Zurich dive log record: one base64 text per dive, decoded into the dive being built,
// and a small memory per dive id (weight unit and dive spot) for the downloader.
#ifndef CORE_DOWNLOAD_UEMIS_H
#define CORE_DOWNLOAD_UEMIS_H

#include <stdint.h>

#include <string>

struct dive;

// Decodes one record into the dive: header, cylinders, samples with their alarms and deco state,
// gas switches and extra data. A record too short for its header is reported and left out.
void uemis_parse_divelog_binary(const char *base64, struct dive *dive);

// Whether a record can be taken as it is: whole (the header and whole sample records), cut (its
// data stops inside the header or a sample record, or a second text runs on after its end) or no
// dive record at all (no header mark).
enum uemis_record_state { UEMIS_RECORD_WHOLE, UEMIS_RECORD_CUT, UEMIS_RECORD_NOT_A_DIVE };
enum uemis_record_state uemis_check_divelog(const char *base64);

// The weight unit flag remembered for the dive id (1: pounds), 0 when none.
int uemis_get_weight_unit(uint32_t diveid);
// Remembers the dive spot for the dive id.
void uemis_mark_divelocation(int diveid, int divespot);
// The spot remembered for the dive id; -1 when the dive id is unknown, 0 when only its weight
// unit is known.
int uemis_get_divespot_id_by_diveid(uint32_t diveid);

// A number of the device's texts; 0 for anything that is not one.
long long uemis_number(const std::string &text);
// A decimal number of the device's texts; false for anything that is not a finite one.
bool uemis_decimal(const std::string &text, double &value);
// One tag of a dive's log or details record, with its value, into the dive: date, duration,
// depth, the binary log, altitude, weight, notes, suit and buddy; values out of range are left out.
void uemis_parse_tag(struct dive *dive, const std::string &tag, const std::string &value);

#endif
