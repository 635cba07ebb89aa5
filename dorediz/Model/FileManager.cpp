#include "dorediz/Model/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "dorediz/Account/UrlOpener.h"

namespace dorediz::model {
namespace {

QString fileAddress(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded);
}

}  // namespace

void FileManager::showItems(const std::filesystem::path& item, const QUrl& fallbackFolder,
                            std::shared_ptr<account::UrlOpener> fallback) {
    ask(QStringLiteral("ShowItems"), {fileAddress(item)}, fallbackFolder, std::move(fallback));
}

void FileManager::showFolder(const std::filesystem::path& folder, std::shared_ptr<account::UrlOpener> fallback) {
    ask(QStringLiteral("ShowFolders"), {fileAddress(folder)},
        QUrl::fromLocalFile(QString::fromStdString(folder.string())), std::move(fallback));
}

void FileManager::ask(const QString& method, const QStringList& uris, const QUrl& fallbackFolder,
                      std::shared_ptr<account::UrlOpener> fallback) {
    if (!fallback) {
        fallback = std::make_shared<account::ProgramUrlOpener>("xdg-open");
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback->open(fallbackFolder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [fallback, fallbackFolder](QDBusPendingCallWatcher* done) {
                         if (QDBusPendingReply<> reply = *done; reply.isError()) {
                             fallback->open(fallbackFolder);
                         }
                         done->deleteLater();
                     });
}

}  // namespace dorediz::model
