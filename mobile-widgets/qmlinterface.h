#ifndef QMLINTERFACE_H
#define QMLINTERFACE_H

// What the pages see of C++: the types of "org.tolvenmarkdivelog.mobile" 1.0 and the context
// properties. Start-up and the page tests build their engine with these same functions.
class QObject;
class QQmlEngine;
class QSortFilterProxyModel;

// The list models the pages show, behind their sort proxies (newest first).
struct PageModels {
	QSortFilterProxyModel *diveProxy = nullptr;
	QSortFilterProxyModel *gpsProxy = nullptr;
};

// Registers every type of the module (once per process), makes the QML resources available and
// sets how the script engine compiles; before the first engine is made.
void register_qml_types();
// Import path for the engine; the component framework comes from its installed QML module.
void prepare_qml_engine(QQmlEngine *engine);
// The dive and GPS fix list models and their proxies, all children of proxyOwner.
PageModels create_page_models(QObject *proxyOwner);
// Sets exactly "diveModel", "gpsModel", "vendorList", "connectionListModel" and "logModel".
void set_context_properties(QQmlEngine *engine, const PageModels &models);

#endif
