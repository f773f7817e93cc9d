/*
 * Defines how gas and setpoint slots are built and compared, two slots being equal only when every
 * stored byte matches, and constructs the record, whose fields start with the values its class
 * gives them.
 */
#include "core/configuredivecomputer/devicedetails.h"

gas::gas(unsigned char oxygen, unsigned char helium, unsigned char type, unsigned char depth)
    : oxygen(oxygen), helium(helium), type(type), depth(depth)
{
}

bool gas::operator==(const gas &other) const
{
	return oxygen == other.oxygen && helium == other.helium && type == other.type && depth == other.depth;
}

bool gas::operator!=(const gas &other) const
{
	return !(*this == other);
}

setpoint::setpoint(unsigned char sp, unsigned char depth) : sp(sp), depth(depth) {}

bool setpoint::operator==(const setpoint &other) const
{
	return sp == other.sp && depth == other.depth;
}

bool setpoint::operator!=(const setpoint &other) const
{
	return !(*this == other);
}

// A parent, when given, deletes the record with itself.
DeviceDetails::DeviceDetails(QObject *parent) : QObject(parent) {}
