#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A minimal HTTP server on 127.0.0.1 for tests of the program's requests to the maker's
// server: answers GET requests by path from a table and records every request target.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray body;
        // When above the body's size, only the body is sent and the connection is then held
        // open, as by a server that stalls in the middle of a transfer.
        qint64 declaredLength = -1;
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    // Starts listening on a free port of 127.0.0.1; false when that failed.
    bool listen();
    // Listens and makes this server the program's maker server (its address setting).
    bool listenAsMakerServer();
    // "http://127.0.0.1:<port>".
    QString baseAddress() const;
    // The answer for a path (without query); unknown paths get 404.
    void respond(const QByteArray& path, const Response& response) { responses.insert(path, response); }

    // The request target (path and query, as sent) of every request so far.
    QList<QByteArray> targets;

    // An address on 127.0.0.1 where nothing listens, for refused connections.
    static QString refusingAddress();

signals:
    void requested(const QByteArray& target);

private:
    void serve(QTcpSocket* socket);

    QTcpServer server;
    QHash<QByteArray, Response> responses;
    QHash<QTcpSocket*, QByteArray> pending;
};
