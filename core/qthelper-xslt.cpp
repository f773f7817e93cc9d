#include "core/qthelper-xslt.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltutils.h>

#include <QByteArray>
#include <QFile>

#include "core/pref.h"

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

// core is a static library: its resources are only registered when something asks for them.
// The sheets also use the EXSLT functions (node-set() in particular).
static void register_stylesheets()
{
	static const bool registered = [] {
		Q_INIT_RESOURCE(xslt);
		exsltRegisterAll();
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
	xsltSetLoaderFunc(get_stylesheet_doc);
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

xmlDocPtr apply_stylesheet(xsltStylesheetPtr xslt, xmlDocPtr doc, const char **params)
{
	if (!xslt || !doc)
		return nullptr;
	register_stylesheets();
	// document() goes through the loader, whoever parsed the sheet.
	xsltSetLoaderFunc(get_stylesheet_doc);
	xsltTransformContextPtr ctxt = xsltNewTransformContext(xslt, doc);
	if (!ctxt)
		return nullptr;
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
	xsltFreeTransformContext(ctxt);
	if (sec)
		xsltFreeSecurityPrefs(sec);
	return res;
}
