#include "qmlinterface.h"

#include <QIcon>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSortFilterProxyModel>
#include <QtQml>

#include "core/download/connectionlistmodel.h"
#include "core/download/downloadfromdcthread.h"
#include "core/download/downloadlists.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/diveimportedmodel.h"
#include "qt-models/divelistsortmodel.h"
#include "qt-models/gpslistmodel.h"
#include "qt-models/messagehandlermodel.h"
#include "pagehelper.h"
#include "qmlmanager.h"
#include "qmlprofile.h"

static void init_mobile_resources()
{
	// The resources sit in a static library: nothing would pull them in otherwise.
	Q_INIT_RESOURCE(mobile);
}

// The script engine turns a function into machine code from its third call on. Each function it
// compiles changes the protection of its code pages twice, and each change interrupts every other
// running thread of the program to flush its address translations: making the pages compiled
// some 640 functions, called a few times each, while the log is read on four threads beside
// them (about 80 ms of the interface thread's time, and the read's with it). Functions called
// often are compiled all the same. Read by each engine when it is made; a value set by whoever
// started the program stands.
static void compile_only_frequent_scripts()
{
	if (!qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
		qputenv("QV4_JIT_CALL_THRESHOLD", "50");
}

namespace
{

QSortFilterProxyModel *newest_first(QSortFilterProxyModel *proxy, QAbstractItemModel *source, int role)
{
	proxy->setSourceModel(source);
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
	compile_only_frequent_scripts();
	// Icons the pages and the component framework ask for by name come with the program.
	QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QStringLiteral(":/icons"));
	const char *uri = "org.tolvenmarkdivelog.mobile";
	qRegisterMetaType<DiveObjectHelper *>("DiveObjectHelper *");
	qRegisterMetaType<CylinderObjectHelper *>("CylinderObjectHelper *");
	qmlRegisterType<QMLManager>(uri, 1, 0, "QMLManager");
	qmlRegisterType<QMLProfile>(uri, 1, 0, "QMLProfile");
	qmlRegisterType<DCDeviceData>(uri, 1, 0, "DCDeviceData");
	qmlRegisterType<DownloadThread>(uri, 1, 0, "DCDownloadThread");
	qmlRegisterType<DiveImportedModel>(uri, 1, 0, "DCImportModel");
	qmlRegisterSingletonType<PageHelper>(
	    uri, 1, 0, "PageHelper", [](QQmlEngine *, QJSEngine *) -> QObject * { return new PageHelper; });
}

void prepare_qml_engine(QQmlEngine *engine)
{
	engine->addImportPath(QStringLiteral("qrc://imports"));
}

PageModels create_page_models(QObject *proxyOwner)
{
	PageModels models;
	// The source models live as long as their proxies: both are children of proxyOwner.
	models.diveProxy = newest_first(new DiveListSortModel(proxyOwner), new DiveListModel(proxyOwner),
					DiveListModel::DiveDateRole);
	models.gpsProxy = newest_first(new QSortFilterProxyModel(proxyOwner), new GpsListModel(proxyOwner),
				       GpsListModel::GpsWhenRole);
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
