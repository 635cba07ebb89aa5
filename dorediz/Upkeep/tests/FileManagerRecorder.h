#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace dorediz::upkeep::testing {

// The file manager's bus interface, recording what it is asked to show.
class FileManagerRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    std::vector<QStringList> shown;

  public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        (void)startupId;
        shown.push_back(uris);
    }
};

}  // namespace dorediz::upkeep::testing
