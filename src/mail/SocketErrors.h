#pragma once

#include <QAbstractSocket>
#include <QString>

// The classic socket error number and an English description for a Qt socket error.
int socketErrorNumber(QAbstractSocket::SocketError error);
QString socketErrorDescription(QAbstractSocket::SocketError error);
