/*
 * Passes the Download itself as userdata, so that the callbacks can append what they are given to
 * its vectors. Call attach before run, which starts the dive loop but registers neither events nor
 * the cancel callback.
 */
#include "sim/download.h"

namespace dcsim
{

namespace
{

void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
{
	auto *d = static_cast<Download *>(userdata);
	switch (event) {
	case DC_EVENT_PROGRESS:
		d->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		break;
	case DC_EVENT_DEVINFO:
		d->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
		break;
	case DC_EVENT_VENDOR: {
		const auto *v = static_cast<const dc_event_vendor_t *>(data);
		d->vendor.emplace_back(v->data, v->data + v->size);
		break;
	}
	default:
		break;
	}
}

int on_cancel(void *userdata)
{
	const auto *d = static_cast<const Download *>(userdata);
	// Calling an empty std::function throws, hence the test first.
	return d->cancel && d->cancel();
}

int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
	    unsigned int fsize, void *userdata)
{
	auto *d = static_cast<Download *>(userdata);
	d->dives.emplace_back(data, data + size);
	d->fingerprints.emplace_back(fingerprint, fingerprint + fsize);
	// The dive is stored before the count is compared: stop_after 2 keeps two dives and returns 0
	// on the second.
	return d->stop_after == 0 || d->dives.size() < d->stop_after;
}

} // namespace

void Download::attach(dc_device_t *device)
{
	// Clock events are requested too, but fall into on_event's default case and leave no record.
	dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_VENDOR | DC_EVENT_CLOCK,
			     on_event, this);
	dc_device_set_cancel(device, on_cancel, this);
}

dc_status_t Download::run(dc_device_t *device)
{
	return dc_device_foreach(device, on_dive, this);
}

bool Download::progress_is_sane() const
{
	for (size_t i = 0; i < progress.size(); ++i) {
		if (progress[i].current > progress[i].maximum)
			return false;
		if (i && progress[i].current < progress[i - 1].current)
			return false;
	}
	// A download without a single progress event fails the check as well.
	return !progress.empty();
}

} // namespace dcsim
