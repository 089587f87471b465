/*
 * Collects the bytes of each connection until a request header is complete, then looks the path up
 * in the table, records the target, writes the answer and emits requested(). Everything runs from
 * socket signals, so the owning thread must handle events for a request to be answered.
 */
#include "localhttpserver.h"
#include "app/makerserver.h"

#include <QHostAddress>
#include <QSettings>
#include <QTcpSocket>

LocalHttpServer::LocalHttpServer()
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

LocalHttpServer::~LocalHttpServer()
{
    // Connections still open go before the tables their handlers use.
    for (QTcpSocket* socket : server.findChildren<QTcpSocket*>()) {
        // Deleting an open socket emits disconnected(), whose handler would call deleteLater() on
        // an object already being destroyed.
        socket->disconnect(this);
        delete socket;
    }
}

bool LocalHttpServer::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

bool LocalHttpServer::listenAsMakerServer()
{
    if (!listen())
        return false;
    QSettings().setValue(MakerServer::addressKey, baseAddress());
    return true;
}

QString LocalHttpServer::baseAddress() const
{
    // Call this after listen(): before it the port is 0.
    return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
}

QString LocalHttpServer::refusingAddress()
{
    // The system picks a free port, and closing the probe leaves it without a listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void LocalHttpServer::serve(QTcpSocket* socket)
{
    QByteArray& buffer = pending[socket];
    buffer += socket->readAll();
    // A header may arrive in pieces; what has come so far stays in pending until the blank line is
    // there.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    // "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1" and the path "/a".
    const QByteArray target = requestLine.value(1);
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    targets << target;

    Response response;
    if (responses.contains(path))
        response = responses.value(path);
    else
        response.status = 404;
    const qint64 length = response.declaredLength > response.body.size() ? response.declaredLength
                                                                        : response.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + (response.status == 200 ? " OK" : " Error")
                      + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + response.body);
    // Closing waits for unsent bytes. It can also remove the socket's entry from pending, so
    // buffer must not be used from here on.
    if (length == response.body.size())
        socket->disconnectFromHost();
    emit requested(target);
}
