#include "messagehandlermodel.h"

#include <QThread>
#include <cstdio>

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
	MessageHandlerModel::self()->addLog(type, msg);
}

MessageHandlerModel::MessageHandlerModel(QObject *) : QAbstractListModel(nullptr)
{
	qInstallMessageHandler(logMessageHandler);
}

MessageHandlerModel *MessageHandlerModel::self()
{
	static MessageHandlerModel *self = new MessageHandlerModel();
	return self;
}

int MessageHandlerModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : m_data.count();
}

QVariant MessageHandlerModel::data(const QModelIndex &index, int role) const
{
	if (index.row() < 0 || index.row() >= m_data.count())
		return QVariant();
	const MessageData &row = m_data.at(index.row());
	switch (role) {
	case Qt::DisplayRole:
	case Message:
		return row.message;
	case Severity:
		return static_cast<int>(row.type);
	default:
		return QStringLiteral("Role: %1").arg(role);
	}
}

QHash<int, QByteArray> MessageHandlerModel::roleNames() const
{
	return {{Message, "message"}, {Severity, "severity"}};
}

void MessageHandlerModel::addLog(QtMsgType type, const QString &message)
{
	// The echo happens at the call, on the emitting thread; the row is added on ours.
	fprintf(m_echo.load(), "INFO: %s\n", message.toUtf8().constData());
	if (QThread::currentThread() != thread()) {
		QMetaObject::invokeMethod(this, "appendRow", Qt::QueuedConnection, Q_ARG(int, type),
					  Q_ARG(QString, message));
		return;
	}
	appendRow(type, message);
}

void MessageHandlerModel::appendRow(int type, const QString &message)
{
	// A view that warns whenever a row arrives (a binding loop in the log page) would otherwise
	// feed itself for ever: what such an echo logs again stays on standard error only.
	if (m_insertingEcho)
		return;
	m_pending.append({message, static_cast<QtMsgType>(type), m_inserting});
	if (!m_inserting)
		appendPending();
}

void MessageHandlerModel::appendPending()
{
	m_inserting = true;
	while (!m_pending.isEmpty()) {
		MessageData next = m_pending.takeFirst();
		int row = m_data.count();
		m_insertingEcho = next.fromInsertion;
		beginInsertRows(QModelIndex(), row, row);
		m_data.append(next);
		endInsertRows();
	}
	m_insertingEcho = false;
	m_inserting = false;
}

void MessageHandlerModel::reset()
{
	if (m_data.isEmpty())
		return;
	beginRemoveRows(QModelIndex(), 0, m_data.count() - 1);
	m_data.clear();
	endRemoveRows();
}
