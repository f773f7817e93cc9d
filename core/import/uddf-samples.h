#ifndef CORE_IMPORT_UDDF_SAMPLES_H
#define CORE_IMPORT_UDDF_SAMPLES_H

// <uddf:samples select="nodes" temperatures="boolean"/>, the UDDF sheet's samples built
// natively. The sheet's waypoint template runs once for every sample of a dive and took most of
// an import's time; this element writes the sample elements that template writes, to the byte,
// for each waypoint or d element among the nodes (of the sheet's plain copy), temperatures
// saying whether the dive has temperature readings. The sheet keeps the template, as the
// element's fallback, for xsltproc.

#include <libxslt/xsltInternals.h>

// The element's compile step and its run, for xsltRegisterExtModuleElement.
xsltElemPreCompPtr uddf_samples_compile(xsltStylesheetPtr style, xmlNodePtr inst,
					xsltTransformFunction function);
void uddf_samples_element(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
			  xsltElemPreCompPtr comp);

#endif
