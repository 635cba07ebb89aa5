#include "dorediz/Settings/RecordingSettings.h"

#include <fmt/format.h>

#include <QHideEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <array>

#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/TextBlock.h"

namespace dorediz::settings {

using Kept = model::CallRecorder::Kept;

std::string fileSizeText(std::int64_t bytes) {
    if (bytes < 1000) {
        return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
    }
    static constexpr std::array<const char*, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Rounded to one decimal the way it is shown, so 999,960 bytes reads "1.0 MB".
    while (unit + 1 < units.size() && value >= 999.95) {
        value /= 1000.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

QString keptText(const std::optional<Kept>& kept) {
    if (!kept || kept->calls < 1) {
        return "None yet.";
    }
    return QString::fromStdString(fmt::format("{} {}, {}. Delete a folder to delete a call.", kept->calls,
                                              kept->calls == 1 ? "call" : "calls", fileSizeText(kept->bytes)));
}

RecordingSettings::RecordingSettings(model::CallRecorder& recorder, const platform::Defaults& defaults,
                                     QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
    setObjectName("recordingSettings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!defaults.getBool("telemetry.internal").value_or(false)) {
        return;
    }
    section_ = new SettingsSection("Recording (internal)");
    switch_ = new SettingsSwitch("Record every call");
    connect(switch_, &SettingsSwitch::flipped, this, [this](bool wanted) {
        recorder_.turn(wanted);
        // The switch shows what the recorder holds, whatever it made of the request.
        switch_->setOn(recorder_.isOn());
    });
    section_->add(new SettingsRow("Record every call", QString(recordDetail), switch_));
    showButton_ = settingsButton("Show in Files");
    connect(showButton_, &QPushButton::clicked, this, [this] { recorder_.showInFolder(); });
    keptRow_ = new SettingsRow("Recorded calls", keptText(kept_), showButton_);
    section_->add(keptRow_);
    column->addWidget(section_);

    subscriptions_.push_back(recorder_.isOn.subscribe([this](const bool& on) { switch_->setOn(on); }));
    subscriptions_.push_back(recorder_.isRecording.subscribe(
        [this](const bool&) {
            if (counting_) {
                count();
            }
        },
        {.dropDuplicates = true}));
}

RecordingSettings::~RecordingSettings() {
    subscriptions_.clear();
}

QString RecordingSettings::keptDetail() const {
    auto* row = static_cast<SettingsRow*>(keptRow_);
    return row ? textOf(row->detail()) : QString();
}

void RecordingSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (section_ && !counting_) {
        counting_ = true;
        count();
    }
}

void RecordingSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // A count still under way comes back to a generation that is no longer current.
        counting_ = false;
        ++generation_;
    }
}

void RecordingSettings::count() {
    std::erase_if(tasks_, [](const platform::Task<void>& task) { return task.isReady(); });
    ++counts_;
    tasks_.push_back(countWork(++generation_));
}

platform::Task<void> RecordingSettings::countWork(int generation) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    Kept kept;
    try {
        kept = co_await recorder_.kept();
    } catch (...) {
        kept = Kept{};  // an unreadable folder counts as empty
    }
    if (!alive || generation != generation_) {
        co_return;
    }
    kept_ = kept;
    showKept();
}

void RecordingSettings::showKept() {
    auto* old = static_cast<SettingsRow*>(keptRow_);
    // The button stays; the row around it is made anew with the new detail.
    showButton_->setParent(nullptr);
    keptRow_ = new SettingsRow("Recorded calls", keptText(kept_), showButton_);
    section_->add(keptRow_);
    old->hide();
    old->deleteLater();
}

}  // namespace dorediz::settings
