#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <tuple>
#include <vector>

#include "DoredizCore/Control/BackgroundSetting.h"
#include "dorediz/Model/Observable.h"

class QBoxLayout;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace dorediz::model {
class AppModel;
}
namespace dorediz::views {
class FilePicker;
}

namespace dorediz::settings {

class BackgroundLiveView;
class BackgroundModePicker;
class SegmentedPicker;
class SettingsNote;
class SettingsRow;

// The "Background" block of the camera pane: the live view and the rows (the mode; while
// blur the style and the strength; while picture the picture's button and thumbnail; the
// error note). From 940 wide the live view and the 440-wide rows stand side by side, below
// that they are stacked, the live view centred and at most 480 wide so the rows under it stay
// in sight on a laptop's screen. It keeps only the error and the width; every choice goes to
// the model. Main thread only.
class BackgroundPicker final : public QWidget {
    Q_OBJECT
  public:
    static constexpr double wideFrom = 940;
    static constexpr int rowsWidth = 440;
    static constexpr int stackedLiveWidth = 480;
    static constexpr int sliderSteps = 1000;
    static bool wideAt(double width) { return width >= wideFrom; }

    // `files` none: the app's dialog.
    explicit BackgroundPicker(model::AppModel& model, views::FilePicker* files = nullptr, QWidget* parent = nullptr);
    ~BackgroundPicker() override;

    bool wide() const { return wide_; }
    const std::optional<QString>& error() const { return error_; }
    void setError(const std::optional<QString>& error);

    BackgroundLiveView* liveView() const { return live_; }
    BackgroundModePicker* modePicker() const { return mode_; }
    // The rows shown now, top first.
    std::vector<SettingsRow*> rows() const;
    // Each only while its row shows.
    SegmentedPicker* stylePicker() const { return style_; }
    QSlider* strengthSlider() const { return strength_; }
    QPushButton* pictureButton() const { return pictureButton_; }
    QWidget* thumbnail() const { return thumbnail_; }
    SettingsNote* errorNote() const { return note_; }

    // The slider's two reports: a step while dragging (or from the keyboard), the drag's end.
    void strengthMoved(double strength);
    void strengthReleased();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    using RowsKey = std::tuple<core::BackgroundMode, core::BlurStyle, std::optional<std::string>, bool,
                               std::optional<QString>>;
    RowsKey rowsKey() const;
    void refresh();
    void rebuildRows();
    void arrange();

    model::AppModel& model_;
    views::FilePicker* files_;
    std::optional<QString> error_;
    bool wide_ = false;
    bool increaseContrast_;
    QBoxLayout* box_;
    BackgroundLiveView* live_;
    QWidget* rowsHolder_;
    QVBoxLayout* rowsColumn_;
    SettingsRow* modeRow_;
    BackgroundModePicker* mode_;
    QWidget* varying_ = nullptr;  // the rows after the mode's, made again when they change
    std::optional<RowsKey> shownKey_;
    SegmentedPicker* style_ = nullptr;
    QSlider* strength_ = nullptr;
    QPushButton* pictureButton_ = nullptr;
    QWidget* thumbnail_ = nullptr;
    SettingsNote* note_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
