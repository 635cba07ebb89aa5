// Makes one https request on each shared session and returns from main without running the
// event loop, as a tool or a test program does. The request goes to a local port that speaks
// no TLS, so the answer is an error, but the TLS layer and the connection are left behind.
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include "DoredizAgent/Google/GoogleTransport.h"
#include "DoredizAgent/Transport/HTTP.h"

namespace {

void fetch(QNetworkAccessManager& manager, const QUrl& url) {
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        return 2;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->write("not tls\r\n");
            socket->disconnectFromHost();
        }
    });
    const QUrl url(QString("https://127.0.0.1:%1/").arg(server.serverPort()));
    fetch(dorediz::agent::HTTP::session(), url);
    fetch(dorediz::agent::GoogleTransport::session(), url);
    return 0;
}
