/*
 * Turns clicks on the segments into background modes and mirrors the model's mode back onto them.
 * A click's index picks an entry of core::allBackgroundModes for pick(), which writes the mode to
 * the model or, for a picture with no file on disk, runs the chooser and the import. The selection
 * follows the config subscription, so the model decides what is selected. BackgroundPicker's own
 * picture button calls choosePicture() and dialogFiles() too.
 */
#include "dorediz/Settings/BackgroundModePicker.h"

#include <QHBoxLayout>
#include <QImageReader>

#include <filesystem>

#include "dorediz/Camera/BackgroundPicture.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/SegmentedPicker.h"
#include "dorediz/Views/FilePicker.h"

namespace dorediz::settings {
namespace {

using core::BackgroundMode;

QStringList imageTypes() {
    QStringList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
        types << QString::fromLatin1(type);
    }
    return types;
}

}  // namespace

BackgroundModePicker::BackgroundModePicker(model::AppModel& model, ErrorSetter error, bool showsChoice,
                                           views::FilePicker* files, QWidget* parent)
    : QWidget(parent),
      model_(model),
      error_(std::move(error)),
      showsChoice_(showsChoice),
      files_(files ? *files : dialogFiles()),
      segments_(new SegmentedPicker({"None", "Blur", "Picture"}, "Background")) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(segments_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The index is used directly, so the labels must stay in the order of
    // core::allBackgroundModes; at() throws for an index past its end.
    connect(segments_, &SegmentedPicker::picked, this,
            [this](int index) { pick(core::allBackgroundModes.at(static_cast<std::size_t>(index))); });
    subscriptions_.push_back(model_.config.subscribe([this](const auto&) { showChoice(); }));
    showChoice();
}

BackgroundModePicker::~BackgroundModePicker() = default;

views::FilePicker& BackgroundModePicker::dialogFiles() {
    // Made on the first call and shared by every picker without its own, so the reference held in
    // files_ stays good for the widget's life.
    static views::DialogFilePicker files;
    return files;
}

void BackgroundModePicker::showChoice() {
    if (!showsChoice_) {
        segments_->setSelected(std::nullopt);
        return;
    }
    const BackgroundMode mode = model_.config().background.mode();
    for (std::size_t i = 0; i < core::allBackgroundModes.size(); ++i) {
        if (core::allBackgroundModes[i] == mode) {
            segments_->setSelected(static_cast<int>(i));
        }
    }
}

std::optional<QString> BackgroundModePicker::choosePicture(model::AppModel& model, views::FilePicker& files,
                                                           QWidget* parent) {
    views::FilePicker::Request request;
    request.title = "A picture to put behind you on camera";
    request.mimeTypes = imageTypes();
    request.fallbackPatterns = {"*.jpg", "*.jpeg", "*.png", "*.webp"};
    const std::optional<QStringList> chosen = files.pick(parent, request);
    // A cancel returns none just as a successful import does; the caller can tell only a failure
    // apart.
    if (!chosen || chosen->isEmpty()) {
        return std::nullopt;
    }
    try {
        model.importBackgroundPicture(std::filesystem::path(chosen->front().toStdString()));
    } catch (const std::filesystem::filesystem_error& error) {
        // Caught ahead of std::exception, its base. The code's message is the bare reason, while
        // what() may add the operation and the paths.
        return QString::fromStdString(error.code().message());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

void BackgroundModePicker::pick(std::optional<BackgroundMode> mode) {
    if (!mode) {
        return;
    }
    error_(std::nullopt);
    if (*mode == BackgroundMode::image &&
        !camera::BackgroundPicture::url(model_.config().background.image(), model_.backgroundPictureFolder())) {
        // This branch does not call setBackground() itself, so a cancel changes nothing in the
        // model.
        error_(choosePicture(model_, files_, window()));
        return;
    }
    model_.setBackground(*mode);
}

}  // namespace dorediz::settings
