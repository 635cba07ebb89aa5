#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace dorediz::model {
class AppModel;
}

namespace dorediz::settings {

class RecordingSettings;

// A pane whose settings are not built yet: its section title and a muted note. It names the
// subsystem whose pane replaces it.
class PlaceholderPane : public QWidget {
    Q_OBJECT
  public:
    PlaceholderPane(const QString& title, const QString& note, int subsystem, QWidget* parent = nullptr);
    std::optional<int> placeholderFor() const { return subsystem_; }

  private:
    int subsystem_;
};

// The calls pane until its own lands: the placeholder with the recording settings of the
// model's call recorder under it.
class CallsPane final : public PlaceholderPane {
    Q_OBJECT
  public:
    explicit CallsPane(model::AppModel& model, QWidget* parent = nullptr);
    RecordingSettings* recording() const { return recording_; }

  private:
    RecordingSettings* recording_;
};

}  // namespace dorediz::settings
