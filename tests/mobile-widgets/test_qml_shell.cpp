// Qt Quick Test runner for the QML TestCases in qml/, against the program's real types.
#include "support/qmlharness.h"

int main(int argc, char **argv)
{
	return run_quick_tests(argc, argv, "shell", QML_TEST_DIR);
}
