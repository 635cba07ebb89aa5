// The application model over the real session: its deck keys move real slides and the camera
// layout a slide asks for reaches the settings document.

#include <gtest/gtest.h>

#include <Qt>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"

namespace dorediz::session::testing {
namespace {

// Joins a real application model to a real session and checks that slide changes and layout
// changes travel both ways between them. The session is made first over a workspace with a
// two-slide deck, then handed to the model, whose launch starts it. The test keeps a plain
// reference to the session, valid for as long as its new owner keeps it.
class ModelWithSession : public model::testing::ModelFixture {
  protected:
    AgentSession& makeSession() {
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        agent::Deck deck;
        deck.id = "talk";
        deck.name = "Talk";
        for (const char* id : {"intro", "chart"}) {
            w.writeCue(agent::CueRecord(id, id, "", 64, 144, false, std::nullopt, std::nullopt, {}, {}),
                       std::string("<div class=\"card\"><h1 style=\"font-size:40px\">") + id + "</h1></div>",
                       std::nullopt);
            agent::Deck::Slide slide;
            slide.cues.push_back({id, {}});
            deck.slides.push_back(slide);
        }
        // Only the second slide asks for a layout, so the first leaves the camera as it is.
        deck.slides[1].layout = agent::Deck::Layout::strip;
        w.writeDeck(deck);
        std::filesystem::create_directories(root / "page");
        AgentSession::Environment env;
        env.clock = &clock;
        env.agentResources = root / "agent";
        env.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        env.signInOrigin = QUrl("http://127.0.0.1:9");
        env.log = [](const std::string&) {};
        auto session = std::make_unique<AgentSession>(root / "page", root / "workspace", nullptr, std::move(env));
        // Taken before the pointer is moved; moving a unique_ptr changes the owner, not the
        // object's address.
        AgentSession& made = *session;
        made.lend(&telemetry, nullptr);
        sessionOwned = std::move(session);
        return made;
    }

    RecordingTelemetry telemetry;
    std::unique_ptr<AgentSession> sessionOwned;
};

TEST_F(ModelWithSession, PageDownPutsTheNextSlideOnCameraAndItsStripReachesTheSettings) {
    AgentSession& s = makeSession();
    model::AppModel::Environment env = environment();
    env.services.agent = std::move(sessionOwned);
    model::AppModel& m = make(std::move(env));
    m.launch(/*atLogin=*/false);
    ASSERT_TRUE(s.isStarted());

    // The deck has to be open before one of its slides can go on camera.
    s.openDeckID.set(std::string("talk"));
    s.goToSlide(0, AgentSession::Via::click);
    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::full);

    model::KeyPress press;
    press.window = model::KeyPress::Window::widgetPanel;
    press.key = Qt::Key_PageDown;
    EXPECT_TRUE(m.handleDeckKey(press));
    EXPECT_EQ(s.slideOnCamera(), 1);
    const std::vector<nlohmann::json> shown = telemetry.named("slide_shown");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back()["via"], "keyboard");
    // The session counts slides from 0 and the telemetry from 1, so index 1 is reported as slide
    // 2.
    EXPECT_EQ(shown.back()["slide"], 2);

    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::strip);
    // Reads the saved settings back, to prove that the strip was written out and not only held in
    // memory.
    const std::optional<std::string> saved = configBytes();
    ASSERT_TRUE(saved);
    EXPECT_EQ(nlohmann::json::parse(*saved).value("cameraLayout", ""), "strip");

    // The person's layout choice goes to the slide on camera, and back through the session.
    m.setCameraLayout(core::CameraLayout::full);
    // The model's "full" is stored on the slide as the deck's "camera" layout, replacing the
    // strip.
    EXPECT_EQ(s.workspace().deck("talk")->slides[1].layout, agent::Deck::Layout::camera);
    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::full);
    s.takeSlideOff();
    EXPECT_EQ(s.slideLayout(), std::nullopt);
}

}  // namespace
}  // namespace dorediz::session::testing
