// A deck built from the chat and shown on camera: a LibreOffice deck goes into the workspace
// through import-deck; "Build my deck" goes through agent-chat to the scripted model server,
// whose chat model calls build_deck with the talk and no "slides", and whose oracle plays the
// deck build's stages; then the deck's first slide is shown, the workspace composed, and the
// overlay host renders the card into the frame channel. The backend's session token comes from
// the throw-away Secret Service of scripts/with-services.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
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

// Drives several programs from one test body and checks them by what they leave behind: printed
// text, the requests a local server logged, the workspace on disk and at last the pixels of a
// shared frame. The fixture gives the child processes one environment and one folder, where page()
// is at once the runtime folder, the target of the composition and the place of overlay.frame.
// Short tools go through runTool, which waits for them, while the follower and the overlay host
// run beside the test until TearDown. Order matters: the session is stored before the chat, and
// the deck is imported before it is built, shown and composed.
const fs::path bin = DOREDIZ_BIN_DIR;

class ChatBuildsDeck : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* keyring = std::getenv("DOREDIZ_KEYRING");
        // The null test comes first because a std::string cannot be built from a null pointer.
        // Without a throw-away service, secret-tool would write the test session into whatever
        // Secret Service the desktop session offers.
        if (keyring == nullptr || std::string(keyring) != "1" ||
            std::system("command -v secret-tool >/dev/null") != 0) {
            GTEST_SKIP() << "needs the throw-away Secret Service of scripts/with-services and "
                            "secret-tool";
        }
        env_["DOREDIZ_CONTROL_FOLDER"] = (folder_.path() / "control").string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = page().string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        fs::create_directories(folder_.path() / "control");
        fs::create_directories(page());
        // Replaces the mode with owner-only access (0700), whatever the umask gave the new folder.
        fs::permissions(page(), fs::perms::owner_all);
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed ASSERT, when one or both children may never
        // have started, hence the running() check. The overlay host is stopped before the
        // follower.
        for (ChildProcess* child : {&overlay_, &follow_}) {
            if (child->running()) {
                child->stop(SIGTERM);
            }
        }
    }

    fs::path page() const { return folder_.path() / "run"; }
    fs::path workspace() const { return folder_.path() / "workspace"; }

    // Runs one program from bin to its end and returns its exit status, or -1 when wait gives none
    // within 180 seconds. What it printed goes into said in either case, so a failed assertion can
    // show it. The output file is named after the tool, so a second run of the same tool in one
    // test would share that file.
    int runTool(const std::string& name, std::vector<std::string> arguments, std::string& said) {
        arguments.insert(arguments.begin(), (bin / name).string());
        ChildProcess child(arguments, env_, folder_.path() / (name + ".out"));
        const int status = child.wait(180s).value_or(-1);
        said = child.output();
        return status;
    }

    // Declared before the child processes, so it is destroyed after them: their output files lie
    // in this folder.
    agent::testing::TempFolder folder_;
    std::map<std::string, std::string> env_;
    // Members rather than locals, so that TearDown can reach both when an ASSERT leaves the test
    // body early.
    ChildProcess follow_;
    ChildProcess overlay_;
};

TEST_F(ChatBuildsDeck, ADeckBuiltFromTheChatShowsItsFirstCardInTheOverlayFrame) {
    // The signed-in session, through the secret store only.
    const std::string session =
        R"({"uid":"u-1","idToken":"test-token","refreshToken":"r-1","expiresAt":1000000000})";
    // The JSON holds double quotes but no single quote, so single quotes carry it through the
    // shell unchanged. printf %s adds no newline that would become part of the secret.
    ASSERT_EQ(std::system(("printf %s '" + session +
                           "' | secret-tool store --label=session service com.revudizer.dorediz "
                           "account FirebaseAuthSession")
                              .c_str()),
              0);

    std::string said;
    const fs::path deck = agent::testing::writeSampleDeck(folder_.path(), "talk.pptx", 6, 3);
    // The id given here is the one that the scripted build_deck call, show-slide and the final
    // look at the workspace use.
    ASSERT_EQ(
        runTool("import-deck",
                {workspace().string(), deck.string(), "--id", "talk", "--name", "Talk"}, said),
        0)
        << said;

    ScriptedModelServer server;
    server.setOracle(true);
    const json talk = {{"id", "talk"}, {"minutes", 10}, {"audience", "the team"}};
    // Only the chat agent is scripted: its first answer calls the tool, its second closes the turn
    // with text. That makes the two chat requests and the "steps":2 checked below. The deck
    // build's own agents have no rule here and rely on the oracle.
    server.addRule({"chat",
                    std::nullopt,
                    std::nullopt,
                    {ScriptedAnswer::responses(json::array({{{"type", "function_call"},
                                                             {"call_id", "c1"},
                                                             {"name", "build_deck"},
                                                             {"arguments", talk.dump()}}})),
                     ScriptedAnswer::responsesText("Built Talk: its cards are ready.")}});
    ASSERT_EQ(runTool("agent-chat",
                      {workspace().string(), "--transport", "backend", "--url",
                       server.url("/v1/agent/turn"), "Build my deck: 10 minutes for the team"},
                      said),
              0)
        << said;

    // The stages' lines in order, the build's event and the model's reply after it.
    std::size_t at = 0;
    for (const char* line :
         {"status: Reading the slides…", "status: Planning the deck…", "status: Writing the cards…",
          "entry event: Built Talk: ", "entry agent: Built Talk: its cards are ready."}) {
        SCOPED_TRACE(line);
        // Each search starts where the last match began, so a line that was printed too early is
        // not found and fails the test. None of the five texts is the start of another, so one
        // place in the output cannot serve for two of them.
        const auto found = said.find(line, at);
        ASSERT_NE(found, std::string::npos) << said;
        at = found;
    }
    EXPECT_NE(said.find("[deck talk] [undo "), std::string::npos) << said;
    EXPECT_NE(said.find("\"outcome\":\"answered\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"steps\":2"), std::string::npos) << said;
    EXPECT_EQ(said.find("test-token"), std::string::npos) << "the token is never printed";

    std::map<std::string, int> agents;
    for (const auto& entry : server.log())
        ++agents[entry.agent];
    // operator[] yields 0 for an agent that sent nothing, so a missing stage fails as a count
    // instead of throwing. Planning must take exactly one request, while reading and writing may
    // be split over several.
    EXPECT_EQ(agents["chat"], 2);
    EXPECT_GE(agents["deck_read"], 1);
    EXPECT_EQ(agents["deck_outline"], 1);
    EXPECT_GE(agents["deck_build"], 1);
    EXPECT_LE(server.peakInFlight(), 5u);
    std::optional<std::string> output;
    for (const auto& r : server.requests()) {
        // The conversation's first request has no tool result yet. The loop keeps the last chat
        // request that carries one, which shows what the model was told about the build.
        if (r.json && r.json->value("agent", "") == "chat" &&
            r.body.find("function_call_output") != std::string::npos) {
            output = r.body;
        }
    }
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("Built Talk from talk.pptx: 6 slides on camera"), std::string::npos)
        << *output;

    // Every slide of the deck now shows a card of the build, not the file's own page.
    const auto built = agent::Workspace(workspace()).deck("talk");
    ASSERT_TRUE(built);
    ASSERT_EQ(built->slides.size(), 6u);
    for (const auto& slide : built->slides) {
        SCOPED_TRACE(slide.cueIDs().empty() ? "(no cue)" : slide.cueIDs().front());
        // Has to stop the test here, because front() on an empty list is undefined; the trace
        // above makes the same distinction for its label.
        ASSERT_FALSE(slide.cueIDs().empty());
        EXPECT_TRUE(agent::DeckBuild::isCardID("talk", slide.cueIDs().front()));
    }

    // The first card on camera, as the app shows a slide.
    ASSERT_EQ(runTool("dorediz-workspace", {"show-slide", workspace().string(), "talk", "1"}, said),
              0)
        << said;
    ASSERT_EQ(runTool("overlay-install", {page().string()}, said), 0) << said;
    follow_ = ChildProcess(
        {(bin / "dorediz-workspace").string(), "follow", workspace().string(), page().string()},
        env_, folder_.path() / "follow.log");
    // The overlay host is started only once the follower has a composition in the page folder,
    // with cues.version as the sign of it.
    ASSERT_TRUE(eventually([&] { return fs::exists(page() / "cues.version"); }, 30s))
        << follow_.output();
    overlay_ = ChildProcess(
        {(bin / "dorediz-overlay").string(), "--parent-pid=" + std::to_string(::getpid()),
         "--overlay-channel=" + (page() / "overlay.frame").string()},
        env_, folder_.path() / "overlay.log");
    ASSERT_TRUE(overlay_.running());

    core::OverlayFrameReader channel(page() / "overlay.frame");
    // Lives outside the polling lambda, so the frame that passed the check is also the one saved
    // as a picture.
    std::optional<core::OverlayFrame> seen;
    // The card covers a good part of the picture; the empty page is see-through.
    const auto covered = [](const core::OverlayFrame& frame) {
        std::size_t opaque = 0, samples = 0;
        for (int y = 0; y < frame.height; y += 8) {
            for (int x = 0; x < frame.width; x += 8) {
                ++samples;
                // Samples every eighth pixel in both directions and reads its fourth byte, the
                // alpha. Rows are stepped by bytesPerRow, which may be larger than width * 4.
                opaque +=
                    frame.data
                        ->data()[std::size_t(y) * frame.bytesPerRow + std::size_t(x) * 4 + 3] > 200;
            }
        }
        // True when more than one sample in fifty, 2 %, is nearly opaque. A 1920 × 1080 frame
        // gives 240 × 135 = 32400 samples, so at least 649 must be opaque.
        return samples > 0 && opaque * 50 > samples;
    };
    ASSERT_TRUE(eventually(
        [&] {
            seen = channel.latest(std::chrono::system_clock::now());
            // The frames before the card is drawn are see-through or absent; both count as "not
            // yet" and the poll goes on.
            return seen && seen->width > 0 && covered(*seen);
        },
        60s))
        << "overlay:\n"
        << overlay_.output() << "\nfollow:\n"
        << follow_.output();

    auto buffer = core::PixelBuffer::create(int(seen->width), int(seen->height));
    ASSERT_TRUE(buffer);
    // Copied row by row because the frame and the buffer may pad their rows differently. The alpha
    // is kept, so the saved picture is see-through where the overlay is.
    for (int y = 0; y < seen->height; ++y) {
        std::memcpy(buffer->row(y), seen->data->data() + std::size_t(y) * seen->bytesPerRow,
                    std::size_t(seen->width) * 4);
    }
    const fs::path review = fs::path(DOREDIZ_REVIEW_DIR) / "chat-builds-deck.png";
    fs::create_directories(review.parent_path());
    ASSERT_TRUE(core::writePng(review, *buffer));
    std::printf("Picture for review: %s\n", review.c_str());
}

}  // namespace
}  // namespace dorediz::endtoend
