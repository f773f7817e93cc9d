// The walk of an XML document into the steps of the import builder: the document is read as a
// stream where it can be (a file in pieces, never whole), else whole (and converted by a
// stylesheet when it needs one), and the steps are taken only once it was read to its end.
#include "core/parse-xml-private.h"

#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "core/derived.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-xslt.h"
#include "core/readfile.h"

using namespace parse_xml;

static int rule_of(const xmlNode *n)
{
	const char *name = (const char *)n->name;
	// Other nodes are named "text", "textnoenc" or nothing: no row is theirs.
	if (n->type != XML_ELEMENT_NODE || !name)
		return no_rule;
	int rule = 0;
	while (nesting[rule].name && (nesting[rule].name[0] != name[0] || strcmp(nesting[rule].name, name)))
		rule++;
	return rule;
}

static bool opens_sample(int rule)
{
	return nesting[rule].start == sample_start;
}

// A run of sample nodes gets its room in one step instead of growing the array as it goes;
// count is the number of sample nodes from this one to the last of its siblings.
static void reserve_sample_run(uint32_t count)
{
	if (!cur_dive)
		return;
	struct divecomputer *dc = get_dc();
	if (dc->samples < dc->alloc_samples)
		return;
	reserve_samples(dc, dc->samples + (int)std::min<uint32_t>(count, (uint32_t)(INT_MAX - dc->samples)));
}

// The operations of the import builder that a walk of a document asks for, kept in document
// order: the document is read to its end, and found well-formed, before the first one runs, so
// a broken file changes nothing. Texts are copied out of the document: libxml2 may share short
// strings between nodes, and the document is gone by the time the steps run.
class xml_steps
{
      public:
	// A text or CDATA node's value under its key (the names of its node and parent).
	void text(const xmlNode *node)
	{
		// Elements carry no text of their own; a stylesheet run may even have left its document
		// order numbers in their content field.
		if (node->type == XML_ELEMENT_NODE)
			return;
		const char *content = (const char *)node->content;
		if (!content || xmlIsBlankNode((xmlNode *)node))
			return;
		char key[MAXNAME];
		uint32_t id = name_id(nodename(node, key, MAXNAME));
		size_t len = strlen(content);
		char *p = room(1 + 2 * max_number + len + 1);
		*p++ = TEXT;
		p = put_number(p, id);
		p = put_number(p, len);
		memcpy(p, content, len + 1);
		used(p + len + 1);
	}
	// The name of the document's root element.
	std::string root;

	void start(int rule) { put_rule(START, rule); }
	void end(int rule) { put_rule(END, rule); }
	// A sample run's count, which a streamed walk only knows when the parent ends: the place
	// returned is for set_sample_run.
	char *sample_run(uint32_t count)
	{
		char *p = room(1 + sizeof(count));
		*p = SAMPLES;
		set_sample_run(p + 1, count);
		used(p + 1 + sizeof(count));
		return p + 1;
	}
	static void set_sample_run(char *at, uint32_t count) { memcpy(at, &count, sizeof(count)); }

	// What the steps take, which tells a whole log from a single dive.
	size_t bytes() const
	{
		size_t n = 0;
		for (const block &b : blocks)
			n += b.size;
		return n;
	}

	// Gives the memory back, too.
	void clear()
	{
		std::vector<block>().swap(blocks);
		std::deque<std::string>().swap(names);
		std::unordered_map<std::string_view, uint32_t>().swap(ids);
	}

	// Takes the steps; each block is released once its steps are taken.
	void run()
	{
		each_step(true, [this](step s, uint64_t value, char *text) {
			switch (s) {
			case TEXT:
				entry(names[value].c_str(), text);
				break;
			case START:
				nesting[value].start();
				break;
			case END:
				nesting[value].end();
				break;
			case SAMPLES:
				reserve_sample_run((uint32_t)value);
				break;
			}
		});
		clear();
	}

	// One step a line, for comparing two walks.
	std::string describe()
	{
		std::string out;
		each_step(false, [&](step s, uint64_t value, char *text) {
			switch (s) {
			case TEXT:
				out += names[value] + "=" + text;
				break;
			case START:
				out += std::string("start ") + nesting[value].name;
				break;
			case END:
				out += std::string("end ") + nesting[value].name;
				break;
			case SAMPLES:
				out += "samples " + std::to_string(value);
				break;
			}
			out += '\n';
		});
		return out;
	}

      private:
	enum step : char { TEXT, START, END, SAMPLES };
	static constexpr size_t max_number = 10; // bytes of a 64-bit number
	static constexpr size_t block_size = 64 << 10;
	// Steps are stored in blocks that are never moved: a growing array would copy the whole
	// walk over and over.
	struct block {
		std::unique_ptr<char[]> data;
		size_t used, size;
	};
	std::vector<block> blocks;
	// Keys are few (one per element and attribute name in its parent): each is stored once.
	std::deque<std::string> names;
	std::unordered_map<std::string_view, uint32_t> ids;

	// Room for one step of at most n bytes, in one block.
	char *room(size_t n)
	{
		if (blocks.empty() || blocks.back().size - blocks.back().used < n) {
			// Small documents stay small.
			size_t small = blocks.size() < 8 ? (size_t)4096 << blocks.size() : block_size;
			size_t size = std::max(n, std::min(block_size, small));
			blocks.push_back({std::unique_ptr<char[]>(new char[size]), 0, size});
		}
		return blocks.back().data.get() + blocks.back().used;
	}
	void used(const char *end) { blocks.back().used = end - blocks.back().data.get(); }
	// Calls visit(step, value, text) for each step in order: value is a text's name id, a rule
	// or a sample run's count; text is a text step's value. release: each block is freed once
	// its steps are visited.
	template <typename Visit> void each_step(bool release, Visit &&visit)
	{
		for (block &b : blocks) {
			for (char *p = b.data.get(), *end = p + b.used; p < end;) {
				step s = (step)*p++;
				switch (s) {
				case TEXT: {
					uint64_t name = get_number(p);
					size_t len = get_number(p);
					visit(s, name, p);
					p += len + 1;
					break;
				}
				case START:
				case END:
					visit(s, (unsigned char)*p++, nullptr);
					break;
				case SAMPLES: {
					uint32_t count;
					memcpy(&count, p, sizeof(count));
					p += sizeof(count);
					visit(s, count, nullptr);
					break;
				}
				}
			}
			if (release)
				b.data.reset();
		}
	}
	void put_rule(step s, int rule)
	{
		char *p = room(2);
		p[0] = s;
		p[1] = (char)rule;
		used(p + 2);
	}
	uint32_t name_id(const char *name)
	{
		auto found = ids.find(name);
		if (found != ids.end())
			return found->second;
		names.push_back(name);
		return ids[names.back()] = (uint32_t)(names.size() - 1);
	}
	static char *put_number(char *p, uint64_t v)
	{
		while (v >= 0x80) {
			*p++ = (char)(v | 0x80);
			v >>= 7;
		}
		*p++ = (char)v;
		return p;
	}
	template <typename T> static uint64_t get_number(T *&p)
	{
		uint64_t v = 0;
		for (int shift = 0;; shift += 7) {
			unsigned char c = (unsigned char)*p++;
			v |= (uint64_t)(c & 0x7f) << shift;
			if (!(c & 0x80))
				return v;
		}
	}
};

static bool walked_node(const xmlNode *node)
{
	// Entity references and declarations are not walked: their content is not ours to expand.
	switch (node->type) {
	case XML_ELEMENT_NODE:
	case XML_TEXT_NODE:
	case XML_CDATA_SECTION_NODE:
		return true;
	default:
		return false;
	}
}

static bool counts_as_sample(const xmlNode *n)
{
	return n->type == XML_ELEMENT_NODE && n->name && opens_sample(rule_of(n));
}

static void walk(const xmlNode *list, xml_steps &steps);

// The start of an element: its operation, then the values of its attributes.
static void walk_start(const xmlNode *n, int rule, xml_steps &steps)
{
	if (nesting[rule].start)
		steps.start(rule);
	steps.text(n);
	if (n->type == XML_ELEMENT_NODE) {
		for (const xmlAttr *p = n->properties; p; p = p->next)
			walk(p->children, steps);
	}
}

static void walk_end(int rule, xml_steps &steps)
{
	if (nesting[rule].end)
		steps.end(rule);
}

// A whole node; samples_left counts the sample nodes from this one to the last sibling.
static void walk_node(const xmlNode *n, uint32_t samples_left, xml_steps &steps)
{
	if (!walked_node(n))
		return;
	int rule = rule_of(n);
	if (opens_sample(rule))
		steps.sample_run(samples_left);
	walk_start(n, rule, steps);
	walk(n->children, steps);
	walk_end(rule, steps);
}

static void walk(const xmlNode *list, xml_steps &steps)
{
	uint32_t samples_left = 0;
	for (const xmlNode *n = list; n; n = n->next)
		samples_left += counts_as_sample(n);
	for (const xmlNode *n = list; n; n = n->next) {
		walk_node(n, samples_left, steps);
		samples_left -= counts_as_sample(n);
	}
}

static const struct xslt_files {
	const char *root;
	const char *file;
	const char *attribute;
} xslt_files[] = {{"SUUNTO", "SuuntoSDM.xslt", nullptr},
		  {"Dive", "SuuntoDM4.xslt", "xmlns"},
		  {"Dive", "shearwater.xslt", "version"},
		  {"JDiveLog", "jdivelog2tolvenmark.xslt", nullptr},
		  {"dives", "MacDive.xslt", nullptr},
		  {"DIVELOGSDATA", "divelogs.xslt", nullptr},
		  {"uddf", "uddf.xslt", nullptr},
		  {"UDDF", "uddf.xslt", nullptr},
		  {"profile", "udcf.xslt", nullptr},
		  {"Divinglog", "DivingLog.xslt", nullptr},
		  {"csv", "csv2xml.xslt", nullptr},
		  {"sensuscsv", "sensuscsv.xslt", nullptr},
		  {"TolvenmarkCSV", "tolvenmarkcsv.xslt", nullptr},
		  {"manualcsv", "manualcsv2xml.xslt", nullptr},
		  {"logbook", "DiveLog.xslt", nullptr},
		  {"AV1", "av1.xslt", nullptr},
		  {nullptr, nullptr, nullptr}};

static bool root_has_attribute(xmlNode *root, const char *attribute)
{
	// A namespace declaration is not an attribute in the tree.
	if (!strcmp(attribute, "xmlns")) {
		for (xmlNs *ns = root->nsDef; ns; ns = ns->next) {
			if (!ns->prefix)
				return true;
		}
		return false;
	}
	return xmlHasProp(root, (const xmlChar *)attribute) != nullptr;
}

static xmlDoc *test_xslt_transforms(xmlDoc *doc, const char **params, bool *converted)
{
	xmlNode *root = xmlDocGetRootElement(doc);
	if (!root || !root->name)
		return doc;
	const struct xslt_files *info = xslt_files;
	while (info->root) {
		if (!strcasecmp((const char *)root->name, info->root) &&
		    (!info->attribute || root_has_attribute(root, info->attribute)))
			break;
		info++;
	}
	if (!info->root)
		return doc;

	// A document that says it is ours needs no conversion.
	xmlNode *first = xmlFirstElementChild(root);
	if (first) {
		xmlChar *prop = xmlGetProp(first, (const xmlChar *)"name");
		bool ours = prop && !strcasecmp((const char *)prop, "tolvenmark");
		xmlFree(prop);
		if (ours)
			return doc;
	}

	// From here the document counts as foreign, converted or not.
	*converted = true;
	xsltStylesheetPtr xslt = shared_stylesheet(info->file);
	if (!xslt) {
		report_error(trGettext("Can't open stylesheet %s"), info->file);
		return doc;
	}
	xmlDoc *transformed = apply_stylesheet(xslt, doc, params);
	if (!transformed) {
		report_error(trGettext("Can't open stylesheet %s"), info->file);
		return doc;
	}
	xmlFreeDoc(doc);
	return transformed;
}

static void append_utf8(std::string &out, unsigned long cp)
{
	if (cp < 0x80) {
		out += (char)cp;
	} else if (cp < 0x800) {
		out += (char)(0xc0 | (cp >> 6));
		out += (char)(0x80 | (cp & 0x3f));
	} else if (cp < 0x10000) {
		out += (char)(0xe0 | (cp >> 12));
		out += (char)(0x80 | ((cp >> 6) & 0x3f));
		out += (char)(0x80 | (cp & 0x3f));
	} else {
		out += (char)(0xf0 | (cp >> 18));
		out += (char)(0x80 | ((cp >> 12) & 0x3f));
		out += (char)(0x80 | ((cp >> 6) & 0x3f));
		out += (char)(0x80 | (cp & 0x3f));
	}
}

// Replaces the predefined entities and character references of a 7-bit text; anything else
// stays as it is. No DTD is consulted, so nothing can be loaded or expanded beyond this.
static std::string decode_references(const char *text)
{
	static const struct {
		const char *name;
		char c;
	} predefined[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
	std::string out;
	const char *p = text;
	while (*p) {
		if (*p != '&') {
			out += *p++;
			continue;
		}
		bool done = false;
		for (const auto &e : predefined) {
			size_t n = strlen(e.name);
			if (!strncmp(p + 1, e.name, n)) {
				out += e.c;
				p += 1 + n;
				done = true;
				break;
			}
		}
		if (!done && p[1] == '#') {
			const char *q = p + 2;
			int base = 10;
			if (*q == 'x' || *q == 'X') {
				base = 16;
				q++;
			}
			char *end;
			errno = 0;
			unsigned long cp = strtoul(q, &end, base);
			if (end != q && *end == ';' && errno == 0 && cp > 0 && cp <= 0x10ffff &&
			    !(cp >= 0xd800 && cp <= 0xdfff) && isxdigit((unsigned char)*q)) {
				append_utf8(out, cp);
				p = end + 1;
				done = true;
			}
		}
		if (!done)
			out += *p++;
	}
	return out;
}

// The divelogs web service sends escaped XML inside its answer, which starts here.
static const char divelogs_mark[] = "<DIVELOGSDATA>";
static constexpr size_t divelogs_mark_len = sizeof(divelogs_mark) - 1;

static bool preprocess_divelogs(const char *buffer, size_t len, std::string &decoded)
{
	// memmem skips ahead where strstr looks at every '<' of a log.
	const char *start = (const char *)memmem(buffer, len, divelogs_mark, divelogs_mark_len);
	if (!start)
		return false;
	for (const char *p = start; *p; p++) {
		if ((unsigned char)*p > 127)
			return false;
	}
	decoded = decode_references(start);
	return true;
}

static xmlParserInputPtr no_external_loads(const char *, const char *, xmlParserCtxtPtr)
{
	return nullptr;
}

// Input documents never load anything from elsewhere: no DTD, no external entity, no network.
// Internal entities are expanded (a foreign log may keep its notes in them); libxml2 refuses
// documents whose entities would grow past its amplification limit.
static xmlDoc *read_document(const char *text, size_t len, const char *url, const char *encoding)
{
	if (len > INT_MAX)
		return nullptr;
	xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
	xmlSetExternalEntityLoader(no_external_loads);
	// Short texts are kept inside their nodes: one allocation less for most attribute values.
	xmlDoc *doc =
	    xmlReadMemory(text, (int)len, url, encoding,
			  XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_NOENT);
	xmlSetExternalEntityLoader(previous);
	return doc;
}

// The root of a document that a stylesheet may convert: such a document is read whole.
static bool may_need_stylesheet(const xmlChar *root)
{
	for (const struct xslt_files *info = xslt_files; info->root; info++) {
		if (!strcasecmp((const char *)root, info->root))
			return true;
	}
	return false;
}

// Where a document comes from: a text in memory, or a file read in pieces that ends where the
// text would, at its first NUL byte. A file is looked through for the web service's mark on the
// way, since such an answer is decoded whole before it is read.
struct xml_input {
	const char *text = nullptr;
	size_t len = 0;
	struct filepieces *file = nullptr;
	bool ended = false;    // the file's end or a NUL byte was reached
	bool failed = false;   // the file could not be read
	bool divelogs = false; // the mark was seen
	size_t handed = 0;     // bytes handed out since the start
	// The last bytes handed out, for a mark that two reads cut apart.
	char tail[divelogs_mark_len - 1];
	size_t tail_len = 0;

	static int read_callback(void *context, char *buf, int len)
	{
		return ((xml_input *)context)->read(buf, len);
	}

	// Fills buf as far as the file goes: libxml2 looks at the first bytes it is handed to
	// detect the encoding.
	int read(char *buf, int len)
	{
		if (failed)
			return -1;
		if (ended || len <= 0)
			return 0;
		ssize_t got = read_pieces(file, buf, (size_t)len);
		if (got < 0) {
			failed = true;
			return -1;
		}
		const char *nul = (const char *)memchr(buf, 0, (size_t)got);
		if (nul || got == 0)
			ended = true;
		if (nul)
			got = nul - buf;
		look_for_mark(buf, (size_t)got);
		handed += (size_t)got;
		return (int)got;
	}

	void look_for_mark(const char *buf, size_t n)
	{
		if (divelogs || !n)
			return;
		char joined[2 * sizeof(tail)];
		size_t head = std::min(n, sizeof(tail));
		memcpy(joined, tail, tail_len);
		memcpy(joined + tail_len, buf, head);
		divelogs = memmem(joined, tail_len + head, divelogs_mark, divelogs_mark_len) ||
			   memmem(buf, n, divelogs_mark, divelogs_mark_len);
		if (n >= sizeof(tail)) {
			memcpy(tail, buf + n - sizeof(tail), sizeof(tail));
			tail_len = sizeof(tail);
		} else {
			size_t total = tail_len + n, keep = std::min(total, sizeof(tail));
			memcpy(tail, joined + total - keep, keep);
			tail_len = keep;
		}
	}

	// Back to the start of the file for another reading.
	bool restart()
	{
		ended = false;
		tail_len = handed = 0;
		if (rewind_pieces(file) < 0)
			failed = true;
		return !failed;
	}

	// Reads what a reading that stopped early left, looking for the mark.
	void finish()
	{
		char rest[64 << 10];
		while (read(rest, sizeof(rest)) > 0)
			;
	}
};

// A document read as a stream: libxml2 builds the nodes as usual, and each element is walked
// and freed as soon as it ends, so that the whole document never exists at once. The walk
// sees the same nodes in the same order as a walk of the whole document: a text is taken only
// when a sibling follows or its parent ends (when it can no longer grow), and with the siblings
// before it gone a new text never joins an earlier one.
struct xml_stream {
	xmlParserCtxtPtr ctxt;
	xml_steps &steps;
	// The sample-run steps of each open element's children, to be counted when it ends; the
	// first entry is the document's.
	std::vector<std::vector<char *>> runs;
	size_t depth = 0;
	// The document is left to the whole-document walk.
	bool whole = false;
	bool from_file = false;

	void give_up()
	{
		whole = true;
		xmlStopParser(ctxt);
	}

	// Walks the finished children of parent and frees them.
	void take_children(xmlNode *parent)
	{
		for (xmlNode *n = parent->children; n;) {
			xmlNode *next = n->next;
			// Elements are walked when they end and are gone by now.
			if (n->type == XML_ELEMENT_NODE)
				return give_up();
			walk_node(n, 0, steps);
			xmlUnlinkNode(n);
			xmlFreeNode(n);
			n = next;
		}
	}

	void count_runs(size_t level)
	{
		std::vector<char *> &run = runs[level];
		for (size_t i = 0; i < run.size(); i++)
			steps.set_sample_run(run[i], (uint32_t)(run.size() - i));
		run.clear();
	}

	// The stream's own context, not one that libxml2 opened for an entity's content.
	static xml_stream *of(void *ctx)
	{
		xmlParserCtxtPtr ctxt = (xmlParserCtxtPtr)ctx;
		xml_stream *stream = (xml_stream *)ctxt->_private;
		return stream && stream->ctxt == ctxt && !stream->whole ? stream : nullptr;
	}

	static void start_element(void *ctx, const xmlChar *localname, const xmlChar *prefix,
				  const xmlChar *uri, int nb_namespaces, const xmlChar **namespaces,
				  int nb_attributes, int nb_defaulted, const xmlChar **attributes)
	{
		xml_stream *stream = of(ctx);
		xmlNode *parent = stream ? stream->ctxt->node : nullptr;
		if (parent)
			stream->take_children(parent);
		xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
				      nb_defaulted, attributes);
		if (!stream || stream->whole)
			return;
		xmlNode *n = stream->ctxt->node;
		if (!n || n == parent || n->type != XML_ELEMENT_NODE || !n->name ||
		    (!parent && may_need_stylesheet(n->name)))
			return stream->give_up();
		if (!parent)
			stream->steps.root = (const char *)n->name;
		int rule = rule_of(n);
		if (opens_sample(rule))
			stream->runs[stream->depth].push_back(stream->steps.sample_run(0));
		walk_start(n, rule, stream->steps);
		if (++stream->depth == stream->runs.size())
			stream->runs.emplace_back();
	}

	// libxml2 joins the text it reads from a file piece by piece, and refuses to make one
	// longer than its text limit that way; in memory it takes the text in one: the whole text
	// decides.
	static void characters(void *ctx, const xmlChar *text, int len)
	{
		xmlSAX2Characters(ctx, text, len);
		xml_stream *stream = of(ctx);
		if (stream && stream->from_file && stream->ctxt->errNo == XML_ERR_NO_MEMORY)
			stream->give_up();
	}

	static void end_element(void *ctx, const xmlChar *localname, const xmlChar *prefix,
				const xmlChar *uri)
	{
		xml_stream *stream = of(ctx);
		xmlNode *n = stream ? stream->ctxt->node : nullptr;
		if (n) {
			stream->take_children(n);
			walk_end(rule_of(n), stream->steps);
			stream->count_runs(stream->depth--);
		}
		xmlSAX2EndElementNs(ctx, localname, prefix, uri);
		if (n && !stream->whole && n->parent && n->parent->type == XML_ELEMENT_NODE) {
			xmlUnlinkNode(n);
			xmlFreeNode(n);
		}
	}
};

// Reads the document as a stream into steps, with the options and input that read_document
// gives libxml2. 1: read; 0: not well-formed (or the file failed); -1: left to the
// whole-document walk.
static int stream_document(xml_input &in, const char *url, const char *encoding, xml_steps &steps)
{
	xmlParserCtxtPtr ctxt;
	if (in.file) {
		if (!in.restart())
			return 0;
		xmlInitParser();
		ctxt = xmlCreateIOParserCtxt(nullptr, nullptr, xml_input::read_callback, nullptr, &in,
					     XML_CHAR_ENCODING_NONE);
	} else {
		if (in.len > INT_MAX)
			return 0;
		xmlInitParser();
		ctxt = xmlCreateMemoryParserCtxt(in.text, (int)in.len);
	}
	if (!ctxt)
		return -1;
	xml_stream stream{ctxt, steps, {{}}};
	stream.from_file = in.file != nullptr;
	ctxt->_private = &stream;
	ctxt->sax->startElementNs = xml_stream::start_element;
	ctxt->sax->endElementNs = xml_stream::end_element;
	ctxt->sax->characters = xml_stream::characters;
	ctxt->sax->ignorableWhitespace = xml_stream::characters;
	xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_NOENT);
	if (encoding) {
		xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
		if (handler)
			xmlSwitchToEncoding(ctxt, handler);
	}
	if (url && ctxt->input && !ctxt->input->filename)
		ctxt->input->filename = (char *)xmlStrdup((const xmlChar *)url);
	xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
	xmlSetExternalEntityLoader(no_external_loads);
	xmlParseDocument(ctxt);
	xmlSetExternalEntityLoader(previous);
	int ret = stream.whole ? -1 : ctxt->wellFormed && ctxt->myDoc ? 1 : 0;
	// An empty text has no stream, as in memory.
	if (in.file && !in.handed)
		ret = -1;
	if (ret == 1)
		stream.count_runs(0);
	xmlFreeDoc(ctxt->myDoc);
	ctxt->myDoc = nullptr;
	xmlFreeParserCtxt(ctxt);
	return ret;
}

// The steps for a document: streamed where it can be, else from the whole document, which a
// stylesheet may convert first. A document that is not well-formed as UTF-8 is read as
// Latin-1. 0, or -1 when the document cannot be read; *converted says whether it is a foreign
// document that a stylesheet converts (or failed to).
static int read_steps(const char *text, size_t len, const char *url, const char **params, xml_steps &steps,
		      bool *converted)
{
	const char *encodings[] = {nullptr, "latin1"};
	xml_input in;
	in.text = text;
	in.len = len;
	for (const char *encoding : encodings) {
		int streamed = stream_document(in, url, encoding, steps);
		if (streamed > 0)
			return 0;
		steps.clear();
		if (streamed < 0) {
			// Read whole, as the stream would have been, encoding by encoding.
			xmlDoc *doc = read_document(text, len, url, encoding);
			if (!doc && !encoding)
				doc = read_document(text, len, url, "latin1");
			if (!doc)
				return -1;
			doc = test_xslt_transforms(doc, params, converted);
			xmlNode *root = xmlDocGetRootElement(doc);
			steps.root = root && root->name ? (const char *)root->name : "";
			walk(root, steps);
			xmlFreeDoc(doc);
			return 0;
		}
	}
	return -1;
}

int xml_reader_steps(const char *text, bool streamed, const char *encoding, std::string *out)
{
	xml_steps steps;
	int ret = 1;
	if (streamed) {
		xml_input in;
		in.text = text;
		in.len = strlen(text);
		ret = stream_document(in, "test.xml", encoding, steps);
	} else {
		xmlDoc *doc = read_document(text, strlen(text), "test.xml", encoding);
		if (!doc)
			return 0;
		walk(xmlDocGetRootElement(doc), steps);
		xmlFreeDoc(doc);
	}
	*out = steps.describe();
	return ret;
}

int xml_file_steps(const char *filename, const char *encoding, std::string *out)
{
	struct filepieces file;
	if (open_pieces(filename, &file) < 0)
		return 0;
	xml_steps steps;
	xml_input in;
	in.file = &file;
	int ret = stream_document(in, "test.xml", encoding, steps);
	close_pieces(&file);
	*out = steps.describe();
	return in.failed ? 0 : ret;
}

// Our own log and the documents the reader walks as they are: their root opens an object of
// the log or a dialect.
static bool known_root(const std::string &root)
{
	if (root == "divelog" || root == "dives")
		return true;
	for (int rule = 0; nesting[rule].name; rule++) {
		if (root == nesting[rule].name)
			return nesting[rule].start != nullptr;
	}
	return false;
}

// Takes the steps of a document that was read to its end.
static int take_steps(const char *url, xml_steps &steps, struct dive_table *table, bool converted)
{
	// Read as our own log, any other XML would be an empty log and look read.
	if (!converted && !known_root(steps.root))
		return report_error(trGettext("'%s' is not a dive log this program knows: an XML document "
					      "whose root element is <%s>"),
				    url, steps.root.substr(0, 64).c_str());
	int before = table->nr;
	const bool whole_log = steps.bytes() >= (8 << 20);
	// A foreign file is refused when it gives no dive, and then changes nothing: the computers
	// it describes wait for its dives.
	const bool userid_local = prefs.save_userid_local;
	std::optional<held_dc_settings> held;
	if (converted)
		held.emplace();
	{
		prefs.save_userid_local = false;
		reset_all();
		dive_table_append_scope appending;
		dive_start();
		steps.run();
		dive_end();
	}
#ifdef __GLIBC__
	// Give the memory of the walk back: without a trim the process keeps it, as large as the
	// log itself or larger. Not after a small file: the trim visits the whole heap and hands
	// back every free page, each of them taken again by the next allocations, and a one-dive
	// import spent more time on that than on the import.
	if (whole_log)
		malloc_trim(0);
#endif
	// Our own log may well be empty; a foreign file that gave nothing must not look read.
	if (converted && table->nr == before) {
		prefs.save_userid_local = userid_local;
		return report_error(trGettext("No dives in the input file '%s'"), url);
	}
	if (held)
		held->keep();
	return 0;
}

int parse_xml_buffer(const char *url, const char *buffer, int, struct dive_table *table, const char **params)
{
	std::string decoded;
	const char *text = buffer;
	size_t len = strlen(text);
	if (preprocess_divelogs(buffer, len, decoded)) {
		text = decoded.c_str();
		len = strlen(text);
	}
	target_table = table;
	bool converted = false;
	xml_steps steps;
	if (read_steps(text, len, url, params, steps, &converted))
		return report_error(trGettext("Failed to parse '%s'"), url);
	return take_steps(url, steps, table, converted);
}

// A file is streamed in pieces as its text would be, first as UTF-8, then as Latin-1; what the
// stream cannot take (a document for a stylesheet, the web service's answer, a file too large
// for a text) is read whole and goes the way of a text.
int parse_xml_file(const char *url, struct filepieces *file, struct dive_table *table, const char **params)
{
	target_table = table;
	if (file->size <= INT_MAX) {
		xml_steps steps;
		xml_input in;
		in.file = file;
		int streamed = stream_document(in, url, nullptr, steps);
		if (streamed == 0) {
			steps.clear();
			in.finish();
			if (!in.divelogs)
				streamed = stream_document(in, url, "latin1", steps);
		}
		if (in.failed)
			return report_error(trGettext("Failed to read '%s'"), url);
		if (streamed > 0 && !in.divelogs)
			return take_steps(url, steps, table, false);
		if (streamed == 0 && !in.divelogs)
			return report_error(trGettext("Failed to parse '%s'"), url);
	}
	struct memblock mem;
	if (rewind_pieces(file) < 0 || read_rest(file, &mem) < 0)
		return report_error(trGettext("Failed to read '%s'"), url);
	int ret =
	    parse_xml_buffer(url, mem.buffer ? (const char *)mem.buffer : "", (int)mem.size, table, params);
	free(mem.buffer);
	return ret;
}
