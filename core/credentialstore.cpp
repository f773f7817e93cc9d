/*
 * Keeps passwords under "group/key" names, either in the platform keychain or in a list in memory,
 * and hands out the store in use. Each keychain call builds a job, and run_job turns its
 * asynchronous answer into a blocking one. A call that gets no answer sets gaveUp, which the
 * keychain's read, write and remove test before they start a job.
 */
#include "core/credentialstore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <qt5keychain/keychain.h>

QString credential_service_name()
{
	// Entries are looked up under this name, so the application name must be set before the first
	// access and stay the same, or passwords stored earlier are not found.
	QString name = QCoreApplication::applicationName();
	return name.isEmpty() ? QStringLiteral("Tolvenmark") : name;
}

static QString entry_name(const QString &group, const QString &key)
{
	return group + QLatin1Char('/') + key;
}

KeychainCredentialStore::KeychainCredentialStore(int timeoutMs) : timeoutMs(timeoutMs) {}

// Runs a keychain job and waits for it, at most timeoutMs; done() sees the finished job. The job
// deletes itself when it ends, also after we stopped waiting: the connections live only as long
// as the local loop, so nothing of this call is reached afterwards.
static bool run_job(QKeychain::Job *job, int timeoutMs, const std::function<void(QKeychain::Job *)> &done)
{
	// The local loop goes on delivering the thread's other events, so other code of the program
	// can run before this call returns.
	QEventLoop loop;
	bool finished = false;
	QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
		finished = true;
		done(j);
		loop.quit();
	});
	QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
	job->start();
	loop.exec();
	return finished;
}

bool KeychainCredentialStore::read(const QString &group, const QString &key, QString *value)
{
	value->clear();
	// Waiting needs an application object. Without one the call fails but leaves gaveUp alone, so
	// a later call can still succeed.
	if (gaveUp || !QCoreApplication::instance())
		return false;
	auto job = new QKeychain::ReadPasswordJob(credential_service_name());
	job->setKey(entry_name(group, key));
	bool ok = false;
	bool answered = run_job(job, timeoutMs, [&](QKeychain::Job *j) {
		if (j->error() == QKeychain::NoError) {
			*value = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
			ok = true;
		} else if (j->error() != QKeychain::EntryNotFound) {
			// A missing entry is an ordinary answer and gives false without a warning.
			qWarning() << "Credential store:" << j->errorString();
		}
	});
	// Only silence sets gaveUp; an error reported in time leaves the store in use for the next
	// call.
	if (!answered) {
		gaveUp = true;
		qWarning() << "Credential store did not answer; passwords are not read or stored this run";
	}
	return ok;
}

bool KeychainCredentialStore::write(const QString &group, const QString &key, const QString &value)
{
	if (gaveUp || !QCoreApplication::instance())
		return false;
	auto job = new QKeychain::WritePasswordJob(credential_service_name());
	job->setKey(entry_name(group, key));
	job->setTextData(value);
	bool ok = false;
	bool answered = run_job(job, timeoutMs, [&](QKeychain::Job *j) {
		ok = j->error() == QKeychain::NoError;
		if (!ok)
			qWarning() << "Credential store:" << j->errorString();
	});
	// The job is not cancelled by the timeout, so the value may still be stored after this has
	// returned false.
	if (!answered) {
		gaveUp = true;
		qWarning() << "Credential store did not answer; passwords are not read or stored this run";
	}
	return ok;
}

bool KeychainCredentialStore::remove(const QString &group, const QString &key)
{
	if (gaveUp || !QCoreApplication::instance())
		return false;
	auto job = new QKeychain::DeletePasswordJob(credential_service_name());
	job->setKey(entry_name(group, key));
	bool ok = false;
	bool answered = run_job(job, timeoutMs, [&](QKeychain::Job *j) {
		ok = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
	});
	if (!answered)
		gaveUp = true;
	return ok;
}

bool MemoryCredentialStore::read(const QString &group, const QString &key, QString *value)
{
	QString name = entry_name(group, key);
	for (const Entry &e : entries) {
		if (e.name == name) {
			*value = e.value;
			return true;
		}
	}
	value->clear();
	return false;
}

bool MemoryCredentialStore::write(const QString &group, const QString &key, const QString &value)
{
	QString name = entry_name(group, key);
	// Replacing in place keeps each name in the list once, which is why read and remove can stop
	// at the first match.
	for (Entry &e : entries) {
		if (e.name == name) {
			e.value = value;
			return true;
		}
	}
	entries.append({name, value});
	return true;
}

bool MemoryCredentialStore::remove(const QString &group, const QString &key)
{
	QString name = entry_name(group, key);
	for (int i = 0; i < entries.size(); ++i) {
		if (entries[i].name == name) {
			entries.removeAt(i);
			break;
		}
	}
	return true;
}

int MemoryCredentialStore::size() const
{
	return entries.size();
}

static CredentialStore *chosen_store = nullptr;

CredentialStore *credential_store()
{
	// Built on the first call and kept until the program ends, so its gaveUp lasts for the whole
	// run, even if another store is set in between.
	static KeychainCredentialStore keychain;
	return chosen_store ? chosen_store : &keychain;
}

void set_credential_store(CredentialStore *store)
{
	// The object must outlive its use here: set another store or nullptr before destroying it.
	chosen_store = store;
}
