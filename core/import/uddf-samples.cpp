#include "core/import/uddf-samples.h"

#include "core/qthelper-xslt.h"

#include <algorithm>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

// Whether text is a decimal of at most 6 digits before the point and 4 after, with a sign and
// spaces around it at most: its number is within a few units of the last place of what the
// text says, far closer than the 15 digits XPath writes a number with, so the number written
// out and read again is the same.
static bool short_decimal(const char *text)
{
	auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
	while (blank(*text))
		text++;
	if (*text == '-')
		text++;
	int whole = 0, fraction = 0;
	for (; *text >= '0' && *text <= '9'; text++)
		whole++;
	if (*text == '.') {
		for (text++; *text >= '0' && *text <= '9'; text++)
			fraction++;
		if (!fraction)
			return false;
	}
	while (blank(*text))
		text++;
	return !*text && whole >= 1 && whole <= 6 && fraction <= 4;
}

double uddf_reread(double number, const char *text)
{
	// A zero loses its sign on the way.
	if (number != 0 && short_decimal(text))
		return number;
	xmlChar *written = xmlXPathCastNumberToString(number);
	double again = written ? xmlXPathCastStringToNumber(written) : NAN;
	xmlFree(written);
	return again;
}

// The digits of a whole number below 2^53, at least width of them: the digits format-number
// makes by dividing by ten and taking the remainder, which are exact there.
static void append_digits(std::string &out, double number, int width)
{
	char digits[32];
	char *p = digits + sizeof(digits);
	for (int64_t n = (int64_t)number, i = 0; p > digits && (i < width || n > 0); i++, n /= 10)
		*--p = (char)('0' + n % 10);
	out.append(p, digits + sizeof(digits) - p);
}

bool uddf_format_decimal(double number, const uddf_number_pattern &pattern, std::string *out)
{
	if (!isfinite(number) || fabs(number) >= uddf_number_pattern::largest)
		return false;
	out->clear();
	if (number < 0) {
		*out += '-';
		number = -number;
	}
	static const double powers_of_ten[] = {1, 10, 100, 1000};
	double scale = powers_of_ten[pattern.fixed + pattern.optional];
	number = floor(scale * number + 0.5) / scale;
	append_digits(*out, floor(number), pattern.whole);
	number -= floor(number);
	if (pattern.fixed + pattern.optional == 0 || (number == 0 && pattern.fixed == 0))
		return true;
	*out += '.';
	number = floor(scale * number + 0.5);
	int optional = pattern.optional;
	for (; optional > 0 && fmod(number, 10.0) < 1.0; optional--)
		number /= 10.0;
	append_digits(*out, floor(number), pattern.fixed + optional);
	return true;
}

const uddf_number_pattern uddf_number_pattern::two_digits = {"00", 2, 0, 0};
const uddf_number_pattern uddf_number_pattern::tenths = {"0.0", 1, 1, 0};
const uddf_number_pattern uddf_number_pattern::hundredths = {"0.00", 1, 2, 0};
const uddf_number_pattern uddf_number_pattern::thousandths = {"0.###", 1, 0, 3};

namespace
{

// The sheet's names: the plain copy has no namespaces.
bool named(const xmlNode *n, const char *name)
{
	return n->type == XML_ELEMENT_NODE && !n->ns && !strcmp((const char *)n->name, name);
}

const xmlNode *child(const xmlNode *n, const char *name)
{
	for (const xmlNode *c = n->children; c; c = c->next) {
		if (named(c, name))
			return c;
	}
	return nullptr;
}

// Every value takes the steps the template's XPath takes, one for one and through libxml2's and
// libxslt's own functions: a number written as text and read back is not always the number it
// was, and the template does that often.
class sample_writer
{
      public:
	sample_writer(xmlXPathParserContextPtr ctxt, xsltDecimalFormatPtr format)
	    : ctxt(ctxt), format(format),
	      plain_symbols(format && symbol(format->digit, "#") && symbol(format->decimalPoint, ".") &&
			    symbol(format->zeroDigit, "0") && symbol(format->minusSign, "-"))
	{
	}

	// Set when a value could not be made: the sample would be incomplete.
	bool failed = false;

	// The ids that pressures refer to: each with the index of its tank data among the tank
	// data before it.
	std::vector<std::pair<std::string, int>> tanks;
	// Adds the id in an attribute of a node as one of the tank data of the index.
	void add_tank(const xmlNode *node, const char *attribute, int index);

	// The sample of a waypoint or d, or none when it has no time or no depth.
	xmlNodePtr sample(xmlDocPtr doc, const xmlNode *from, bool temperatures);

      private:
	xmlXPathParserContextPtr ctxt;
	xsltDecimalFormatPtr format;
	// The last d written and the t before it.
	const xmlNode *last_d = nullptr, *last_d_time = nullptr;
	// Whether the sheet's format-number uses the usual symbols, which uddf_format_decimal writes.
	bool plain_symbols;

	static bool symbol(const xmlChar *symbol, const char *usual)
	{
		return symbol && !strcmp((const char *)symbol, usual);
	}

	// string(): of a node, of a number.
	static std::string text(const xmlNode *n)
	{
		// An element of one text, as a value mostly is, has that text as its value.
		const xmlNode *only = n->type == XML_ELEMENT_NODE ? n->children : nullptr;
		if (only && !only->next && only->type == XML_TEXT_NODE && only->content)
			return (const char *)only->content;
		xmlChar *s = xmlXPathCastNodeToString((xmlNodePtr)n);
		std::string out = s ? (const char *)s : "";
		xmlFree(s);
		return out;
	}
	static std::string text(double v)
	{
		xmlChar *s = xmlXPathCastNumberToString(v);
		std::string out = s ? (const char *)s : "";
		xmlFree(s);
		return out;
	}
	// number(): of a text, of the first of some nodes (NaN for none).
	static double number(const std::string &s)
	{
		return xmlXPathCastStringToNumber((const xmlChar *)s.c_str());
	}
	static double number(const xmlNode *n) { return n ? number(text(n)) : NAN; }
	static double child_number(const xmlNode *n, const char *name) { return number(child(n, name)); }
	static std::string normalize_space(const std::string &s);

	double round(double v);
	std::string format_number(double v, const uddf_number_pattern &pattern);
	std::string sec2time(double seconds);
	std::string convert_pascal(const std::string &value);
	void attribute(xmlNodePtr sample, const char *name, const std::string &value);
	void tank_pressures(xmlNodePtr sample, const xmlNode *from);
	// The index of the first tank of the id, or -1.
	int tank_index(const std::string &id) const;
};

void sample_writer::add_tank(const xmlNode *node, const char *attribute, int index)
{
	xmlChar *id = xmlGetNoNsProp(node, (const xmlChar *)attribute);
	if (id)
		tanks.emplace_back((const char *)id, index);
	xmlFree(id);
}

int sample_writer::tank_index(const std::string &id) const
{
	for (const auto &[tank_id, index] : tanks) {
		if (tank_id == id)
			return index;
	}
	return -1;
}

// The first pressure that refers to none of the tanks is "pressure"; then the first of each tank
// among the first five is that cylinder's.
void sample_writer::tank_pressures(xmlNodePtr sample, const xmlNode *from)
{
	auto in_bar = [this](double pascal) {
		return format_number(pascal / 100000, uddf_number_pattern::tenths) + " bar";
	};
	// Each tank pressure with the tank it refers to.
	std::vector<std::pair<const xmlNode *, int>> pressures;
	for (const xmlNode *c = from->children; c; c = c->next) {
		if (!named(c, "tankpressure"))
			continue;
		xmlChar *ref = xmlGetNoNsProp(c, (const xmlChar *)"ref");
		pressures.emplace_back(c, ref ? tank_index((const char *)ref) : -1);
		xmlFree(ref);
	}
	for (const auto &[node, tank] : pressures) {
		if (tank >= 0)
			continue;
		if (number(node) > 0)
			attribute(sample, "pressure", in_bar(number(node)));
		break;
	}
	std::vector<int> seen;
	for (const auto &[node, tank] : pressures) {
		if (tank < 0 || std::find(seen.begin(), seen.end(), tank) != seen.end())
			continue;
		seen.push_back(tank);
		double pressure = number(node);
		if (pressure > 0 && tank < 5)
			attribute(sample, ("pressure" + std::to_string(tank)).c_str(), in_bar(pressure));
	}
}

std::string sample_writer::normalize_space(const std::string &s)
{
	std::string out;
	bool blank = false;
	for (char c : s) {
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
			blank = !out.empty();
			continue;
		}
		if (blank)
			out += ' ';
		blank = false;
		out += c;
	}
	return out;
}

double sample_writer::round(double v)
{
	xmlXPathObjectPtr arg = xmlXPathNewFloat(v);
	if (!arg || valuePush(ctxt, arg) < 0) {
		xmlXPathFreeObject(arg);
		failed = true;
		return NAN;
	}
	xmlXPathRoundFunction(ctxt, 1);
	xmlXPathObjectPtr res = valuePop(ctxt);
	bool number = !ctxt->error && res && res->type == XPATH_NUMBER;
	double out = number ? res->floatval : NAN;
	failed |= !number;
	xmlXPathFreeObject(res);
	return out;
}

std::string sample_writer::format_number(double v, const uddf_number_pattern &pattern)
{
	std::string out;
	if (plain_symbols && uddf_format_decimal(v, pattern, &out))
		return out;
	xmlChar *res = nullptr;
	if (!format ||
	    xsltFormatNumberConversion(format, (xmlChar *)pattern.text, v, &res) != XPATH_EXPRESSION_OK ||
	    !res) {
		xmlFree(res);
		failed = true;
		return std::string();
	}
	out = (const char *)res;
	xmlFree(res);
	return out;
}

// The sec2time template.
std::string sample_writer::sec2time(double seconds)
{
	double s = round(seconds);
	return text(floor(s / 60)) + ":" + format_number(fmod(s, 60), uddf_number_pattern::two_digits);
}

// The convertPascal template, with the power10 template as a loop.
std::string sample_writer::convert_pascal(const std::string &value)
{
	const char *mark = value.find('e') != std::string::npos	  ? "e"
			   : value.find('E') != std::string::npos ? "E"
								  : nullptr;
	if (!mark)
		return value;
	size_t at = value.find(mark);
	std::string mantissa = value.substr(0, at);
	std::string rest;
	for (char c : value.substr(at + 1)) {
		if (c != '+')
			rest += c;
	}
	double exponent = number(rest);
	if (normalize_space(mantissa).empty() || isnan(exponent) || exponent > 400 || exponent < -400 ||
	    exponent != floor(exponent))
		return "0";
	double result = 1;
	while (exponent != 0) {
		if (exponent > 0) {
			exponent = exponent - 1;
			result = result * 10;
		} else {
			exponent = exponent + 1;
			result = result / 10;
		}
	}
	double scale = number(text(result));
	return text(number(mantissa) * scale / 100000);
}

void sample_writer::attribute(xmlNodePtr sample, const char *name, const std::string &value)
{
	if (!xmlNewProp(sample, (const xmlChar *)name, (const xmlChar *)value.c_str()))
		failed = true;
}

xmlNodePtr sample_writer::sample(xmlDocPtr doc, const xmlNode *from, bool temperatures)
{
	const xmlNode *time_node = nullptr, *depth_node = nullptr;
	if (named(from, "d")) {
		// The t before it; the walk back stops at the last d, whose t is known, so that a
		// long list of d without t costs no time that grows with its square.
		const xmlNode *p = from->prev;
		for (; p && p != last_d && !named(p, "t"); p = p->prev)
			;
		time_node = p && p == last_d ? last_d_time : p;
		last_d = from;
		last_d_time = time_node;
		depth_node = from;
	} else if (named(from, "waypoint")) {
		// Our export's mark of a waypoint that only carries events.
		for (const xmlNode *c = from->children; c; c = c->next) {
			if (c->type == XML_PI_NODE && xmlStrEqual(c->name, (const xmlChar *)"tolvenmark"))
				return nullptr;
		}
		time_node = child(from, "divetime");
		depth_node = child(from, "depth");
	}
	// The template keeps both as the texts of the numbers, and reads those again.
	std::string time_text = time_node ? text(time_node) : std::string();
	std::string depth_text = depth_node ? text(depth_node) : std::string();
	double time = time_node ? number(time_text) : NAN;
	double depth = depth_node ? number(depth_text) : NAN;
	if (isnan(time) || isnan(depth))
		return nullptr;
	xmlNodePtr sample = xmlNewDocNode(doc, nullptr, (const xmlChar *)"sample", nullptr);
	if (!sample) {
		failed = true;
		return nullptr;
	}
	attribute(sample, "time", sec2time(uddf_reread(time, time_text.c_str())) + " min");
	attribute(sample, "depth",
		  format_number(uddf_reread(depth, depth_text.c_str()), uddf_number_pattern::hundredths) +
		      " m");
	double temperature = child_number(from, "temperature");
	if (temperatures && !isnan(temperature))
		attribute(sample, "temp",
			  format_number(temperature - 273.15, uddf_number_pattern::tenths) + " C");
	tank_pressures(sample, from);

	double otu = child_number(from, "otu");
	if (otu > 0)
		attribute(sample, "otu", text(otu));
	double cns = child_number(from, "cns");
	if (cns > 0)
		attribute(sample, "cns", text(cns));
	const xmlNode *setpo2 = child(from, "setpo2");
	std::string setpoint = setpo2 ? normalize_space(text(setpo2)) : std::string();
	if (!setpoint.empty()) {
		setpoint = convert_pascal(setpoint);
		// The setpoint is pascal even when written without exponent.
		double pressure = number(setpoint);
		double bar = number(text(pressure > 100 ? pressure / 100000 : pressure));
		if (bar > 0 && bar < 10)
			attribute(sample, "po2",
				  format_number(bar, uddf_number_pattern::thousandths) + " bar");
	}
	double ndl = child_number(from, "nodecotime");
	if (!isnan(ndl))
		attribute(sample, "ndl", sec2time(ndl) + " min");
	if (const xmlNode *stop = child(from, "decostop")) {
		auto property = [stop](const char *name) {
			xmlChar *v = xmlGetNoNsProp(stop, (const xmlChar *)name);
			std::string out = v ? (const char *)v : "";
			xmlFree(v);
			return std::make_pair(v != nullptr, out);
		};
		auto duration = property("duration");
		double seconds = duration.first ? number(duration.second) : NAN;
		if (!isnan(seconds))
			attribute(sample, "stoptime", sec2time(seconds) + " min");
		auto stopdepth = property("decodepth");
		double metres = stopdepth.first ? number(stopdepth.second) : NAN;
		if (!isnan(metres))
			attribute(sample, "stopdepth",
				  format_number(metres, uddf_number_pattern::hundredths) + " m");
		attribute(sample, "in_deco", property("kind").second == "mandatory" ? "1" : "0");
	}
	return sample;
}

// The element's two expressions, compiled with the sheet.
struct samples_instruction {
	xsltElemPreComp common;
	xmlXPathCompExprPtr select = nullptr;
	xmlXPathCompExprPtr temperatures = nullptr;
	xmlXPathCompExprPtr tanks = nullptr;
	// The namespaces in scope at the element, for prefixes in the expressions.
	xmlNsPtr *namespaces = nullptr;
	int namespace_count = 0;
};

void free_instruction(xsltElemPreCompPtr comp)
{
	auto *instruction = reinterpret_cast<samples_instruction *>(comp);
	xmlXPathFreeCompExpr(instruction->select);
	xmlXPathFreeCompExpr(instruction->temperatures);
	xmlXPathFreeCompExpr(instruction->tanks);
	xmlFree(instruction->namespaces);
	delete instruction;
}

xmlXPathCompExprPtr compile_attribute(xsltStylesheetPtr style, xmlNodePtr inst, const char *name)
{
	xmlChar *text = xmlGetNoNsProp(inst, (const xmlChar *)name);
	xmlXPathCompExprPtr expr = text ? xsltXPathCompile(style, text) : nullptr;
	if (!expr) {
		xsltTransformError(nullptr, style, inst, "uddf:samples: no usable %s attribute\n", name);
		style->errors++;
	}
	xmlFree(text);
	return expr;
}

// The value of one of the instruction's expressions at node, the XPath context left as it was.
xmlXPathObjectPtr evaluate(xsltTransformContextPtr ctxt, const samples_instruction *instruction,
			   xmlXPathCompExprPtr expr, xmlNodePtr node)
{
	xmlXPathContextPtr xpath = ctxt->xpathCtxt;
	xmlNodePtr old_node = xpath->node;
	xmlNsPtr *old_namespaces = xpath->namespaces;
	int old_count = xpath->nsNr, old_size = xpath->contextSize, old_position = xpath->proximityPosition;
	xpath->node = node;
	xpath->namespaces = instruction->namespaces;
	xpath->nsNr = instruction->namespace_count;
	xmlXPathObjectPtr value = xmlXPathCompiledEval(expr, xpath);
	xpath->node = old_node;
	xpath->namespaces = old_namespaces;
	xpath->nsNr = old_count;
	xpath->contextSize = old_size;
	xpath->proximityPosition = old_position;
	return value;
}

// A parser context to call XPath's own functions in; libxml2 makes a new one without a stack.
xmlXPathParserContextPtr function_context(xmlXPathContextPtr xpath)
{
	xmlXPathParserContextPtr parser = xmlXPathNewParserContext(nullptr, xpath);
	if (!parser)
		return nullptr;
	const int room = 4;
	parser->valueTab = (xmlXPathObjectPtr *)xmlMalloc(room * sizeof(xmlXPathObjectPtr));
	if (!parser->valueTab) {
		xmlXPathFreeParserContext(parser);
		return nullptr;
	}
	parser->valueMax = room;
	return parser;
}

} // namespace

xsltElemPreCompPtr uddf_samples_compile(xsltStylesheetPtr style, xmlNodePtr inst,
					xsltTransformFunction function)
{
	auto *instruction = new samples_instruction;
	xsltInitElemPreComp(&instruction->common, style, inst, function, free_instruction);
	instruction->select = compile_attribute(style, inst, "select");
	instruction->temperatures = compile_attribute(style, inst, "temperatures");
	instruction->tanks = compile_attribute(style, inst, "tanks");
	instruction->namespaces = xmlGetNsList(inst->doc, inst);
	while (instruction->namespaces && instruction->namespaces[instruction->namespace_count])
		instruction->namespace_count++;
	return &instruction->common;
}

void uddf_samples_element(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr, xsltElemPreCompPtr comp)
{
	auto *instruction = reinterpret_cast<samples_instruction *>(comp);
	if (!ctxt || !node)
		return;
	if (!instruction || !instruction->select || !instruction->temperatures || !instruction->tanks) {
		ctxt->state = XSLT_STATE_STOPPED;
		return;
	}
	xmlXPathObjectPtr nodes = evaluate(ctxt, instruction, instruction->select, node);
	xmlXPathObjectPtr temperatures = evaluate(ctxt, instruction, instruction->temperatures, node);
	xmlXPathObjectPtr tanks = evaluate(ctxt, instruction, instruction->tanks, node);
	xmlXPathParserContextPtr parser = function_context(ctxt->xpathCtxt);
	sample_writer writer(parser, ctxt->style ? ctxt->style->decimalFormat : nullptr);
	writer.failed = !nodes || nodes->type != XPATH_NODESET || !temperatures || !parser || !ctxt->insert ||
			!tanks || tanks->type != XPATH_NODESET;
	if (!writer.failed && tanks->nodesetval) {
		// In document order, so that of two tanks of one id the first counts.
		xmlXPathNodeSetSort(tanks->nodesetval);
		for (int i = 0; i < tanks->nodesetval->nodeNr; i++) {
			const xmlNode *tank = tanks->nodesetval->nodeTab[i];
			if (tank->type != XML_ELEMENT_NODE)
				continue;
			int index = 0;
			for (const xmlNode *p = tank->prev; p; p = p->prev)
				index += named(p, "tankdata");
			// A pressure names the tank its tank data links to, or (our older exports) the
			// tank data itself.
			writer.add_tank(tank, "id", index);
			for (const xmlNode *c = tank->children; c; c = c->next) {
				if (named(c, "link"))
					writer.add_tank(c, "ref", index);
			}
		}
	}
	bool readings = !writer.failed && xmlXPathCastToBoolean(temperatures);
	xmlNodeSetPtr set = writer.failed ? nullptr : nodes->nodesetval;
	if (set)
		xmlXPathNodeSetSort(set);
	for (int i = 0; !writer.failed && set && i < set->nodeNr; i++) {
		xmlNodePtr sample = writer.sample(ctxt->output, set->nodeTab[i], readings);
		if (sample && !xmlAddChild(ctxt->insert, sample)) {
			xmlFreeNode(sample);
			writer.failed = true;
		}
	}
	xmlXPathFreeParserContext(parser);
	xmlXPathFreeObject(nodes);
	xmlXPathFreeObject(temperatures);
	xmlXPathFreeObject(tanks);
	// A sample that could not be made whole stops the conversion rather than import part of it.
	if (writer.failed)
		ctxt->state = XSLT_STATE_STOPPED;
}

void uddf_with_events_function(xmlXPathParserContextPtr ctxt, int nargs)
{
	xmlNodeSetPtr nodes;
	if (!pop_only_node_set(ctxt, nargs, &nodes))
		return;
	xmlXPathObjectPtr set = xmlXPathNewNodeSet(nullptr);
	bool whole = set != nullptr;
	for (int i = 0; whole && nodes && i < nodes->nodeNr; i++) {
		const xmlNode *n = nodes->nodeTab[i];
		if (named(n, "waypoint") &&
		    (child(n, "switchmix") || child(n, "alarm") || child(n, "heading")))
			whole = xmlXPathNodeSetAddUnique(set->nodesetval, nodes->nodeTab[i]) == 0;
	}
	xmlXPathFreeNodeSet(nodes);
	if (!whole) {
		xmlXPathFreeObject(set);
		xmlXPathSetError(ctxt, XPATH_MEMORY_ERROR);
		return;
	}
	valuePush(ctxt, set);
}
