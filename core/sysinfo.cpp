/*
 * Puts the kernel name before Qt's pretty product name when uname succeeds.
 */
#include "core/sysinfo.h"

#include <sys/utsname.h>

QString TolvenmarkSysInfo::prettyOsName()
{
	QString pretty = prettyProductName();
	struct utsname u;
	if (uname(&u) == 0)
		return QString::fromUtf8(u.sysname) + " (" + pretty + ")";
	return pretty;
}
