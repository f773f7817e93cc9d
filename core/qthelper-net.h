#ifndef CORE_QTHELPER_NET_H
#define CORE_QTHELPER_NET_H

// The cloud repository address, the identity shown to web servers and the network proxy.

#include <QString>

// The cloud repository address of the account ("<git url>/<email>[<email>]"): 0, or -1 with the
// reason in the error text and filename untouched.
int getCloudURL(QString &filename);
// A new UTF-8 heap text of the address, empty when there is none; the caller frees it.
char *cloud_url(void);
bool isCloudUrl(const char *filename);

QString getUserAgent();
// A new heap copy of the user agent built at the first call; the caller frees it.
char *tolvenmark_user_agent(void);
// The installation identifier, 36 characters, created and stored on first use.
QString getUUID();

// For the git transport: true when an HTTP proxy is configured; then, when buffer is given, it
// receives a new heap text "http://[user:pass@]host:port" with user and password
// percent-encoded. The text holds a secret: never log it.
bool getProxyString(char **buffer);
// Installs the proxy of the preferences as Qt's application proxy. The default type keeps the
// system's proxy configuration.
void init_proxy(void);

#endif
