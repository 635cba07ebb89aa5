// Importing a 24-megapixel JPEG (6000 × 4000) on the calling thread, as the picture chooser
// does on the main thread (goal: 400 ms), with the import's peak memory above what the process
// held before (the "peak_MB" counter).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstring>
#include <fstream>
#include <string>

#include "dorediz/Camera/BackgroundPicture.h"
#include "platform/system/tests/TestFolder.h"

namespace {

using dorediz::camera::BackgroundPicture;

void application() {
    static int argc = 1;
    static char name[] = "BackgroundPictureBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)instance;
}

long long kilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::strlen(field)));
        }
    }
    return 0;
}

void BM_ImportPhoto24MP(benchmark::State& state) {
    application();
    dorediz::platform::testing::TestFolder folder;
    const auto photo = folder.path() / "photo.jpg";
    {
        // A photo-like picture: gradients and detail, so the encoder and decoder do real work.
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 6000, 4000);
        sky.setColorAt(0, QColor(30, 80, 160));
        sky.setColorAt(1, QColor(220, 160, 90));
        painter.fillRect(image.rect(), sky);
        for (int i = 0; i < 400; ++i) {
            painter.setPen(QPen(QColor::fromHsv((i * 37) % 360, 200, 220), 3 + i % 7));
            painter.drawEllipse(QPoint((i * 733) % 6000, (i * 419) % 4000), 40 + i % 300, 30 + i % 200);
        }
        painter.end();
        QImageWriter writer(QString::fromStdString(photo.string()), "jpeg");
        writer.setQuality(92);
        writer.write(image);
    }
    double peak = 0;
    for (auto _ : state) {
        const long long before = kilobytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        benchmark::DoNotOptimize(BackgroundPicture::importPicture(photo, folder.path() / "background"));
        peak = std::max(peak, (kilobytes("VmHWM:") - before) / 1024.0);
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_ImportPhoto24MP)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
