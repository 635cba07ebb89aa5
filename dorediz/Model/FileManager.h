#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace dorediz::account {
class UrlOpener;
}

namespace dorediz::model {

// The desktop's file manager, asked over org.freedesktop.FileManager1 on the session bus;
// when no file manager answers (or there is no bus), `fallback` (default xdg-open) opens
// `fallbackFolder`. The answer comes on the main thread's event loop.
struct FileManager {
    // Shows files selected in their folders ("ShowItems").
    static void showItems(const std::filesystem::path& item, const QUrl& fallbackFolder,
                          std::shared_ptr<account::UrlOpener> fallback = {});
    // Opens folders ("ShowFolders"), the folder itself as the fallback.
    static void showFolder(const std::filesystem::path& folder, std::shared_ptr<account::UrlOpener> fallback = {});

    // The call for `method` with the items' file addresses.
    static void ask(const QString& method, const QStringList& uris, const QUrl& fallbackFolder,
                    std::shared_ptr<account::UrlOpener> fallback);
};

}  // namespace dorediz::model
