#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/Model/Observable.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dorediz::model {
class AppModel;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::settings {

class BrandSwatch;
class SettingsRow;

// The brand row. Without a brand: "Your website" with the address field and "Import brand",
// which asks the agent to take the site's brand and shows the studio, where its work can be
// followed. With one: the typefaces (or "Your color"), the accent value, its swatch and
// "Remove brand".
class BrandEditor final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int fieldWidth = 200;
    // Values from a website can be long: details and labels stay on one line this wide.
    static constexpr int lineWidth = 360;

    BrandEditor(model::AppModel& model, session::AgentSession& agent, QWidget* parent = nullptr);
    ~BrandEditor() override;

    // The first non-empty comma piece, spaces and quotes trimmed; none for none.
    static std::optional<std::string> firstFamily(const std::optional<std::string>& value);
    // "BODY, titles in DISPLAY", "BODY", "Titles in DISPLAY" or none.
    static std::optional<std::string> fonts(const std::map<std::string, std::string>& brand);

    bool hasBrand() const { return !brand_.empty(); }
    const QString& site() const { return site_; }
    void setSite(const QString& site);
    // A trimmed address, the agent idle and no files being read.
    bool canImport() const;
    void importBrand();

    SettingsRow* row() const { return row_; }
    QLineEdit* field() const { return field_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* removeButton() const { return remove_; }
    BrandSwatch* swatch() const { return swatch_; }

  private:
    void showBrand(const std::map<std::string, std::string>& brand);
    void updateImport();

    model::AppModel& model_;
    session::AgentSession& agent_;
    QString site_;
    std::map<std::string, std::string> brand_;
    bool shown_ = false;
    QVBoxLayout* column_;
    SettingsRow* row_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* remove_ = nullptr;
    BrandSwatch* swatch_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
