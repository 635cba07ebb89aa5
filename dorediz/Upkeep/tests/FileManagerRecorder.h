#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace dorediz::upkeep::testing {

// The file manager's bus interface, recording what it is asked to show: the method and the
// addresses.
class FileManagerRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    std::vector<std::pair<QString, QStringList>> shown;

  public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        (void)startupId;
        shown.emplace_back("ShowItems", uris);
    }
    void ShowFolders(const QStringList& uris, const QString& startupId) {
        (void)startupId;
        shown.emplace_back("ShowFolders", uris);
    }
};

}  // namespace dorediz::upkeep::testing
