// The starter strip, its pills and hover delay on virtual time, the preview card, the
// thumbnails read from a resource folder of the test's own, and the attachment files.
#include <QBackingStore>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <fstream>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/StarterBar.h"
#include "dorediz/Views/Common/StarterPreview.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "dorediz/Views/Common/StarterThumbnails.h"
#include "dorediz/Views/Common/tests/SharedViewsTesting.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder of the test's own under the system's temporary directory, gone with the object. Its
// name joins the process id and the running test's name, so test processes running side by side
// don't share one. It can only be made while a test is running, since current_test_info() is null
// otherwise.
class Scratch {
  public:
    Scratch() {
        path_ = fs::temp_directory_path() / ("dorediz-starters-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that was killed may have left a folder with this
        // very name.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() {
        // The overload taking an error code doesn't throw on a file system error; an exception
        // leaving a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The event goes straight to the widget, so the real pointer plays no part. sendEvent returns
// after the handler has run, so any wait the handler starts counts from the clock's present time.
void enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

class StarterBarTest : public ::testing::Test {
  protected:
    platform::ManualClock clock;
    StarterBar::Hovered hovered;
    std::vector<std::string> picked;
    // Built from the members above, so it has to stay declared after them. Members are destroyed
    // in reverse order, which also means the bar goes before the clock, the hovered value and the
    // list its callback writes to.
    StarterBar bar{nullptr, hovered, [this](const agent::Starter& s) { picked.push_back(s.id); }, clock};
};

TEST_F(StarterBarTest, TheStripFadesOnTheRightOnlyWhileMorePillsFollow) {
    struct Case {
        qreal scrolled, visible, content;
        bool more;
    };
    // What counts is the content still hidden, content - (scrolled + visible), and it must be more
    // than 4. At 95 it is 400 - 395 = 5 and the strip fades; at 96 it is exactly 4 and it doesn't.
    for (const Case c : {Case{0, 500, 400, false}, Case{0, 300, 400, true}, Case{95, 300, 400, true}, Case{96, 300, 400, false},
                         Case{96.5, 300, 400, false}, Case{100, 300, 400, false}}) {
        SCOPED_TRACE(::testing::Message() << c.scrolled << " + " << c.visible << " of " << c.content);
        EXPECT_EQ(StarterBar::moreToTheRight(c.scrolled, c.visible, c.content), c.more);
    }
    // Widths below are taken from the laid out pills, so the test holds whatever the font makes of
    // their names.
    const int content = bar.scroller()->widget()->width();
    ASSERT_EQ(bar.pills().size(), agent::Starters::all().size());
    // Every pill fits: nothing fades.
    bar.resize(content + 40, 24);
    // Qt holds back the resize event of a hidden widget until it is shown, so the checks on the
    // fade come after this.
    bar.show();
    EXPECT_FALSE(bar.moreToTheRight());
    EXPECT_EQ(bar.fade(), nullptr);
    // Narrower: the last 28 points fade while the end is out of sight.
    bar.resize(content / 2, 24);
    EXPECT_TRUE(bar.moreToTheRight());
    ASSERT_NE(bar.fade(), nullptr);
    EXPECT_TRUE(bar.fade()->isEnabled());
    // Scrolled to within 4 points of the end: no fade either.
    QScrollBar* scroll = bar.scroller()->horizontalScrollBar();
    // The scroll bar's maximum is the content's width less the viewport's, so stopping 3 short of
    // it leaves 3 points hidden, under the limit of 4. Stopping 10 short brings the fade back.
    scroll->setValue(scroll->maximum() - 3);
    EXPECT_FALSE(bar.moreToTheRight());
    EXPECT_EQ(bar.fade(), nullptr);
    scroll->setValue(scroll->maximum() - 10);
    EXPECT_TRUE(bar.moreToTheRight());
    // The pills sit 8 apart, with 24 after the last.
    const auto& pills = bar.pills();
    EXPECT_EQ(pills[1]->x() - (pills[0]->x() + pills[0]->width()), 8);
    EXPECT_EQ(content - (pills.back()->x() + pills.back()->width()), 24);
}

// The window shows what the widgets paint: around and between the pills the strip shows the
// page under it, never pixels an earlier page left in the window (the window's picture is
// painted over in magenta, as a camera picture or another screen would have left it, before
// the window is painted again).
TEST_F(StarterBarTest, AroundThePillsTheStripShowsThePageUnderItNotAnEarlierPicture) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Theme::window());
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* strip = new StarterBar(nullptr, hovered, {}, clock, &window);
    layout->addWidget(strip);
    // The layout's 16 on each side makes 32 across, and 16 + 24 + 16 = 56 down leaves the strip
    // the height of a pill.
    window.resize(strip->sizeHint().width() + 32, 56);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QBackingStore* store = window.backingStore();
    // The pixels are read from the window's own buffer, and the cast below holds only when that
    // buffer is a QImage. On a platform that paints some other way the test stops here.
    ASSERT_TRUE(store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image);
    QImage& shown = *static_cast<QImage*>(store->paintDevice());
    shown.fill(Qt::magenta);
    // repaint() paints before it returns, where update() would only queue it, so the buffer can be
    // read right after.
    window.repaint();
    const qreal ratio = shown.devicePixelRatio();
    const QRect area(strip->mapTo(&window, QPoint(0, 0)), strip->size());
    int stale = 0;
    // Widget positions are in points and the buffer is in device pixels: with a ratio of 2, a
    // strip starting at 16 starts at row 32. QRect's bottom() and right() name the last pixel
    // inside, so 1 is added to get the end of the loop.
    for (int y = int(area.top() * ratio); y < int((area.bottom() + 1) * ratio); ++y) {
        for (int x = int(area.left() * ratio); x < int((area.right() + 1) * ratio); ++x) {
            stale += shown.pixelColor(x, y) == QColor(Qt::magenta) ? 1 : 0;
        }
    }
    // Saved before the count is checked, so a failing run leaves a picture to look at. copy()
    // gives the picture memory apart from the window's buffer.
    EXPECT_FALSE(Screenshot::save(shown.copy(), DOREDIZ_TEST_BINARY_DIR, "starter-strip-repainted").isEmpty());
    EXPECT_EQ(stale, 0) << "pixels of the earlier picture left around the pills";
}

TEST_F(StarterBarTest, RestingOnAPillForAThirdOfASecondNamesItAndLeavingClearsOnlyItsOwn) {
    StarterBarPill* first = bar.pills()[0];
    StarterBarPill* second = bar.pills()[1];
    const std::string firstID = first->starter().id;
    const std::string secondID = second->starter().id;
    // Passing over quickly changes nothing, even with another preview shown.
    hovered.set(secondID);
    enter(first);
    // The wait is 320 ms: 319 isn't enough, and the single millisecond added further down
    // completes it.
    clock.advance(319ms);
    leave(first);
    // Long past the 320 ms, so a wait that leaving had failed to cancel would have replaced the
    // second pill's name by now.
    clock.advance(1s);
    EXPECT_EQ(hovered(), secondID);
    // Resting shows it.
    enter(first);
    clock.advance(319ms);
    EXPECT_EQ(hovered(), secondID);
    clock.advance(1ms);
    EXPECT_EQ(hovered(), firstID);
    EXPECT_TRUE(first->highlighted());
    EXPECT_FALSE(second->highlighted());
    // Leaving another pill leaves the shown one alone; leaving the shown one clears it.
    leave(second);
    EXPECT_EQ(hovered(), firstID);
    leave(first);
    EXPECT_EQ(hovered(), std::nullopt);
    EXPECT_FALSE(first->highlighted());
    // Moving straight to the next pill restarts the wait for it alone.
    enter(first);
    clock.advance(200ms);
    // The first pill gets no leave event here. By 400 ms its own wait would have ended at 320, yet
    // nothing is shown; the second was entered at 200 and is due at 520, which the last 120 ms
    // reach.
    enter(second);
    clock.advance(200ms);
    EXPECT_EQ(hovered(), std::nullopt);
    clock.advance(120ms);
    EXPECT_EQ(hovered(), secondID);
}

TEST_F(StarterBarTest, OnlyLiveStartersShowTheDotAndAClickPicksTheStarter) {
    bool sawLive = false;
    bool sawPlain = false;
    for (StarterBarPill* pill : bar.pills()) {
        SCOPED_TRACE(pill->starter().id);
        EXPECT_EQ(pill->showsLiveDot(), pill->starter().live);
        EXPECT_EQ(pill->height(), 24);
        const QImage image = Screenshot::render(*pill, 2, Theme::window());
        // The sample is taken halfway down the 24 high pill, where a live starter has its dot. The
        // colour has to equal the brand colour exactly, and a plain starter must show something
        // else there.
        const QColor dot = Screenshot::at(image, 12 + 2.5, 12);
        EXPECT_EQ(dot == Theme::brand(), pill->starter().live) << dot.name().toStdString();
        (pill->starter().live ? sawLive : sawPlain) = true;
    }
    // Without both kinds among the starters, the loop would have tested only one side of the
    // comparison and still passed.
    EXPECT_TRUE(sawLive && sawPlain);
    bar.pills()[2]->click();
    // Comparing the whole list also shows that one click picks once.
    EXPECT_EQ(picked, std::vector<std::string>{bar.pills()[2]->starter().id});
    // The label is ink only for the hovered starter or under increase contrast.
    EXPECT_EQ(StarterBarPill::textColour(true, false), Theme::ink());
    EXPECT_EQ(StarterBarPill::textColour(false, true), Theme::ink());
    EXPECT_EQ(StarterBarPill::textColour(false, false), QColor::fromRgbF(0.76f, 0.76f, 0.80f));
}

TEST_F(StarterBarTest, EachPillReportsItsBoundsUnderItsID) {
    QWidget host;
    bar.setParent(&host);
    bar.move(30, 40);
    bar.resize(2000, 24);
    host.resize(2100, 100);
    host.show();
    const StarterAnchorKey::Value anchors = bar.anchors(&host);
    ASSERT_EQ(anchors.size(), bar.pills().size());
    const StarterBarPill* second = bar.pills()[1];
    // Anchors are in the coordinates of the widget passed in, so the bar's own offset of 30, 40 is
    // added. The pill's x is relative to the scrolled content, which agrees with the bar only
    // while the strip isn't scrolled.
    EXPECT_EQ(anchors.at(second->starter().id), QRect(QPoint(30 + second->x(), 40), second->size()));
    // A QWidget deletes its children, and the bar is a member of the fixture and not on the heap,
    // so it must leave the host before the host is destroyed.
    bar.setParent(nullptr);
}

TEST(StarterAttachment, AFileIsWrittenAnewOnEveryCallAndNoneWithoutAnAttachment) {
    Scratch scratch;
    // Neither folder exists yet, so the first call with an attachment has to make the missing
    // parents as well.
    const fs::path location = scratch.path() / "dorediz" / "tmp";
    agent::Starter plain;
    plain.id = "agenda";
    EXPECT_EQ(StarterBar::attachmentURL(plain, location), std::nullopt);
    EXPECT_FALSE(fs::exists(location / "dorediz-starters"));

    agent::Starter numbers;
    numbers.id = "numbers";
    // The pair is the file's name and then its text.
    numbers.attachment = std::pair<std::string, std::string>("sample-metrics.csv", "month,mrr\nJan,12 €\n");
    const std::optional<QUrl> first = StarterBar::attachmentURL(numbers, location);
    ASSERT_TRUE(first);
    const fs::path file = location / "dorediz-starters" / "sample-metrics.csv";
    EXPECT_EQ(first->toLocalFile().toStdString(), file.string());
    auto read = [&] {
        // Read as raw bytes, so the comparison also covers the encoding: the euro sign has to be
        // the three UTF-8 bytes E2 82 AC.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(), "month,mrr\nJan,12 \xE2\x82\xAC\n");
    // The temporary stream closes at the end of the statement, so the edit is on disk before the
    // next call has to overwrite it.
    std::ofstream(file) << "edited by hand";
    const std::optional<QUrl> second = StarterBar::attachmentURL(numbers, location);
    EXPECT_EQ(second, first);
    EXPECT_EQ(read(), numbers.attachment->second);

    // A temporary folder that cannot be made gives none.
    std::ofstream(scratch.path() / "blocked") << "a file";
    // "blocked" is a plain file, so no folder can be made beneath it, and the failure comes back
    // as an empty result and not as an exception.
    EXPECT_EQ(StarterBar::attachmentURL(numbers, scratch.path() / "blocked" / "tmp"), std::nullopt);
}

// Points DOREDIZ_RESOURCES at a scratch folder for the length of one test. The variable belongs to
// the whole process, so it has to be put back for the tests that read the real pictures.
class ThumbnailsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = qgetenv("DOREDIZ_RESOURCES");
        qputenv("DOREDIZ_RESOURCES", QByteArray::fromStdString(scratch.path().string()));
        fs::create_directories(scratch.path() / "thumbnails");
    }
    void TearDown() override {
        // qgetenv gives a null array for a variable that wasn't set and an empty one for a
        // variable set to nothing, so each is restored as it was.
        if (previous_.isNull()) {
            qunsetenv("DOREDIZ_RESOURCES");
        } else {
            qputenv("DOREDIZ_RESOURCES", previous_);
        }
    }
    fs::path file(const std::string& name) const { return scratch.path() / "thumbnails" / (name + ".png"); }
    Scratch scratch;

  private:
    QByteArray previous_;
};

TEST_F(ThumbnailsTest, AMissingPictureIsNotCachedSoALaterCallFindsIt) {
    EXPECT_EQ(StarterThumbnails::folder(), scratch.path() / "thumbnails");
    EXPECT_EQ(StarterThumbnails::image("agenda", "no-such-look"), std::nullopt);
    // Asked twice so that a miss remembered by the first call would show, here or once the file
    // has been written.
    EXPECT_EQ(StarterThumbnails::image("agenda", "no-such-look"), std::nullopt);
    QImage picture(32, 18, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(file("starter-agenda-no-such-look").string())));
    const std::optional<QImage> found = StarterThumbnails::image("agenda", "no-such-look");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), QSize(32, 18));
    // Found once, kept: the file going away changes nothing.
    fs::remove(file("starter-agenda-no-such-look"));
    EXPECT_TRUE(StarterThumbnails::image("agenda", "no-such-look"));
}

TEST_F(ThumbnailsTest, OversizedOrBrokenPicturesAreRefusedBeforeDecoding) {
    // A picture declaring 40000 × 40000 pixels in its header.
    QImage small(4, 4, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    small.save(QString::fromStdString(file("header").string()));
    {
        // The inner block closes the stream at its end, so the changed header is on disk before
        // load() opens the file.
        std::fstream f(file("header"), std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        // IHDR's width and height follow the signature (8), length (4) and type (4).
        const unsigned char huge[8] = {0, 0, 0x9c, 0x40, 0, 0, 0x9c, 0x40};
        // PNG stores its numbers with the high byte first: 0x9c40 is 156 × 256 + 64 = 40000. Eight
        // bytes replace eight, so the rest of the file keeps its place.
        bytes.replace(16, 8, reinterpret_cast<const char*>(huge), 8);
        // Going from reading to writing on one file stream needs a seek between. The buffer
        // iterators don't set the stream's end-of-file state, so no clear() is needed first.
        f.seekp(0);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(StarterThumbnails::load(file("header")), std::nullopt);
    std::ofstream(file("garbage")) << "not a picture";
    EXPECT_EQ(StarterThumbnails::load(file("garbage")), std::nullopt);
    {
        std::ofstream big(file("big"), std::ios::binary);
        // One byte over maxFileBytes is the smallest size past the limit.
        big << std::string(StarterThumbnails::maxFileBytes + 1, '\0');
    }
    EXPECT_EQ(StarterThumbnails::load(file("big")), std::nullopt);
    EXPECT_TRUE(StarterThumbnails::load(file("header")) == std::nullopt);
}

// Not built on ThumbnailsTest, so the lookup isn't turned to a scratch folder and the pictures
// have to be there in the resources of the run.
TEST(StarterThumbnails, EveryStarterHasAPictureInEveryLook) {
    for (std::string_view look : agent::Workspace::styleBases) {
        for (const agent::Starter& starter : agent::Starters::all()) {
            SCOPED_TRACE(agent::Starters::thumbnailName(starter.id, look));
            const std::optional<QImage> picture = StarterThumbnails::image(starter.id, look);
            ASSERT_TRUE(picture);
            // Twice the 164 points a 180 wide tile leaves inside its padding.
            EXPECT_LE(picture->width(), 328);
        }
    }
}

TEST(StarterThumbnail, ThePictureFitsInsideThePaddingOverTheGradient) {
    struct Case {
        QSizeF picture;
        QRectF at;
    };
    // A 180 × 101.25 tile leaves 164 × 85.25 inside the padding.
    for (const Case c : {Case{{1280, 720}, {(180 - 85.25 * 16 / 9) / 2, 8, 85.25 * 16 / 9, 85.25}},
                         Case{{200, 50}, {8, (101.25 - 41) / 2, 164, 41}}, Case{{0, 0}, {}}}) {
        SCOPED_TRACE(::testing::Message() << c.picture.width() << "x" << c.picture.height());
        // The picture keeps its proportions and is centred. 1280 × 720 is held by the height:
        // 85.25 × 16 / 9 is about 151.6, so it starts near x 14.2. 200 × 50 is held by the width:
        // 164 wide and 41 high, starting at y 30.125. An empty picture gives an empty rectangle,
        // with no division by its size.
        const QRectF at = StarterThumbnail::pictureRect({180, 101.25}, c.picture);
        EXPECT_NEAR(at.x(), c.at.x(), 1e-6);
        EXPECT_NEAR(at.y(), c.at.y(), 1e-6);
        EXPECT_NEAR(at.width(), c.at.width(), 1e-6);
        EXPECT_NEAR(at.height(), c.at.height(), 1e-6);
    }
    // Without a picture the gradient shows alone, clipped to the rounded tile.
    StarterThumbnail bare("agenda", "look-without-pictures", 180, 101.25);
    EXPECT_FALSE(bare.picture());
    const QImage image = Screenshot::render(bare, 1, Qt::transparent);
    EXPECT_EQ(Screenshot::at(image, 0, 0).alpha(), 0);
    // The gradient runs darker from the top left to the bottom right, from about 69 to about 31 in
    // red; 3 either way allows for the samples lying a little inside the ends.
    EXPECT_NEAR(Screenshot::at(image, 3, 3).red(), 0.27 * 255, 3);
    EXPECT_NEAR(Screenshot::at(image, 176, 97).red(), 0.12 * 255, 3);
    QImage red(16, 9, QImage::Format_ARGB32);
    red.fill(Qt::red);
    StarterThumbnail given("agenda", "glass", 180, 101.25, red);
    const QImage drawn = Screenshot::render(given, 1, Qt::transparent);
    EXPECT_EQ(Screenshot::at(drawn, 90, 50), QColor(Qt::red));
    // The 16 × 9 picture starts near x 14.2, so x 4 is still in the padding, where the gradient
    // shows.
    EXPECT_NE(Screenshot::at(drawn, 4, 50), QColor(Qt::red));
}

TEST(StarterPreview, TheCardIs196WideWithTheDescriptionInAtMostTwoLines) {
    agent::Starter starter = agent::Starters::all().front();
    starter.description = "A description long enough to need more than two lines in a card this narrow, "
                          "so the second line ends early and the rest is left out of the card entirely.";
    StarterPreview card(starter, "glass");
    card.adjustSize();
    EXPECT_EQ(card.width(), 196);
    // A 16:9 tile 180 wide is 101.25 high, and widgets have whole sizes, so it takes 102.
    EXPECT_EQ(card.thumbnail()->size(), QSize(180, 102));
    EXPECT_EQ(card.name()->text().toStdString(), starter.name);
    const QString shown = card.description()->text();
    // The lines are broken in the text itself, so one line break means two lines, and the ellipsis
    // at the end (U+2026) marks what was left out.
    EXPECT_EQ(shown.count('\n'), 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    const QFont body = Fonts::system(12);
    for (const QString& line : shown.split('\n')) {
        EXPECT_LE(QFontMetrics(body).horizontalAdvance(line), 180);
    }
    // Text that fits comes back unchanged, with neither a break nor an ellipsis.
    EXPECT_EQ(StarterPreview::twoLines("Short.", body, 180), "Short.");
}

}  // namespace
}  // namespace dorediz::views
