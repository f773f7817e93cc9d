#ifndef TESTS_CORE_WEBSERVICE_HELPERS_H
#define TESTS_CORE_WEBSERVICE_HELPERS_H

// One test server over https for a whole test program (starting Python is slow on a busy
// machine), trusted like any host through the process's CA list, and an address nothing answers.

#include "cloud_helpers.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>

// Started on first use, stopped when the program ends.
inline CloudServer &web_server()
{
	static CloudServer server;
	return server;
}

// Forgets the requests and scripted answers of earlier tests.
inline void reset_web_server()
{
	CloudServer &s = web_server();
	s.set_state("requests.log", "");
	s.set_state("answers", "{}");
	s.set_state("delays", "{}");
	s.set_state("gps-fixes", R"({"download": "ok", "dives": []})");
	s.set_state("places", R"({"geonames": []})");
	s.set_state("ocean", R"({"ocean": {}})");
}

// Whether the process trusts the test server's certificate, as it would a service's real one.
inline void trust_test_certificate(bool trusted)
{
	static const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
	QSslConfiguration conf = system;
	if (trusted)
		conf.addCaCertificates(
		    QSslCertificate::fromPath(QString::fromStdString(test_certificate("a").cert)));
	QSslConfiguration::setDefaultConfiguration(conf);
}

// An https address on 127.0.0.1 where nothing listens: connections are refused.
inline QString refusing_address()
{
	QTcpServer probe;
	probe.listen(QHostAddress::LocalHost, 0);
	const quint16 port = probe.serverPort();
	probe.close();
	return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

#endif
