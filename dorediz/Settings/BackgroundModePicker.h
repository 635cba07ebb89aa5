#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "DoredizCore/Control/BackgroundSetting.h"
#include "dorediz/Model/Observable.h"

namespace dorediz::model {
class AppModel;
}
namespace dorediz::views {
class FilePicker;
}

namespace dorediz::settings {

class SegmentedPicker;

// The background mode's segments "None", "Blur" and "Picture". A pick clears the owner's
// error; "Picture" without a picture file on disk opens the chooser (a cancel keeps the mode),
// anything else goes to the model at once. With `showsChoice` false no segment is selected.
class BackgroundModePicker final : public QWidget {
    Q_OBJECT
  public:
    using ErrorSetter = std::function<void(const std::optional<QString>&)>;

    // `files` none: the app's dialog.
    BackgroundModePicker(model::AppModel& model, ErrorSetter error, bool showsChoice,
                         views::FilePicker* files = nullptr, QWidget* parent = nullptr);
    ~BackgroundModePicker() override;

    // Runs the chooser and the import on this thread; the text to show, or none after an
    // import or a cancel.
    static std::optional<QString> choosePicture(model::AppModel& model, views::FilePicker& files,
                                                QWidget* parent = nullptr);
    // The app's modal file dialog.
    static views::FilePicker& dialogFiles();

    void pick(std::optional<core::BackgroundMode> mode);
    SegmentedPicker* segments() const { return segments_; }

  private:
    void showChoice();

    model::AppModel& model_;
    ErrorSetter error_;
    bool showsChoice_;
    views::FilePicker& files_;
    SegmentedPicker* segments_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
