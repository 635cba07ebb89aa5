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

#if defined(__SANITIZE_ADDRESS__)
// Qt's network thread may still be ending when the leak check at exit runs; OpenSSL's random
// generators and the TLS backend's BIO method, made there for the handshake, are then found
// unreachable though nothing of ours holds them. OpenSSL names them only through the slow
// unwinder; any other leak of this program still fails it.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:RAND_get0_primary\n"
           "leak:RAND_get0_public\n"
           "leak:RAND_get0_private\n"
           "leak:BIO_meth_new\n";
}
#endif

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
