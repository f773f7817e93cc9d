// Entry of tolvenmark-mobile.
#include "core/version.h"
#include <cstdio>

int main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	printf("Tolvenmark %s\n", tolvenmark_version());
	return 0;
}
