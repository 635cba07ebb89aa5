#pragma once

// The real camera service on a synthetic camera with a private PipeWire, its frames read back
// with GStreamer as 1280 × 720 pictures, for tests that check what a background setting does
// on camera.

#include <QImage>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera-extension/tests/PipeWireRig.h"

namespace dorediz::camera::testing {

struct Mean {
    double c0 = 0, c1 = 0, c2 = 0;
    double distance(const Mean& o) const {
        return std::sqrt((c0 - o.c0) * (c0 - o.c0) + (c1 - o.c1) * (c1 - o.c1) + (c2 - o.c2) * (c2 - o.c2));
    }
};

// The mean colour of `region`.
inline Mean mean(const QImage& image, QRect region) {
    Mean m;
    double n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            m.c0 += qRed(p), m.c1 += qGreen(p), m.c2 += qBlue(p);
            ++n;
        }
    }
    m.c0 /= n, m.c1 /= n, m.c2 /= n;
    return m;
}

// The edge energy along a row: the sum of the squared steps between neighbours (a blur
// spreads a step over more pixels, so the plain sum would stay the same).
inline double edgeEnergy(const QImage& image, int y) {
    double energy = 0;
    for (int x = 0; x + 1 < image.width(); ++x) {
        const QRgb a = image.pixel(x, y), b = image.pixel(x + 1, y);
        for (const int step : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
            energy += double(step) * step;
        }
    }
    return energy;
}

class CameraServiceRig {
  public:
    static constexpr int width = 1280;
    static constexpr int height = 720;

    static bool available() {
        return PipeWireRig::available() && std::system("command -v gst-launch-1.0 >/dev/null") == 0;
    }

    // PipeWire in `folder`, the service to read its settings from `control`.
    CameraServiceRig(std::filesystem::path folder, std::filesystem::path control, std::string camera)
        : folder_(std::move(folder)), rig_(folder_ / "pw") {
        started_ = rig_.start();
        env_ = rig_.env();
        env_["DOREDIZ_CONTROL_FOLDER"] = control.string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = (folder_ / "run").string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        env_["DOREDIZ_SYNTHETIC_CAMERAS"] = camera;
        std::filesystem::create_directories(control);
        std::filesystem::create_directories(folder_ / "run");
        std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    }
    ~CameraServiceRig() {
        if (service_.running()) {
            EXPECT_EQ(service_.stop(SIGTERM), 0) << "the service must stop cleanly";
        }
        rig_.stop();
    }

    bool started() const { return started_; }
    void startService() {
        using namespace std::chrono_literals;
        service_ = ChildProcess({DOREDIZ_CAMERA_EXECUTABLE}, env_, folder_ / "service.log");
        ASSERT_TRUE(service_.running());
        ASSERT_TRUE(eventually(
            [&] { return rig_.nodes(folder_).find("node.name = \"dorediz-camera\"") != std::string::npos; }, 10s));
    }
    // The last of `frames` frames the camera delivered, also saved as review/background-NAME.png.
    QImage receive(int frames, const std::string& name) {
        using namespace std::chrono_literals;
        const std::filesystem::path file = folder_ / (name + ".raw");
        ChildProcess gst({"gst-launch-1.0", "pipewiresrc", "target-object=dorediz-camera",
                          "num-buffers=" + std::to_string(frames), "!", "video/x-raw,width=1280,height=720", "!",
                          "filesink", "location=" + file.string()},
                         env_, folder_ / (name + ".log"));
        const std::optional<int> status = gst.wait(60s);
        EXPECT_EQ(status, 0) << gst.output() << service_.output();
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        const std::size_t frame = std::size_t(width) * height * 4;
        if (bytes.size() < frame) {
            ADD_FAILURE() << "no frame in " << bytes.size() << " bytes";
            return {};
        }
        QImage image(width, height, QImage::Format_RGB32);
        std::memcpy(image.bits(), bytes.data() + (bytes.size() / frame - 1) * frame, frame);
        const std::filesystem::path review(DOREDIZ_REVIEW_DIR);
        std::filesystem::create_directories(review);
        image.save(QString::fromStdString((review / ("background-" + name + ".png")).string()));
        return image;
    }

  private:
    std::filesystem::path folder_;
    PipeWireRig rig_;
    bool started_ = false;
    std::map<std::string, std::string> env_;
    ChildProcess service_;
};

}  // namespace dorediz::camera::testing
