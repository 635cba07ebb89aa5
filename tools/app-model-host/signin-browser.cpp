// signin-browser [--ca FILE] [--via xdg-open|gio|save:FILE] URL: the tests' "browser" for https. It
// loads URL (trusting the test authority in FILE), and follows the page's redirect the way a
// desktop browser hands a foreign scheme to the desktop: with "--via xdg-open" it runs
// xdg-open with the address as its argument; with "--via gio" it asks GIO in this process,
// which activates a D-Bus-activatable handler over the session bus, so the address is on no
// command line; with "--via save:FILE" it only writes the address to FILE (mode 0600), for a
// test that opens it later, when no app runs. Exits 0 once the address is handed on.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <gio/gio.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system/AtomicFile.h"
#include "platform/system/CommandLine.h"

extern char** environ;

namespace {

constexpr const char* usageText =
    "usage: signin-browser [--ca FILE] [--via xdg-open|gio|save:FILE] URL\n";
const dorediz::platform::CommandLine commandLine("signin-browser", usageText);

int usage() {
    return commandLine.wrong();
}

// The redirect target of `page`, or empty.
std::string redirectOf(const QUrl& page) {
    QNetworkAccessManager manager;
    QNetworkRequest request(page);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20'000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 != 3) {
        std::cerr << "signin-browser: the page did not redirect ("
                  << reply->errorString().toStdString() << ")\n";
        return {};
    }
    return reply->rawHeader("Location").left(64 * 1024).toStdString();
}

int viaXdgOpen(const std::string& address) {
    std::string program = "xdg-open";
    std::string argument = address;
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "signin-browser: xdg-open cannot be run\n";
        return 1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int viaGio(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::cerr << "signin-browser: GIO did not open it (" << (error ? error->message : "?") << ")\n";
        g_clear_error(&error);
        return 1;
    }
    // The activation is a message on the shared session connection: see it sent before exit.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    return 0;
}

int save(const std::string& file, const std::string& address) {
    // Whole under its name: the test waiting for the file reads it as soon as it is there.
    if (const std::error_code error = dorediz::platform::AtomicFile::write(file, address, 0600)) {
        std::cerr << "signin-browser: " << file << " cannot be written (" << error.message() << ")\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    std::string via = "xdg-open";
    std::string ca;
    std::string url;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ca" && i + 1 < argc) {
            ca = argv[++i];
        } else if (argument == "--via" && i + 1 < argc) {
            via = argv[++i];
        } else if (url.empty() && argument.rfind("--", 0) != 0) {
            url = argument;
        } else {
            return usage();
        }
    }
    const bool saving = via.rfind("save:", 0) == 0 && via.size() > 5;
    if (url.empty() || (via != "xdg-open" && via != "gio" && !saving)) {
        return usage();
    }
    if (!ca.empty()) {
        QFile in(QString::fromStdString(ca));
        if (!in.open(QIODevice::ReadOnly)) {
            std::cerr << "signin-browser: " << ca << " cannot be read\n";
            return 2;
        }
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(in.read(1 << 20)));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    const std::string address = redirectOf(QUrl(QString::fromStdString(url)));
    if (address.empty()) {
        return 1;
    }
    if (saving) {
        return save(via.substr(5), address);
    }
    return via == "gio" ? viaGio(address) : viaXdgOpen(address);
}
