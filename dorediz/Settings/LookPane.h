#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace dorediz::model {
class AppModel;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::settings {

class BrandEditor;
class LookPicker;
class SettingsSection;
class StyleEditor;

// The look pane: the base look every card wears, the brand, and the style notes. It keeps no
// setting of its own: everything goes through the agent session and its workspace.
class LookPane final : public QWidget {
    Q_OBJECT
  public:
    LookPane(model::AppModel& model, session::AgentSession& agent, QWidget* parent = nullptr);

    // Switches the look and says so, with whether a brand was there before the switch.
    void pickLook(const std::string& base);

    const std::vector<SettingsSection*>& sections() const { return sections_; }
    LookPicker* picker() const { return picker_; }
    BrandEditor* brandEditor() const { return brand_; }
    StyleEditor* styleEditor() const { return style_; }

  private:
    model::AppModel& model_;
    session::AgentSession& agent_;
    std::vector<SettingsSection*> sections_;
    LookPicker* picker_;
    BrandEditor* brand_;
    StyleEditor* style_;
};

}  // namespace dorediz::settings
