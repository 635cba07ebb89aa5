// The video surface over the real player: the idle loop fills the tile with its aspect kept
// (no bars), the speech layer's opacity is set at once when made and faded over 0.3 s on a
// change (on the test's clock), a resize never fades, and the tile lets clicks through. The
// picture goes to test-artifacts/practice-video.png.

#include <QColor>
#include <QImage>

#include "dorediz/Onboarding/Practice/Views/PracticeVideoView.h"
#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::practice::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::spinUntil;

bool nearlyBlack(QRgb pixel) {
    return qRed(pixel) < 12 && qGreen(pixel) < 12 && qBlue(pixel) < 12;
}

class PracticeVideoViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(builtClips() / "vuda-listening.mp4")) {
            GTEST_SKIP() << "the practice clips were not made (ffmpeg and espeak-ng)";
        }
    }
    platform::ManualClock clock;
};

TEST_F(PracticeVideoViewTest, TheIdleLoopFillsTheTileAndTheSpeechLayerFadesOnlyOnChange) {
    PracticePlayer player(builtClips());
    player.prepare();
    PracticeVideoView view(player, nullptr, clock);
    view.resize(300, 300);
    view.show();
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view.speechOpacity(), 0.0) << "set at once when made";
    ASSERT_TRUE(spinUntil([&] { return view.hasIdleFrame(); }, 10s));

    const QImage picture = view.grab().toImage();
    const fs::path artifacts = fs::path(DOREDIZ_TEST_BINARY_DIR) / "test-artifacts";
    fs::create_directories(artifacts);
    picture.save(QString::fromStdString((artifacts / "practice-video.png").string()));
    // A 16:9 clip in a square tile: cropped at the sides, never barred above and below.
    for (const QPoint at : {QPoint(2, 2), QPoint(297, 2), QPoint(2, 297), QPoint(297, 297), QPoint(150, 2)}) {
        SCOPED_TRACE(at.x() * 1000 + at.y());
        EXPECT_FALSE(nearlyBlack(picture.pixel(at)));
    }

    player.speaking.set(true);
    EXPECT_EQ(view.speechOpacity(), 0.0);
    clock.advance(150ms);
    EXPECT_NEAR(view.speechOpacity(), 0.5, 0.01);
    view.resize(400, 225);  // a resize on the way changes nothing of the fade
    clock.advance(150ms);
    EXPECT_EQ(view.speechOpacity(), 1.0);
    view.resize(200, 200);
    EXPECT_EQ(view.speechOpacity(), 1.0);

    player.speaking.set(false);
    clock.advance(300ms);
    EXPECT_EQ(view.speechOpacity(), 0.0);

    player.speaking.set(true);
    PracticeVideoView madeSpeaking(player, nullptr, clock);
    EXPECT_EQ(madeSpeaking.speechOpacity(), 1.0) << "no fade for the state it starts in";
    player.stop();
}

TEST_F(PracticeVideoViewTest, AClipsFramesReachTheSpeechLayer) {
    PracticePlayer player(builtClips());
    PracticeVideoView view(player, nullptr, clock);
    view.resize(320, 180);
    view.show();
    bool arrived = false;
    QObject::connect(&view, &PracticeVideoView::speechFrameArrived, [&] { arrived = true; });
    std::optional<std::optional<double>> length;
    auto playing = [&]() -> platform::Task<void> {
        auto task = player.play("vuda-3-ask");
        length = co_await std::move(task);
    };
    platform::Task<void> task = playing();
    ASSERT_TRUE(spinUntil([&] { return arrived && length; }, 10s));
    ASSERT_TRUE(*length);
    EXPECT_TRUE(view.hasSpeechFrame());
    player.stop();
    EXPECT_TRUE(view.hasSpeechFrame()) << "the last picture stays";
}

}  // namespace
}  // namespace dorediz::practice::testing
