#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"
#include "platform/system/Defaults.h"

class QPushButton;

namespace dorediz::settings {

class SettingsSection;
class SettingsSwitch;

// A byte count in decimal units with one decimal, as the desktop's file managers write sizes:
// "1 byte", "999 bytes", "1.0 kB", "1.5 GB".
std::string fileSizeText(std::int64_t bytes);
// "None yet." below one call, else "N call(s), SIZE. Delete a folder to delete a call."
QString keptText(const std::optional<model::CallRecorder::Kept>& kept);

// The recording section of the calls pane, for internal accounts only ("telemetry.internal"
// read when the view is built): the "Record every call" switch follows the recorder's isOn
// and asks it to turn, "Recorded calls" tells what the folder keeps and opens it. The count
// runs when the section is shown and again each time isRecording changes, a newer count
// replacing an older one; it stops when the section is hidden. Main thread only.
class RecordingSettings final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* recordDetail =
        "Your camera, both voices, the transcript and everything your cues did, in a folder on this "
        "computer. About 1 GB an hour, and nothing is uploaded. Tell the people on the call: you record "
        "them too.";

    RecordingSettings(model::CallRecorder& recorder, const platform::Defaults& defaults, QWidget* parent = nullptr);
    ~RecordingSettings() override;

    bool shown() const { return section_ != nullptr; }
    SettingsSection* section() const { return section_; }
    SettingsSwitch* recordSwitch() const { return switch_; }
    QPushButton* showButton() const { return showButton_; }
    const std::optional<model::CallRecorder::Kept>& kept() const { return kept_; }
    QString keptDetail() const;
    // Counts started so far (each replacing the one before).
    int counts() const { return counts_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void count();
    platform::Task<void> countWork(int generation);
    void showKept();

    model::CallRecorder& recorder_;
    SettingsSection* section_ = nullptr;
    SettingsSwitch* switch_ = nullptr;
    QPushButton* showButton_ = nullptr;
    class QWidget* keptRow_ = nullptr;
    std::optional<model::CallRecorder::Kept> kept_;
    int generation_ = 0;
    int counts_ = 0;
    bool counting_ = false;  // on screen: counts are wanted
    std::vector<model::Subscription> subscriptions_;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::settings
