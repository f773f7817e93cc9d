#ifndef CORE_IMPORT_UDDF_SAMPLES_H
#define CORE_IMPORT_UDDF_SAMPLES_H

// <uddf:samples select="nodes" temperatures="boolean"/>, the UDDF sheet's samples built
// natively. The sheet's waypoint template runs once for every sample of a dive and took most of
// an import's time; this element writes the sample elements that template writes, to the byte,
// for each waypoint or d element among the nodes (of the sheet's plain copy), temperatures
// saying whether the dive has temperature readings. The sheet keeps the template, as the
// element's fallback, for xsltproc.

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

// The element's compile step and its run, for xsltRegisterExtModuleElement.
xsltElemPreCompPtr uddf_samples_compile(xsltStylesheetPtr style, xmlNodePtr inst,
					xsltTransformFunction function);
void uddf_samples_element(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
			  xsltElemPreCompPtr comp);

#endif
