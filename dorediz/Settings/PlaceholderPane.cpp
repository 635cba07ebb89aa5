#include "dorediz/Settings/PlaceholderPane.h"

#include <QVBoxLayout>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/RecordingSettings.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsSection.h"

namespace dorediz::settings {

PlaceholderPane::PlaceholderPane(const QString& title, const QString& note, int subsystem, QWidget* parent)
    : QWidget(parent), subsystem_(subsystem) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* section = new SettingsSection(title);
    section->add(new SettingsNote(note, SettingsColors::muted(SettingsColors::increaseContrast())));
    column->addWidget(section);
}

CallsPane::CallsPane(model::AppModel& model, QWidget* parent)
    : PlaceholderPane("Calls", "Call reminders and the pre-call interview are not part of this build yet.", 29,
                      parent),
      recording_(new RecordingSettings(model.recorder(), model.defaults())) {
    setObjectName("callsPane");
    layout()->addWidget(recording_);
}

}  // namespace dorediz::settings
