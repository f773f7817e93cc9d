/*
 * Hands out one discovery object, created on first use without a parent.
 */
#include "standins.h"

BTDiscovery::BTDiscovery(QObject *parent) : QObject(parent) {}

BTDiscovery *BTDiscovery::instance()
{
	static BTDiscovery *discovery = new BTDiscovery;
	return discovery;
}
