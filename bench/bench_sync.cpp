// Resident memory over a hundred saves that each sync with the test cloud server, for bench/run:
//
//   bench_sync URL BRANCH CERT   URL is the server's base ("https://127.0.0.1:PORT"), the account's
//                                repository <URL>/git/bench.git holds a log on BRANCH, CERT is the
//                                server's certificate (pinned as the cloud's)
//
// Loads the log through its local cache, then changes a dive's notes and saves a hundred times
// with automatic sync on; prints the resident MiB after the 10th and after the 100th save.
#include <stdio.h>
#include <string.h>

#include <string>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSslCertificate>

#include <git2.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/checkcloudconnection.h"
#include "core/pref.h"
#include "core/save-xml.h"
#include "resident.h"

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: %s URL BRANCH CERT\n", argv[0]);
		return 2;
	}
	QCoreApplication app(argc, argv);
	git_libgit2_init();
	prefs = default_prefs;
	std::string base = argv[1], git = base + "/git";
	prefs.cloud_base_url = strdup(base.c_str());
	prefs.cloud_git_url = strdup(git.c_str());
	prefs.cloud_storage_email_encoded = strdup("bench@localhost");
	prefs.cloud_storage_password = strdup("bench");
	prefs.cloud_background_sync = true;
	prefs.git_local_only = false;
	prefs.cloud_timeout = 10;
	QList<QSslCertificate> certs = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[3]));
	if (certs.isEmpty())
		return 1;
	setCloudCertificatePin(QCryptographicHash::hash(certs.first().toDer(), QCryptographicHash::Sha256));

	std::string name = git + "/bench.git[" + argv[2] + "]";
	if (parse_file(name.c_str()) || dive_table.nr == 0) {
		fprintf(stderr, "%s\n", get_error_string().c_str());
		return 1;
	}
	double tenth = 0;
	for (int save = 1; save <= 100; save++) {
		struct dive *d = get_dive(save % dive_table.nr);
		free(d->notes);
		d->notes = strdup(("Synced save " + std::to_string(save)).c_str());
		invalidate_dive_cache(d);
		if (save_dives(name.c_str()) || prefs.git_local_only) {
			fprintf(stderr, "save %d: %s\n", save, get_error_string().c_str());
			return 1;
		}
		// What the program's event loop does between saves.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		if (save == 10)
			tenth = rss_mib();
	}
	printf("%.1f %.1f\n", tenth, rss_mib());
	return 0;
}
