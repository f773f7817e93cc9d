/*
 * Enters the native sample handlers in libxslt's process-wide tables, where stylesheets find them
 * by name and namespace.
 */
#include "core/qthelper-xslt.h"

#include <libxslt/extensions.h>

#include "core/import/suunto-samples.h"
#include "core/import/uddf-samples.h"

void register_sample_extensions()
{
	xsltRegisterExtModuleFunction((const xmlChar *)"samples", (const xmlChar *)SUUNTO_FUNCTIONS_NS,
				      suunto_samples_function);
	xsltRegisterExtModuleFunction((const xmlChar *)"with-events", (const xmlChar *)UDDF_FUNCTIONS_NS,
				      uddf_with_events_function);
	// Must happen before a stylesheet using the element is parsed, since parsing runs the compile
	// step.
	xsltRegisterExtModuleElement((const xmlChar *)"samples", (const xmlChar *)UDDF_FUNCTIONS_NS,
				     uddf_samples_compile, uddf_samples_element);
}
