#ifndef CORE_QTHELPER_XSLT_H
#define CORE_QTHELPER_XSLT_H

// Stylesheets are compiled into the program as resources under ":/xslt/" and are the only
// documents the conversion code may load: nothing is read from the file system or the network.

#include <libxml/tree.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/xsltInternals.h>

#include <functional>

// The namespace of the text-log splitting functions the import sheets call.
#define CSV_FUNCTIONS_NS "urn:tolvenmark:csv"
// The namespace of the UDDF sheet's extensions: the functions uddf:plain, its copy of a document
// under plain names, and uddf:with-events, and the element uddf:samples, its samples.
#define UDDF_FUNCTIONS_NS "urn:tolvenmark:uddf"
// The namespace of suunto:samples, the samples of the Suunto XML export's blobs.
#define SUUNTO_FUNCTIONS_NS "urn:tolvenmark:suunto"

// For an extension function of one node-set argument: that node set (which may be none, for an
// empty set; free it with xmlXPathFreeNodeSet), or false with the XPath error set when the
// function was called otherwise.
bool pop_only_node_set(xmlXPathParserContextPtr ctxt, int nargs, xmlNodeSetPtr *nodes);

// For an extension function: pushes a node set of up to count elements, element i built by
// make in container (a tree the transform frees with the current template); a none from make
// ends the set.
void push_built_elements(xmlXPathParserContextPtr ctxt, size_t count,
			 const std::function<xmlNodePtr(xmlDocPtr container, size_t i)> &make);

// Registers the extensions of the Suunto and UDDF sheets' samples (suunto:samples,
// uddf:with-events and the element uddf:samples), before any sheet is loaded or applied. It is
// defined beside them in core/import/: they reach the dive model, whose XML reader and writer
// include this file.
void register_sample_extensions();

// The parsed stylesheet, or none when there is no such resource; free it with
// xsltFreeStylesheet.
xsltStylesheetPtr get_stylesheet(const char *name);
// The stylesheet compiled once for the whole program and shared by every thread, or none when
// there is no such resource. Never free or change it: a transform only reads it.
xsltStylesheetPtr shared_stylesheet(const char *name);
// libxslt's document loader: serves only resources under ":/xslt/".
xmlDocPtr get_stylesheet_doc(const xmlChar *uri, xmlDictPtr dict, int options, void *ctxt, xsltLoadType type);
// Applies a stylesheet with string parameters (name, value, ..., none) in a transform context
// that may neither write files nor reach the network, with this thread's limits (see
// xslt_limits_scope). Returns the result document or none.
xmlDocPtr apply_stylesheet(xsltStylesheetPtr xslt, xmlDocPtr doc, const char **params);
// The XPath steps a transform may take before it fails; 0 (the default) for no limit. Tests
// use it to tell a conversion whose cost grows with its input from one whose cost explodes.
void set_stylesheet_operation_limit(unsigned long operations);

// The import sheets recurse and keep more variables than libxslt allows by default. While one
// of these lives, the transforms of its thread get the raised limits; other threads, and this
// one afterwards, keep libxslt's own.
class xslt_limits_scope
{
      public:
	xslt_limits_scope();
	~xslt_limits_scope();
	xslt_limits_scope(const xslt_limits_scope &) = delete;
	xslt_limits_scope &operator=(const xslt_limits_scope &) = delete;

      private:
	bool was_raised;
};

#endif
