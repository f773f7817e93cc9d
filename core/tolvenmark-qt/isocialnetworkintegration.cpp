/*
 * Passes the parent on to QObject and defines the interface's virtual destructor.
 */
#include "core/tolvenmark-qt/isocialnetworkintegration.h"

ISocialNetworkIntegration::ISocialNetworkIntegration(QObject *parent) : QObject(parent) {}

ISocialNetworkIntegration::~ISocialNetworkIntegration() {}
