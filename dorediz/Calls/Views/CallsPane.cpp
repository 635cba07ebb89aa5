#include "dorediz/Calls/Views/CallsPane.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Calls/Views/CallReminderSettings.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/RecordingSettings.h"
#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using listening::TranscriptionEngine;
using settings::SettingsColors;

namespace {

// The plates' and the note's grey: (0.76, 0.76, 0.80), ink with more contrast.
QColor softGrey() {
    return views::Theme::shade(views::Theme::Shade::softGrey, SettingsColors::increaseContrast());
}

QWidget* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return owner;
}

}  // namespace

// --- What leaves.

WhatLeaves::Services WhatLeaves::services(const account::DoredizBackend& backend) {
    return Services{backend.agentOnThisComputer(), backend.speechOnThisComputer()};
}

QString WhatLeaves::text(TranscriptionEngine engine, bool recorded) {
    return text(engine, recorded, Services{});
}

QString WhatLeaves::text(TranscriptionEngine engine, bool recorded, Services services) {
    const bool audioStays = engine == TranscriptionEngine::local || services.speechHere;
    QString out = audioStays ? QString("Your camera and audio stay on this computer.")
                             : QString("Your camera stays on this computer.");
    out += services.agentHere
               ? QString(" The local agent answers by simple rules here and sees your messages, cues, style.md "
                         "and the files you drop in.")
               : QString::fromUtf8(" The agent runs on dorediz’s servers and sees your messages, cues, style.md "
                                   "and the files you drop in.");
    out += " While you listen, ";
    if (engine == TranscriptionEngine::cloud) {
        out += services.speechHere
                   ? QString("the call is transcribed on this computer, and ")
                   : QString::fromUtf8("your microphone and the call’s audio stream to Meta for transcription, and ");
    }
    out += "the transcript goes to the agent so cues follow the call.";
    if (recorded) {
        out += " Recorded calls stay on this computer.";
    } else if (engine == TranscriptionEngine::cloud) {
        out += " No audio is kept.";
    }
    return out;
}

WhatLeaves::WhatLeaves(model::AppModel& model, model::CallRecorder& recorder, QWidget* parent)
    : QWidget(parent), model_(model), recorder_(recorder), section_(new settings::SettingsSection(title)) {
    setObjectName("whatLeaves");
    column(this)->layout()->addWidget(section_);
    subscriptions_.push_back(recorder_.isOn.subscribe([this](const bool&) { refresh(); }));
    subscriptions_.push_back(model_.changed.subscribe([this](const int&) { refresh(); }));
}

void WhatLeaves::refresh() {
    const QString now =
        text(model_.transcriptionEngine(), recorder_.isOn(), services(model_.accountService().backend()));
    if (note_ && now == text_) {
        return;
    }
    text_ = now;
    // A note's text is fixed once laid out: a changed one takes its place.
    auto* next = new settings::SettingsNote(text_, softGrey());
    if (note_) {
        note_->hide();
        note_->deleteLater();
    }
    note_ = next;
    section_->add(note_);
    note_->show();
}

// --- The pane.

QWidget* CallsPane::shortcut(const QString& keys) {
    auto* plate = new QLabel(keys);
    plate->setObjectName("keyPlate");
    plate->setFont(views::Fonts::monospaced(12));
    plate->setFixedHeight(22);
    plate->setAlignment(Qt::AlignCenter);
    plate->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    plate->setStyleSheet(QString("QLabel { color: %1; background: %2; border-radius: 5px; padding: 0 8px; }")
                             .arg(SettingsColors::css(softGrey()), SettingsColors::css(views::Theme::well())));
    return plate;
}

CallsPane::CallsPane(model::AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("callsPane");
    QLayout* stack = column(this)->layout();

    // Listening.
    listening_ = new settings::SettingsSection("Listening");
    listenSwitch_ = new settings::SettingsSwitch(listenLabel);
    connect(listenSwitch_, &settings::SettingsSwitch::flipped, this, [this](bool wanted) {
        model_.chooseListening(wanted, model::AppModel::ListeningChoicePlace::settings);
        listenSwitch_->setOn(model_.listenDuringCalls());
    });
    listening_->add(new settings::SettingsRow(listenLabel, QString(listenDetail), listenSwitch_));
    if (model_.listening().localTranscriberAvailable()) {
        auto* picker = new QWidget;
        picker->setObjectName("transcriptionPicker");
        picker->setFixedWidth(pickerWidth);
        auto* row = new QHBoxLayout(picker);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        engines_ = new QButtonGroup(picker);
        engines_->setExclusive(true);
        const bool contrast = SettingsColors::increaseContrast();
        for (const TranscriptionEngine engine : listening::allTranscriptionEngines) {
            auto* segment = new QPushButton(engine == TranscriptionEngine::cloud ? "Cloud" : "On this computer");
            segment->setCheckable(true);
            segment->setFont(views::Fonts::system(11));
            segment->setCursor(Qt::PointingHandCursor);
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            const bool first = engine == TranscriptionEngine::cloud;
            segment->setStyleSheet(
                QString("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 2px 6px;"
                        " border-top-%5-radius: 6px; border-bottom-%5-radius: 6px; }"
                        "QPushButton:checked { background: %4; }")
                    .arg(SettingsColors::css(views::Theme::raised()), SettingsColors::css(views::Theme::ink()),
                         SettingsColors::css(SettingsColors::hairline(contrast)),
                         SettingsColors::css(views::Theme::raised().lighter(150)), first ? "left" : "right"));
            engines_->addButton(segment, static_cast<int>(engine));
            row->addWidget(segment);
        }
        engines_->button(static_cast<int>(model_.transcriptionEngine()))->setChecked(true);
        connect(engines_, &QButtonGroup::idClicked, this, [this](int id) {
            model_.setTranscriptionEngine(static_cast<TranscriptionEngine>(id));
            whatLeaves_->refresh();
        });
        listening_->add(new settings::SettingsRow(transcriptionLabel, QString(transcriptionDetail), picker));
    }
    stack->addWidget(listening_);

    // Recording, then the reminders of the app's own reminder.
    recording_ = new settings::RecordingSettings(model_.recorder(), model_.defaults());
    stack->addWidget(recording_);
    if (auto* reminder = dynamic_cast<CallReminder*>(&model_.nextCall().reminder())) {
        reminders_ = new CallReminderSettings(*reminder);
        stack->addWidget(reminders_);
    }

    // Preview.
    auto* preview = new settings::SettingsSection("Preview");
    previewSwitch_ = new settings::SettingsSwitch(previewLabel);
    connect(previewSwitch_, &settings::SettingsSwitch::flipped, this, [this](bool wanted) {
        model_.setPreviewEnabled(wanted);
        previewSwitch_->setOn(model_.previewEnabled());
    });
    preview->add(new settings::SettingsRow(previewLabel, QString(previewDetail), previewSwitch_));
    stack->addWidget(preview);

    // Widget.
    auto* widget = new settings::SettingsSection("Widget");
    widget->add(new settings::SettingsRow(widgetLabel, QString(widgetDetail), shortcut(widgetKeys)));
    widget->add(new settings::SettingsRow(undoLabel, QString::fromUtf8(undoDetail), shortcut(undoKeys)));
    showWidget_ = settings::settingsButton("Show Widget Now");
    connect(showWidget_, &QPushButton::clicked, this,
            [this] { model_.showWidget(false, false, model::WidgetOpenSource::button); });
    auto* buttonRow = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addWidget(showWidget_);
    buttonLayout->addStretch(1);
    widget->add(buttonRow);
    stack->addWidget(widget);

    whatLeaves_ = new WhatLeaves(model_, model_.recorder());
    stack->addWidget(whatLeaves_);

    // The switches show what the model holds, whoever changed it.
    subscriptions_.push_back(model_.changed.subscribe([this](const int&) {
        listenSwitch_->setOn(model_.listenDuringCalls());
        previewSwitch_->setOn(model_.previewEnabled());
        if (engines_) {
            engines_->button(static_cast<int>(model_.transcriptionEngine()))->setChecked(true);
        }
    }));
}

QPushButton* CallsPane::engineButton(TranscriptionEngine engine) const {
    return engines_ ? qobject_cast<QPushButton*>(engines_->button(static_cast<int>(engine))) : nullptr;
}

}  // namespace dorediz::calls
