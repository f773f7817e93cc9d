#ifndef CORE_CREDENTIALSTORE_H
#define CORE_CREDENTIALSTORE_H

// The platform's credential store (the Secret Service on Linux), where the cloud and proxy
// passwords live instead of the settings file. Entries are named by settings group and key
// ("CloudStorage/password", "Network/proxy_pass") under the settings store's application name.

#include <QList>
#include <QString>

class CredentialStore
{
      public:
	virtual ~CredentialStore() = default;
	// True and *value set when the entry exists; false when it does not or the store cannot be
	// reached (then *value is left empty).
	virtual bool read(const QString &group, const QString &key, QString *value) = 0;
	// True when the store holds the value afterwards.
	virtual bool write(const QString &group, const QString &key, const QString &value) = 0;
	// True when the entry is gone afterwards (also when there was none).
	virtual bool remove(const QString &group, const QString &key) = 0;
};

// The Secret Service through QtKeychain. Every call waits at most timeoutMs; after one call timed
// out the store counts as unreachable and later calls fail at once, so a missing or locked
// keyring cannot stall the program.
class KeychainCredentialStore : public CredentialStore
{
      public:
	explicit KeychainCredentialStore(int timeoutMs = 3000);
	bool read(const QString &group, const QString &key, QString *value) override;
	bool write(const QString &group, const QString &key, const QString &value) override;
	bool remove(const QString &group, const QString &key) override;
	bool unreachable() const { return gaveUp; }

      private:
	int timeoutMs;
	bool gaveUp = false;
};

// Keeps the entries in memory for the life of the object (tests, or a run without a keyring).
class MemoryCredentialStore : public CredentialStore
{
      public:
	bool read(const QString &group, const QString &key, QString *value) override;
	bool write(const QString &group, const QString &key, const QString &value) override;
	bool remove(const QString &group, const QString &key) override;
	int size() const;

      private:
	struct Entry {
		QString name;
		QString value;
	};
	QList<Entry> entries;
};

// The store the settings use: the keychain one unless another was set. The store set is not
// owned; pass nullptr to go back to the keychain.
CredentialStore *credential_store();
void set_credential_store(CredentialStore *store);

// The service name of the entries: the application name of the settings store.
QString credential_service_name();

#endif
