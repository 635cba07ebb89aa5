// A corner drag on the rendered overlay page: the real overlay renderer (headless Chromium)
// shows the page the session composes and reads the previews from the input ring; the test
// reads the frames it publishes.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "dorediz/Stage/tests/StageTesting.h"

namespace dorediz::session::testing {
namespace {

using namespace std::chrono_literals;
using Box = agent::CueScale::Box;
using Corner = agent::CueScale::Corner;

// A flat cyan card of exactly 300 × 200, so its edges can be found in the frame.
const std::string cyanCard =
    "<div class=\"card\" style=\"width:300px;height:200px;padding:0;margin:0;border:none;border-radius:0;"
    "box-shadow:none;backdrop-filter:none;background:#00ffff\"></div>";

class StagePageTest : public StageTest {
  protected:
    StagePageTest() {
        // The renderer finds the ring beside its frame channel, in the page folder.
        ringPath = root / "page" / "overlay.input";
        frames = std::make_unique<core::OverlayFrameReader>(root / "page" / "overlay.frame");
        catchUp();
    }
    ~StagePageTest() override {
        if (host) {
            core::OverlayChannelControl(root / "page" / "overlay.frame").requestShutdown();
            (void)host->wait(20s);
            host.reset();
        }
    }

    // The renderer drops events stamped more than 3 s before its own time: the manual wall
    // clock follows the real one across real waits.
    void catchUp() { clock.setNow(std::max(clock.now(), std::chrono::system_clock::now())); }

    void startHost() {
        ASSERT_NE(overlay::OverlayPageStore{root / "page"}.installRuntime(),
                  overlay::OverlayPageStore::Outcome::notBundled);
        host = std::make_unique<core::testing::PeerProcess>(std::vector<std::string>{
            DOREDIZ_OVERLAY_RENDERER, "--overlay-channel=" + (root / "page" / "overlay.frame").string(),
            "--parent-pid=" + std::to_string(::getpid())});
    }

    // Whether the newest frame shows the cyan card over exactly `box` (its measured 300 × 200
    // at the box's scale): cyan just inside each corner, nothing just outside each edge.
    bool shows(const Box& box) {
        const auto frame = frames->latest(std::chrono::system_clock::now());
        if (!frame || frame->width < 1) {
            return false;
        }
        const double s = double(frame->width) / 1920;
        const auto at = [&](double x, double y) -> const std::uint8_t* {
            const auto px = std::int64_t(x * s), py = std::int64_t(y * s);
            if (px < 0 || py < 0 || px >= frame->width || py >= frame->height) {
                return nullptr;
            }
            return frame->data->data() + std::size_t(py) * frame->bytesPerRow + std::size_t(px) * 4;
        };
        const auto cyan = [&](double x, double y) {
            const std::uint8_t* p = at(x, y);  // BGRA
            return p && p[3] > 200 && p[0] > 200 && p[1] > 200 && p[2] < 40;  // the look may fade cards a little
        };
        const auto empty = [&](double x, double y) {
            const std::uint8_t* p = at(x, y);
            return !p || p[3] < 10;
        };
        const double right = box.x + 300 * box.scale, bottom = box.y + 200 * box.scale;
        constexpr double in = 4, out = 4;
        return cyan(box.x + in, box.y + in) && cyan(right - in, box.y + in) && cyan(box.x + in, bottom - in) &&
               cyan(right - in, bottom - in) && empty(box.x - out, box.y + in) && empty(box.x + in, box.y - out) &&
               empty(right + out, bottom - in) && empty(right - in, bottom + out);
    }
    // The newest frame's pixel at a canvas point, for failure messages.
    std::string pixel(double x, double y) {
        const auto frame = frames->latest(std::chrono::system_clock::now());
        if (!frame || frame->width < 1) {
            return "no frame";
        }
        const double s = double(frame->width) / 1920;
        const std::uint8_t* p = frame->data->data() + std::size_t(y * s) * frame->bytesPerRow + std::size_t(x * s) * 4;
        return "BGRA " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
               std::to_string(p[3]) + " of a " + std::to_string(frame->width) + " wide frame";
    }
    bool showsWithin(const Box& box, std::chrono::seconds limit) {
        return platform::testing::spinUntil([&] { return shows(box); }, limit);
    }

    // The previews read from the ring since the last look, as boxes; a clear is noted.
    struct Seen {
        std::vector<Box> previews;
        int clears = 0;
    };
    Seen seen() {
        Seen out;
        for (const std::string& line : ring()) {
            if (line.starts_with("cue ")) {
                out.previews.emplace_back();
            } else if (line.starts_with("origin ") && !out.previews.empty()) {
                const auto comma = line.find(',');
                out.previews.back().x = std::stod(line.substr(7, comma - 7));
                out.previews.back().y = std::stod(line.substr(comma + 1));
            } else if (line.starts_with("scale ") && !out.previews.empty()) {
                out.previews.back().scale = std::stod(line.substr(6)) / 1000;
            } else if (line == "clear") {
                ++out.clears;
            }
        }
        return out;
    }
    Box committed(const std::string& id) {
        const auto cue = session->workspace().cue(id);
        return cue ? Box{double(cue->x), double(cue->y), 0, 0, cue->scale.value_or(1)} : Box{};
    }

    std::unique_ptr<core::OverlayFrameReader> frames;
    std::unique_ptr<core::testing::PeerProcess> host;
};

TEST_F(StagePageTest, TheRenderedCardFollowsThePreviewsOfADragAndThenTheCommittedSizeWithNoClearBetween) {
    card("agenda", 900, 500, 300, 200, true, std::nullopt, cyanCard);
    StageSelection& s = open();
    startHost();
    ASSERT_TRUE(showsWithin(Box{900, 500, 0, 0, 1}, 120s)) << "the card never showed on the page: " << pixel(1000, 600);
    // The renderer joins the ring with the first events it reads and skips those: a preview
    // of its own, seen on the page and then cleared, makes sure it reads the drag's.
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] {
            catchUp();
            for (const auto& event : core::OverlayInputEvent::scalePreview("agenda", 100, 100, 1.0, clock)) {
                bridge->open()->publish(event);
            }
            return showsWithin(Box{100, 100, 0, 0, 1}, 5s);
        },
        60s))
        << "the page never followed the ring";
    bridge->open()->publish(core::OverlayInputEvent::clearScalePreview(clock));
    ASSERT_TRUE(showsWithin(Box{900, 500, 0, 0, 1}, 60s)) << "the clear put the card back";
    ring();
    select("agenda");
    catchUp();
    ASSERT_TRUE(s.beginResize(Corner::topLeft));

    // 120 pointer moves a second, growing the card from its bottom-right corner; a 60 Hz screen.
    agent->rate = 60;
    std::vector<int> previewMoves;
    Box last;
    int clears = 0;
    for (int move = 1; move <= 120; ++move) {
        clock.advance(std::chrono::microseconds(8333));
        s.updateResize(-move * 2.0, -move * 1.0, 0);
        const Seen now = seen();
        clears += now.clears;
        for (const Box& preview : now.previews) {
            previewMoves.push_back(move);
            last = preview;
        }
        if (move == 60) {
            SCOPED_TRACE("half way");
            EXPECT_TRUE(showsWithin(last, 60s)) << "the page shows the last preview: " << last.x << "," << last.y
                                                << " at " << last.scale << "; " << pixel(last.x + 4, last.y + 4)
                                                << "; " << pixel(904, 504) << "; " << pixel(1196, 696);
            catchUp();
        }
    }
    EXPECT_LE(previewMoves.size(), 61u) << "at most one preview a frame";
    EXPECT_GE(previewMoves.size(), 50u);
    for (std::size_t i = 1; i < previewMoves.size(); ++i) {
        EXPECT_GE(previewMoves[i] - previewMoves[i - 1], 2) << "two previews within one frame";
    }
    EXPECT_TRUE(showsWithin(last, 60s)) << "the page shows the drag's last preview";

    s.endResize();
    const Seen final = seen();
    ASSERT_EQ(final.previews.size(), 1u) << "the final preview at once";
    EXPECT_EQ(final.clears + clears, 0) << "no clear during the drag or after its commit";
    const Box done = committed("agenda");
    EXPECT_EQ(done.x, final.previews[0].x);
    EXPECT_EQ(done.y, final.previews[0].y);
    EXPECT_NEAR(done.scale, final.previews[0].scale, 0.0005);
    EXPECT_GT(done.scale, 1.3);
    // Until the page reads the new composition the preview holds the card where the commit
    // put it: every frame meanwhile shows it there.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    int looks = 0;
    while (std::chrono::steady_clock::now() < until) {
        platform::testing::settle();
        const bool there = shows(done);
        EXPECT_TRUE(there) << "a frame after the commit shows the card elsewhere";
        ++looks;
        if (!there) {
            break;
        }
    }
    EXPECT_GT(looks, 1);

    // The page follows the composed page from here on: Bigger, then its undo.
    catchUp();
    s.bigger();
    const Box bigger = committed("agenda");
    ASSERT_GT(bigger.scale, done.scale);
    EXPECT_TRUE(showsWithin(bigger, 60s)) << "Bigger after a drag shows on the page";
    EXPECT_EQ(seen().previews.size(), 0u);
    s.undo();
    EXPECT_NEAR(committed("agenda").scale, done.scale, 1e-9);
    EXPECT_TRUE(showsWithin(done, 60s)) << "its undo shows on the page";
}

}  // namespace
}  // namespace dorediz::session::testing
