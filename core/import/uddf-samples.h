#ifndef CORE_IMPORT_UDDF_SAMPLES_H
#define CORE_IMPORT_UDDF_SAMPLES_H

// The UDDF sheet's work on each sample, done natively: its templates ran once for every sample
// of a dive and took most of an import's time. What these give is what the sheet's own XSLT
// gives, to the byte; the sheet keeps that XSLT for xsltproc (the element's xsl:fallback, a
// function-available test for the function).

#include <libxml/xpathInternals.h>
#include <libxslt/xsltInternals.h>

#include <string>

// A format-number pattern of the samples: at least whole digits before the point, fixed digits
// after it and up to optional more where they are not zero.
struct uddf_number_pattern {
	const char *text;
	int whole, fixed, optional; // fixed + optional at most 3
	static const uddf_number_pattern two_digits, tenths, hundredths, thousandths;
	// From here on format-number is left to libxslt.
	static constexpr double largest = 1e9;
};

// Writes number as libxslt's format-number writes it with the pattern and the usual symbols;
// false, with nothing written, for what is left to libxslt (NaN, infinities, numbers of
// largest or more).
bool uddf_format_decimal(double number, const uddf_number_pattern &pattern, std::string *out);

// number(string(number)), where number was read from text: XPath's text of the number read
// again, which the template does with times and depths.
double uddf_reread(double number, const char *text);

// uddf:with-events(nodes): the waypoints among nodes that have a switchmix, an alarm or a
// heading, as the sheet's samples/waypoint[switchmix or alarm or heading] picks them.
void uddf_with_events_function(xmlXPathParserContextPtr ctxt, int nargs);

// <uddf:samples select="nodes" temperatures="boolean"/>: the sample elements of the sheet's
// waypoint template for each waypoint or d among the nodes (of the sheet's plain copy; none for
// a waypoint holding the processing instruction "tolvenmark", which marks one of events only),
// temperatures saying whether the dive has temperature readings. Its compile step and its run,
// for xsltRegisterExtModuleElement.
xsltElemPreCompPtr uddf_samples_compile(xsltStylesheetPtr style, xmlNodePtr inst,
					xsltTransformFunction function);
void uddf_samples_element(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
			  xsltElemPreCompPtr comp);

#endif
