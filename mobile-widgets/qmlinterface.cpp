#include "qmlinterface.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QSortFilterProxyModel>
#include <QtQml>

#include "core/connectionlistmodel.h"
#include "core/downloadlists.h"
#include "qt-models/messagehandlermodel.h"
#include "standins.h"

static void init_mobile_resources()
{
	// The resources sit in a static library: nothing would pull them in otherwise.
	Q_INIT_RESOURCE(mobile);
}

namespace
{

// Roles of the source models the proxies sort by (start time and fix time).
constexpr int DiveDateRole = Qt::UserRole + 2;
constexpr int GpsWhenRole = Qt::UserRole + 5;

QSortFilterProxyModel *newest_first(QObject *owner, int role)
{
	auto *proxy = new QSortFilterProxyModel(owner);
	proxy->setDynamicSortFilter(true);
	proxy->setSortRole(role);
	proxy->sort(0, Qt::DescendingOrder);
	return proxy;
}

} // namespace

void register_qml_types()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	init_mobile_resources();
	const char *uri = "org.tolvenmarkdivelog.mobile";
	qmlRegisterType<QMLManager>(uri, 1, 0, "QMLManager");
	qmlRegisterType<QMLProfile>(uri, 1, 0, "QMLProfile");
	qmlRegisterType<DCDeviceData>(uri, 1, 0, "DCDeviceData");
	qmlRegisterType<DownloadThread>(uri, 1, 0, "DCDownloadThread");
	qmlRegisterType<DiveImportedModel>(uri, 1, 0, "DCImportModel");
}

void prepare_qml_engine(QQmlEngine *engine)
{
	engine->addImportPath(QStringLiteral("qrc://imports"));
}

PageModels create_page_models(QObject *proxyOwner)
{
	PageModels models;
	models.diveProxy = newest_first(proxyOwner, DiveDateRole);
	models.gpsProxy = newest_first(proxyOwner, GpsWhenRole);
	return models;
}

void set_context_properties(QQmlEngine *engine, const PageModels &models)
{
	QQmlContext *context = engine->rootContext();
	context->setContextProperty(QStringLiteral("diveModel"), models.diveProxy);
	context->setContextProperty(QStringLiteral("gpsModel"), models.gpsProxy);
	context->setContextProperty(QStringLiteral("vendorList"), QVariant::fromValue(vendorList));
	context->setContextProperty(QStringLiteral("connectionListModel"), &connectionListModel);
	// Creating the log model installs its message handler: from here on every log line reaches it.
	context->setContextProperty(QStringLiteral("logModel"), MessageHandlerModel::self());
}
