// What the tests of the models over displayed_dive's cylinders share: the application object and
// a cylinder filled in one call.
#ifndef TESTS_QT_MODELS_DISPLAYED_CYLINDERS_H
#define TESTS_QT_MODELS_DISPLAYED_CYLINDERS_H

#include <stdlib.h>
#include <string.h>

#include <QGuiApplication>

#include "core/dive.h"

inline void ensure_gui_app()
{
	static int argc = 1;
	static char arg0[] = "models-test";
	static char *argv[] = {arg0, nullptr};
	if (!QCoreApplication::instance())
		new QGuiApplication(argc, argv);
}

// A cylinder of the displayed dive; start above end by more than 5 bar makes it used.
inline cylinder_t *set_cylinder(int i, const char *desc, int ml, int wp, int o2, int he, int start = 0,
				int end = 0)
{
	cylinder_t *c = &displayed_dive.cylinder[i];
	free((void *)c->type.description);
	c->type.description = desc ? strdup(desc) : nullptr;
	c->type.size.mliter = ml;
	c->type.workingpressure.mbar = wp;
	c->gasmix.o2.permille = o2;
	c->gasmix.he.permille = he;
	c->start.mbar = start;
	c->end.mbar = end;
	return c;
}

#endif
