// The Studio screen as real widgets over the application model, a started agent session on a
// real workspace, the app's preview engine and the overlay canvas over a real frame channel,
// offscreen or under Xvfb; screenshots of each state go to test-artifacts/studio-*.png.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Library/Filmstrip.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayInputReader.h"
#include "dorediz/Drawing/DrawingModel.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/tests/CallsTesting.h"
#include "dorediz/Calls/Views/NextCallGuideCard.h"
#include "dorediz/Calls/Views/NextCallStagePill.h"
#include "dorediz/Conversation/ConversationView.h"
#include "dorediz/Conversation/tests/ConversationTesting.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/TestPatternCamera.h"
#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Model/tests/ControlTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/OverlayView/CanvasPoller.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Stage/Views/StageSelectionOverlay.h"
#include "dorediz/Session/tests/SetAsideTesting.h"
#include "dorediz/Studio/ContentView.h"
#include "dorediz/Studio/StageArea.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Upkeep/tests/PreviewTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SwitchToggle.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/StageToolStyle.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/tests/WidgetSession.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::studio {
namespace {

using views::Accessibility;
using views::Theme;
using PreviewState = upkeep::PreviewEngine::State;

// Runs the Studio screen against the base fixture's model, root folder and manual clock. SetUp
// fills the workspace, hands the services over and builds the model; a test then calls makeView,
// changes the model, session or preview engine directly, and calls settle before it looks at
// widgets. Because time comes from the manual clock, polling and springs wait until a test
// advances it, while the column slide is a Qt animation that tests move with setCurrentTime.
class ContentViewTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        views::Fonts::registerAppFonts();
        // The cards and decks are written through a workspace object of the test's own before the
        // session is made on the same root, so they are already on disk when the session starts.
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        writeDecks(w);
        auto made = widget::testing::makeSession(root, clock);
        // The raw pointer has to be taken before the move below, which leaves `made` empty. From
        // then on the services own the session and `agent` only borrows it.
        agent = made.get();
        model::AppModel::Environment env = environment();
        env.widgetPanel = &panel;
        env.services.agent = std::move(made);
        env.services.onboarding = std::make_unique<model::testing::StagedOnboarding>();
        // The fixture keeps ownership of the bridge and the drawing model gets a bare pointer,
        // which is why TearDown releases the bridge after the model's own teardown.
        bridge = std::make_unique<model::OverlayInputBridge>(root / "run" / "overlay.input");
        model::DrawingModel::Environment drawing;
        drawing.defaults = defaults.get();
        drawing.clock = &clock;
        drawing.bridge = bridge.get();
        env.services.drawing = std::make_unique<model::DrawingModel>(std::move(drawing));
        auto engine = upkeep::testing::quietPreviewEngine(clock, defaults.get(), root);
        this->preview = engine.get();
        env.services.preview = std::move(engine);
        make(std::move(env));
        importer = conversation::fixtures::signedOutDriveImport(browser, clock);
        // The importer is lent as a raw pointer before the session starts, so the fixture must
        // hold on to it until the session has gone.
        agent->lend(nullptr, importer.get());
        agent->start();
    }
    // The order matters. Reduce motion sits in a shared object that outlives the test, so it is
    // put back or it would leak into the next one. The view holds a reference to the model and
    // goes before the base tears the model down; the importer and the bridge, borrowed through raw
    // pointers, go last.
    void TearDown() override {
        Accessibility::shared().setReduceMotion(false);
        view.reset();
        writer.reset();
        ModelFixture::TearDown();
        importer.reset();
        bridge.reset();
    }

    // Decks "one" (two slides) and "two" (four), and a live agenda card on camera.
    void writeDecks(const agent::Workspace& w) {
        // Writes one card. Giving a task is what makes it live: a live card also gets a small JSON
        // data object, while a card without a task is written with no data at all.
        auto card = [&](const std::string& id, bool visible, std::optional<std::string> task = std::nullopt) {
            const bool live = task.has_value();
            const agent::CueRecord record(id, "Card " + id, "", 64, 144, visible, std::nullopt, std::move(task), {},
                                          {});
            std::optional<agent::JSONValue> data;
            if (live) {
                data = agent::JSONValue::fromAny(nlohmann::json{{"active", 0}});
            }
            w.writeCue(record, "<div class=\"card\"><h1>" + id + "</h1></div>", data);
        };
        card("agenda", true, std::string("Tick the points as they come up"));
        // Deck "one" gets the cues one-1 and one-2, deck "two" gets two-1 to two-4, with one cue
        // to a slide. Slide indexes start at 0, so index 3 of deck "two" is its last slide,
        // showing two-4.
        for (const auto& [id, count] : {std::pair<std::string, int>{"one", 2}, {"two", 4}}) {
            agent::Deck deck;
            // Without this step both decks would carry the same creation time, as the manual clock
            // stands still. Here "one" is a second older than "two".
            clock.advance(std::chrono::seconds(1));
            deck.createdAt = clock.now();
            deck.id = id;
            deck.name = "Deck " + id;
            for (int i = 1; i <= count; ++i) {
                const std::string cue = id + "-" + std::to_string(i);
                // The slide's card is written hidden and before the deck that refers to it, so the
                // agenda is the one card these decks leave visible.
                card(cue, false);
                agent::Deck::Slide slide;
                slide.cues.push_back({cue, {}});
                deck.slides.push_back(std::move(slide));
            }
            w.writeDeck(deck);
        }
    }

    // Builds the view over the fixture's model. SetUp must have run first, since the model is
    // dereferenced here, and a second call replaces the view, leaving references to the earlier
    // one dangling.
    ContentView& makeView(QSize size = {1280, 760}) {
        ContentView::Environment env;
        env.openPrivacySettings = [this] { ++privacyOpened; };
        env.listLocale = "en_US";
        // The live canvas test creates its frame writer on this same path; until then there is no
        // frame for the canvas to find. Both clocks below are the manual one, so a test has to
        // advance it for a poll to fall due or a spring to move.
        env.canvasURL = root / "overlay.frame";
        env.canvasClock = &clock;
        env.motionClock = &clock;
        view = std::make_unique<ContentView>(*model, std::move(env));
        view->resize(size);
        view->show();
        settle();
        return *view;
    }
    // Handling one event can queue another, so a few passes let follow-up work such as layout
    // finish. The manual clock does not move here, so work that waits for it stays waiting.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Replaces the whole activity state. The issue counts only while live: setLive(false, issue)
    // drops it and leaves the client list empty.
    void setLive(bool live, std::optional<std::string> issue = std::nullopt) {
        core::ActivityState state;
        state.active = live;
        if (live) {
            core::ActivityClient client;
            client.pid = 4242;
            client.signingID = "us.zoom.Zoom";
            state.clients.push_back(client);
            state.streamStatus = issue;
        }
        model->activity.set(state);
        settle();
    }
    void setCues(bool shown) {
        model->setOverlayEnabled(shown);
        settle();
    }
    // Saves the picture for people to look at and returns it so a test can read pixels. A failed
    // save marks the test failed but lets it carry on.
    QImage shoot(const char* name) {
        const QImage shot = views::Screenshot::render(*view, 1, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return shot;
    }
    QString placeholderTitle() const { return view->placeholder()->title()->text(); }
    QString placeholderDetail() const { return view->placeholder()->detail()->text(); }

    // Both pointers borrow objects that the model's services own, so they are good from SetUp
    // until the base fixture's TearDown.
    session::AgentSession* agent = nullptr;
    upkeep::PreviewEngine* preview = nullptr;
    model::HeadlessWidgetPanel panel;
    conversation::fixtures::KeptBrowser browser;
    std::unique_ptr<model::GoogleDriveImport> importer;
    std::unique_ptr<ContentView> view;
    // Empty except in the live canvas test, which needs the stage to wait first and creates the
    // writer partway through.
    std::optional<core::OverlayFrameWriter> writer;
    std::unique_ptr<model::OverlayInputBridge> bridge;
    int privacyOpened = 0;
};

// Follows the columns out and back. Going in, the slide is moved by hand to its middle and its end
// so the result does not hang on how fast the machine runs; coming back, reduce motion skips the
// slide.
TEST_F(ContentViewTest, DrawingCollapsesBothColumnsOverTwoTenthsOfASecondAndSwapsTheNoticeForTheToolbar) {
    ContentView& v = makeView();
    EXPECT_EQ(v.libraryColumn()->width(), 232);
    EXPECT_EQ(v.conversationColumn()->width(), 340);
    EXPECT_TRUE(v.stageTools()->isVisible());
    EXPECT_FALSE(v.drawToolbar()->isVisibleTo(&v));
    shoot("studio-preview-starting");

    model->drawing().enter();
    settle();
    ASSERT_EQ(v.columnAnimation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(v.columnAnimation().duration(), 200);
    EXPECT_FALSE(v.stageTools()->isVisible());
    EXPECT_TRUE(v.drawToolbar()->isVisible());
    EXPECT_FALSE(v.changeNotice()->isVisibleTo(&v));
    EXPECT_FALSE(v.libraryDivider()->isVisibleTo(&v));
    EXPECT_FALSE(v.conversationDivider()->isVisibleTo(&v));
    // Halfway through the 200 ms the width must lie strictly between 0 and 232. The exact figure
    // is left open so the test does not depend on the easing curve. The maximum width is read
    // because the actual width follows it only when the layout next runs.
    v.columnAnimation().setCurrentTime(100);
    EXPECT_GT(v.libraryColumn()->maximumWidth(), 0);
    EXPECT_LT(v.libraryColumn()->maximumWidth(), 232);
    // Moving to the full duration ends the animation, so both columns must now be at exactly 0,
    // with no rounding left over.
    v.columnAnimation().setCurrentTime(200);
    settle();
    EXPECT_EQ(v.libraryColumn()->maximumWidth(), 0);
    EXPECT_EQ(v.conversationColumn()->maximumWidth(), 0);
    EXPECT_EQ(v.stageLabel()->text(), "Drawing on camera");
    shoot("studio-drawing");

    // With reduce motion the columns come back at once.
    Accessibility::shared().setReduceMotion(true);
    model->drawing().leave();
    settle();
    EXPECT_NE(v.columnAnimation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(v.libraryColumn()->maximumWidth(), 232);
    EXPECT_EQ(v.conversationColumn()->maximumWidth(), 340);
    EXPECT_TRUE(v.stageTools()->isVisible());
}

TEST_F(ContentViewTest, ThePlaceholderOffersWhatThePersonCanDo) {
    ContentView& v = makeView();
    model->previewPauseReason.set(model::PreviewPauseReason::windowHidden);
    settle();
    EXPECT_EQ(placeholderTitle(), "Preview paused");
    EXPECT_EQ(placeholderDetail(), "It runs while the window is visible.");
    EXPECT_FALSE(v.placeholder()->turnPreviewOn()->isVisibleTo(&v));
    EXPECT_FALSE(v.placeholder()->openPrivacySettings()->isVisibleTo(&v));
    shoot("studio-preview-paused");

    // The setting is switched off as well as the reason, because the click below is judged by
    // whether it turns previewEnabled back on.
    model->setPreviewEnabled(false);
    model->previewPauseReason.set(model::PreviewPauseReason::userOff);
    settle();
    EXPECT_EQ(placeholderTitle(), "Preview off");
    ASSERT_TRUE(v.placeholder()->turnPreviewOn()->isVisibleTo(&v));
    shoot("studio-preview-off");
    QTest::mouseClick(v.placeholder()->turnPreviewOn(), Qt::LeftButton);
    EXPECT_TRUE(model->previewEnabled());

    // The pause reason left from the step before is cleared first, so the words shown next come
    // from the engine's denied permission.
    model->previewPauseReason.set(std::nullopt);
    preview->state.set(PreviewState{PreviewState::Kind::permissionDenied, {}});
    settle();
    EXPECT_EQ(placeholderTitle(), "Camera access is off");
    ASSERT_TRUE(v.placeholder()->openPrivacySettings()->isVisibleTo(&v));
    shoot("studio-camera-access-off");
    // The view does not open settings itself: it calls the function given in makeView, which
    // counts. A count of 1 shows that one click makes one call.
    QTest::mouseClick(v.placeholder()->openPrivacySettings(), Qt::LeftButton);
    EXPECT_EQ(privacyOpened, 1);
}

TEST_F(ContentViewTest, ACueTheOverlayLeftOffIsNamedOverTheStageUntilItIsChanged) {
    ContentView& v = makeView();
    EXPECT_FALSE(v.setAsideNote()->isVisibleTo(&v));
    // The helper records the card as set aside under the page folder, and refreshSetAside then has
    // the session take that in. The note uses the card's name, "Card agenda", not its id.
    session::testing::setAsideByRenderer(root / "page", {"agenda"});
    agent->refreshSetAside();
    settle();
    ASSERT_TRUE(v.setAsideNote()->isVisibleTo(&v));
    EXPECT_EQ(v.setAsideNote()->text().toStdString(),
              "\u201CCard agenda\u201D is off the camera: it kept stopping every card. Change it to try it "
              "again.");
    // Over the stage box, inside it.
    const QRect note = v.setAsideNote()->geometry();
    EXPECT_TRUE(v.stageBox().contains(note)) << note.x() << "," << note.y() << " " << note.width();
    shoot("studio-set-aside");

    // Writing new HTML for the card is enough to lift the note once the session has refreshed; the
    // test makes no separate call to put the card back.
    agent->workspace().writeCueHTML("agenda", "<div class=\"card\"><h1>mended</h1></div>");
    agent->refreshComposeSync();
    settle();
    EXPECT_FALSE(v.setAsideNote()->isVisibleTo(&v));
}

// With no camera the stage shows the test pattern the camera service streams, and a badge says
// so, in a corner clear of the cards on camera; a real camera's picture has none.
TEST_F(ContentViewTest, TheTestPatternsPictureSaysItStandsInForACameraClearOfTheCards) {
    // The list is set and refreshed before the view exists, so the view has to show the badge from
    // the state it finds, not from a later change.
    cameraSource.list = {model::testing::camera(std::string(model::testPatternCameraID),
                                                std::string(model::testPatternCameraName))};
    model->refreshCameras();
    ContentView& v = makeView();
    // The test supplies the frame size by hand, which is what makes the stage show its surface and
    // gives the badge a picture to sit on.
    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1920, 1080});
    settle();
    views::TileBadge* badge = v.testPatternBadge();
    ASSERT_NE(badge, nullptr);
    ASSERT_TRUE(badge->isVisibleTo(&v));
    EXPECT_EQ(badge->text().toStdString(), std::string(model::testPatternNote));
    const QRect picture = v.surface()->geometry();
    EXPECT_TRUE(picture.contains(badge->geometry()));
    // Where a card on camera lies, in the stage's own coordinates.
    const auto shown = [&](const QRect& card) {
        // Scales a card from the 1920 × 1080 canvas to the picture on screen. With a picture 960
        // wide and 540 high at the origin, the card at 64, 760 sized 560 × 280 lands at 32, 380
        // sized 280 × 140.
        const double across = picture.width() / 1920.0, down = picture.height() / 1080.0;
        return QRectF(picture.left() + card.x() * across, picture.top() + card.y() * down, card.width() * across,
                      card.height() * down);
    };
    // The badge sits 12 in from the left and 12 up from the bottom; the second offset is negative
    // because y grows downwards.
    EXPECT_EQ(badge->geometry().bottomLeft(), picture.bottomLeft() + QPoint(12, -12)) << "nothing in the way";

    // The agenda moved down to the bottom left: the badge takes the next corner.
    agent::CueRecord agenda = *agent->workspace().cue("agenda");
    // With the size recorded below, the card covers 64 to 624 across and 760 to 1040 down. That
    // leaves 40 of the 1080 rows beneath it, so the bottom left corner is no longer clear.
    agenda.x = 64;
    agenda.y = 760;
    agent->workspace().updateCue(agenda);
    agent->workspace().recordSize("agenda", 560, 280);
    agent->refresh();
    settle();
    // Makes sure the moved card is still on camera. If it had dropped out, the check that the
    // badge does not cover it would prove nothing.
    ASSERT_TRUE(agent->published.onCamera().count("agenda"));
    EXPECT_FALSE(shown({64, 760, 560, 280}).intersects(QRectF(badge->geometry()))) << "the badge covers the agenda";
    EXPECT_EQ(badge->geometry().bottomRight(), picture.bottomRight() + QPoint(-12, -12));
    for (QWidget* note : {v.changeNotice(), v.drawToolbar()}) {
        if (note && note->isVisibleTo(&v)) {
            EXPECT_FALSE(note->geometry().intersects(badge->geometry()));
        }
    }
    shoot("studio-test-pattern");

    // The same badge pointer is read after the switch to a real camera, so this step also relies
    // on the view hiding the badge and not deleting it.
    cameraSource.list = {model::testing::camera("usb:brio", "Brio 4K")};
    model->refreshCameras();
    settle();
    EXPECT_FALSE(badge->isVisibleTo(&v)) << "a real camera's picture needs no words";
}

TEST_F(ContentViewTest, TheStageBoxKeepsSixteenByNineInsideItsInsets) {
    ContentView& v = makeView({1400, 700});
    const QRect box = v.stageBox();
    // The tolerance covers rounding to whole pixels: a box of 700 × 394 has a ratio of about
    // 1.7766, against 1.7778 for exact 16:9.
    EXPECT_NEAR(double(box.width()) / box.height(), 16.0 / 9.0, 0.01);
    // A preview frame of height 0 still lays out (as height 1) and shows the surface.
    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1280, 0});
    settle();
    EXPECT_TRUE(v.surface()->isVisibleTo(&v));
    EXPECT_FALSE(v.placeholder()->isVisibleTo(&v));
    EXPECT_TRUE(v.interaction()->isVisibleTo(&v));
    // A 1280 × 720 frame has the same shape as the box, so the surface must fill it with no bars.
    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1280, 720});
    settle();
    EXPECT_EQ(v.surface()->geometry(), box);
    // A tiny window never gives an empty box.
    v.resize(300, 150);
    // The columns alone want 232 + 340 = 572 across, more than the 300 asked for, so this squeezes
    // the stage as far as it goes. A side of at least 1 keeps later divisions by the box's size
    // defined.
    settle();
    EXPECT_GE(v.stageBox().width(), 1);
    EXPECT_GE(v.stageBox().height(), 1);
}

// Takes the stage through a call: cues hidden, cues shown but no frame yet, a first frame
// published, then the call ending and starting again. The order matters, as the waiting state can
// only be seen before the writer exists.
TEST_F(ContentViewTest, TheLiveStageWaitsForTheFirstCanvasFrameThenShowsTheOpaqueCanvas) {
    ContentView& v = makeView();
    setCues(false);
    setLive(true);
    EXPECT_EQ(placeholderDetail(), "Cues hidden. The call sees your plain camera.");
    EXPECT_FALSE(v.surface()->isVisibleTo(&v));
    EXPECT_EQ(v.stageLabel()->text(), "Cues hidden");
    shoot("studio-live-cues-hidden");

    setCues(true);
    EXPECT_EQ(placeholderDetail(), "Nothing on camera yet.");
    EXPECT_TRUE(v.surface()->isVisibleTo(&v)) << "the surface stays up so the canvas polls";
    EXPECT_TRUE(v.canvas().active());
    EXPECT_EQ(v.stageLabel()->text(), "Camera in use");
    EXPECT_TRUE(static_cast<QWidget*>(v.statusDot())->isVisibleTo(&v));
    shoot("studio-live-waiting");

    // The canvas polls only while the stage can be seen: wait for the window's exposure, so a
    // canvas that stops polling fails here instead of being taken for a display that hides it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.windowHandle()));
    // Being active only means that the canvas is wanted, while polling means that it is really
    // reading. Exposure reaches the widgets as events, so they are processed on each try.
    ASSERT_TRUE(platform::testing::eventually([&] {
        QCoreApplication::processEvents();
        return v.canvas().polling();
    })) << "the canvas polls while the stage can be seen";

    writer.emplace(root / "overlay.frame", 64, 36, 1000, clock);
    // The buffer is sized from the writer's own row length, since a row may be longer than the 64
    // × 4 = 256 bytes its pixels need. The loop fills any padding too, which does no harm.
    std::vector<std::uint8_t> pixels(std::size_t(writer->bytesPerRow()) * 36, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0x20;      // B
        pixels[i + 1] = 0xc0;  // G
        pixels[i + 2] = 0x40;  // R
        pixels[i + 3] = 0xff;
    }
    writer->publish(pixels.data(), std::size_t(writer->bytesPerRow()));
    // Each try lets a running poll finish, moves the clock by one interval so the next falls due,
    // waits for that read and then processes events so the result reaches the canvas on this
    // thread. Advancing the clock while a poll was still running could lose that tick.
    const bool framed = platform::testing::eventually([&] {
        v.canvas().poller().waitIdle();
        clock.advance(overlayview::CanvasPoller::interval);
        v.canvas().poller().waitIdle();
        QCoreApplication::processEvents();
        return v.canvas().frameSize().has_value();
    });
    ASSERT_TRUE(framed);
    settle();
    EXPECT_FALSE(v.placeholder()->isVisibleTo(&v));
    EXPECT_TRUE(v.interaction()->isVisibleTo(&v));
    // A click on the stage reaches the interaction layer through the selection's marks.
    ASSERT_TRUE(v.selectionOverlay()->isVisibleTo(&v));
    // childAt gives the widget that a mouse press at this point would reach. Walking up its
    // parents accepts the interaction layer itself or something inside it; if nothing is hit, the
    // loop does not run and the check fails.
    QWidget* hit = v.childAt(v.interaction()->mapTo(&v, v.interaction()->rect().center()));
    bool reaches = false;
    for (QWidget* w = hit; w && w != &v; w = w->parentWidget()) {
        reaches = reaches || w == v.interaction();
    }
    EXPECT_TRUE(reaches) << (hit ? hit->metaObject()->className() : "nothing");
    const QImage shot = shoot("studio-live-canvas");
    // The surface's geometry is relative to its parent, but the screenshot covers the whole view,
    // so the box is moved into the view's coordinates before a pixel is read.
    const QRect box = v.surface()->geometry().translated(v.surface()->parentWidget()->mapTo(&v, QPoint()));
    const QColor centre = shot.pixelColor(box.center());
    // The published green is 0xc0, or 192. A limit of 150 leaves room for scaling and drawing
    // differences.
    EXPECT_GT(centre.green(), 150) << "the canvas frame is on the stage";

    // The canvas losing its frames: back to the empty words once the call ends and resumes.
    setLive(false);
    // Ending the call drops the canvas size, so the next call starts from the waiting words and
    // not from the last call's picture.
    EXPECT_FALSE(v.canvas().frameSize().has_value());
    setLive(true);
    EXPECT_EQ(placeholderDetail(), "Nothing on camera yet.");
}

TEST_F(ContentViewTest, AFeedIssueReplacesTheDetailAndTheStatus) {
    ContentView& v = makeView();
    setLive(true, std::string(core::StreamStatus::cameraBusy));
    const std::string issue = "Your camera is in use by another app. dorediz will resume when it's free.";
    EXPECT_EQ(placeholderDetail().toStdString(), issue);
    EXPECT_EQ(v.state().statusText, issue);
    EXPECT_TRUE(v.state().dotLit);
    shoot("studio-live-feed-issue");
}

TEST_F(ContentViewTest, TheCallBarSaysWhatTheCameraDoes) {
    ContentView& v = makeView();
    setCues(false);
    EXPECT_EQ(v.statusLabel()->text(), "Cues hidden \u00b7 Library kept.");
    EXPECT_FALSE(v.drawButton()->isEnabled());
    EXPECT_EQ(v.drawButton()->toolTip(), "Show cues to participants to draw on camera");
    EXPECT_FALSE(v.cuesSwitch()->value());
    // Calls the switch's handler directly instead of clicking, so this tests the link from the
    // switch to the model's setting and not the mouse handling.
    v.cuesSwitch()->onFlip(true);
    settle();
    EXPECT_TRUE(model->config().overlayEnabled);
    EXPECT_EQ(v.statusLabel()->text(), "Preview \u00b7 Pick Dorediz Camera in your call app.");

    // The account message waits while the account is restoring; 2 KB stays on one line.
    model->account.set(model::AccountState{model::AccountState::Kind::restoring, std::nullopt});
    model->accountMessage.set(std::string(2048, 'k'));
    settle();
    EXPECT_FALSE(v.accountLabel()->isVisibleTo(&v));
    model->account.set(model::AccountState{model::AccountState::Kind::signedOut, std::nullopt});
    settle();
    EXPECT_TRUE(v.accountLabel()->isVisibleTo(&v));
    // The size hint is checked because the layout works from it: a hint as wide as 2048 characters
    // would push the rest of the bar aside.
    EXPECT_LT(v.accountLabel()->sizeHint().width(), 400);

    // Two apps to reopen: one link naming both; it takes the person Home.
    auto* reopen = dynamic_cast<camera::CameraReopen*>(&model->cameraReopen());
    // The model hands out its reopen service by a base type, while the list to fill belongs to the
    // concrete class. The pointer form of the cast gives null on a mismatch, which the next line
    // turns into a clear failure.
    ASSERT_NE(reopen, nullptr);
    reopen->afterUpdate.set({{"Zoom", std::nullopt}, {"Teams", std::nullopt}});
    settle();
    ASSERT_TRUE(v.reopenButton()->isVisibleTo(&v));
    EXPECT_EQ(v.reopenButton()->text(), "Reopen Zoom and Teams to use Dorediz Camera");
    EXPECT_FALSE(v.statusLabel()->isVisibleTo(&v));
    shoot("studio-reopen");
    // The page is set to Studio first, so that finding Home afterwards can only be the click's
    // doing.
    model->show(model::AppPage::studio);
    QTest::mouseClick(v.reopenButton(), Qt::LeftButton);
    EXPECT_EQ(model->page(), model::AppPage::home);
}

TEST_F(ContentViewTest, TheWidgetButtonShowsTheUnfoldedWidgetThenHidesIt) {
    ContentView& v = makeView();
    EXPECT_FALSE(model->widgetShowing());
    QTest::mouseClick(v.widgetButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model->widgetShowing());
    EXPECT_FALSE(model->widgetFolded());
    // The button does not take the lit look of a switched-on tool, even though the widget is
    // showing.
    EXPECT_FALSE(views::StageToolStyle::isOn(v.widgetButton()));
    QTest::mouseClick(v.widgetButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->widgetShowing());
}

TEST_F(ContentViewTest, ClearDrawingResetsTheStrokesAndIsNeverShownWhileDrawing) {
    ContentView& v = makeView();
    // The page's side of the input ring, joined before anything is sent.
    ASSERT_NE(bridge->open(), nullptr);
    // The reader stands in for the page. Draining it here, and again after drawing has been
    // entered and left, throws away earlier events, so the single event found later must come from
    // the click.
    core::OverlayInputReader page(root / "run" / "overlay.input");
    page.drain(clock.now());
    model->drawing().enter();
    model->drawing().strokeCount.set(3);
    settle();
    EXPECT_FALSE(v.clearDrawingButton()->isVisibleTo(&v));
    model->drawing().leave();
    settle();
    ASSERT_TRUE(v.clearDrawingButton()->isVisibleTo(&v));
    shoot("studio-clear-drawing");
    page.drain(clock.now());
    QTest::mouseClick(v.clearDrawingButton(), Qt::LeftButton);
    settle();
    const std::vector<core::OverlayInputEvent> sent = page.drain(clock.now());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().drawCommand(), core::OverlayInputEvent::DrawCommand::clear);
    // Nothing on the page's side answers in this test, so the count drops to 0 by the model's own
    // action.
    EXPECT_EQ(model->drawing().strokeCount(), 0);
    EXPECT_FALSE(v.clearDrawingButton()->isVisibleTo(&v));
}

TEST_F(ContentViewTest, TheCameraMenuListsNoCameraFirstAndChoosesByID) {
    ContentView& v = makeView();
    ASSERT_FALSE(model->selectedCamera());
    EXPECT_EQ(v.cameraMenu()->text(), "No camera");
    QList<QAction*> items = v.cameraMenu()->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front()->text(), "No camera");
    EXPECT_TRUE(items.front()->isChecked());

    // 50 cameras with names of 200 characters: the menu button stays narrow.
    for (int i = 0; i < 50; ++i) {
        // The 50 names are identical, so a camera can be told apart by its id alone.
        cameraSource.list.push_back(model::testing::camera("cam" + std::to_string(i), std::string(200, 'c')));
    }
    model->refreshCameras();
    settle();
    items = v.cameraMenu()->menu()->actions();
    // The "No camera" row is there only while nothing is selected. If the refresh picked a camera
    // there are 50 rows and cam7 is row 7; if not there are 51 and it is row 8. The actions are
    // fetched again after each change because the menu may have been rebuilt.
    const int offset = model->selectedCamera() ? 0 : 1;
    ASSERT_EQ(items.size(), 50 + offset);
    EXPECT_LT(v.cameraMenu()->sizeHint().width(), 300);
    items[7 + offset]->trigger();
    settle();
    ASSERT_TRUE(model->selectedCamera());
    EXPECT_EQ(model->selectedCamera()->id(), "cam7");
    items = v.cameraMenu()->menu()->actions();
    ASSERT_EQ(items.size(), 50);
    EXPECT_TRUE(items[7]->isChecked());
    shoot("studio-cameras");
}

TEST_F(ContentViewTest, TheStripButtonSwitchesTheLayoutAndItsHelp) {
    ContentView& v = makeView();
    EXPECT_EQ(v.stripButton()->toolTip(), "Put the camera in a strip on the left");
    // One accessibility node is kept through the click, so its value must be read afresh from the
    // button when asked: "Off" before, "On" after.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(v.stripButton());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name), "Camera strip");
    EXPECT_EQ(node->text(QAccessible::Value), "Off");
    QTest::mouseClick(v.stripButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->config().cameraLayout, core::CameraLayout::strip);
    EXPECT_EQ(node->text(QAccessible::Value), "On");
    EXPECT_EQ(v.stripButton()->toolTip(), "Fill the frame with the camera");
    EXPECT_TRUE(views::StageToolStyle::isOn(v.stripButton()));
    QTest::mouseClick(v.stripButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->config().cameraLayout, core::CameraLayout::full);
}

TEST_F(ContentViewTest, AnotherDeckReplacesTheFilmstripAndTheStripButtonActsOnTheSlideOnCamera) {
    // The launch's wiring of the slide's layout into the model, as the app has it.
    const platform::Subscription slideLayout = agent->slideLayout.subscribe(
        [this](const std::optional<core::CameraLayout>& layout) { model->setSlideCameraLayout(layout); });
    // The subscription above is made before the view and lasts to the end of the test body, so the
    // model already follows the slide's layout when the view first reads it.
    ContentView& v = makeView();
    EXPECT_EQ(v.filmstrip(), nullptr);
    agent->openDeckID.set(std::string("one"));
    settle();
    ASSERT_NE(v.filmstrip(), nullptr);
    EXPECT_EQ(v.filmstrip()->deck().id, "one");
    EXPECT_TRUE(v.filmstripArea()->isVisibleTo(&v));
    // A QPointer turns null when its widget is destroyed, which lets the test see that the old
    // filmstrip was deleted and not merely hidden. Loading notes into it gives it a draft, so the
    // empty draft checked later shows that nothing carried over to deck "two".
    QPointer<library::Filmstrip> first = v.filmstrip();
    first->loadNotes(1);
    agent->openDeckID.set(std::string("two"));
    settle();
    EXPECT_TRUE(first.isNull()) << "the first deck's filmstrip went";
    ASSERT_NE(v.filmstrip(), nullptr);
    EXPECT_EQ(v.filmstrip()->deck().id, "two");
    EXPECT_EQ(v.filmstrip()->draftSlide(), std::nullopt);
    EXPECT_TRUE(v.filmstrip()->draft().empty());

    agent->goToSlide(3, model::AgentSession::SlideVia::click);
    settle();
    ASSERT_EQ(agent->slideOnCamera(), 3);
    EXPECT_EQ(v.stripButton()->toolTip(), "Put the camera in a strip on this slide");
    shoot("studio-filmstrip");
    // With a slide on camera the button writes the layout into that slide of the deck, where in
    // the test without a deck it changed the model's config.
    QTest::mouseClick(v.stripButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(agent->openDeck());
    EXPECT_EQ(agent->openDeck()->slides.at(3).layout, agent::Deck::Layout::strip);
    EXPECT_EQ(v.stripButton()->toolTip(), "Fill the frame with the camera on this slide");

    // While drawing the filmstrip goes.
    model->drawing().enter();
    settle();
    EXPECT_FALSE(v.filmstripArea()->isVisibleTo(&v));
}

TEST_F(ContentViewTest, AnOpenGuideWidensTheConversationUntilACallAppTakesTheCamera) {
    auto made = std::make_unique<calls::NextCallModel>(
        *model, *agent, calls::testing::nextCallEnvironment(secrets, *defaults, browser, clock));
    // The pointer is kept for changing the guide later, as the model takes ownership on the next
    // line. Adoption comes before makeView so that the view is built with the next call model in
    // place.
    calls::NextCallModel* next = made.get();
    model->adoptNextCall(std::move(made));
    ContentView& v = makeView();
    ASSERT_NE(v.conversation(), nullptr);

    calls::NextCallModel::Guide asking;
    asking.phase.kind = calls::NextCallModel::Guide::Phase::Kind::asked;
    next->guide.set(asking);
    settle();
    EXPECT_EQ(v.libraryColumn()->maximumWidth(), 0);
    EXPECT_EQ(v.conversationColumn()->maximumWidth(), 480);
    EXPECT_FALSE(v.stageTools()->isVisibleTo(&v));
    EXPECT_FALSE(v.libraryDivider()->isVisibleTo(&v));
    EXPECT_TRUE(v.conversation()->preparingCall());
    EXPECT_NE(v.columnAnimation().state(), QAbstractAnimation::Running) << "only drawing slides the columns";
    EXPECT_FALSE(v.stagePill()->isVisibleTo(&v)) << "the pill waits for the guide to work";

    // The guide at work: the pill over the stage, with a long working line on one line.
    calls::NextCallModel::Guide working;
    working.phase = {calls::NextCallModel::Guide::Phase::Kind::working, std::string(300, 'w')};
    next->guide.set(working);
    settle();
    ASSERT_TRUE(v.stagePill()->isVisibleTo(&v));
    auto* pill = static_cast<calls::NextCallStagePill*>(v.stagePill());
    EXPECT_EQ(pill->title()->text(), "Making it. It lands here, beside you");
    EXPECT_LE(pill->width(), 460);
    // Fewer than the 300 characters given means that the line was cut to fit the pill, which may
    // be at most 460 wide.
    EXPECT_LT(pill->text()->text().size(), 300);
    // The guide card heads the conversation column, above the pane.
    auto* card = v.conversationColumn()->findChild<calls::NextCallGuideCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisibleTo(&v));
    EXPECT_LE(card->geometry().bottom(), v.conversation()->geometry().top());
    shoot("studio-guiding");
    model->drawing().enter();
    settle();
    EXPECT_FALSE(v.stagePill()->isVisibleTo(&v)) << "no pill while drawing";
    model->drawing().leave();
    settle();
    // Leaving drawing slides the columns back, so the slide is moved to its end by hand. They must
    // return to the guide's 480 and not the usual 340, since the guide is still open.
    v.columnAnimation().setCurrentTime(v.columnAnimation().duration());
    settle();
    EXPECT_EQ(v.conversationColumn()->maximumWidth(), 480);

    // The guide is still at work here, so this shows that a live call outranks it and gives both
    // columns their usual widths back.
    setLive(true);
    EXPECT_EQ(v.libraryColumn()->maximumWidth(), 232);
    EXPECT_EQ(v.conversationColumn()->maximumWidth(), 340);
    EXPECT_TRUE(v.stageTools()->isVisibleTo(&v));
    EXPECT_FALSE(v.conversation()->preparingCall());

    setLive(false);
    calls::NextCallModel::Guide closed;
    closed.closed = true;
    next->guide.set(closed);
    settle();
    EXPECT_EQ(v.conversationColumn()->maximumWidth(), 340);
    EXPECT_FALSE(card->isVisibleTo(&v));
}

TEST_F(ContentViewTest, ALiveCardOnCameraWarnsWhileListeningIsOff) {
    ContentView& v = makeView();
    // The card reaches the published state only after the session has taken in the workspace, so
    // the test keeps processing events until it does. Without this wait, a missing label could
    // just mean that the card had not arrived.
    const bool onCamera = platform::testing::eventually([&] {
        settle();
        return agent->published.onCamera().contains("agenda");
    });
    ASSERT_TRUE(onCamera);
    ASSERT_TRUE(v.listeningLabel()->isVisibleTo(&v));
    EXPECT_EQ(v.listeningLabel()->text(), "Live updates paused \u00b7 Listening off");
    shoot("studio-listening-off");
    using Status = model::ListeningSession::Status;
    model->listening().status.set(Status::starting());
    settle();
    EXPECT_FALSE(v.listeningLabel()->isVisibleTo(&v));
    model->listening().status.set(Status::listening(core::LiveCaptureHealth::Status::reconnecting));
    settle();
    EXPECT_EQ(v.listeningLabel()->text(), "Reconnecting\u2026");
    EXPECT_TRUE(v.listeningLabel()->isVisibleTo(&v));
}

// Runs the same two notices with motion and then with reduce motion. A short notice settles first,
// then a longer one must either grow from the short one's width or take its final place at once.
TEST_F(ContentViewTest, EachNewChangeNoticeSpringsToItsPlaceUnlessReduceMotionIsOn) {
    using agent::ConversationEntry;
    ContentView& v = makeView();
    auto* stage = dynamic_cast<StageArea*>(v.changeNotice()->parentWidget());
    ASSERT_TRUE(stage);
    const auto notice = [&](std::string text) {
        // The clock moves on a second so that each notice carries a later time than the one
        // before.
        clock.advance(std::chrono::seconds(1));
        agent->published.notice.set(ConversationEntry::make(ConversationEntry::Kind::event, std::move(text), clock.now()));
        settle();
    };
    // Runs the spring's frames for `by` of the stage's clock.
    const auto run = [&](std::chrono::milliseconds by) {
        // Advances in frame-sized steps so that the spring is updated along the way instead of in
        // one jump. It rounds up to whole steps: 80 ms is 5 steps, while 1000 ms takes 63 steps
        // and really runs 1008 ms.
        for (auto t = std::chrono::milliseconds(0); t < by; t += std::chrono::milliseconds(16)) {
            clock.advance(std::chrono::milliseconds(16));
            settle();
        }
    };
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        Accessibility::shared().setReduceMotion(reduce);
        notice(reduce ? "Showed Agenda" : "Hid the timer");
        const QRect short_ = stage->noticeTarget();
        EXPECT_GT(short_.width(), 0);
        run(std::chrono::milliseconds(2000));
        EXPECT_FALSE(stage->noticeSpringing());
        EXPECT_EQ(v.changeNotice()->geometry(), short_);

        notice("Moved the agenda card to the top left corner and made the timer larger");
        const QRect wide = stage->noticeTarget();
        ASSERT_GT(wide.width(), short_.width());
        EXPECT_EQ(stage->noticeSpringing(), !reduce);
        if (!reduce) {
            // No clock time has passed since the new text arrived, so the bar must still have the
            // old width; a spring starting from anywhere else would show as a jump.
            EXPECT_EQ(v.changeNotice()->width(), short_.width());
            run(std::chrono::milliseconds(80));
            EXPECT_GT(v.changeNotice()->width(), short_.width());
            EXPECT_LT(v.changeNotice()->width(), wide.width());
            // The bar grows evenly to both sides, so its centre already matches the target's
            // partway through. The 1 allows for rounding when a width is odd.
            EXPECT_NEAR(v.changeNotice()->geometry().center().x(), wide.center().x(), 1);
            run(std::chrono::milliseconds(1000));
        }
        EXPECT_FALSE(stage->noticeSpringing());
        EXPECT_EQ(v.changeNotice()->geometry(), wide);
        if (!reduce) {
            shoot("studio-change-notice");
        }

        // Going away, the bar fades where it is.
        agent->published.notice.set(std::nullopt);
        // Clearing the notice must not set off a spring: the bar keeps the wide width while it
        // goes, in both passes.
        settle();
        EXPECT_FALSE(stage->noticeSpringing());
        EXPECT_EQ(v.changeNotice()->geometry().width(), wide.width());
    }
}

}  // namespace
}  // namespace dorediz::studio
