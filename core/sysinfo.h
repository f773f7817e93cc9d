#ifndef CORE_SYSINFO_H
#define CORE_SYSINFO_H

#include <QString>
#include <QSysInfo>

class TolvenmarkSysInfo : public QSysInfo
{
      public:
	// The kernel name with the system's pretty name, e.g. "Linux (Debian GNU/Linux 12 (bookworm))".
	static QString prettyOsName();
};

#endif
