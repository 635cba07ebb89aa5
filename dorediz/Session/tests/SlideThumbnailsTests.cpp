// The picture cache against a counting renderer stand-in on real workspaces, and once against
// the real cue renderer in headless Chromium.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <coroutine>
#include <cstdlib>
#include <utility>
#include <filesystem>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "dorediz/Session/SlideThumbnails.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"
#include "platform/system/ManualClock.h"

namespace dorediz::session {
namespace {

namespace fs = std::filesystem;
using agent::CueRecord;
using agent::Deck;
using agent::Workspace;
using platform::testing::settle;

// Draws a plain picture of the size it is asked for (slides come back half as high as wide,
// so the cache's own 16:9 frame shows), or nothing for the keys it is told to fail.
class CountingRenderer final : public ThumbnailRenderer {
  public:
    // One request as the cache made it. Fields that a kind of picture has no use for stay empty;
    // drawn is filled for slides only.
    struct Call {
        std::string kind;
        std::vector<std::string> ids;  // for slides: the ids asked; for cues: the one id
        std::vector<std::string> drawn;  // the ids that had a cue in the workspace
        int width = 0;
        std::string base, theme;
    };
    // In the order asked, and noted before a render waits or fails, so held and failed renders
    // count as well.
    std::vector<Call> calls;
    bool failing = false;
    bool holding = false;  // slides wait in resume() until the test lets them go

    // The handle is cleared before the coroutine resumes, because the resumed code may run into
    // another hold and store a new handle, which clearing afterwards would wipe out. With nothing
    // held, the call does nothing.
    void resume() {
        if (auto h = std::exchange(held_, nullptr)) {
            h.resume();
        }
    }
    bool waiting() const { return held_ != nullptr; }

    // The workspace and the ids are taken by value: the coroutine may sit in a hold long after the
    // caller's own objects are gone.
    platform::Task<std::optional<QImage>> picture(Workspace workspace, std::vector<std::string> ids,
                                                  int width) override {
        Call call{"picture", ids, {}, width, {}, {}};
        for (const auto& id : ids) {
            // Looked up when the render runs, not when it was asked for, so a cue deleted before
            // then is missing from drawn though still in ids.
            if (workspace.cue(id)) {
                call.drawn.push_back(id);
            }
        }
        calls.push_back(call);
        if (holding) {
            co_await Hold{this};
        }
        co_return made(width, width / 2);
    }
    platform::Task<std::optional<QImage>> cuePicture(Workspace, std::string id, int width) override {
        calls.push_back(Call{"cue", {id}, {}, width, {}, {}});
        // A third of the width by 41: a width of 300 gives 100 by 41, a shape no 16:9 framing
        // would produce, so a test can tell that the cache left it alone.
        co_return made(width / 3, 41);
    }
    platform::Task<std::optional<QImage>> lookPicture(std::string base, std::string theme,
                                                      int width) override {
        calls.push_back(Call{"look", {}, {}, width, base, theme});
        co_return made(width / 2, 77);
    }

  private:
    // Suspends without condition and hands its handle to the renderer. There is room for one
    // handle, so a second render held at the same time would overwrite the first; the cache's
    // one-by-one drain keeps that from happening.
    struct Hold {
        CountingRenderer* renderer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { renderer->held_ = h; }
        void await_resume() const noexcept {}
    };
    // Does not own the coroutine; its frame belongs to the task.
    std::coroutine_handle<> held_;

    std::optional<QImage> made(int width, int height) const {
        if (failing) {
            return std::nullopt;
        }
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is filled before anyone reads it.
        image.fill(Qt::darkGreen);
        return image;
    }
};

// Holds three cues written at different times and a cache built on first use. The renderer is
// shared between fixture and cache, so its calls can still be read after the cache is gone.
class SlideThumbnailsTest : public ::testing::Test {
  protected:
    SlideThumbnailsTest() {
        workspace_.prepare();
        put("intro", 100, 80);
        put("agenda", 900, 80);
        put("logo", 1700, 950);
    }

    void put(const std::string& id, std::int64_t x, std::int64_t y) {
        // The time of the write is part of a slide's key, so moving the clock gives a rewritten
        // cue a new key even when its place stays the same.
        clock_.advance(std::chrono::milliseconds(1500));
        workspace_.writeCue(CueRecord(id, id, "", x, y, true, std::nullopt, std::nullopt, clock_.now(),
                                      clock_.now()),
                            "<div class=\"card\">" + id + "</div>", std::nullopt);
    }
    // Reads the cues at the moment of the call, so the same ids give another key after a cue was
    // changed or deleted. A test that needs the old key has to keep it.
    std::string slideKey(const std::vector<std::string>& ids, int width = 320) const {
        return SlideThumbnails::key(ids, workspace_.cues(), "glass", width);
    }
    // Built on the first call, and again, empty, after cache_ is reset. Tests can thus set up the
    // renderer's flags first, or start over with a fresh cache.
    SlideThumbnails& cache() {
        if (!cache_) {
            cache_ = std::make_unique<SlideThumbnails>(
                workspace_, "/* base */",
                [](std::string_view base) -> std::optional<std::string> {
                    return "/* " + std::string(base) + " */";
                },
                [this](const std::string& baseCSS, const SlideThumbnails::PresetCSS& presets) {
                    ++made_;
                    madeWith_ = baseCSS + " " + presets("dark").value_or("");
                    return renderer_;
                });
        }
        return *cache_;
    }

    platform::testing::TestFolder folder_;
    fs::path root_ = folder_.path();
    platform::ManualClock clock_;
    // Built from root_ and clock_, which therefore have to be declared above it: members are
    // initialised in the order of declaration.
    Workspace workspace_{root_ / "workspace", clock_};
    std::shared_ptr<CountingRenderer> renderer_ = std::make_shared<CountingRenderer>();
    int made_ = 0;
    std::string madeWith_;
    std::unique_ptr<SlideThumbnails> cache_;

    // The cache goes first, while the members its callbacks reach through this are still there.
    ~SlideThumbnailsTest() override { cache_.reset(); }
};

TEST_F(SlideThumbnailsTest, TheFirstAskAnswersNothingAndTheSecondAnswersThePictureAndRecordsThePlace) {
    const std::vector<std::string> ids{"intro", "agenda"};
    const std::string key = slideKey(ids);
    int published = 0;
    // Subscribing delivers the current value at once, which is why one stored picture brings the
    // count to 2.
    const auto subscription = cache().images.subscribe([&](const auto&) { ++published; });
    // A miss answers nothing and queues the render. The queue is taken up when the event loop
    // runs, so the cache is already running here but has no renderer yet.
    EXPECT_FALSE(cache().image("strip:talk:0", key, ids, 320));
    EXPECT_TRUE(cache().running());
    EXPECT_FALSE(cache().hasRenderer()) << "made only when the first render starts";
    settle();
    EXPECT_FALSE(cache().running());
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(madeWith_, "/* base */ /* dark */");
    ASSERT_EQ(renderer_->calls.size(), 1u);
    EXPECT_EQ(renderer_->calls[0].kind, "picture");
    EXPECT_EQ(renderer_->calls[0].ids, ids);
    EXPECT_EQ(cache().images().count(key), 1u);
    EXPECT_EQ(published, 2) << "the first value, then the stored picture";
    EXPECT_TRUE(cache().lastForPlace().empty()) << "a place is recorded only when it is answered";

    // Asking again finds the stored picture and notes under the place and width, strip:talk:0@320,
    // which key was answered.
    const auto second = cache().image("strip:talk:0", key, ids, 320);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), QSize(320, 180)) << "a slide is framed 16:9 whatever the renderer gave";
    EXPECT_EQ(cache().lastForPlace().at("strip:talk:0@320"), key);
    settle();
    EXPECT_EQ(renderer_->calls.size(), 1u) << "a stored picture is not drawn again";
}

TEST_F(SlideThumbnailsTest, AMovedCueMakesANewKeyAndThePlaceKeepsItsOldPictureMeanwhile) {
    const std::vector<std::string> ids{"intro"};
    const std::string before = slideKey(ids);
    cache().image("strip:talk:0", before, ids, 320);
    settle();
    const auto old = cache().image("strip:talk:0", before, ids, 320);
    ASSERT_TRUE(old);

    // Rewrites the cue at x 300 instead of 100 and at a later time; both are part of the key.
    put("intro", 300, 80);
    const std::string after = slideKey(ids);
    EXPECT_NE(after, before);
    // The new key has no picture yet, so the cache queues it and falls back on the last key
    // answered for this place.
    const auto meanwhile = cache().image("strip:talk:0", after, ids, 320);
    ASSERT_TRUE(meanwhile);
    // Copies of a QImage share their cacheKey, so equal keys mean the very same picture and not
    // just a similar one.
    EXPECT_EQ(meanwhile->cacheKey(), old->cacheKey()) << "the old picture until the new one is stored";
    EXPECT_EQ(cache().lastForPlace().at("strip:talk:0@320"), before);
    settle();
    EXPECT_EQ(renderer_->calls.size(), 2u);
    EXPECT_TRUE(cache().image("strip:talk:0", after, ids, 320));
    EXPECT_EQ(cache().lastForPlace().at("strip:talk:0@320"), after);
    // The last key is kept per place and width, so strip:talk:0@640 has no older picture to fall
    // back on.
    EXPECT_FALSE(cache().image("strip:talk:0", slideKey(ids, 640), ids, 640)) << "another width is another place";
}

TEST_F(SlideThumbnailsTest, TwoAsksForOneMissingKeyQueueItOnce) {
    const std::vector<std::string> ids{"agenda"};
    const std::string key = slideKey(ids);
    cache().image("home:deck", key, ids, 320);
    // Another place asks for the same key, which is already queued. The one picture drawn then
    // serves both places.
    cache().image("strip:talk:3", key, ids, 320);
    EXPECT_EQ(cache().queue().size(), 1u);
    settle();
    EXPECT_EQ(renderer_->calls.size(), 1u);
    EXPECT_TRUE(cache().image("home:deck", key, ids, 320));
    EXPECT_TRUE(cache().image("strip:talk:3", key, ids, 320));
}

TEST_F(SlideThumbnailsTest, ADeletedCueIsKeyedAsMissingAndLeftOutOfThePicture) {
    workspace_.deleteCue("agenda");
    const std::vector<std::string> ids{"intro", "agenda"};
    const std::string key = slideKey(ids);
    // The key keeps the deleted id with a question mark instead of a place and time, so it differs
    // from the key the slide had while the cue was there.
    EXPECT_NE(key.find(";agenda?"), std::string::npos) << key;
    cache().image("strip:talk:0", key, ids, 320);
    settle();
    ASSERT_EQ(renderer_->calls.size(), 1u);
    EXPECT_EQ(renderer_->calls[0].drawn, std::vector<std::string>{"intro"});
    EXPECT_TRUE(cache().image("strip:talk:0", key, ids, 320));
}

TEST_F(SlideThumbnailsTest, AFailedRenderStoresNothingAndIsTriedAgainOnlyWhenAskedAgain) {
    renderer_->failing = true;
    const std::vector<std::string> ids{"intro"};
    const std::string key = slideKey(ids);
    EXPECT_FALSE(cache().image("strip:talk:0", key, ids, 320));
    settle();
    EXPECT_TRUE(cache().images().empty());
    EXPECT_FALSE(cache().running());
    // A second round of the event loop shows that the failure does not put the request back by
    // itself.
    settle();
    EXPECT_EQ(renderer_->calls.size(), 1u);
    renderer_->failing = false;
    // Still nothing, as the failure left no picture behind, but this ask queues the render anew.
    EXPECT_FALSE(cache().image("strip:talk:0", key, ids, 320));
    settle();
    EXPECT_EQ(renderer_->calls.size(), 2u);
    EXPECT_TRUE(cache().image("strip:talk:0", key, ids, 320));
    EXPECT_EQ(made_, 1) << "the renderer is kept";
}

// The cache is bounded by the pictures' decoded bytes, whatever their number.
TEST_F(SlideThumbnailsTest, PastSixtyFourMegabytesTheOldestGoAndTheirPlaceAnswersNothing) {
    const std::vector<std::string> ids{"intro"};
    // The number at the end makes many distinct keys for one and the same slide, so the cache
    // fills up without writing hundreds of cues.
    const auto keyOf = [&](int i, int width) { return slideKey(ids, width) + "#" + std::to_string(i); };
    // Four bytes a pixel in a 16:9 frame: 320 wide is 320 x 180 x 4 = 230,400 bytes.
    const auto bytesOf = [](int width) { return std::int64_t(width) * (width * 9 / 16) * 4; };
    struct Case {
        int width;
        int asked;
    };
    // 320 wide: 291 of 230,400 bytes fit; 1280 wide: 18 of 3,686,400.
    for (const Case& c : std::vector<Case>{{320, 300}, {1280, 25}}) {
        SCOPED_TRACE(c.width);
        // Each width starts with an empty cache, or the pictures of the case before would take up
        // part of the room.
        cache_.reset();
        const auto kept = static_cast<std::size_t>(SlideThumbnails::maxBytes / bytesOf(c.width));
        cache().image("first", keyOf(0, c.width), ids, c.width);
        settle();
        // Answers the place once, so that it has a last key. The later empty answer then comes
        // from the picture being gone, not from a place that was never served.
        ASSERT_TRUE(cache().image("first", keyOf(0, c.width), ids, c.width));
        for (int i = 1; i < c.asked; ++i) {
            cache().image("p" + std::to_string(i), keyOf(i, c.width), ids, c.width);
        }
        settle();
        EXPECT_EQ(cache().images().size(), kept);
        EXPECT_EQ(cache().order().size(), kept);
        EXPECT_EQ(cache().bytes(), static_cast<std::int64_t>(kept) * bytesOf(c.width));
        EXPECT_LE(cache().bytes(), SlideThumbnails::maxBytes);
        EXPECT_EQ(cache().images().count(keyOf(0, c.width)), 0u);
        // Of 300 pictures 291 stay, so numbers 0 to 8 are gone and 9 is the oldest; at 1280 wide
        // 18 of 25 stay and the oldest is 7.
        EXPECT_EQ(cache().order().front(), keyOf(static_cast<int>(c.asked - kept), c.width));
        EXPECT_FALSE(cache().image("first", keyOf(0, c.width), ids, c.width)) << "its place answers nothing";
        settle();
        // The ask before this one queued the picture again. It comes back as the newest, so the
        // count stays the same and the oldest one left has to go.
        EXPECT_TRUE(cache().image("first", keyOf(0, c.width), ids, c.width)) << "until it is drawn again";
        EXPECT_EQ(cache().images().count(keyOf(static_cast<int>(c.asked - kept), c.width)), 0u)
            << "which pushes out the next oldest";
        EXPECT_EQ(cache().images().size(), kept);
    }
}

TEST_F(SlideThumbnailsTest, CuePicturesKeepTheirOwnSizeAndLookPicturesCarryTheirLook) {
    const CueRecord intro = *workspace_.cue("intro");
    EXPECT_FALSE(cache().cueImage(intro, "glass", 300));
    EXPECT_FALSE(cache().lookImage("dark", ".card { color: red; }", 240));
    settle();
    ASSERT_EQ(renderer_->calls.size(), 2u);
    EXPECT_EQ(renderer_->calls[0].kind, "cue");
    EXPECT_EQ(renderer_->calls[0].ids, std::vector<std::string>{"intro"});
    EXPECT_EQ(renderer_->calls[1].kind, "look");
    EXPECT_EQ(renderer_->calls[1].base, "dark");
    EXPECT_EQ(renderer_->calls[1].theme, ".card { color: red; }");

    const auto cue = cache().cueImage(intro, "glass", 300);
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->size(), QSize(100, 41)) << "the size the renderer gave";
    // A cue's key is the slide key for that one id with a prefix, so it changes with the cue's
    // place and time just as a slide's does.
    const std::string cueKey = "cue|" + SlideThumbnails::key({"intro"}, {intro}, "glass", 300);
    EXPECT_EQ(cache().lastForPlace().at("cue:intro@300"), cueKey);
    const auto look = cache().lookImage("dark", ".card { color: red; }", 240);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->size(), QSize(120, 77));
    const std::string lookKey = cache().lastForPlace().at("look:dark@240");
    // Only the start is pinned: kind, width and base. What follows the # has to vary with the
    // theme, as the next ask shows.
    EXPECT_TRUE(lookKey.starts_with("look|240|dark#")) << lookKey;

    // Another theme is another key; the look's place shows the old one meanwhile.
    EXPECT_TRUE(cache().lookImage("dark", ".card { color: blue; }", 240));
    EXPECT_EQ(cache().queue().size(), 1u);
    EXPECT_NE(cache().queue().front().key, lookKey);
    EXPECT_TRUE(cache().queue().front().crop);
}

TEST_F(SlideThumbnailsTest, ACacheThatGoesAwayDuringARenderLetsTheRenderEndAndStoresNothing) {
    renderer_->holding = true;
    const std::vector<std::string> ids{"intro"};
    cache().image("strip:talk:0", slideKey(ids), ids, 320);
    // A second request that stays queued behind the held one. It is there to show that the drain
    // stops once the cache is gone.
    cache().image("strip:talk:1", slideKey({"agenda"}), {"agenda"}, 320);
    settle();
    ASSERT_TRUE(renderer_->waiting());
    // Destroys the cache while its render is suspended, so whatever the coroutine touches after
    // resuming must not belong to the cache.
    cache_.reset();
    renderer_->resume();  // the drain sees the cache gone and stops before the next request
    settle();
    // Still one call: the agenda slide was dropped with the cache and not drawn.
    EXPECT_EQ(renderer_->calls.size(), 1u);
    EXPECT_FALSE(renderer_->waiting());
}

TEST(SlideThumbnailsKeys, KeysNameEachCuesPlaceAndTimeOrMarkItMissing) {
    const auto at = [](std::int64_t ms) {
        return platform::Clock::WallTime(std::chrono::milliseconds(ms));
    };
    // All are created at time 0 and differ in the second time, the one that shows up in the keys.
    // The second record of a, at 99,99, is there to be passed over.
    const std::vector<CueRecord> cues{
        CueRecord("a", "A", "", 10, 20, true, std::nullopt, std::nullopt, at(0), at(1767225600123)),
        CueRecord("b", "B", "", -5, 0, true, std::nullopt, std::nullopt, at(0), at(42)),
        CueRecord("a", "A again", "", 99, 99, true, std::nullopt, std::nullopt, at(0), at(7)),
    };
    // A key reads width, look, then the cues joined by semicolons, each as id@x,y,milliseconds.
    // Negative places are written as they are, and with no cues and no look the two bars remain:
    // 320||.
    const struct {
        const char* name;
        std::vector<std::string> ids;
        std::string look;
        int width;
        std::string expected;
    } cases[] = {
        {"two cues", {"a", "b"}, "glass", 320, "320|glass|a@10,20,1767225600123;b@-5,0,42"},
        {"a missing cue", {"b", "gone"}, "dark", 160, "160|dark|b@-5,0,42;gone?"},
        {"no cues", {}, "", 320, "320||"},
        {"the first record of an id counts", {"a"}, "glass", 640, "640|glass|a@10,20,1767225600123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlideThumbnails::key(c.ids, cues, c.look, c.width), c.expected);
    }
}

TEST(SlideThumbnailsKeys, SlideIdsAreTheSlidesCuesThenTheAlwaysOnCuesEachOnce) {
    Deck deck;
    deck.alwaysOn = {"logo", "clock"};
    deck.slides.resize(2);
    // Title comes twice and logo is also an always-on cue. Slide 0 therefore gives title, logo,
    // clock: the first mention sets the place and later ones are dropped.
    deck.slides[0].cues = {{"title", {}}, {"logo", {}}, {"title", {}}};
    deck.slides[1].cues = {{"chart", {}}};
    const struct {
        // Signed, so that -1 can be asked for. An index before the first or past the last slide is
        // no error and gives just the always-on cues.
        std::int64_t slide;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {"title", "logo", "clock"}},
        {1, {"chart", "logo", "clock"}},
        {-1, {"logo", "clock"}},
        {2, {"logo", "clock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slide);
        EXPECT_EQ(SlideThumbnails::ids(deck, c.slide), c.expected);
    }
}

// The real renderer in headless Chromium; the pictures are kept for review.
TEST(SlideThumbnailsWithTheCueRenderer, ASlideAndALookAreDrawnAndStored) {
    const platform::testing::TestFolder folder;
    const Workspace workspace(folder.path() / "workspace");
    workspace.prepare();
    const auto now = platform::Clock::system().now();
    workspace.writeCue(CueRecord("agenda", "Agenda", "", 120, 120, true, std::nullopt, std::nullopt, now, now),
                       "<div class=\"card\"><div class=\"label\">Agenda</div><ul class=\"list\">"
                       "<li class=\"item\">Intro</li><li class=\"item active\">Pricing</li></ul></div>",
                       std::nullopt);
    workspace.writeCue(CueRecord("note", "Note", "", 1100, 700, true, std::nullopt, std::nullopt, now, now),
                       "<div class=\"card\"><div class=\"label\">Next steps</div></div>", std::nullopt);
    const fs::path agent = fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    agent::CueRendererOptions options;
    // A variable that is set but empty counts as not set, which leaves the option at its default.
    if (const char* chosen = std::getenv("DOREDIZ_CHROMIUM"); chosen && *chosen) {
        options.executable = chosen;
    }
    {
        SlideThumbnails cache(workspace, agent::OverlayComposer::baseCSSFrom(agent),
                              agent::OverlayComposer::presetsFrom(agent), SlideThumbnails::cueRenderer(options));
        const std::vector<std::string> ids{"agenda", "note"};
        const std::string key = SlideThumbnails::key(ids, workspace.cues(), "glass", 320);
        // Both first asks miss and queue their renders; the second asks below, with the same keys,
        // fetch the stored pictures.
        EXPECT_FALSE(cache.image("strip:talk:0", key, ids, 320));
        EXPECT_FALSE(cache.lookImage("dark", "", 400));
        // Waits in real time for the queue to drain, since a real browser has to start and draw
        // here. The long limit is only reached when something hangs.
        ASSERT_TRUE(platform::testing::spinUntil([&] { return !cache.running(); }, std::chrono::seconds(90)));
        const auto slide = cache.image("strip:talk:0", key, ids, 320);
        const auto look = cache.lookImage("dark", "", 400);
        ASSERT_TRUE(slide);
        ASSERT_TRUE(look);
        EXPECT_EQ(slide->size(), QSize(320, 180));
        // A look is cut to its content, so its exact width depends on fonts and layout. The check
        // gives just bounds: wider than 50 and no wider than the 400 asked for.
        EXPECT_GT(look->width(), 50);
        EXPECT_LE(look->width(), 400);
        // Cards were drawn: the slide is not one flat colour.
        const QRgb corner = slide->pixel(0, 0);
        bool varied = false;
        // Every fourth pixel both ways is enough, at most 80 x 45 = 3,600 of them, and both loops
        // stop at the first one that differs from the corner.
        for (int y = 0; y < slide->height() && !varied; y += 4) {
            for (int x = 0; x < slide->width() && !varied; x += 4) {
                varied = slide->pixel(x, y) != corner;
            }
        }
        EXPECT_TRUE(varied);
        const fs::path artifacts = fs::path(DOREDIZ_TEST_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        // QImage::save reports failure through its result and does not throw, so the result is
        // checked.
        EXPECT_TRUE(slide->save(QString::fromStdString((artifacts / "thumbnail-slide.png").string())));
        EXPECT_TRUE(look->save(QString::fromStdString((artifacts / "thumbnail-look.png").string())));
    }
}

}  // namespace
}  // namespace dorediz::session
