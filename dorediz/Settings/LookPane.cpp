/*
 * Stacks three titled sections, for the base look, the brand and the style notes, each around an
 * editor that works on the same agent session. The editors do their own reading and writing; the
 * one thing routed through the pane is a picked look, so that the switch can also be reported to
 * the app model.
 */
#include "dorediz/Settings/LookPane.h"

#include <QVBoxLayout>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/BrandEditor.h"
#include "dorediz/Settings/LookPicker.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/StyleEditor.h"

namespace dorediz::settings {

LookPane::LookPane(model::AppModel& model, session::AgentSession& agent, QWidget* parent)
    : QWidget(parent), model_(model), agent_(agent) {
    setObjectName("lookPane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* base = new SettingsSection("Base", QString("Everything on camera wears one look, in your brand."));
    // With this callback the picker does not set the base itself, so a click switches once and
    // sends one event.
    picker_ = new LookPicker(agent_, agent_.thumbnails(), [this](const std::string& name) { pickLook(name); });
    base->add(picker_);
    auto* brand = new SettingsSection(
        "Brand", QString("Your color and typeface, in every look. The agent takes them from your website."));
    brand_ = new BrandEditor(model_, agent_);
    brand->add(brand_);
    auto* notes = new SettingsSection("Style notes", QString("Your brand, type and tone, in words."));
    style_ = new StyleEditor(agent_);
    notes->add(style_);
    for (SettingsSection* section : {base, brand, notes}) {
        column->addWidget(section);
        sections_.push_back(section);
    }
}

void LookPane::pickLook(const std::string& base) {
    // Read first, because switching the base may change the theme CSS that the brand is read from.
    const bool hadBrand = !agent::Workspace::brand(agent_.published.themeCSS()).empty();
    agent_.setStyleBase(base);
    model_.sendEvent(model::events::LookPicked{base, hadBrand});
}

}  // namespace dorediz::settings
