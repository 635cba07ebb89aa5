#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>

#include "dorediz/Camera/CallAppAudioProbe.h"
#include "dorediz/Camera/CallAppAudioWatch.h"
#include "dorediz/Camera/tests/CameraTesting.h"
#include "dorediz/Model/DesktopRunningApps.h"

namespace dorediz::camera {
namespace {

using platform::testing::eventually;
using platform::testing::runTool;
using testing::Running;
using testing::Scratch;

// Ten seconds of a 440 Hz tone, 48 kHz stereo 16-bit.
void writeTone(const std::filesystem::path& to) {
    const std::uint32_t frames = 48000 * 10;
    const std::uint32_t bytes = frames * 4;
    std::ofstream out(to, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto sample = std::int16_t(6000 * std::sin(double(i) * 2 * M_PI * 440 / 48000));
        u16(std::uint16_t(sample));
        u16(std::uint16_t(sample));
    }
}

class CallAppAudioProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::hasPipeWire() || !std::filesystem::exists("/usr/bin/pw-cat")) {
            GTEST_SKIP() << "needs a PipeWire daemon and pw-cat";
        }
        // Null devices the streams can play to and record from.
        for (const char* node : {"media.class=Audio/Sink node.name=probe-sink",
                                 "media.class=Audio/Source/Virtual node.name=probe-source"}) {
            runTool("pw-cli", {"create-node", "adapter",
                               QStringLiteral("{ factory.name=support.null-audio-sink object.linger=true "
                                              "audio.position=[FL FR] %1 }")
                                   .arg(QString::fromLatin1(node))});
        }
        writeTone(scratch.path() / "tone.wav");
    }
    std::unique_ptr<Running> play(const std::string& as) {
        return std::make_unique<Running>(scratch.copy("/usr/bin/pw-cat", "bin-" + as, as),
                                         QStringList{"--playback", QString::fromStdString((scratch.path() / "tone.wav").string())});
    }
    std::unique_ptr<Running> record(const std::string& as) {
        return std::make_unique<Running>(scratch.copy("/usr/bin/pw-cat", "rec-" + as, as),
                                         QStringList{"--record", QString::fromStdString((scratch.path() / (as + ".wav")).string())});
    }
    // Whether a running stream of a program named `name` is listed.
    static bool streaming(const std::string& name) {
        for (const auto& node : CallAppAudioProbe::audioNodes()) {
            const auto id = CallAppAudioProbe::bundleID(node, nullptr);
            if (node.running && id && std::filesystem::path(*id).filename() == name) {
                return true;
            }
        }
        return false;
    }
    Scratch scratch;
    model::DesktopRunningApps apps;
};

TEST_F(CallAppAudioProbeTest, ANonBrowserCallAppCountsWhilePlaying) {
    EXPECT_FALSE(CallAppAudioProbe::isActive("Zoom", &apps));
    auto zoom = play("zoom");
    ASSERT_TRUE(eventually([] { return streaming("zoom"); }));
    EXPECT_TRUE(CallAppAudioProbe::isActive("Zoom", &apps));
    EXPECT_TRUE(CallAppAudioProbe::isActive(std::nullopt, &apps));
    EXPECT_TRUE(CallAppAudioProbe::isActive("Not A Call App", &apps));
    // Another call app's audio is not Slack's.
    EXPECT_FALSE(CallAppAudioProbe::isActive("Slack", &apps));
    EXPECT_FALSE(CallAppAudioProbe::processObjectIDs().empty());
    zoom.reset();
    EXPECT_TRUE(eventually([&] { return !CallAppAudioProbe::isActive("Zoom", &apps); }));
}

TEST_F(CallAppAudioProbeTest, ABrowserCountsOnlyWhileCapturing) {
    auto playing = play("chromium");
    ASSERT_TRUE(eventually([] { return streaming("chromium"); }));
    EXPECT_FALSE(CallAppAudioProbe::isActive("Chromium", &apps));
    EXPECT_FALSE(CallAppAudioProbe::isActive(std::nullopt, &apps));
    auto capturing = record("chromium");
    EXPECT_TRUE(eventually([&] { return CallAppAudioProbe::isActive("Chromium", &apps); }));
    EXPECT_FALSE(CallAppAudioProbe::isActive("Zoom", &apps));
}

TEST(CallAppAudioMatchingTest, NodePropertiesDecideTheIdentity) {
    const auto node = [](const char* mediaClass, bool running, std::map<std::string, std::string> props) {
        return platform::PipeWireNode{7, mediaClass, std::move(props), running};
    };
    const char* out = "Stream/Output/Audio";
    const char* in = "Stream/Input/Audio";
    struct Case {
        const char* label;
        platform::PipeWireNode node;
        std::optional<std::string> app;
        bool active;
    };
    const Case cases[] = {
        {"portal id first", node(out, true, {{"pipewire.access.portal.app_id", "us.zoom.Zoom"},
                                             {"application.process.binary", "chromium"}}), "Zoom", true},
        {"paused stream", node(out, false, {{"application.process.binary", "zoom"}}), "Zoom", false},
        {"a sink is no stream", node("Audio/Sink", true, {{"application.process.binary", "zoom"}}), "Zoom", false},
        {"browser capturing", node(in, true, {{"application.process.binary", "firefox"}}), "Firefox", true},
        {"unknown app", node(in, true, {{"application.process.binary", "arecord"}}), std::nullopt, false},
        {"pid zero", node(in, true, {{"application.process.id", "0"}}), std::nullopt, false},
        {"negative pid", node(in, true, {{"application.process.id", "-5"}}), std::nullopt, false},
        {"pid of nobody", node(in, true, {{"application.process.id", "2147483647"}}), std::nullopt, false},
        {"pid of another user's process", node(in, true, {{"application.process.id", "1"}}), std::nullopt, false},
        {"identity of 4000 characters", node(in, true, {{"application.process.binary", std::string(4000, 'z')}}),
         std::nullopt, false},
    };
    model::DesktopRunningApps apps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CallAppAudioProbe::isActive(c.app, {c.node}, &apps), c.active);
    }
}

// A socket that takes connections and never answers: a daemon that hangs.
class SilentSocket {
  public:
    explicit SilentSocket(const std::filesystem::path& at) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
    }
    ~SilentSocket() { ::close(fd_); }

  private:
    int fd_ = -1;
};

TEST(CallAppAudioProbeFailureTest, AMissingOrSilentDaemonIsNoAudio) {
    Scratch scratch;
    SilentSocket silent(scratch.path() / "silent");
    const QByteArray saved = qgetenv("PIPEWIRE_REMOTE");
    for (const char* remote : {"no-daemon", "silent"}) {
        SCOPED_TRACE(remote);
        qputenv("PIPEWIRE_REMOTE", QByteArray::fromStdString((scratch.path() / remote).string()));
        EXPECT_TRUE(CallAppAudioProbe::processObjectIDs().empty());
        EXPECT_FALSE(CallAppAudioProbe::isActive(std::nullopt, nullptr));
    }
    if (saved.isNull()) {
        qunsetenv("PIPEWIRE_REMOTE");
    } else {
        qputenv("PIPEWIRE_REMOTE", saved);
    }
}

bool settles(const CallAppAudioWatch& watch) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return !watch.running();
    });
}

TEST(CallAppAudioWatchTest, AnAnswerAfterAGenerationBumpLeavesLatestAndClearsRunning) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto probes = std::make_shared<std::atomic<int>>(0);
    CallAppAudioWatch watch(nullptr, [released, probes](const std::optional<std::string>&) {
        ++*probes;
        released.wait();
        return true;
    });
    EXPECT_FALSE(watch.poll("Zoom"));
    EXPECT_TRUE(watch.running());
    // While one runs, polls answer at once and start nothing more.
    EXPECT_FALSE(watch.poll("Zoom"));
    watch.forget();
    EXPECT_EQ(watch.generation(), 1);
    release.set_value();
    ASSERT_TRUE(settles(watch));
    EXPECT_FALSE(watch.latest());
    EXPECT_EQ(probes->load(), 1);
    // The next answer under the same generation is kept.
    EXPECT_FALSE(watch.poll("Zoom"));
    ASSERT_TRUE(settles(watch));
    EXPECT_TRUE(watch.latest());
    EXPECT_EQ(watch.active(), true);
}

}  // namespace
}  // namespace dorediz::camera
