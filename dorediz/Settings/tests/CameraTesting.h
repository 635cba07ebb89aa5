/*
 * Builds a settings model for tests of the camera pane and gives them ways to see what the pane
 * left behind. makeCameraModel fills an environment with the picture import, recording telemetry
 * and either a recording or a real preview, then hands it to the base fixture's make. A test then
 * acts on the model and checks the config and pictures under root/control, or the lines collected
 * in `sent` and `previewLog`.
 */
#pragma once

// The camera pane and its background pickers over a real model with the real picture import
// and, where frames matter, the real preview engine (no camera under its device folder), on
// the manual clock.

#include <QImage>
#include <QPainter>

#include <fstream>
#include <sstream>

#include "dorediz/Camera/BackgroundPicture.h"
#include "dorediz/Settings/tests/SettingsTesting.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Upkeep/tests/PreviewTesting.h"
#include "dorediz/Views/FilePicker.h"

namespace dorediz::settings::testing {

class CameraFixture : public SettingsFixture {
  protected:
    model::AppModel& makeCameraModel(bool realPreview = false,
                                     std::function<void(model::AppModel::Environment&)> adjust = {}) {
        model::AppModel::Environment env = environment();
        env.windows = &windows;
        env.services.backgroundPictures = std::make_unique<camera::BackgroundPictureImport>();
        env.services.telemetry = std::make_unique<model::testing::RecordingTelemetry>(&sent);
        if (realPreview) {
            auto engine = upkeep::testing::quietPreviewEngine(clock, defaults.get(), root);
            this->preview = engine.get();
            env.services.preview = std::move(engine);
        } else {
            env.services.preview = std::make_unique<model::testing::RecordingPreview>(&previewLog);
        }
        // Runs after the defaults are in place, so what a test sets here wins over the services
        // above.
        if (adjust) {
            adjust(env);
        }
        return make(std::move(env));
    }

    std::filesystem::path pictureFolder() const { return root / "control" / "background"; }
    std::string configText() const {
        std::ifstream in(root / "control" / "config.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A PNG of `colour` in the scratch folder.
    std::filesystem::path pictureFile(const std::string& name, QColor colour, QSize size = {640, 360}) const {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const std::filesystem::path path = root / name;
        image.save(QString::fromStdString(path.string()), "PNG");
        return path;
    }
    std::size_t sentCount(const std::string& name) const {
        // The space after the name keeps longer names out: `look` does not count a line that
        // starts with `telemetry look_picked`.
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const std::string& line) {
            return line.rfind("telemetry " + name + " ", 0) == 0;
        }));
    }

    views::ScriptedFilePicker files;
    std::vector<std::string> sent;
    // Borrowed: ownership moves into the environment. Null unless makeCameraModel ran with
    // realPreview.
    upkeep::PreviewEngine* preview = nullptr;
};

}  // namespace dorediz::settings::testing
