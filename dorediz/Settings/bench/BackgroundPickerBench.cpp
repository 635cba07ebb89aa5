// The strength slider dragged at 60 steps a second, offscreen on the main thread: one step
// (the model's setting, the preview's setting and the picker following it) until the picker
// is painted again (goal: 4 ms), with the settings document checked to stay unwritten until
// the steps pause ("writes" counter: documents written during the drag, goal 0).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSlider>

#include <fstream>
#include <memory>
#include <sstream>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

using dorediz::model::AppModel;
using namespace std::chrono_literals;

QApplication& app() {
    qputenv("GSETTINGS_BACKEND", "memory");
    return dorediz::views::benchApplication();
}

std::string text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void BM_StrengthDragStep(benchmark::State& state) {
    app();
    dorediz::platform::testing::TestFolder folder;
    dorediz::platform::ManualClock clock;
    dorediz::platform::InMemorySecretStore secrets;
    dorediz::platform::Defaults defaults(std::string(AppModel::bundleID), folder.path() / "defaults");
    AppModel::Environment env;
    env.clock = &clock;
    env.defaults = &defaults;
    env.controlFolder = folder.path() / "control";
    env.tempFolder = folder.path() / "temp";
    env.accountEnvironment.secrets = &secrets;
    env.accountEnvironment.defaults = &defaults;
    env.accountEnvironment.clock = &clock;
    env.signInOrigin = "http://127.0.0.1:9/";
    env.log = [](const std::string&) {};
    AppModel model(std::move(env));
    model.applyBackground(dorediz::core::BackgroundSetting(dorediz::core::BackgroundMode::blur, std::nullopt), true,
                          false);
    dorediz::settings::BackgroundPicker picker(model);
    picker.resize(760, 700);
    picker.show();
    QCoreApplication::processEvents();
    QImage frame(QSize(760, 700) * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    QSlider* slider = picker.strengthSlider();
    slider->setSliderDown(true);
    const auto document = folder.path() / "control" / "config.json";
    const std::string before = text(document);
    int value = 0;
    long writes = 0;
    for (auto _ : state) {
        value = (value + 7) % dorediz::settings::BackgroundPicker::sliderSteps;
        slider->setValue(value);
        {
            QPainter painter(&frame);
            picker.render(&painter);
        }
        state.PauseTiming();
        clock.advance(16ms);  // 60 steps a second: never a 0.25 s pause
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    writes = text(document) == before ? 0 : 1;
    slider->setSliderDown(false);
    state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_StrengthDragStep)->Unit(benchmark::kMillisecond);

}  // namespace
