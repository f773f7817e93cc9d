// What the configuration tests share: the Qt application object that the controller's event loop
// and translations need, made once for the whole process.
#ifndef TESTS_CORE_CONFIGUREDIVECOMPUTER_CONFIGURE_HELPERS_H
#define TESTS_CORE_CONFIGUREDIVECOMPUTER_CONFIGURE_HELPERS_H

#include <gtest/gtest.h>

#include <QCoreApplication>

class ConfigureApp : public testing::Environment
{
      public:
	void SetUp() override
	{
		static int argc = 1;
		static char arg0[] = "configure-test";
		static char *argv[] = {arg0, nullptr};
		// Kept to the end of the process, as the queued signals of the last test may need it.
		if (!QCoreApplication::instance())
			new QCoreApplication(argc, argv);
	}
};

#endif
