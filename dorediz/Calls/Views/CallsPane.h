#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "dorediz/Listening/TranscriptionEngine.h"
#include "dorediz/Model/Observable.h"

class QButtonGroup;
class QPushButton;

namespace dorediz::account {
class DoredizBackend;
}  // namespace dorediz::account

namespace dorediz::model {
class AppModel;
class CallRecorder;
}  // namespace dorediz::model

namespace dorediz::settings {
class RecordingSettings;
class SettingsNote;
class SettingsSection;
class SettingsSwitch;
}  // namespace dorediz::settings

namespace dorediz::calls {

class CallReminderSettings;

// "What leaves this computer": one note saying which data leaves under the transcription
// engine chosen and whether calls are recorded; it follows both.
class WhatLeaves final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* title = "What leaves this computer";

    // Where the agent and the speech service run: the maker's servers, unless the backend
    // table puts them on this computer (the local backend).
    struct Services {
        bool agentHere = false;
        bool speechHere = false;
    };
    static Services services(const account::DoredizBackend& backend);

    static QString text(listening::TranscriptionEngine engine, bool recorded, Services services);
    // On the maker's backend.
    static QString text(listening::TranscriptionEngine engine, bool recorded);

    WhatLeaves(model::AppModel& model, model::CallRecorder& recorder, QWidget* parent = nullptr);

    QString note() const { return text_; }
    settings::SettingsSection* section() const { return section_; }
    // Builds the note again from the model's engine and the recorder.
    void refresh();

  private:
    model::AppModel& model_;
    model::CallRecorder& recorder_;
    settings::SettingsSection* section_;
    settings::SettingsNote* note_ = nullptr;
    QString text_;
    std::vector<model::Subscription> subscriptions_;
};

// The settings window's "Calls" pane: listening and transcription, call recording, reminders,
// the camera preview, the widget and its keys, and what leaves the computer. It holds no
// state; every control reads and writes the model or the part it names.
class CallsPane final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* listenLabel = "Listen during calls";
    static constexpr const char* listenDetail =
        "dorediz listens while a call app uses Dorediz Camera, so live cues follow the call and the agent can "
        "offer cues. Off here, you start it yourself (Ctrl+L).";
    static constexpr const char* transcriptionLabel = "Transcription";
    static constexpr const char* transcriptionDetail =
        "Cloud: many languages, each voice labeled. Both sides stream to Meta, which keeps nothing and trains on "
        "nothing. On this computer: English only, and the audio never leaves the computer. Applies from the next "
        "listen.";
    static constexpr const char* previewLabel = "Show the camera preview";
    static constexpr const char* previewDetail =
        "The stage in the window. Off, the camera light stays off between calls; calls still get your cues.";
    static constexpr const char* widgetLabel = "Show or hide the widget";
    static constexpr const char* widgetDetail =
        "A small panel over the call with your cues and the conversation. The shortcut works anywhere, even in a "
        "full-screen call; Escape hands the keyboard back.";
    static constexpr const char* undoLabel = "Undo the latest change";
    static constexpr const char* undoDetail =
        "Takes back the last change to the camera, whoever made it, from anywhere. In the call app, Ctrl+Z is the "
        "app’s own.";
    static constexpr const char* widgetKeys = "Ctrl+Alt+O";
    static constexpr const char* undoKeys = "Ctrl+Alt+Z";
    static constexpr int pickerWidth = 180;

    explicit CallsPane(model::AppModel& model, QWidget* parent = nullptr);

    // A key plate: the keys in the monospaced font on a rounded well.
    static QWidget* shortcut(const QString& keys);

    settings::SettingsSection* listening() const { return listening_; }
    settings::SettingsSwitch* listenSwitch() const { return listenSwitch_; }
    // None where no on-device transcriber can run.
    QButtonGroup* engines() const { return engines_; }
    QPushButton* engineButton(listening::TranscriptionEngine engine) const;
    settings::RecordingSettings* recording() const { return recording_; }
    CallReminderSettings* reminders() const { return reminders_; }
    settings::SettingsSwitch* previewSwitch() const { return previewSwitch_; }
    QPushButton* showWidgetButton() const { return showWidget_; }
    WhatLeaves* whatLeaves() const { return whatLeaves_; }

  private:
    model::AppModel& model_;
    settings::SettingsSection* listening_ = nullptr;
    settings::SettingsSwitch* listenSwitch_ = nullptr;
    QButtonGroup* engines_ = nullptr;
    settings::RecordingSettings* recording_ = nullptr;
    CallReminderSettings* reminders_ = nullptr;
    settings::SettingsSwitch* previewSwitch_ = nullptr;
    QPushButton* showWidget_ = nullptr;
    WhatLeaves* whatLeaves_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::calls
