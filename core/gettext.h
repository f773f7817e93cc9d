#ifndef CORE_GETTEXT_H
#define CORE_GETTEXT_H

// Translation for the procedural code: the translated UTF-8 text of a source text in the context
// "gettextFromC". The result belongs to the translation cache: do not free or change it.
// A translation whose printf conversions differ from the source's is not used, so the result can
// serve as a format wherever the source text could.
const char *trGettext(const char *text) __attribute__((format_arg(1)));

// QT_TRANSLATE_NOOP marks a text for the translation tools without translating it.
#include <QtGlobal>

#endif
