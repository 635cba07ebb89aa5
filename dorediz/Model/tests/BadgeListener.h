#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <string>
#include <utility>
#include <vector>

namespace dorediz::model::testing {

// Collects the launcher-entry signals seen on the bus.
class BadgeListener : public QObject {
    Q_OBJECT
  public:
    std::vector<std::pair<std::string, QVariantMap>> updates;

  public Q_SLOTS:
    void update(QString app, QVariantMap properties) {
        updates.emplace_back(app.toStdString(), properties);
    }
};

}  // namespace dorediz::model::testing
