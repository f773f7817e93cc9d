// The Uemis Zurich download: the device is a mounted file system; requests go into "req.txt" at
// the mount point and answers come back in the numbered files "ANS/ANS<n>.TXT".
#ifndef CORE_DOWNLOAD_UEMIS_DOWNLOADER_H
#define CORE_DOWNLOAD_UEMIS_DOWNLOADER_H

#include "core/download/dclib-import.h"

// Downloads the new dives and their dive spots of the device mounted at data->devname into
// data->download_table. None on success, else a text for the diver.
const char *do_uemis_import(device_data_t *data);

// Every pause of the exchange goes through here: 500 ms after a request, 1000 to 2000 ms while
// the device has not answered, 50 ms between the parts of an answer. The default sleeps.
extern void (*uemis_pause)(int milliseconds);

// How long the device may leave a request unanswered, counted in the pauses above (milliseconds);
// then the download stops and says so, keeping the dives received whole.
extern int uemis_answer_timeout;

// What earlier downloads of this run learnt (deleted records, answer files per dive) is kept for
// the next one; this forgets it.
void uemis_forget_earlier_downloads(void);

#endif
