#ifndef MESSAGEHANDLERMODEL_H
#define MESSAGEHANDLERMODEL_H

// Every Qt log message of the process, as rows for the log page. Created by the first self(), which
// installs the process's message handler; never destroyed. Rows are appended on the thread the
// model lives on (the user-interface thread), in the order each thread emitted its messages.
#include <QAbstractListModel>
#include <QVector>
#include <atomic>
#include <cstdio>

class MessageHandlerModel : public QAbstractListModel
{
	Q_OBJECT
      public:
	struct MessageData {
		QString message;
		QtMsgType type;
		bool fromInsertion = false;
	};
	enum MsgTypes { Message = Qt::UserRole + 1, Severity };

	static MessageHandlerModel *self();
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	QHash<int, QByteArray> roleNames() const override;
	void addLog(QtMsgType type, const QString &message);
	Q_INVOKABLE void reset();
	// Where each message is echoed, standard error unless set: a test reads the echo from a file
	// and leaves standard error to the sanitizers' reports.
	void setEchoStream(FILE *stream) { m_echo = stream ? stream : stderr; }

      private:
	explicit MessageHandlerModel(QObject *parent = nullptr);
	Q_INVOKABLE void appendRow(int type, const QString &message);
	void appendPending();

	QVector<MessageData> m_data;
	// Messages logged on this thread while a row is being inserted (from a slot of rowsInserted, say)
	// wait here instead of re-entering beginInsertRows.
	QVector<MessageData> m_pending;
	bool m_inserting = false;
	bool m_insertingEcho = false;
	std::atomic<FILE *> m_echo{stderr};
};

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

#endif
