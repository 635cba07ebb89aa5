// A chat message on camera: "Add an agenda" goes through agent-chat to the scripted model
// server, whose model writes a visible agenda card with write_cue; the workspace is composed
// into the overlay page, the overlay host renders it with Chromium, and the frame channel
// shows the card at its place. Once with a Responses script, once with a Messages script.
// The keys come from the throw-away Secret Service of scripts/with-services.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using camera::testing::eventually;
using nlohmann::json;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

// Runs the same scenario over two model protocols, with the test parameter choosing a Wire that
// bundles the transport, its key, the scripted answers and the server path. The chat runs to its
// end first and leaves a cue in the workspace; only then is the page installed, the follower
// started and the overlay host launched on the same page folder. The chat is judged by its output
// and by the second request the server received, the picture by a few pixels read at canvas
// positions. Both scripts send the same agendaCall, so one set of pixel checks serves both.
const fs::path bin = DOREDIZ_BIN_DIR;

// The agenda card: one flat colour, so its pixels are told apart from the empty page.
constexpr int cardX = 240, cardY = 180, cardW = 480, cardH = 320;
// The width and height in the style repeat cardW and cardH and must change with them, or the
// sample points miss the card. The heading has the background's colour, so its letters cannot
// spoil a sample, and border, radius, shadow and filter are off to leave a plain box with hard
// edges.
const json agendaCall = {
    {"id", "agenda"},
    {"name", "Agenda"},
    {"html",
     "<div class=\"card\" style=\"width:480px;height:320px;padding:0;border:none;border-radius:0;"
     "box-shadow:none;backdrop-filter:none;background:#ff00ff\"><h1 style=\"font-size:40px;"
     "color:#ff00ff;margin:0\">Agenda</h1></div>"},
    {"x", cardX},
    {"y", cardY},
    {"visible", true}};

// What differs between the two runs; the name also ends up in the picture's file name.
struct Wire {
    const char* name;
    const char* transport;
    const char* keyName;
    std::vector<ScriptedAnswer> script;
    std::string path;  // where the transport is pointed on the server
};

// Two answers for two requests: the tool call, then the closing text. In this protocol the
// arguments travel as a string that itself holds JSON, hence dump().
std::vector<ScriptedAnswer> responsesScript() {
    return {ScriptedAnswer::responses(json::array({{{"type", "function_call"},
                                                    {"call_id", "c1"},
                                                    {"name", "write_cue"},
                                                    {"arguments", agendaCall.dump()}}})),
            ScriptedAnswer::responsesText("Added an agenda card.")};
}
// The same turn in the other protocol, where the input is a nested JSON object rather than a
// string and the answer names "tool_use" as the reason it stopped.
std::vector<ScriptedAnswer> messagesScript() {
    return {ScriptedAnswer::messages(json::array({{{"type", "tool_use"},
                                                   {"id", "c1"},
                                                   {"name", "write_cue"},
                                                   {"input", agendaCall}}}),
                                     "tool_use"),
            ScriptedAnswer::messagesText("Added an agenda card.")};
}

class ChatOnCamera : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        const char* keyring = std::getenv("DOREDIZ_KEYRING");
        // An unset variable is tested before the comparison, since a null pointer cannot become a
        // std::string. A skip here keeps the test body from running, but TearDown still runs.
        if (keyring == nullptr || std::string(keyring) != "1" ||
            std::system("command -v secret-tool >/dev/null") != 0) {
            GTEST_SKIP() << "needs the throw-away Secret Service of scripts/with-services and "
                            "secret-tool";
        }
        env_["DOREDIZ_CONTROL_FOLDER"] = (folder_ / "control").string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = page().string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        fs::create_directories(folder_ / "control");
        fs::create_directories(page());
        // The default mode of fs::permissions replaces all bits, so group and others lose any
        // access the umask left them.
        fs::permissions(page(), fs::perms::owner_all);
    }
    void TearDown() override {
        // A child that never started or has already ended is passed over.
        for (ChildProcess* child : {&overlay_, &follow_}) {
            if (child->running()) {
                child->stop(SIGTERM);
            }
        }
    }

    fs::path page() const { return folder_ / "run"; }
    fs::path workspace() const { return folder_ / "workspace"; }

    // The name serves as both label and account, and printf %s stores the key without a trailing
    // newline.
    void storeKey(const std::string& name) {
        // Through the secret store only: the key never sits in a file or on a command line.
        const std::string command = "printf %s test-key | secret-tool store --label=" + name +
                                    " service com.revudizer.dorediz account " + name;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Outlives the child processes below, as members are destroyed in reverse order, so their logs
    // keep their folder until the end.
    platform::testing::TestFolder folder_;
    std::map<std::string, std::string> env_;
    ChildProcess follow_;
    ChildProcess overlay_;
};

TEST_P(ChatOnCamera, AnAgendaAskedForInTheChatAppearsInTheOverlayFrame) {
    // Parameter 0 takes the Responses wire, 1 the Messages wire. The key name has to fit the
    // transport, because only this one key is stored for the run.
    const Wire wire =
        GetParam() == 0 ? Wire{"responses", "responses", "dev.openaiKey", responsesScript(), "/v1"}
                        : Wire{"messages", "messages", "dev.anthropicKey", messagesScript(), ""};
    storeKey(wire.keyName);
    ScriptedModelServer server(wire.script);

    ChildProcess chat({(bin / "agent-chat").string(), workspace().string(), "--transport",
                       wire.transport, "--url", server.url(wire.path), "Add an agenda"},
                      env_, folder_ / "chat.out");
    // wait gives an optional, and an empty one never equals 0, so a chat still running after 120
    // seconds fails here just like one with a bad exit status.
    ASSERT_EQ(chat.wait(120s), 0) << chat.output();
    const std::string said = chat.output();
    EXPECT_NE(said.find("entry event: Added Agenda [cue agenda] [undo "), std::string::npos)
        << said;
    EXPECT_NE(said.find("entry agent: Added an agenda card."), std::string::npos) << said;
    EXPECT_NE(said.find("\"outcome\":\"answered\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"steps\":2"), std::string::npos) << said;
    EXPECT_NE(said.find("render: 1 cues measured, focused, shown to the model"), std::string::npos)
        << "the cue renderer measured the new card: " << said;
    EXPECT_NE(server.requests()[1].body.find("the render after your changes"), std::string::npos);
    EXPECT_EQ(said.find("test-key"), std::string::npos) << "the key is never printed";
    ASSERT_EQ(server.requestCount(), 2u);
    // The second request carries the result of write_cue back to the model; a refused call would
    // show up there as an error text.
    EXPECT_EQ(server.requests()[1].body.find("Error:"), std::string::npos);

    // Composition and the overlay host, as the app runs them.
    ChildProcess install({(bin / "overlay-install").string(), page().string()}, env_,
                         folder_ / "install.log");
    // The page files must be in place before the follower composes into the folder and the overlay
    // host shows it.
    ASSERT_EQ(install.wait(30s), 0) << install.output();
    follow_ = ChildProcess(
        {(bin / "dorediz-workspace").string(), "follow", workspace().string(), page().string()},
        env_, folder_ / "follow.log");
    // Waits for the first composition, so the overlay host does not start on a page without cues.
    ASSERT_TRUE(eventually([&] { return fs::exists(page() / "cues.version"); }, 30s))
        << follow_.output();
    overlay_ = ChildProcess(
        {(bin / "dorediz-overlay").string(), "--parent-pid=" + std::to_string(::getpid()),
         "--overlay-channel=" + (page() / "overlay.frame").string()},
        env_, folder_ / "overlay.log");
    ASSERT_TRUE(overlay_.running());

    core::OverlayFrameReader channel(page() / "overlay.frame");
    std::optional<core::OverlayFrame> seen;
    // The card's colour inside its box, and the empty page beside it.
    const auto pixel = [](const core::OverlayFrame& frame, int x, int y) {
        // Positions are given on a canvas 1920 wide, and one scale serves both axes. In a frame
        // 960 wide s is 0.5, so canvas point (480, 436) is read at pixel (240, 218).
        const double s = double(frame.width) / 1920;
        return frame.data->data() + std::size_t(y * s) * frame.bytesPerRow + std::size_t(x * s) * 4;
    };
    const auto magenta = [](const std::uint8_t* p) {
        // Bytes are in the order blue, green, red, alpha. The alpha must be full, while the
        // colours get some room for rendering differences.
        return p[3] == 255 && p[2] > 230 && p[1] < 24 && p[0] > 230;
    };
    ASSERT_TRUE(eventually(
        [&] {
            seen = channel.latest(std::chrono::system_clock::now());
            // No pixel may be read before a frame with a width has arrived.
            if (!seen || seen->width < 1) {
                return false;
            }
            // Three points spread over the lower part of the card; the middle one is canvas point
            // (480, 436).
            for (const auto& [fx, fy] :
                 {std::pair{0.2, 0.6}, std::pair{0.5, 0.8}, std::pair{0.8, 0.6}}) {
                if (!magenta(pixel(*seen, int(cardX + cardW * fx), int(cardY + cardH * fy)))) {
                    return false;
                }
            }
            // Points 40 units outside two opposite corners, (200, 140) and (760, 540), must not be
            // magenta. Without them a frame filled with the colour, or a card drawn too large,
            // would pass.
            return !magenta(pixel(*seen, cardX - 40, cardY - 40)) &&
                   !magenta(pixel(*seen, cardX + cardW + 40, cardY + cardH + 40));
        },
        60s))
        << "overlay:\n"
        << overlay_.output() << "\nfollow:\n"
        << follow_.output();

    auto buffer = core::PixelBuffer::create(int(seen->width), int(seen->height));
    ASSERT_TRUE(buffer);
    // Only width * 4 bytes of each row are taken, as the frame's rows may be longer than the
    // picture's.
    for (int y = 0; y < seen->height; ++y) {
        std::memcpy(buffer->row(y), seen->data->data() + std::size_t(y) * seen->bytesPerRow,
                    std::size_t(seen->width) * 4);
    }
    // The wire's name keeps the second run from overwriting the first run's picture.
    const fs::path review =
        fs::path(DOREDIZ_REVIEW_DIR) / (std::string("chat-on-camera-") + wire.name + ".png");
    fs::create_directories(review.parent_path());
    ASSERT_TRUE(core::writePng(review, *buffer));
    std::printf("Picture for review: %s\n", review.c_str());
}

// The generator replaces the bare indexes 0 and 1 in the test names; GoogleTest wants these
// suffixes unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Wires, ChatOnCamera, ::testing::Values(0, 1), [](const auto& info) {
    return std::string(info.param == 0 ? "Responses" : "Messages");
});

}  // namespace
}  // namespace dorediz::endtoend
