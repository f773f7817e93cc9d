#include "core/qthelper-xslt.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltutils.h>

#include <QByteArray>
#include <QFile>

#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/import/csv-split.h"
#include "core/pref.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Includes and document() calls are resolved against the sheet's own name, so a request may
// arrive with a directory in front of it; only the last path piece counts, and it must be a
// plain file name so that nothing outside ":/xslt/" can be reached.
static QString resource_path(const char *uri)
{
	if (!uri)
		return QString();
	QString name = QString::fromUtf8(uri);
	int slash = name.lastIndexOf('/');
	if (slash >= 0)
		name = name.mid(slash + 1);
	if (name.isEmpty() || name.startsWith('.'))
		return QString();
	for (QChar c : name) {
		if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '_' && c != '-')
			return QString();
	}
	return QStringLiteral(":/xslt/") + name;
}

// More cells in one line than any log has: such a line only costs memory.
static const size_t max_csv_cells = 10000;

void push_built_elements(xmlXPathParserContextPtr ctxt, size_t count,
			 const std::function<xmlNodePtr(xmlDocPtr, size_t)> &make)
{
	xsltTransformContextPtr tctxt = xsltXPathGetTransformContext(ctxt);
	xmlDocPtr container = tctxt ? xsltCreateRVT(tctxt) : nullptr;
	if (container)
		xsltRegisterLocalRVT(tctxt, container);
	xmlXPathObjectPtr set = xmlXPathNewNodeSet(nullptr);
	if (container && set) {
		for (size_t i = 0; i < count; i++) {
			xmlNodePtr node = make(container, i);
			if (!node)
				break;
			xmlAddChild((xmlNodePtr)container, node);
			xmlXPathNodeSetAddUnique(set->nodesetval, node);
		}
	}
	valuePush(ctxt, set ? set : xmlXPathNewNodeSet(nullptr));
}

// A node set of elements named name, one per text.
static void push_elements(xmlXPathParserContextPtr ctxt, const char *name,
			  const std::vector<std::string> &texts, const std::vector<size_t> *numbers)
{
	push_built_elements(ctxt, texts.size(), [&](xmlDocPtr container, size_t i) {
		xmlNodePtr node = xmlNewDocRawNode(container, nullptr, (const xmlChar *)name,
						   (const xmlChar *)texts[i].c_str());
		if (node && numbers)
			xmlNewProp(node, (const xmlChar *)"n",
				   (const xmlChar *)std::to_string((*numbers)[i]).c_str());
		return node;
	});
}

// csv:records(text): the r elements of the sheets' csvRecords template.
static void csv_records_function(xmlXPathParserContextPtr ctxt, int nargs)
{
	if (nargs != 1) {
		xmlXPathSetArityError(ctxt);
		return;
	}
	xmlChar *text = xmlXPathPopString(ctxt);
	if (xmlXPathCheckError(ctxt) || !text) {
		xmlFree(text);
		return;
	}
	std::vector<std::string> texts;
	std::vector<size_t> numbers;
	for (csv_record &r : csv_records((const char *)text)) {
		numbers.push_back(r.n);
		texts.push_back(std::move(r.text));
	}
	xmlFree(text);
	push_elements(ctxt, "r", texts, &numbers);
}

// csv:fields(line, fs): the f elements of the sheets' csvFields template; a line with too many
// cells stops the conversion.
static void csv_fields_function(xmlXPathParserContextPtr ctxt, int nargs)
{
	if (nargs != 2) {
		xmlXPathSetArityError(ctxt);
		return;
	}
	xmlChar *fs = xmlXPathPopString(ctxt);
	xmlChar *line = xmlXPathPopString(ctxt);
	std::vector<std::string> cells;
	bool whole = fs && line && csv_fields((const char *)line, (const char *)fs, cells, max_csv_cells);
	xmlFree(fs);
	xmlFree(line);
	if (!whole) {
		xsltTransformContextPtr tctxt = xsltXPathGetTransformContext(ctxt);
		report_error(trGettext("A line of the file has more than %d columns: the file is not read"),
			     (int)max_csv_cells);
		if (tctxt)
			tctxt->state = XSLT_STATE_STOPPED;
		valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
		return;
	}
	push_elements(ctxt, "f", cells, nullptr);
}

// Elements in no namespace or in a UDDF one ("http://www.streit.cc/uddf/3.2/" and so on).
static const char uddf_namespace_base[] = "http://www.streit.cc/uddf/";

// An element as the UDDF sheet reads it: under its local name without namespace, with its
// attributes under their local names (a later one of the same name replacing an earlier) and
// its texts; comments and processing instructions are left out, except ours ("tolvenmark", which
// marks a waypoint of events only), and an element of another namespace is an empty foreign
// element. This is the sheet's "plain" mode, done natively.
static xmlNodePtr plain_element(xmlDocPtr doc, const xmlNode *from)
{
	const xmlChar *uri = from->ns ? from->ns->href : nullptr;
	if (uri && *uri &&
	    xmlStrncmp(uri, (const xmlChar *)uddf_namespace_base, sizeof(uddf_namespace_base) - 1))
		return xmlNewDocNode(doc, nullptr, (const xmlChar *)"foreign", nullptr);
	xmlNodePtr copy = xmlNewDocNode(doc, nullptr, from->name, nullptr);
	if (!copy)
		return nullptr;
	for (const xmlAttr *a = from->properties; a; a = a->next) {
		xmlChar *value = xmlNodeGetContent((const xmlNode *)a);
		bool set = xmlSetProp(copy, a->name, value ? value : (const xmlChar *)"");
		xmlFree(value);
		if (!set) {
			xmlFreeNode(copy);
			return nullptr;
		}
	}
	for (const xmlNode *child = from->children; child; child = child->next) {
		xmlNodePtr part;
		if (child->type == XML_ELEMENT_NODE)
			part = plain_element(doc, child);
		else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
			part = xmlNewDocText(doc, child->content);
		else if (child->type == XML_PI_NODE &&
			 xmlStrEqual(child->name, (const xmlChar *)"tolvenmark"))
			part = xmlNewDocPI(doc, child->name, child->content);
		else
			continue;
		if (!part) {
			xmlFreeNode(copy);
			return nullptr;
		}
		// A text next to a text joins it, as in any result tree.
		xmlAddChild(copy, part);
	}
	return copy;
}

// uddf:plain(nodes): the plain copies of the elements among nodes, in a tree the transform
// frees with the current template. A copy that cannot be made whole stops the conversion,
// which would otherwise import part of a dive.
static void uddf_plain_function(xmlXPathParserContextPtr ctxt, int nargs)
{
	xmlNodeSetPtr nodes;
	if (!pop_only_node_set(ctxt, nargs, &nodes))
		return;
	xsltTransformContextPtr tctxt = xsltXPathGetTransformContext(ctxt);
	xmlDocPtr container = tctxt ? xsltCreateRVT(tctxt) : nullptr;
	if (container)
		xsltRegisterLocalRVT(tctxt, container);
	xmlXPathObjectPtr set = xmlXPathNewNodeSet(nullptr);
	bool whole = container && set;
	for (int i = 0; whole && nodes && i < nodes->nodeNr; i++) {
		if (nodes->nodeTab[i]->type != XML_ELEMENT_NODE)
			continue;
		xmlNodePtr copy = plain_element(container, nodes->nodeTab[i]);
		whole = copy && xmlXPathNodeSetAddUnique(set->nodesetval, copy) == 0;
		if (copy)
			xmlAddChild((xmlNodePtr)container, copy);
	}
	xmlXPathFreeNodeSet(nodes);
	if (!whole && tctxt)
		tctxt->state = XSLT_STATE_STOPPED;
	valuePush(ctxt, set ? set : xmlXPathNewNodeSet(nullptr));
}

bool pop_only_node_set(xmlXPathParserContextPtr ctxt, int nargs, xmlNodeSetPtr *nodes)
{
	*nodes = nullptr;
	if (nargs != 1) {
		xmlXPathSetArityError(ctxt);
		return false;
	}
	*nodes = xmlXPathPopNodeSet(ctxt);
	if (xmlXPathCheckError(ctxt)) {
		xmlXPathFreeNodeSet(*nodes);
		*nodes = nullptr;
		return false;
	}
	return true;
}

// core is a static library: its resources are only registered when something asks for them.
// The sheets also use the EXSLT functions (node-set() in particular) and our text-log splitting.
static void register_stylesheets()
{
	static const bool registered = [] {
		Q_INIT_RESOURCE(xslt);
		exsltRegisterAll();
		// Includes and document() calls go through our loader, whoever parsed the sheet.
		xsltSetLoaderFunc(get_stylesheet_doc);
		xsltRegisterExtModuleFunction((const xmlChar *)"records", (const xmlChar *)CSV_FUNCTIONS_NS,
					      csv_records_function);
		xsltRegisterExtModuleFunction((const xmlChar *)"fields", (const xmlChar *)CSV_FUNCTIONS_NS,
					      csv_fields_function);
		xsltRegisterExtModuleFunction((const xmlChar *)"plain", (const xmlChar *)UDDF_FUNCTIONS_NS,
					      uddf_plain_function);
		register_sample_extensions();
		return true;
	}();
	(void)registered;
}

xmlDocPtr get_stylesheet_doc(const xmlChar *uri, xmlDictPtr, int, void *, xsltLoadType)
{
	register_stylesheets();
	QString path = resource_path((const char *)uri);
	if (path.isEmpty())
		return nullptr;
	QFile f(path);
	if (!f.open(QIODevice::ReadOnly)) {
		if (verbose > 0)
			fprintf(stderr, "cannot open stylesheet %s %s\n", qPrintable(path),
				qPrintable(f.errorString()));
		return nullptr;
	}
	QByteArray source = f.readAll();
	// The sheets are ours and may use entities; they still never reach the network.
	QByteArray base = path.mid(7).toUtf8();
	return xmlReadMemory(source.constData(), source.size(), base.constData(), nullptr,
			     XML_PARSE_NOENT | XML_PARSE_NONET);
}

xsltStylesheetPtr get_stylesheet(const char *name)
{
	xmlDocPtr doc = get_stylesheet_doc((const xmlChar *)name, nullptr, 0, nullptr, XSLT_LOAD_START);
	if (!doc)
		return nullptr;
	xsltStylesheetPtr xslt = xsltParseStylesheetDoc(doc);
	if (!xslt) {
		xmlFreeDoc(doc);
		return nullptr;
	}
	return xslt;
}

// Compiling a sheet costs many times what applying it to one dive does. The sheets are kept
// until the program ends (reachable, so no leak checker counts them).
xsltStylesheetPtr shared_stylesheet(const char *name)
{
	QString path = resource_path(name);
	if (path.isEmpty())
		return nullptr;
	static std::mutex lock;
	static auto *sheets = new std::map<QString, xsltStylesheetPtr>;
	std::lock_guard<std::mutex> guard(lock);
	auto it = sheets->find(path);
	if (it != sheets->end())
		return it->second;
	xsltStylesheetPtr xslt = get_stylesheet(name);
	if (xslt)
		sheets->emplace(path, xslt);
	return xslt;
}

static std::atomic<unsigned long> operation_limit{0};

// The template depth and the variables the import sheets need at most.
static const int raised_max_depth = 30000;
static const int raised_max_vars = 150000;
static thread_local bool raised_limits = false;

xslt_limits_scope::xslt_limits_scope() : was_raised(raised_limits)
{
	raised_limits = true;
}

xslt_limits_scope::~xslt_limits_scope()
{
	raised_limits = was_raised;
}

void set_stylesheet_operation_limit(unsigned long operations)
{
	operation_limit = operations;
}

xmlDocPtr apply_stylesheet(xsltStylesheetPtr xslt, xmlDocPtr doc, const char **params)
{
	if (!xslt || !doc)
		return nullptr;
	register_stylesheets();
	xsltTransformContextPtr ctxt = xsltNewTransformContext(xslt, doc);
	if (!ctxt)
		return nullptr;
	if (raised_limits) {
		ctxt->maxTemplateDepth = raised_max_depth;
		ctxt->maxTemplateVars = raised_max_vars;
	}
	if (ctxt->xpathCtxt)
		ctxt->xpathCtxt->opLimit = operation_limit;
	xsltSecurityPrefsPtr sec = xsltNewSecurityPrefs();
	if (sec) {
		xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
		xsltSetSecurityPrefs(sec, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
		xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
		xsltSetSecurityPrefs(sec, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
		xsltSetCtxtSecurityPrefs(sec, ctxt);
	}
	// Parameters are plain strings, never XPath expressions built from outside text.
	if (params && xsltQuoteUserParams(ctxt, params) != 0) {
		xsltFreeTransformContext(ctxt);
		if (sec)
			xsltFreeSecurityPrefs(sec);
		return nullptr;
	}
	xmlDocPtr res = xsltApplyStylesheetUser(xslt, doc, nullptr, nullptr, nullptr, ctxt);
	// A transform stopped part-way (by one of our functions) has no whole result.
	if (res && ctxt->state != XSLT_STATE_OK) {
		xmlFreeDoc(res);
		res = nullptr;
	}
	xsltFreeTransformContext(ctxt);
	if (sec)
		xsltFreeSecurityPrefs(sec);
	return res;
}
