/*
 * Both lookups hand a predicate to one loop over the library's descriptor iterator, which stops at
 * the first row the predicate accepts.
 */
#include "sim/descriptors.h"

#include <functional>

namespace dcsim
{

namespace
{

const dc_descriptor_t *first_match(const std::function<bool(const dc_descriptor_t *)> &match)
{
	dc_iterator_t *it = nullptr;
	if (dc_descriptor_iterator(&it) != DC_STATUS_SUCCESS)
		return nullptr;
	const dc_descriptor_t *d = nullptr, *found = nullptr;
	// found is tested before the iterator moves, so a match is not overwritten by a later row.
	while (!found && dc_iterator_next(it, &d) == DC_STATUS_SUCCESS)
		if (match(d))
			found = d;
	dc_iterator_free(it);
	return found;
}

} // namespace

const dc_descriptor_t *find_descriptor(const std::string &vendor, const std::string &product)
{
	return first_match([&](const dc_descriptor_t *d) {
		const char *v = dc_descriptor_get_vendor(d);
		const char *p = dc_descriptor_get_product(d);
		// The null tests come first because comparing a std::string with a null pointer is
		// undefined.
		return v && p && vendor == v && product == p;
	});
}

const dc_descriptor_t *first_of_family(dc_family_t family)
{
	return first_match([&](const dc_descriptor_t *d) { return dc_descriptor_get_type(d) == family; });
}

} // namespace dcsim
