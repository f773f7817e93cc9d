// The account state of the controller: the form's credentials, the state the pages show, automatic
// sync and the per-account marker that the cloud was loaded once.
#include "qmlmanager.h"
#include "qmlmanager-stash.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "core/git/checkcloudconnection.h"
#include "core/git/cloudstorage.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/file-read.h"
#include "core/git/git-access.h"
#include "core/geo/gpslocation.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/webrequest.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/gpslistmodel.h"

// The marker sits at the top level of the store, one key per account.
static QByteArray load_from_cloud_key()
{
	return QByteArray("loadFromCloud") +
	       QByteArray(prefs.cloud_storage_email ? prefs.cloud_storage_email : "");
}

void QMLManager::setCloudUserName(const QString &cloudUserName)
{
	m_cloudUserName = cloudUserName.toLower();
	emit cloudUserNameChanged();
}

void QMLManager::setCloudPassword(const QString &cloudPassword)
{
	m_cloudPassword = cloudPassword;
	m_passwordTyped = true;
	m_passwordTypedFor.clear();
	emit cloudPasswordChanged();
}

void QMLManager::showStoredPassword(const QString &password)
{
	m_cloudPassword = password;
	m_passwordTyped = false;
	emit cloudPasswordChanged();
}

void QMLManager::setCloudPin(const QString &cloudPin)
{
	m_cloudPin = cloudPin;
	emit cloudPinChanged();
}

void QMLManager::clearCredentials()
{
	setCloudUserName(QString());
	showStoredPassword(QString());
	setCloudPin(QString());
	m_pinAddress.clear();
}

void QMLManager::setLoadFromCloud(bool done)
{
	store_setting(QString(), load_from_cloud_key().constData(), done);
	m_loadFromCloud = done;
	emit loadFromCloudChanged();
}

void QMLManager::syncLoadFromCloud()
{
	QSettings s;
	QString key = QString::fromUtf8(load_from_cloud_key());
	m_loadFromCloud = s.contains(key) && s.value(key).toBool();
}

void QMLManager::setSyncToCloud(bool status)
{
	m_syncToCloud = status;
	// The worker reads the setting: it takes effect when the read is done.
	if (!setGitLocalOnlyAfterLoad(!status))
		prefs.git_local_only = !status;
	// Not the setting in use, which a running read or sync holds until it is done.
	store_setting(QStringLiteral("CloudStorage"), "git_local_only", !status);
	emit syncToCloudChanged();
}

void QMLManager::setCredentialStatus(const cloud_status_qml value)
{
	if (value < CS_UNKNOWN || value > CS_NOCLOUD) {
		appendTextToLog(QStringLiteral("ignoring unknown credential status %1").arg(int(value)));
		return;
	}
	if (value == m_credentialStatus)
		return;
	// Another account or no-cloud mode would get the log being read.
	if (refuseWhileLoading("changing the account"))
		return;
	// The account's edits belong to the account: committed there before the file name changes.
	if (value == CS_NOCLOUD && m_credentialStatus != CS_NOCLOUD && !commitLogBeingLeft()) {
		appendTextToLog(QStringLiteral("not switching to no cloud mode with unsaved changes"));
		return;
	}
	setOldStatus(m_credentialStatus);
	if (value == CS_NOCLOUD) {
		// Without an account there is no server to miss, nothing to sync and no sign-in to
		// finish.
		leavingNoCloud = false;
		m_keepsNoCloudLog = false;
		setNoCloudImportPending(false);
		setCloudOffline(false);
		setSyncPending(false);
		appendTextToLog(QStringLiteral("Switching to no cloud mode"));
		set_filename(nocloud_storage_name().toUtf8().constData(), true);
		clearCredentials();
	}
	m_credentialStatus = value;
	emit credentialStatusChanged();
}

void QMLManager::setOldStatus(const cloud_status_qml value)
{
	if (value == m_oldStatus)
		return;
	m_oldStatus = value;
	emit oldStatusChanged();
}

QString in_red(const QString &text)
{
	return QStringLiteral("<font color=\"red\">") + text.toHtmlEscaped() + QStringLiteral("</font>");
}

namespace
{

// A log read within this time is listed before the first frame, without a flash of an empty list.
const int quick_load_ms = 50;

bool empty_text(const char *text)
{
	return !text || !*text;
}

// The form's account as the settings store keeps it; the password only in the credential store.
// False when the credential store did not take the password.
bool store_account(const QString &email, const QString &password, int status)
{
	const QString group = QStringLiteral("CloudStorage");
	store_setting(group, "email", email);
	store_setting(group, "cloud_verification_status", status);
	bool kept = store_password(group, "password", password);
	QSettings().sync();
	return kept;
}

void abort_and_release(QNetworkReply *reply)
{
	reply->disconnect();
	reply->abort();
	reply->deleteLater();
}

} // namespace

void QMLManager::finishSetup()
{
	if (refuseWhileLoading("setting up again"))
		return;
	setCloudUserName(pref_text(prefs.cloud_storage_email));
	showStoredPassword(pref_text(prefs.cloud_storage_password));
	setSyncToCloud(!prefs.git_local_only);
	int stored = prefs.cloud_verification_status;
	setCredentialStatus(stored >= CS_UNKNOWN && stored <= CS_NOCLOUD ? cloud_status_qml(stored)
									 : CS_UNKNOWN);
	QString url;
	if (!m_cloudUserName.isEmpty() && !m_cloudPassword.isEmpty() && getCloudURL(url) == 0) {
		// The form over the account's copy says why it is there.
		if (credentialStatus() == CS_INCORRECT_USER_PASSWD)
			setStartPageText(in_red(tr("Cloud credentials are invalid")));
		// A sign-in from no-cloud mode that did not complete imports the no-cloud log when it
		// does.
		leavingNoCloud =
		    QSettings().value(QStringLiteral("noCloudImportPending")).toString() == m_cloudUserName;
		dropEarlyRead();
		emit logLoadingChanged();
		alreadySaving = true;
		openLocalCopy(url, true);
		waitForLoad(quick_load_ms);
	} else if (!empty_text(existing_filename) && credentialStatus() != CS_UNKNOWN) {
		setCredentialStatus(CS_NOCLOUD);
		saveCloudCredentials();
		appendTextToLog(tr("working in no-cloud mode"));
		QByteArray name(existing_filename);
		// No dive saved yet reads as an empty log, not a broken one.
		auto then = [this, name](int error, StashedLog &old) {
			if (error) {
				// Nothing half read stays: a later save must not write it over the stored
				// log.
				old.restore();
				const std::string reason = get_error_string();
				appendTextToLog(
				    QStringLiteral("got error %2 when parsing file %1")
					.arg(QString::fromUtf8(name), QString::fromStdString(reason)));
				const std::string damage = damaged_log_report(reason);
				if (!damage.empty()) {
					// A stored log that could not be read: no save may go over it.
					m_loadFailed = true;
					setNotificationText(
					    damaged_log_notice(damage, damaged_log_way::left_alone));
				} else {
					setNotificationText(tr("Error parsing local storage, giving up"));
				}
				set_filename(nullptr, true);
			} else {
				old.release();
				consumeFinishedLoad(0);
				appendTextToLog(
				    QStringLiteral(
					"working in no-cloud mode, finished loading %1 dives from %2")
					.arg(dive_table.nr)
					.arg(QString::fromUtf8(name)));
			}
		};
		// The start may have begun reading it before the pages loaded.
		if (!adoptEarlyRead(name, then))
			readLog(name, false, true, then);
		waitForLoad(quick_load_ms);
	} else {
		dropEarlyRead();
		emit logLoadingChanged();
		get_error_string();
		setCredentialStatus(CS_UNKNOWN);
		appendTextToLog(tr("no cloud credentials"));
		setStartPageText(in_red(tr("Please enter valid cloud credentials.")));
	}
	setDistanceThreshold(prefs.distance_threshold);
	setTimeThreshold(prefs.time_threshold / 60);
	sayUnsavedAtClose();
}

void QMLManager::saveCloudCredentials()
{
	if (refuseWhileLoading("changing the account"))
		return;
	QString password = m_cloudPassword;
	QString email = m_cloudUserName;
	cloud_status_qml status = credentialStatus();
	if (status != CS_NOCLOUD) {
		// A typed password belongs to the first address it was sent with: an earlier try that
		// ended before the server was asked (a refused format, say) leaves it here, and the
		// form shows it no more once another address is typed.
		bool typedForAnother = false;
		if (m_passwordTyped) {
			if (m_passwordTypedFor.isEmpty())
				m_passwordTypedFor = email;
			typedForAnother = m_passwordTypedFor != email;
			if (typedForAnother) {
				password.clear();
				showStoredPassword(QString());
			}
		}
		static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9@.+_-]+$"));
		static const QRegularExpression address(
		    QStringLiteral("^[a-zA-Z0-9.+_-]+@[a-zA-Z0-9.+_-]+\\.[a-zA-Z0-9]+"));
		const QString stored = pref_text(prefs.cloud_storage_password);
		const bool ownAddress = same_pref_text(prefs.cloud_storage_email, email);
		// An empty field keeps the stored password, which goes with its own address only.
		if (password.isEmpty() && ownAddress)
			password = stored;
		const bool storedForAnother =
		    !ownAddress && !stored.isEmpty() &&
		    (password.isEmpty() || (!m_passwordTyped && password == stored));
		const bool typeAgain = typedForAnother && password.isEmpty();
		if ((!storedForAnother && !typeAgain && !allowed.match(password).hasMatch()) ||
		    !allowed.match(email).hasMatch()) {
			setStartPageText(
			    in_red(tr("Cloud storage email and password can only consist of letters, "
				      "numbers, and '.', '-', '_', and '+'.")));
			return;
		}
		if (!address.match(email).hasMatch()) {
			setStartPageText(in_red(tr("Invalid format for email address")));
			return;
		}
		if (typeAgain) {
			setStartPageText(in_red(tr("Please type the password of %1: the password typed "
						   "before was for %2")
						    .arg(email, m_passwordTypedFor)));
			return;
		}
		if (storedForAnother) {
			showStoredPassword(QString());
			setStartPageText(in_red(tr("Please type the password of %1: the stored password "
						   "belongs to another account")
						    .arg(email)));
			return;
		}
	}
	// A new try: why the last one failed is no longer the news.
	if (status != CS_NOCLOUD)
		setSignInFailure(QString());
	// Another account: the edits of the log shown are committed to it first, or nothing changes.
	const bool otherAccount = !email.isEmpty() && !password.isEmpty() &&
				  (!same_pref_text(prefs.cloud_storage_email, email) ||
				   !same_pref_text(prefs.cloud_storage_password, password));
	if (otherAccount && !commitLogBeingLeft()) {
		setStartPageText(
		    in_red(tr("Unsaved changes could not be saved, the dive log was not switched")));
		return;
	}
	const bool sameEmail = same_pref_text(prefs.cloud_storage_email, email);
	if (!store_account(email, password, status)) {
		appendTextToLog(QStringLiteral("the credential store did not take the cloud password"));
		// Without a password (no-cloud mode) there is nothing the diver could lose.
		if (!password.isEmpty())
			setNotificationText(tr("The password could not be stored safely; it is kept until "
					       "the program ends"));
	}
	bool changed = false;
	if (!sameEmail) {
		replace_pref_text(&prefs.cloud_storage_email, email);
		// The server's word about the address before says nothing about this one.
		prefs.cloud_verification_status = CS_UNKNOWN;
		m_pinAddress.clear();
		changed = true;
	}
	if (!same_pref_text(prefs.cloud_storage_password, password))
		changed = true;
	// The same credentials again: back to the list only where the server accepted them; a refused
	// or unchecked password is checked again below.
	const bool neverAccepted = status == CS_INCORRECT_USER_PASSWD || status == CS_NEED_TO_VERIFY ||
				   (status == CS_UNKNOWN && oldStatus() != CS_VERIFIED);
	if (status != CS_NOCLOUD && !changed && !neverAccepted)
		setCredentialStatus(oldStatus());
	if (!same_pref_text(prefs.cloud_storage_password, password))
		replace_pref_text(&prefs.cloud_storage_password, password);
	if (status != CS_NOCLOUD)
		showStoredPassword(password);

	if (email.isEmpty() || password.isEmpty()) {
		setStartPageText(in_red(tr("Please enter valid cloud credentials.")));
	} else if (changed) {
		replace_pref_text(&prefs.userid, QString());
		syncLoadFromCloud();
		QString url;
		if (getCloudURL(url)) {
			const QString error = QString::fromStdString(get_error_string());
			setStartPageText(in_red(tr("Cloud storage error: %1").arg(error)));
			revertToNoCloudBecause(tr("cloud storage error: %1").arg(error));
			return;
		}
		manager()->clearAccessCache();
		// From no-cloud mode (also after a refused try) the no-cloud log stays until the
		// account's log is loaded.
		leavingNoCloud = switchingFromNoCloud() && shows_nocloud_file();
		setNoCloudImportPending(leavingNoCloud);
		if (!leavingNoCloud) {
			clear_git_id();
			clear_dive_file_data();
			if (DiveListModel *model = DiveListModel::instance())
				model->clear();
		}
		GpsListModel::instance()->clear();
		setStartPageText(tr("Attempting to open cloud storage with new credentials"));
		alreadySaving = true;
		currentGitLocalOnly = prefs.git_local_only;
		prefs.git_local_only = false;
		openLocalThenRemote(url);
	} else if (prefs.cloud_verification_status == CS_NEED_TO_VERIFY && !m_cloudPin.isEmpty()) {
		tryRetrieveDataFromBackend();
	} else if (status != CS_NOCLOUD &&
		   (neverAccepted || (cloudOffline() && credentialStatus() != CS_VERIFIED))) {
		// The same account again after the server refused it or could not be reached: signing
		// in asks the server again, as the start page's retry does.
		retryCloudConnection();
	}
}

void QMLManager::tryRetrieveDataFromBackend()
{
	checkCredentialsAndExecute(&QMLManager::retrieveUserid);
}

void QMLManager::checkCredentialsAndExecute(execute_function_type execute)
{
	if (empty_text(prefs.cloud_storage_email) || empty_text(prefs.cloud_storage_password))
		return;
	setStartPageText(tr("Testing cloud credentials"));
	appendTextToLog(QStringLiteral("Have credentials, let's see if they are valid"));
	const QString email = pref_text(prefs.cloud_storage_email);
	// A PIN is used once, and only for the address the server asked it for.
	const QString pin = m_pinAddress == email ? m_cloudPin : QString();
	setCloudPin(QString());
	CloudStorageAuthenticate *account = new CloudStorageAuthenticate(this);
	bool answered = false;
	QNetworkReply::NetworkError failure = QNetworkReply::NoError;
	QEventLoop loop;
	QTimer timer;
	timer.setSingleShot(true);
	connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
	connect(account, &CloudStorageAuthenticate::finishedAuthenticate, &loop, [&answered, &loop]() {
		answered = true;
		loop.quit();
	});
	QPointer<QNetworkReply> check =
	    account->backend(email, pref_text(prefs.cloud_storage_password), pin, QString());
	if (check) {
		// A reply without a usable answer (refused connection, server error) ends the wait too.
		connect(check, &QNetworkReply::finished, &loop, &QEventLoop::quit);
		connect(check, &QNetworkReply::errorOccurred, &loop,
			[&failure](QNetworkReply::NetworkError e) { failure = e; });
		timer.start(web_wait_ms(WebWait::Account));
		loop.exec();
	}
	// Refused, unknown host, no route, a proxy that failed: nothing reached the server.
	const bool unreachable =
	    failure != QNetworkReply::NoError && failure < QNetworkReply::ContentAccessDenied;
	if (check && !check->isFinished())
		abort_and_release(check);
	account->deleteLater();
	if (!answered) {
		std::string why = get_error_string();
		if (!why.empty())
			appendTextToLog(QString::fromStdString(why));
		cloudUnreachable(unreachable
				     ? tr("Cannot reach the cloud server")
				     : tr("No response from cloud server to validate the credentials"));
		revertToNoCloudBecause(unreachable ? tr("the cloud server could not be reached")
						   : tr("the cloud server did not answer"));
		return;
	}
	setCloudOffline(false);
	timer.stop();
	get_error_string();
	switch (prefs.cloud_verification_status) {
	case CS_INCORRECT_USER_PASSWD: {
		appendTextToLog(QStringLiteral("Incorrect cloud credentials"));
		setStartPageText(in_red(tr("Incorrect cloud credentials")));
		if (showPin())
			setShowPin(false);
		const bool fromNoCloud = switchingFromNoCloud();
		revertToNoCloudBecause(tr("the cloud server refused the password"));
		if (!fromNoCloud)
			passwordRefused(tr("Incorrect cloud credentials"));
		break;
	}
	case CS_VERIFIED: {
		m_pinAddress.clear();
		if (showPin())
			setShowPin(false);
		connect(manager(), &QNetworkAccessManager::authenticationRequired, this,
			&QMLManager::provideAuth, Qt::UniqueConnection);
		QUrl probe(pref_text(prefs.cloud_base_url) + QStringLiteral("/cgi-bin/redirect.pl"));
		if (!is_cloud_server_url(probe)) {
			appendTextToLog(
			    QStringLiteral("not probing the cloud storage over an insecure connection"));
			setStartPageText(in_red(tr("Cannot connect to cloud storage")));
			revertToNoCloudBecause(tr("the cloud storage could not be reached"));
			break;
		}
		request = QNetworkRequest(probe);
		request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
				     QNetworkRequest::ManualRedirectPolicy);
		request.setRawHeader("User-Agent", getUserAgent().toUtf8());
		request.setRawHeader("Accept", "text/html");
		reply = manager()->get(request);
		connect(reply, &QNetworkReply::errorOccurred, this, &QMLManager::handleError);
		connect(reply, &QNetworkReply::sslErrors, this, &QMLManager::handleSslErrors);
		connect(reply, &QNetworkReply::finished, this, execute, Qt::UniqueConnection);
		break;
	}
	default:
		appendTextToLog(QStringLiteral("Need to verify the email address - enter PIN"));
		setStartPageText(in_red(tr("Cannot connect to cloud storage - cloud account not verified")));
		revertToNoCloudBecause(tr("the account's email address is not verified yet"));
		// The revert forgets the account of a switch from no-cloud mode: no PIN page then.
		if (credentialStatus() != CS_NOCLOUD) {
			m_pinAddress = email;
			setShowPin(true);
		}
		break;
	}
}

// The shared manager serves other requests too: credentials go only to the cloud host.
void QMLManager::provideAuth(QNetworkReply *authReply, QAuthenticator *auth)
{
	if (!authReply || !auth)
		return;
	if (!is_cloud_server_url(authReply->url())) {
		appendTextToLog(QStringLiteral("refusing to send cloud credentials to another server"));
		authReply->abort();
		return;
	}
	QString email = pref_text(prefs.cloud_storage_email);
	QString password = pref_text(prefs.cloud_storage_password);
	if (auth->user() == email && auth->password() == password) {
		appendTextToLog(QStringLiteral("Cloud credentials are invalid"));
		passwordRefused(tr("Cloud credentials are invalid"));
		if (authReply == reply)
			reply = nullptr;
		abort_and_release(authReply);
		// The road ends here: local saves keep working until new credentials are saved. From
		// no-cloud mode the no-cloud log is still the one shown, and the next sign-in that
		// works imports it.
		if (currentGitLocalOnly) {
			currentGitLocalOnly = false;
			prefs.git_local_only = true;
		}
		alreadySaving = false;
		return;
	}
	auth->setUser(email);
	auth->setPassword(password);
}

void QMLManager::handleSslErrors(const QList<QSslError> &errors)
{
	QNetworkReply *failed = qobject_cast<QNetworkReply *>(sender());
	if (!failed || handleCloudSslErrors(failed, errors))
		return;
	setStartPageText(in_red(tr("Cannot open cloud storage: Error creating https connection")));
	for (const QSslError &e : errors)
		appendTextToLog(e.errorString());
	failed->abort();
	failed->deleteLater();
	setNotificationText(QString());
}

void QMLManager::handleError(QNetworkReply::NetworkError nError)
{
	QNetworkReply *failed = qobject_cast<QNetworkReply *>(sender());
	if (!failed)
		return;
	QString text = failed->errorString();
	appendTextToLog(QStringLiteral("handleError %1: %2").arg(int(nError)).arg(text));
	setStartPageText(in_red(tr("Cannot open cloud storage: %1").arg(text)));
	if (nError < QNetworkReply::ContentAccessDenied)
		setCloudOffline(true);
	failed->abort();
	failed->deleteLater();
	setNotificationText(QString());
}

void QMLManager::retrieveUserid()
{
	QNetworkReply *probe = qobject_cast<QNetworkReply *>(sender());
	// One completion per probe: an aborted probe reports its end again.
	if (!probe || probe != reply)
		return;
	reply = nullptr;
	disconnect(probe, nullptr, this, nullptr);
	probe->deleteLater();
	QVariant code = probe->attribute(QNetworkRequest::HttpStatusCodeAttribute);
	if (code.toInt() != 302) {
		appendTextToLog(QStringLiteral("Cloud storage connection not working correctly: (%1) %2")
				    .arg(code.toInt())
				    .arg(QString::fromUtf8(probe->readAll())));
		setStartPageText(in_red(tr("Cannot connect to cloud storage")));
		revertToNoCloudBecause(tr("the cloud storage did not answer as it should"));
		return;
	}
	setCredentialStatus(CS_VERIFIED);
	// Stored here, where the account is proven: a failed try earlier in the session stored its
	// state, and the account check leaves the store alone when its own state did not change.
	prefs.cloud_verification_status = CS_VERIFIED;
	store_setting(QStringLiteral("CloudStorage"), "cloud_verification_status", int(CS_VERIFIED));
	QSettings().sync();
	if (empty_text(prefs.userid)) {
		if (empty_text(prefs.cloud_storage_email) || empty_text(prefs.cloud_storage_password)) {
			appendTextToLog(QStringLiteral(
			    "cloud user name or password are empty, can't retrieve web user id"));
			revertToNoCloudBecause(tr("the email address or the password is missing"));
			return;
		}
		fetchGpsUserid();
	}
	setCredentialStatus(CS_VERIFIED);
	setStartPageText(tr("Cloud credentials valid, loading dives..."));
	// The sync imports the no-cloud log of a sign-in from no-cloud mode when it ends.
	syncWithCloud([this] { leavingNoCloud = false; });
}

void QMLManager::fetchGpsUserid()
{
	appendTextToLog(
	    QStringLiteral("calling getUserid with user %1").arg(pref_text(prefs.cloud_storage_email)));
	const QString userid = locationProvider->getUserid(pref_text(prefs.cloud_storage_email),
							   pref_text(prefs.cloud_storage_password));
	if (userid.isEmpty())
		return;
	replace_pref_text(&prefs.userid, userid);
	store_setting(QString(), "tolvenmark_webservice_uid", userid);
	QSettings().sync();
	emit gpsWebServiceAvailableChanged();
}

void QMLManager::revertToNoCloudIfNeeded()
{
	revertToNoCloudBecause(tr("the cloud server could not be used"));
}

void QMLManager::revertToNoCloudBecause(const QString &why)
{
	if (currentGitLocalOnly) {
		currentGitLocalOnly = false;
		prefs.git_local_only = true;
	}
	if (switchingFromNoCloud()) {
		leavingNoCloud = false;
		if (!syncToCloud()) {
			appendTextToLog(
			    QStringLiteral("taking things back offline since sync with cloud failed"));
			prefs.git_local_only = true;
		}
		// The account's log may be shown: its edits stay out of the no-cloud repository, and
		// the no-cloud log is shown again.
		const QByteArray noCloud = nocloud_storage_name().toUtf8();
		const bool otherLog = !same_string(existing_filename, noCloud.constData());
		if (!commitLogBeingLeft()) {
			appendTextToLog(QStringLiteral("dropping the unsaved changes of the account"));
			setNotificationText(tr("Unsaved changes of the account could not be saved and were "
					       "dropped"));
			mark_divelist_changed(false);
		}
		setNoCloudImportPending(false);
		const QString address = pref_text(prefs.cloud_storage_email);
		replace_pref_text(&prefs.cloud_storage_email, QString());
		replace_pref_text(&prefs.cloud_storage_password, QString());
		setCloudUserName(QString());
		setCloudPassword(QString());
		setCredentialStatus(CS_NOCLOUD);
		// A restart stays in no-cloud mode rather than trying the failed account again.
		store_account(QString(), QString(), CS_NOCLOUD);
		set_filename(noCloud.constData(), true);
		if (otherLog)
			readNoCloudLogBack();
		else
			refreshDiveList();
		// The form goes and the list comes back: the words stay until read, and in Settings.
		const QString words =
		    (address.isEmpty() ? tr("Signing in did not work: %1.").arg(why)
				       : tr("Signing in as %1 did not work: %2.").arg(address, why)) +
		    QLatin1Char(' ') + tr("Your dives stay on this device, in no cloud mode.");
		appendTextToLog(words);
		setStartPageText(in_red(words));
		setSignInFailure(words);
	}
	alreadySaving = false;
}

void QMLManager::setSignInFailure(const QString &words)
{
	if (words == m_signInFailure)
		return;
	m_signInFailure = words;
	emit signInFailureChanged();
}

void QMLManager::cancelCredentialsPinSetup()
{
	setCredentialStatus(CS_UNKNOWN);
	// The stored account stays as it is: the form may hold another address by now.
	store_account(pref_text(prefs.cloud_storage_email), pref_text(prefs.cloud_storage_password),
		      CS_UNKNOWN);
	// Neither the PIN nor the server's wish for one carries over to the next sign-in.
	prefs.cloud_verification_status = CS_UNKNOWN;
	setCloudPin(QString());
	m_pinAddress.clear();
	setStartPageText(tr("Starting..."));
	setShowPin(false);
}

void QMLManager::setCloudOffline(bool offline)
{
	if (offline == m_cloudOffline)
		return;
	m_cloudOffline = offline;
	emit cloudOfflineChanged();
	if (offline && credentialStatus() == CS_VERIFIED)
		setNotificationText(tr("Cannot reach the cloud server, working offline"));
}

void QMLManager::setSyncPending(bool pending)
{
	if (pending == m_syncPending)
		return;
	m_syncPending = pending;
	emit syncPendingChanged();
}

void QMLManager::passwordRefused(const QString &why)
{
	appendTextToLog(QStringLiteral("the cloud server refused the password"));
	setCloudOffline(false);
	setStartPageText(in_red(why));
	setCredentialStatus(CS_INCORRECT_USER_PASSWD);
	prefs.cloud_verification_status = CS_INCORRECT_USER_PASSWD;
	store_setting(QStringLiteral("CloudStorage"), "cloud_verification_status",
		      int(CS_INCORRECT_USER_PASSWD));
	QSettings().sync();
	setNotificationText(tr("The cloud server refused the password: the dives stay on this device "
			       "until the right password is given"));
}

void QMLManager::cloudUnreachable(const QString &why)
{
	appendTextToLog(QStringLiteral("the cloud server cannot be reached"));
	setStartPageText(in_red(why));
	setCloudOffline(true);
}

void QMLManager::retryCloudConnection()
{
	if (alreadySaving) {
		appendTextToLog(QStringLiteral("a cloud access is already running, not retrying"));
		setStartPageText(tr("The cloud server is being contacted already, please wait"));
		return;
	}
	if (credentialStatus() == CS_NOCLOUD || empty_text(prefs.cloud_storage_email) ||
	    empty_text(prefs.cloud_storage_password))
		return;
	if (refuseWhileLoading("retrying the cloud server"))
		return;
	appendTextToLog(QStringLiteral("retrying the cloud server"));
	if (credentialStatus() == CS_VERIFIED) {
		// The local copy is shown already: a sync is all that is missing.
		saveChangesCloud(true);
		return;
	}
	QString url;
	if (getCloudURL(url)) {
		setStartPageText(
		    in_red(tr("Cloud storage error: %1").arg(QString::fromStdString(get_error_string()))));
		return;
	}
	alreadySaving = true;
	currentGitLocalOnly = prefs.git_local_only;
	prefs.git_local_only = false;
	openLocalThenRemote(url);
}
