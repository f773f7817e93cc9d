// Qt Quick Test runner for the QML TestCases in qml/, against the program's real types.
#include "core/download/downloadlists.h"
#include "support/qmlharness.h"

int main(int argc, char **argv)
{
	// start-up fills the dive computer lists before the window loads
	fill_computer_list();
	return run_quick_tests(argc, argv, "shell", QML_TEST_DIR);
}
