// The example stage offscreen over a real model, agent session and preview engine (a synthetic
// camera frame on its display) on the manual clock; the cards are drawn by real headless
// Chromium where they matter, else by a browser that cannot start. Pictures go to
// test-artifacts/example-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "DoredizAgent/Workspace/SampleCues.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Calls/Views/CallExamplePreview.h"
#include "dorediz/Calls/tests/CallInterviewTesting.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Upkeep/tests/PreviewTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/ManualClock.h"
#include "dorediz/Model/TestPatternCamera.h"

namespace dorediz::calls::testing {
namespace {

using Reason = model::PreviewPauseReason;
using Picture = CallExamplePreview::Picture;

// The table pins the order of the checks: a call using the camera wins even though the reason says
// the preview is off. A hidden window and no reason at all both end in the waiting text.
TEST(CallExamplePreviewStatus, TheFirstMatchingConditionNamesWhyThereIsNoPicture) {
    struct Case {
        bool inUse;
        std::optional<Reason> reason;
        const char* text;
    };
    const Case cases[] = {
        {true, Reason::userOff, "Leave the call to preview on your camera."},
        {false, Reason::userOff, "Camera preview is off."},
        {false, Reason::noCamera, "No camera connected."},
        {false, Reason::windowHidden, "Waiting for camera\u2026"},
        {false, std::nullopt, "Waiting for camera\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CallExamplePreview::status(c.inUse, c.reason), QString::fromUtf8(c.text));
    }
    // The stage is the largest 16:9 rectangle inside a margin of 48. The first size fits exactly.
    // In the second, the height allows 540 and so a width of 960, and the spare width is shared
    // out: (2000 - 960) / 2 = 520.
    EXPECT_EQ(CallExamplePreview::stageRect({960 + 96, 540 + 96}), QRect(48, 48, 960, 540));
    EXPECT_EQ(CallExamplePreview::stageRect({2000, 636}), QRect(520, 48, 960, 540)) << "fitted, centred";
}

// A synthetic camera frame: a left-to-right ramp over a blue-grey.
QImage syntheticFrame() {
    // The size matches the 1920 by 1080 frameSize that the tests publish next to this picture.
    QImage frame(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&frame);
    QLinearGradient ramp(0, 0, 1920, 0);
    ramp.setColorAt(0, QColor(40, 60, 90));
    ramp.setColorAt(1, QColor(90, 110, 140));
    painter.fillRect(frame.rect(), ramp);
    // Painting ends before the colour space is set, so the image is not altered under an active
    // painter.
    painter.end();
    frame.setColorSpace(surfaces::FrameDisplay::sRGB());
    return frame;
}

// Puts a stage over the inherited model and agent session. Two manual clocks are in play: the
// inherited clock drives the cards through passes(), while rendererClock belongs to the browser
// side and is moved by untilDrawn(). Waiting for a drawing therefore does not advance the cards.
class ExamplePreviewTest : public InterviewTest {
  protected:
    void SetUp() override {
        InterviewTest::SetUp();
        makeInterview();
        preview = upkeep::testing::quietPreviewEngine(clock, defaults.get(), root);
    }
    void TearDown() override {
        // The stage was given a raw pointer to the preview engine, so it goes first. Reduce motion
        // is set on a shared object and is put back here, so a test that stops halfway does not
        // leave it on for the next.
        stage.reset();
        preview.reset();
        views::Accessibility::shared().setReduceMotion(false);
        InterviewTest::TearDown();
    }
    // Makes a stage whose picture area is width wide, with the window larger by the padding on
    // each side. A second call destroys the stage before it, so references from earlier calls must
    // not be used again. Without examples cues() is null; without realChromium the path names a
    // browser that cannot start, and the cards still advance but are not drawn.
    CallExamplePreview& makeStage(bool examples, bool realChromium, int width = 960) {
        CallExamplePreview::Options options;
        options.renderer.clock = &rendererClock;
        options.renderer.executable = realChromium ? "/usr/bin/chromium" : (root / "no-browser").string();
        options.renderer.logPath = (root / "chromium.log").string();
        stage = std::make_unique<CallExamplePreview>(*model, preview.get(), *agentSession, examples, options);
        stage->resize(width + 2 * CallExamplePreview::padding, width * 9 / 16 + 2 * CallExamplePreview::padding);
        return *stage;
    }
    void activate(bool active) {
        QApplication::setActiveWindow(active ? stage.get() : nullptr);
        platform::testing::settle();
    }
    void passes(platform::Clock::Duration time) {
        clock.advance(time);
        platform::testing::settle();
    }
    // Runs the event loop, moving the renderer's settle along on its own clock.
    bool untilDrawn(int draws) {
        // The limit is real time because Chromium is a real process that works at its own pace.
        // draws() counts from the stage's creation, so a second drawing is awaited with 2. The
        // stage must have been made with examples, since cues() is used unchecked.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (stage->cues()->draws() < draws) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto next = rendererClock.nextDeadline();
            // Moves the clock to the next timer when it is at most 250 ms away. A timer 100 ms
            // ahead fires at once, while one 10 s ahead is left alone, so a long timeout does not
            // run out merely because the test is waiting. TimePoint::max() means that no timer is
            // set.
            if (next != platform::Clock::TimePoint::max() && next - rendererClock.uptime() <= 250ms) {
                rendererClock.advance(next - rendererClock.uptime());
            }
        }
        return true;
    }

    // Declared before the stage, so it is destroyed after the stage that holds a pointer to it.
    platform::ManualClock rendererClock;
    std::unique_ptr<upkeep::PreviewEngine> preview;
    std::unique_ptr<CallExamplePreview> stage;
};

TEST_F(ExamplePreviewTest, TheCardsAdvanceEveryTwoSecondsOnlyWhileTheWindowIsActiveAndMotionAllowed) {
    // Set before the stage exists, so this also covers a stage that starts out with motion
    // reduced. The six seconds that follow would be enough for three advances.
    views::Accessibility::shared().setReduceMotion(true);
    CallExamplePreview& s = makeStage(true, false);
    s.show();
    activate(true);
    ASSERT_NE(s.cues(), nullptr);
    EXPECT_EQ(s.cues()->current(), "example-i1");
    passes(6s);
    EXPECT_EQ(s.shown(), 0) << "reduce motion keeps the first card";

    // Allowing motion again starts the cards without the window having to be activated anew. The
    // wait is a full two seconds from here: 1900 ms changes nothing and the next 100 ms brings the
    // second card.
    views::Accessibility::shared().setReduceMotion(false);
    platform::testing::settle();
    passes(1900ms);
    EXPECT_EQ(s.shown(), 0);
    passes(100ms);
    EXPECT_EQ(s.shown(), 1);
    EXPECT_EQ(s.cues()->current(), "example-c3");
    passes(2s);
    EXPECT_EQ(s.cues()->current(), "example-s3");

    // Six inactive seconds would be three more steps if the time were counted or caught up later.
    // Instead the count stays at 2, and two active seconds take it to 3.
    activate(false);
    passes(6s);
    EXPECT_EQ(s.shown(), 2) << "an inactive window keeps its card";
    activate(true);
    passes(2s);
    EXPECT_EQ(s.shown(), 3) << "and goes on from where it was";
    EXPECT_EQ(s.cues()->current(), "example-s1");
    // Four more steps take the count from 3 to 7, which with seven cards is the first one again.
    for (int i = 0; i < 4; ++i) {
        passes(2s);
    }
    EXPECT_EQ(s.cues()->current(), "example-i1") << "after the seventh card, the first again";
}

TEST_F(ExamplePreviewTest, TheBadgeAndThePictureFollowTheExamplesTheCallAndThePreview) {
    struct Case {
        const char* name;
        bool examples;
        bool inUse;
        bool frames;
        Picture picture;
        const char* badge;
        bool badgeAtTop;
    };
    // The second and third cases differ in the call alone, which shows that frames being available
    // does not bring up the live picture during a call. The badge goes to the top in the one case
    // with neither a picture nor examples; the placeholder with examples keeps it at the bottom.
    const Case cases[] = {
        {"no examples, live", false, false, true, Picture::live, "Preview", false},
        {"examples, live", true, false, true, Picture::live, "Examples", false},
        {"a call uses the camera", true, true, true, Picture::placeholder, "Examples", false},
        {"no frames yet", false, false, false, Picture::placeholder, "Preview", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The activity and the frame size are in place before the stage is made, so each case
        // tests the state a new stage starts from.
        core::ActivityState activity;
        activity.active = c.inUse;
        model->activity.set(activity);
        preview->frameSize.set(c.frames ? std::optional(upkeep::PreviewEngine::FrameSize{1920, 1080}) : std::nullopt);
        CallExamplePreview& s = makeStage(c.examples, false);
        // Building the stage must not ask for the preview; showing it does, and hiding it
        // withdraws the request. Checking before show() also catches a request left behind by the
        // case before.
        EXPECT_FALSE(model->activityFields().showingCallPreparation);
        s.show();
        platform::testing::settle();
        EXPECT_TRUE(model->activityFields().showingCallPreparation) << "the preview runs while the stage shows";
        EXPECT_EQ(s.picture(), c.picture);
        EXPECT_EQ(s.surface()->isVisible(), c.picture == Picture::live);
        EXPECT_EQ(s.cues() != nullptr, c.examples);
        EXPECT_EQ(s.badgeText(), c.badge);
        const QRect stageRect = CallExamplePreview::stageRect(s.size());
        EXPECT_EQ(s.badge()->x(), stageRect.left() + 12);
        if (c.badgeAtTop) {
            EXPECT_EQ(s.badge()->y(), stageRect.top() + 12);
        } else {
            // QRect::bottom() is the last row inside, so 1 is added on both sides to compare real
            // edges: the badge ends 12 above the stage's lower edge.
            EXPECT_EQ(s.badge()->geometry().bottom() + 1, stageRect.bottom() + 1 - 12);
        }
        if (c.inUse) {
            EXPECT_EQ(s.statusText(), "Leave the call to preview on your camera.");
        }
        s.hide();
        EXPECT_FALSE(model->activityFields().showingCallPreparation);
    }
}

TEST_F(ExamplePreviewTest, TheBadgeOverTheCameraMeetsNoWordsOfTheCardsANewWorkspacePutsOnIt) {
    // The cards every new workspace puts on the camera, drawn by real Chromium at their places.
    const agent::Workspace workspace(root / "sample-workspace", clock);
    ASSERT_TRUE(agent::SampleCues::addIfEmpty(workspace, clock));
    std::vector<ExampleCues::Cue> cards;
    for (const char* id : {"welcome", "agenda"}) {
        const auto record = workspace.cue(id);
        const auto html = workspace.cueHTML(id);
        ASSERT_TRUE(record && html) << id;
        cards.push_back({id, record->x, record->y, *html, workspace.cueData(id)});
    }
    agent::CueRendererOptions options;
    options.clock = &rendererClock;
    options.executable = "/usr/bin/chromium";
    options.logPath = (root / "chromium.log").string();
    ExampleCuesView drawing(options, cards, std::optional<std::filesystem::path>());
    // Half the canvas in each direction, the same scale as a stage 960 wide.
    drawing.resize(960, 540);
    drawing.update("", "", 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Waits in the same way as untilDrawn(), which cannot be used here because it watches the
    // stage's cues and this view stands alone.
    while (drawing.draws() < 1 && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto next = rendererClock.nextDeadline();
        if (next != platform::Clock::TimePoint::max() && next - rendererClock.uptime() <= 250ms) {
            rendererClock.advance(next - rendererClock.uptime());
        }
    }
    ASSERT_EQ(drawing.draws(), 1) << "the cards were not drawn";
    // Each card's words, on the 1920 x 1080 canvas: its picture without the room for its shadow.
    std::vector<std::pair<std::string, QRectF>> words;
    for (const ExampleCues::Cue& card : cards) {
        drawing.show(card.id);
        const agent::CueRenderer::PagePicture* picture = drawing.shownPicture();
        ASSERT_NE(picture, nullptr) << card.id;
        const int room = ExampleCuesView::shadowRoom;
        // The picture includes room for the shadow on all four sides. Taking it off leaves the
        // card's own box, so the badge may touch a shadow but not the card.
        const QRectF box = QRectF(picture->rect.x(), picture->rect.y(), picture->rect.width(), picture->rect.height())
                               .adjusted(room, room, -room, -room);
        ASSERT_FALSE(box.isEmpty()) << card.id;
        EXPECT_NEAR(box.left(), card.x, 40) << card.id << ": drawn where the workspace puts it";
        words.emplace_back(card.id, box);
    }

    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1920, 1080});
    preview->display().show(syntheticFrame());
    // The camera's name decides the badge's words and with them its width, so both the longer and
    // the shorter badge are tried.
    for (const bool testPattern : {false, true}) {
        SCOPED_TRACE(testPattern ? "the test pattern" : "a camera");
        cameraSource.list = {testPattern ? model::testing::camera(std::string(model::testPatternCameraID),
                                                                  std::string(model::testPatternCameraName))
                                         : model::testing::camera("usb:brio", "Brio 4K")};
        model->refreshCameras();
        // The badge is laid out in window pixels while the cards scale with the stage, so it
        // covers more of a small picture. 100 pixels of badge take 200 of the canvas on a stage
        // 960 wide, but about 346 on one 555 wide.
        for (const int width : {555, 960}) {
            SCOPED_TRACE(width);
            CallExamplePreview& s = makeStage(false, false, width);
            s.show();
            platform::testing::settle();
            ASSERT_EQ(s.picture(), Picture::live);
            const QRect stageRect = CallExamplePreview::stageRect(s.size());
            const qreal toCanvas = agent::CanvasRender::canvasWidth / static_cast<qreal>(stageRect.width());
            // Shifts the badge from window to stage coordinates before scaling, as the canvas
            // starts at the stage's corner and not at the window's.
            const QRect badge = s.badge()->geometry().translated(-stageRect.topLeft());
            const QRectF onCanvas(badge.x() * toCanvas, badge.y() * toCanvas, badge.width() * toCanvas,
                                  badge.height() * toCanvas);
            for (const auto& [id, box] : words) {
                EXPECT_FALSE(onCanvas.intersects(box)) << "the badge covers the " << id << " card";
            }
            if (testPattern && width == 960) {
                EXPECT_FALSE(views::Screenshot::save(views::Screenshot::render(s, 1, views::Theme::well()),
                                                     DOREDIZ_TEST_BINARY_DIR, "example-preview-badge")
                                 .isEmpty());
            }
        }
    }
}

TEST_F(ExamplePreviewTest, TheTestPatternStandingInForACameraIsNamedOnTheBadge) {
    cameraSource.list = {model::testing::camera(std::string(model::testPatternCameraID),
                                                std::string(model::testPatternCameraName))};
    model->refreshCameras();
    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1920, 1080});
    for (const bool examples : {true, false}) {
        SCOPED_TRACE(examples ? "examples" : "preview");
        CallExamplePreview& s = makeStage(examples, false);
        s.show();
        platform::testing::settle();
        EXPECT_EQ(s.picture(), CallExamplePreview::Picture::live);
        EXPECT_EQ(s.badge()->text(),
                  QString::fromUtf8(examples ? "Examples \u00b7 test pattern" : "Preview \u00b7 test pattern"));
        // A badge sized for earlier words would cut the longer text or leave a gap after the
        // shorter one.
        EXPECT_EQ(s.badge()->width(), s.badge()->sizeHint().width()) << "the badge fits its words";
    }
    // A camera plugged in takes the test pattern's place, and the words go with it.
    cameraSource.list = {model::testing::camera("usb:brio", "Brio 4K")};
    // The stage from the last round of the loop is still showing, without examples, so this checks
    // that a visible badge follows a change of cameras.
    model->refreshCameras();
    platform::testing::settle();
    EXPECT_EQ(stage->badge()->text(), "Preview");
}

TEST_F(ExamplePreviewTest, ChromiumDrawsTheCardsOverTheCameraAtTheStagesZoomAndALookChangeRedraws) {
    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1920, 1080});
    preview->display().show(syntheticFrame());
    CallExamplePreview& s = makeStage(true, true, 960);
    s.show();
    platform::testing::settle();
    ExampleCuesView& cues = *s.cues();
    // The page is laid out 1920 wide, so the zoom is 960 / 1920.
    EXPECT_DOUBLE_EQ(cues.zoom(), 0.5) << "a stage 960 wide draws the page at half";
    EXPECT_TRUE(cues.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(cues.loaded());
    EXPECT_EQ(cues.current(), "example-i1");
    // A current card and a drawn card are separate things: the id is known from the start, while
    // the picture stays null until the page has been drawn.
    EXPECT_EQ(cues.shownPicture(), nullptr);
    // The card of the first advance, chosen before the page is drawn, is shown once it is.
    activate(true);
    passes(2s);
    EXPECT_EQ(cues.current(), "example-c3");
    EXPECT_FALSE(cues.loaded());
    // An inactive window keeps its card, so c3 stays chosen while the page is drawn and compared.
    activate(false);
    ASSERT_TRUE(untilDrawn(1)) << "the page was not drawn";
    ASSERT_TRUE(cues.loaded());
    ASSERT_NE(cues.shownPicture(), nullptr);
    EXPECT_EQ(cues.current(), "example-c3");

    const QImage image = views::Screenshot::render(s, 1, views::Theme::well());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "example-cues").isEmpty());
    // The same stage is rendered again with the cards hidden. Whatever else it paints is in both
    // pictures, so a pixel that differs comes from the cards.
    cues.setVisible(false);
    const QImage bare = views::Screenshot::render(s, 1, views::Theme::well());
    cues.setVisible(true);
    // Card "c3" sits at the left of the page: the camera's pixels change there and only there.
    const auto& all = ExampleCues::cues();
    const auto c3 = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.id == "example-c3"; });
    ASSERT_NE(c3, all.end());
    const QRect stageRect = CallExamplePreview::stageRect(s.size());
    // The card's place is given in canvas units and the stage shows half of them, so y is halved.
    const QRect card(stageRect.left() + 30, stageRect.top() + static_cast<int>(c3->y / 2), 250, 120);
    const QRect right(stageRect.left() + 500, stageRect.top(), 440, stageRect.height());
    // Looks at every second pixel in both directions, a quarter of the area. The card's 250 by 120
    // gives 125 * 60 = 7500 samples, of which more than 500 must differ.
    const auto changed = [&](const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) {
                count += views::Screenshot::at(image, x, y) != views::Screenshot::at(bare, x, y) ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(changed(card), 500) << "the card is drawn over the camera";
    EXPECT_EQ(changed(right), 0) << "the page around the cards is see-through";
    // A picture of the whole page would reach the canvas's right edge near 1920. Ending before 960
    // shows that it was cut down to a card of the left half.
    EXPECT_LT(cues.shownPicture()->rect.right(), 960) << "only the card's own part of the page is pictured";

    // Another look draws the page again and keeps the card.
    agentSession->published.styleBase.set(std::string("dark"));
    platform::testing::settle();
    ASSERT_TRUE(untilDrawn(2));
    EXPECT_EQ(cues.current(), "example-c3");
    ASSERT_NE(cues.shownPicture(), nullptr);
}

// The welcome card on camera sits where the left-hand examples would: they show at the right
// instead, and with both sides taken an example is left out rather than laid over a card.
TEST_F(ExamplePreviewTest, AnExampleShowsOnTheSideOfThePictureClearOfTheCardsOnCamera) {
    preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1920, 1080});
    preview->display().show(syntheticFrame());
    CallExamplePreview& s = makeStage(true, true, 960);
    s.show();
    platform::testing::settle();
    ExampleCuesView& cues = *s.cues();
    // One advance leads from the first card to c3, which sits at the left and so competes with the
    // welcome card for its place. Deactivating then holds it there for the rest of the test.
    activate(true);
    passes(2s);
    activate(false);
    ASSERT_EQ(cues.current(), "example-c3") << "a card of the left side";
    ASSERT_TRUE(untilDrawn(1)) << "the page was not drawn";
    // shownAt() answers in canvas units, 1920 wide, unlike the stage's pixels, and is empty when
    // the example is left out.
    const std::optional<QRect> own = cues.shownAt();
    ASSERT_TRUE(own);
    ASSERT_LT(own->left(), 200) << "drawn at the left";

    // The member needs this-> because the new local of the same name is already in scope inside
    // its own initializer. It opens the directory of the fixture's session, so cards written here
    // are the ones the session finds on refresh.
    const agent::Workspace workspace(root / this->workspace, clock);
    // Writes a card 500 by 400 at height 64 and lets the session read it. The size is recorded
    // along with it because the place a card takes up depends on it. Calling again with the same
    // id and visible false takes the card off camera.
    const auto card = [&](const std::string& id, std::int64_t x, bool visible) {
        workspace.writeCue(agent::CueRecord(id, id, "", x, 64, visible, std::nullopt, std::nullopt, {}, {}),
                           "<div class=\"card\">" + id + "</div>", std::nullopt);
        workspace.recordSize(id, 500, 400);
        agentSession->refresh();
        platform::testing::settle();
    };
    const QRect stageRect = CallExamplePreview::stageRect(s.size());
    // Takes canvas units and halves them for a stage 960 wide. The rows compared are those of the
    // example's own place, which it keeps when it changes sides.
    const auto changed = [&](const QImage& image, const QImage& bare, int canvasLeft, int canvasWidth) {
        const QRect area(stageRect.left() + canvasLeft / 2, stageRect.top() + own->top() / 2, canvasWidth / 2,
                         own->height() / 2);
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) {
                count += views::Screenshot::at(image, x, y) != views::Screenshot::at(bare, x, y) ? 1 : 0;
            }
        }
        return count;
    };
    const auto drawn = [&] {
        const QImage image = views::Screenshot::render(s, 1, views::Theme::well());
        cues.setVisible(false);
        const QImage bare = views::Screenshot::render(s, 1, views::Theme::well());
        cues.setVisible(true);
        return std::make_pair(image, bare);
    };

    card("welcome", 64, true);
    const std::optional<QRect> moved = cues.shownAt();
    ASSERT_TRUE(moved);
    // The example is mirrored, not just moved over. With a left edge at 100, its last column would
    // be 1920 - 1 - 100 = 1819; the 1 is there because QRect::right() is inclusive.
    EXPECT_EQ(moved->right(), 1920 - 1 - own->left()) << "as far in from the right as it was from the left";
    EXPECT_EQ(moved->top(), own->top());
    EXPECT_FALSE(moved->intersects(QRect(64, 64, 500, 400)));
    auto [image, bare] = drawn();
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "example-cues-clear-of-welcome").isEmpty());
    EXPECT_EQ(changed(image, bare, 0, 960), 0) << "nothing drawn over the welcome card's half";
    EXPECT_GT(changed(image, bare, moved->left(), moved->width()), 500) << "the card is drawn at the right";

    // The mirror image of the welcome card: it starts at 1356 and ends 64 from the right edge, so
    // both places open to the example are now taken.
    card("budget", 1920 - 64 - 500, true);
    EXPECT_FALSE(cues.shownAt()) << "no side is free";
    std::tie(image, bare) = drawn();
    EXPECT_EQ(changed(image, bare, 0, 1920), 0) << "the example is left out";

    // Nothing selects the example again here. Hiding both cards is enough for it to return to
    // exactly the rectangle it had at first.
    card("budget", 1920 - 64 - 500, false);
    card("welcome", 64, false);
    EXPECT_EQ(cues.shownAt(), own) << "with the cards off camera it goes back to its own place";
}

}  // namespace
}  // namespace dorediz::calls::testing
