// The program's log as the log page holds it, and the controller's own lines in it.
#ifndef TESTS_SUPPORT_CONTROLLER_LOG_H
#define TESTS_SUPPORT_CONTROLLER_LOG_H

#include <QRegularExpression>
#include <QStringList>

#include "qt-models/messagehandlermodel.h"

// Every message logged since that row of the log model.
inline QStringList log_since(int firstRow)
{
	MessageHandlerModel *log = MessageHandlerModel::self();
	QStringList lines;
	for (int row = firstRow; row < log->rowCount(); row++)
		lines << log->data(log->index(row), MessageHandlerModel::Message).toString();
	return lines;
}

// The texts of the controller's lines among them, without the time prefix and the quotes of the
// debug stream.
inline QStringList controller_lines(const QStringList &lines)
{
	static const QRegularExpression line("^\"\\d+\\.\\d{3}: (.*)\"$");
	QStringList texts;
	for (const QString &l : lines) {
		QRegularExpressionMatch m = line.match(l);
		if (m.hasMatch())
			texts << m.captured(1);
	}
	return texts;
}

#endif
