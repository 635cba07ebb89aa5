// The background pickers over a real model: the layout by width, the mode picks with the real
// picture import and a scripted chooser, the style and the strength slider on the manual
// clock (the settings document read from disk), and the live view's contents over the real
// preview engine. Pictures go to test-artifacts/background-picker-*.png.

#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <regex>

#include "dorediz/Model/TestPatternCamera.h"
#include "dorediz/Settings/BackgroundLiveView.h"
#include "dorediz/Settings/BackgroundModePicker.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Settings/SegmentedPicker.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/tests/CameraTesting.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Views/Common/TileBadge.h"

namespace dorediz::settings::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::BackgroundMode;
using core::BackgroundSetting;
using core::BlurStyle;
using Content = BackgroundLiveView::Content;

class BackgroundPickerTest : public CameraFixture {
  protected:
    // The picker refers to the fixture's model and file chooser, so it goes before the base class
    // tears those down. Settling in between lets events it left behind run while they still exist.
    void TearDown() override {
        picker.reset();
        settle();
        CameraFixture::TearDown();
    }
    // A second call builds the new picker before the assignment destroys the old one, so for a
    // moment both follow the same model. References from an earlier call are dangling afterwards.
    BackgroundPicker& makePicker(int width = 760) {
        picker = std::make_unique<BackgroundPicker>(*model, &files);
        picker->resize(width, 600);
        picker->show();
        settle();
        return *picker;
    }
    std::vector<std::string> rowLabels() const {
        std::vector<std::string> out;
        for (SettingsRow* row : picker->rows()) {
            out.push_back(row->label()->text().toStdString());
        }
        return out;
    }
    // Reads the document on disk rather than the model, so a test can tell a stored setting from
    // one only held in memory. No document, or one without a background, gives null; calling
    // value() on that null throws, so a test that expects a stored field fails instead of passing
    // on the default.
    nlohmann::json storedBackground() const {
        const std::string text = configText();
        if (text.empty()) {
            return nullptr;
        }
        return nlohmann::json::parse(text).value("background", nlohmann::json());
    }
    // Segments stand in the order of allBackgroundModes, so the mode's place in that list is the
    // segment to click: none is 0, blur 1 and image 2. The pick goes through a real click, so
    // whatever chooser answer a test needs has to be scripted before this call.
    void pickMode(BackgroundMode mode) {
        const auto index = std::find(core::allBackgroundModes.begin(), core::allBackgroundModes.end(), mode) -
                           core::allBackgroundModes.begin();
        picker->modePicker()->segments()->segment(static_cast<int>(index))->click();
        settle();
    }

    std::unique_ptr<BackgroundPicker> picker;
};

TEST_F(BackgroundPickerTest, From940WideTheLiveViewAndTheRowsStandSideBySide) {
    // The limit itself counts as wide, and a fraction below it does not round up.
    EXPECT_TRUE(BackgroundPicker::wideAt(940));
    EXPECT_FALSE(BackgroundPicker::wideAt(939.5));
    makeCameraModel();
    struct Case {
        int width;
        bool wide;
    };
    // 940 and 939 sit on either side of the limit; 1200 and 600 show that the layout holds away
    // from it.
    for (const Case& c : std::vector<Case>{{940, true}, {939, false}, {1200, true}, {600, false}}) {
        SCOPED_TRACE(c.width);
        makePicker(c.width);
        views::Screenshot::fit(*picker, c.width);
        settle();
        EXPECT_EQ(picker->wide(), c.wide);
        const QRect live = picker->liveView()->geometry();
        // The rows share one parent, so its geometry stands for the whole column of rows.
        const QRect rows = picker->rows().front()->parentWidget()->geometry();
        if (c.wide) {
            EXPECT_EQ(rows.width(), BackgroundPicker::rowsWidth);
            // QRect::right() is the last column inside, not the edge after it. At 940 the rows
            // take 440 and start at 500; a live view 476 wide from 0 has right() 475, and 475 + 24
            // = 499 is within the bound.
            EXPECT_GE(rows.left(), live.right() + 24);
            EXPECT_EQ(rows.top(), live.top());
        } else {
            EXPECT_GE(rows.top(), live.bottom() + 12);
            EXPECT_EQ(rows.width(), c.width);
        }
        if (c.width == 940 || c.width == 939) {
            picture(*picker, QString("background-picker-%1").arg(c.width), c.width);
        }
    }
}

TEST_F(BackgroundPickerTest, PictureWithoutAPictureOpensTheChooserAndACancelKeepsTheMode) {
    makeCameraModel();
    makePicker();
    // Scripted before the pick, because the chooser is asked while the click is being handled.
    files.cancel();
    pickMode(BackgroundMode::image);
    ASSERT_EQ(files.requests().size(), 1u);
    const views::FilePicker::Request& asked = files.requests().front();
    EXPECT_EQ(asked.title, "A picture to put behind you on camera");
    EXPECT_FALSE(asked.multiple);
    EXPECT_TRUE(asked.mimeTypes.contains("image/jpeg"));
    EXPECT_TRUE(asked.mimeTypes.contains("image/png"));
    EXPECT_EQ(model->config().background.mode(), BackgroundMode::none);
    // Cancelling is not a failure: neither an error value nor a note appears.
    EXPECT_EQ(picker->error(), std::nullopt);
    EXPECT_EQ(picker->errorNote(), nullptr);
    // The click landed on the picture segment, so the selection has to return to the mode the
    // model still holds.
    EXPECT_EQ(picker->modePicker()->segments()->selected(), 0);
}

TEST_F(BackgroundPickerTest, AChosenPictureIsImportedAppliedAndShownAsAThumbnail) {
    makeCameraModel();
    makePicker();
    files.answer({QString::fromStdString(pictureFile("beach.png", QColor(30, 120, 220)).string())});
    pickMode(BackgroundMode::image);
    const BackgroundSetting& now = model->config().background;
    ASSERT_EQ(now.mode(), BackgroundMode::image);
    ASSERT_TRUE(now.image());
    // The imported file gets a name of its own and a .jpg ending, whatever was chosen: beach.png
    // may become picture-1a2b3c4d.jpg. regex_match tests the whole name, so a path in front of it
    // would fail.
    EXPECT_TRUE(std::regex_match(*now.image(), std::regex("picture-[0-9a-f]{8}\\.jpg")));
    EXPECT_TRUE(fs::is_regular_file(pictureFolder() / *now.image()));
    // The model was checked above; this checks that the same name and mode reached the document on
    // disk.
    EXPECT_EQ(storedBackground().value("image", ""), *now.image());
    EXPECT_EQ(storedBackground().value("mode", ""), "image");
    // The rows depend on the mode: a picture brings the Picture row, and the Style and Strength
    // rows of blur are absent.
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Background", "Picture"}));
    ASSERT_NE(picker->pictureButton(), nullptr);
    EXPECT_EQ(picker->pictureButton()->text(), "Change Picture\u2026");
    ASSERT_NE(picker->thumbnail(), nullptr);
    EXPECT_EQ(picker->thumbnail()->size(), QSize(64, 36));
    EXPECT_EQ(picker->modePicker()->segments()->selected(), 2);
    picture(*picker, "background-picker-picture");

    // "Change Picture…" replaces it: one file, the new one.
    const std::string first = *now.image();
    files.answer({QString::fromStdString(pictureFile("forest.png", QColor(40, 160, 60)).string())});
    picker->pictureButton()->click();
    settle();
    // Read again from the model after the click, while first holds a copy of the earlier name, so
    // the two can be compared.
    const std::string second = model->config().background.image().value_or("");
    EXPECT_NE(second, first);
    // The old file has to go as well as the setting; otherwise each change would leave one more
    // picture in the folder.
    EXPECT_FALSE(fs::exists(pictureFolder() / first));
    EXPECT_TRUE(fs::exists(pictureFolder() / second));
}

TEST_F(BackgroundPickerTest, APictureThatCannotBeReadLeavesTheSettingAndSaysSo) {
    makeCameraModel();
    makePicker();
    // The name ends in .jpg but the content is HTML, so a check of the ending alone would let it
    // through.
    std::ofstream(root / "page.jpg") << "<html><body>not a picture</body></html>";
    files.answer({QString::fromStdString((root / "page.jpg").string())});
    pickMode(BackgroundMode::image);
    // Compares the whole setting, so a failed import may not leave a picture name behind either.
    EXPECT_EQ(model->config().background, BackgroundSetting::none());
    ASSERT_NE(picker->errorNote(), nullptr);
    EXPECT_EQ(picker->errorNote()->text(), "dorediz can\u2019t read that picture.");
    // Passes when the folder was never made and also when it was made but left empty. The
    // existence test comes first because is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(pictureFolder()) && !fs::is_empty(pictureFolder()));
    picture(*picker, "background-picker-error");
    // The next mode pick clears it.
    pickMode(BackgroundMode::blur);
    EXPECT_EQ(picker->errorNote(), nullptr);
    EXPECT_EQ(model->config().background.mode(), BackgroundMode::blur);
}

TEST_F(BackgroundPickerTest, SwitchingModesKeepsThePictureTheStyleAndTheStrength) {
    makeCameraModel();
    const std::string name =
        camera::BackgroundPicture::importPicture(pictureFile("room.png", Qt::gray), pictureFolder());
    // Starts from values that differ from the defaults used elsewhere here, with a picture that is
    // really on disk, so a field reset by a mode change would show.
    model->applyBackground(BackgroundSetting(BackgroundMode::image, name, BlurStyle::lens, 0.3), true, false);
    makePicker();
    // The picture mode comes last: it is the starting mode, so only a return to it after the other
    // two shows that the name was kept while unused.
    for (BackgroundMode mode : {BackgroundMode::blur, BackgroundMode::none, BackgroundMode::image}) {
        SCOPED_TRACE(std::string(core::rawValue(mode)));
        pickMode(mode);
        // Only the mode may differ; name, style and strength are compared along with it.
        EXPECT_EQ(model->config().background, BackgroundSetting(mode, name, BlurStyle::lens, 0.3));
        EXPECT_EQ(storedBackground().value("mode", ""), core::rawValue(mode));
    }
    // A picture file on disk is applied at once, without the chooser.
    EXPECT_TRUE(files.requests().empty());
    // One event for each of the three picks. The applyBackground call that set the scene adds
    // none.
    EXPECT_EQ(sentCount("background_set"), 3u);
}

TEST_F(BackgroundPickerTest, APictureNameThatLeavesTheFolderGivesNoThumbnailAndOpensTheChooser) {
    makeCameraModel();
    fs::create_directories(root / ".ssh");
    std::ofstream(root / ".ssh" / "id_rsa") << "secret";
    model->applyBackground(BackgroundSetting(BackgroundMode::image, "../../.ssh/id_rsa"), true, false);
    makePicker();
    // The setting still carries the name, so the Picture row offers a change as it would for any
    // picture; what is refused is using the name, hence no thumbnail.
    ASSERT_NE(picker->pictureButton(), nullptr);
    EXPECT_EQ(picker->pictureButton()->text(), "Change Picture\u2026");
    EXPECT_EQ(picker->thumbnail(), nullptr);
    files.cancel();
    // Leaves the picture mode first, so that the next pick is a real change. That pick finds no
    // usable picture and opens the chooser, and the scripted cancel leaves the mode at none.
    pickMode(BackgroundMode::none);
    pickMode(BackgroundMode::image);
    EXPECT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(model->config().background.mode(), BackgroundMode::none);
    // The model refuses the mode for that name too.
    model->setBackground(BackgroundMode::image);
    EXPECT_EQ(model->config().background.mode(), BackgroundMode::none);
}

TEST_F(BackgroundPickerTest, WithoutShowingTheChoiceNoSegmentIsSelectedAndAPickStillApplies) {
    makeCameraModel();
    model->applyBackground(BackgroundSetting(BackgroundMode::none, std::nullopt), true, false);
    // Starts with a text, so finding it empty later proves that the picker called back and
    // reported no error.
    std::optional<QString> error = QString("old");
    BackgroundModePicker mode(*model, [&](const std::optional<QString>& e) { error = e; }, false, &files);
    // One segment for each of the three modes. None is checked although the model does hold a
    // mode.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(mode.segments()->segment(i)->isChecked());
    }
    mode.segments()->segment(1)->click();
    EXPECT_EQ(model->config().background.mode(), BackgroundMode::blur);
    EXPECT_EQ(error, std::nullopt);
    // A click would normally leave its segment checked, so this shows that the picker clears it
    // again after applying the mode.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(mode.segments()->segment(i)->isChecked());
    }
}

TEST_F(BackgroundPickerTest, TheStyleAppliesAtOnceWithItsDetail) {
    makeCameraModel();
    model->applyBackground(BackgroundSetting(BackgroundMode::blur, std::nullopt, BlurStyle::soft, 0.6), true, false);
    makePicker();
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Background", "Style", "Strength"}));
    // The order 1, 2, 0 makes every click a change, since the model starts at soft, segment 0. The
    // last case returns to the start.
    struct Case {
        int segment;
        BlurStyle style;
        const char* detail;
    };
    for (const Case& c : std::vector<Case>{{1, BlurStyle::lens, "Like a lens: lights become soft discs."},
                                           {2, BlurStyle::frosted, "Brighter, as through frosted glass."},
                                           {0, BlurStyle::soft, "An even blur."}}) {
        SCOPED_TRACE(c.detail);
        picker->stylePicker()->segment(c.segment)->click();
        settle();
        // The strength of 0.6 set above has to survive every change of style.
        EXPECT_EQ(model->config().background, BackgroundSetting(BackgroundMode::blur, std::nullopt, c.style, 0.6));
        EXPECT_EQ(storedBackground().value("blur", ""), core::rawValue(c.style));
        // Row 1 is the Style row, as the labels checked above show; its detail text follows the
        // chosen style.
        EXPECT_EQ(textOf(picker->rows()[1]->detail()).toStdString(), c.detail);
        EXPECT_EQ(picker->stylePicker()->selected(), c.segment);
    }
    picture(*picker, "background-picker-blur");
}

TEST_F(BackgroundPickerTest, DraggingTheStrengthWritesTheDocumentOnceChangesPauseAndTheEndRecordsIt) {
    makeCameraModel();
    model->applyBackground(BackgroundSetting(BackgroundMode::blur, std::nullopt, BlurStyle::soft, 0.2), true, false);
    makePicker();
    QSlider* slider = picker->strengthSlider();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->width(), 160);
    // Taken once the starting strength of 0.2 has been applied, so any write during the drag shows
    // as a difference.
    const std::string before = configText();
    slider->setSliderDown(true);
    // Slider values are thousandths of the strength: step 3 sets 300, which is 0.3, and step 9
    // sets 900, which is 0.9.
    for (int step = 3; step <= 9; ++step) {
        slider->setValue(step * 100);
        // Seven steps of 100 ms last 700 ms, far beyond the 250 ms delay. The document stays
        // unwritten only if every step starts the delay anew; a delay counted from the first step
        // would write in the middle of the drag.
        clock.advance(100ms);
        model::testing::drainEvents();
        EXPECT_DOUBLE_EQ(model->config().background.strength(), step / 10.0);
    }
    // Every step reached the model, none the document; the slider was never made again.
    EXPECT_EQ(configText(), before);
    // The same object throughout: a slider rebuilt when the model changed would lose the press
    // that the user is still holding.
    EXPECT_EQ(picker->strengthSlider(), slider);
    EXPECT_EQ(sentCount("background_set"), 0u);
    // With the 100 ms that followed the last step, 350 ms have now passed without a change, so the
    // write is due even though the slider is still held down.
    clock.advance(250ms);
    model::testing::drainEvents();
    EXPECT_DOUBLE_EQ(storedBackground().value("strength", -1.0), 0.9);
    const std::string written = configText();
    slider->setSliderDown(false);  // the drag's end
    settle();
    // The event belongs to the end of the drag, not to its steps or to the write: the count was
    // still 0 after all seven steps.
    EXPECT_EQ(sentCount("background_set"), 1u);
    // The release adds no further change to the document, which already holds 0.9.
    EXPECT_EQ(configText(), written);

    // Values beyond the range are clamped.
    for (const auto& [given, kept] : std::vector<std::pair<double, double>>{{1.7, 1.0}, {-0.2, 0.0}, {0.45, 0.45}}) {
        SCOPED_TRACE(given);
        // QSlider keeps its own value within its range, so the handler is called directly to reach
        // it with values outside: 1.7 becomes 1.0 and -0.2 becomes 0.0.
        picker->strengthMoved(given);
        EXPECT_DOUBLE_EQ(model->config().background.strength(), kept);
    }
}

class BackgroundLiveViewTest : public CameraFixture {
  protected:
    // The real preview engine showing a plain 1080p frame, with nothing paused.
    void showingAFrame() {
        // With the real engine, the fixture's preview is there for the tests to feed by hand.
        makeCameraModel(/*realPreview=*/true);
        model->previewPauseReason.set(std::nullopt);
        QImage frame(1920, 1080, QImage::Format_RGB32);
        frame.fill(QColor(70, 110, 150));
        frame.setColorSpace(surfaces::FrameDisplay::sRGB());
        // Two separate things: frameSize tells the view that there is a frame, while the display
        // holds the pixels. The view chooses its content by the size, so a picture handed only to
        // the display would not bring up the surface.
        preview->frameSize.set(upkeep::PreviewEngine::FrameSize{1920, 1080});
        preview->display().show(frame);
    }
};

TEST_F(BackgroundLiveViewTest, TheLiveViewShowsWhyThereIsNoPicture) {
    using Reason = model::PreviewPauseReason;
    struct Case {
        std::string name;
        bool onCall;
        std::optional<upkeep::PreviewEngine::FrameSize> frame;
        std::optional<Reason> reason;
        Content content;
        bool message;
        std::string title;
    };
    // The rows fix an order of precedence. A call wins even when a frame exists, and a frame wins
    // over a pause reason. Only without both does the reason decide, and no reason at all, like
    // the two access reasons, counts as still starting.
    const std::vector<Case> cases{
        {"on-call", true, upkeep::PreviewEngine::FrameSize{1280, 720}, std::nullopt, Content::onCall, true,
         "On a call"},
        {"frame", false, upkeep::PreviewEngine::FrameSize{1280, 720}, Reason::userOff, Content::frame, false, ""},
        {"preview-off", false, std::nullopt, Reason::userOff, Content::previewOff, true, "Preview off"},
        {"no-camera", false, std::nullopt, Reason::noCamera, Content::noCamera, true, "No camera"},
        {"paused", false, std::nullopt, Reason::windowHidden, Content::paused, true, "Preview paused"},
        {"camera-access", false, std::nullopt, Reason::awaitingCameraAccess, Content::starting, false,
         "Starting camera\u2026"},
        {"access-check", false, std::nullopt, Reason::extensionAccessCheck, Content::starting, false,
         "Starting camera\u2026"},
        {"no-reason", false, std::nullopt, std::nullopt, Content::starting, false, "Starting camera\u2026"},
    };
    makeCameraModel(/*realPreview=*/true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::ActivityState activity;
        activity.active = c.onCall;
        // The call state, the reason and the frame size are all set before the view is made, so
        // each case tests what a new view shows at first, with nothing left from the case before.
        model->activity.set(activity);
        model->previewPauseReason.set(c.reason);
        preview->frameSize.set(c.frame);
        BackgroundLiveView view(*model, preview);
        view.resize(640, view.heightForWidth(640));
        view.show();
        settle();
        EXPECT_EQ(view.content(), c.content);
        // Starting has a title but is not a message: it keeps the picture's box, so the view need
        // not change height when the first frame comes.
        EXPECT_EQ(view.showsMessage(), c.message);
        EXPECT_EQ(view.title().toStdString(), c.title);
        EXPECT_EQ(view.turnOnButton() != nullptr, c.content == Content::previewOff);
        if (c.message) {
            // A message takes less room than the picture would: 640 × 9 / 16 = 360.
            EXPECT_LT(view.heightForWidth(640), 360);
        } else {
            EXPECT_EQ(view.heightForWidth(640), 360);  // the 16:9 box
        }
        if (c.content == Content::frame) {
            ASSERT_NE(view.surface(), nullptr);
            EXPECT_EQ(view.surface()->geometry(), QRect(0, 0, 640, 360));
        }
        picture(view, QString::fromStdString("background-live-" + c.name), 640);
    }
}

// In its settings section, as the camera pane holds it, the live view's box is as high as its
// picture at the width it is shown at, and the rows follow it 12 below (stacked) or stand
// beside it (wide): the section keeps no room for the box at another width.
TEST_F(BackgroundLiveViewTest, InASectionThePictureFillsItsBoxAndTheRowsFollowIt) {
    showingAFrame();
    struct Case {
        int width;
        int liveWidth;
    };
    // Stacked the box is at most 480 wide; wide it takes what the 440-wide rows leave, at any
    // width of the pane.
    for (const Case& c : std::vector<Case>{{600, 480}, {760, 480}, {939, 480}, {940, 476}, {1200, 736}}) {
        SCOPED_TRACE(c.width);
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        column->setContentsMargins(0, 0, 0, 0);
        auto* section = new SettingsSection("Background");
        auto* shown = new BackgroundPicker(*model, &files);
        section->add(shown);
        column->addWidget(section);
        // Takes the spare height of the 1200 high holder, so the section is not stretched and the
        // heights below are its own.
        column->addStretch(1);
        // The card's padding on both sides is added to the holder, so the picker inside gets
        // exactly the width of the case.
        const int inner = c.width + 2 * SettingsSection::cardPadding;
        holder.resize(inner, 1200);
        holder.show();
        settle();
        BackgroundLiveView* live = shown->liveView();
        ASSERT_EQ(live->content(), Content::frame);
        EXPECT_EQ(shown->width(), c.width);
        // In the wide layout the rows take 440 and the gap 24: 940 - 464 = 476 and 1200 - 464 =
        // 736. At 939 the layout is still stacked, so the limit of 480 applies.
        EXPECT_EQ(live->width(), c.liveWidth);
        // Integer division rounds down: 480 gives 270, 736 gives 414, and 476 gives 267 from
        // 267.75.
        EXPECT_EQ(live->height(), c.liveWidth * 9 / 16);
        ASSERT_NE(live->surface(), nullptr);
        EXPECT_EQ(live->surface()->geometry(), live->rect());
        const QRect rows = shown->rows().front()->parentWidget()->geometry();
        if (shown->wide()) {
            EXPECT_EQ(rows.top(), live->geometry().top());
        } else {
            // bottom() is the last row of pixels inside, so 1 is added to reach the edge. A box
            // 270 high from 0 has bottom() 269, and the rows start at 269 + 1 + 12 = 282.
            EXPECT_EQ(rows.top(), live->geometry().bottom() + 1 + 12);
        }
        if (c.width == 760 || c.width == 940 || c.width == 1200) {
            picture(holder, QString("background-live-in-section-%1").arg(c.width), inner);
        }
    }
}

// With no camera the camera service streams its test pattern, and the app previews it too:
// the picture says so, and a real camera's picture carries no such words.
TEST_F(BackgroundLiveViewTest, TheTestPatternsPictureSaysItStandsInForACamera) {
    showingAFrame();
    const model::CameraInfo pattern =
        model::testing::camera(std::string(model::testPatternCameraID), std::string(model::testPatternCameraName));
    const model::CameraInfo brio = model::testing::camera("usb:brio", "Brio 4K");
    BackgroundLiveView view(*model, preview);
    view.resize(640, view.heightForWidth(640));
    view.show();
    settle();
    ASSERT_NE(view.badge(), nullptr);
    ASSERT_EQ(view.content(), Content::frame);
    // A frame alone does not bring the badge: the camera list is still empty, so nothing says that
    // the picture is the test pattern.
    EXPECT_FALSE(view.badge()->isVisible()) << "nothing is listed yet";

    cameraSource.list = {pattern};
    // The new list counts only once the model reads it again, so each change of cameraSource.list
    // here is followed by a refresh.
    model->refreshCameras();
    settle();
    EXPECT_TRUE(view.badge()->isVisible());
    EXPECT_EQ(view.badge()->text().toStdString(), std::string(model::testPatternNote));
    // Under the picture, where no card on camera can lie beneath it; the view grows to hold it.
    view.resize(640, view.heightForWidth(640));
    settle();
    EXPECT_EQ(view.surface()->geometry(), QRect(0, 0, 640, 360));
    EXPECT_FALSE(view.badge()->geometry().intersects(view.surface()->geometry()));
    // The badge starts 8 below the picture and flush with its left edge: the picture's bottom() is
    // 359, so the badge's top is 359 + 1 + 8 = 368.
    EXPECT_EQ(view.badge()->geometry().topLeft(), view.surface()->geometry().bottomLeft() + QPoint(0, 1 + 8));
    EXPECT_TRUE(view.rect().contains(view.badge()->geometry()));
    // The asked-for height covers picture, gap and badge: a badge 20 high would make it 388.
    EXPECT_EQ(view.heightForWidth(640), 360 + 8 + view.badge()->height());
    picture(view, "background-live-test-pattern", 640);

    // A camera plugged in is preferred to the stand-in: its picture needs no words.
    cameraSource.list = {pattern, brio};
    model->refreshCameras();
    settle();
    // The pattern is still listed, and listed first, so neither its presence nor its place
    // decides; what counts is which camera is preferred.
    EXPECT_FALSE(view.badge()->isVisible());
    EXPECT_EQ(view.heightForWidth(640), 360) << "no badge, no row for it";

    // No picture, no badge: the message says why instead.
    cameraSource.list = {pattern};
    model->refreshCameras();
    // The pattern is the only camera again, so the badge would show if there were a frame. Taking
    // the frame away leaves that as the one cause for its absence.
    preview->frameSize.set(std::nullopt);
    model->previewPauseReason.set(model::PreviewPauseReason::userOff);
    settle();
    ASSERT_EQ(view.content(), Content::previewOff);
    EXPECT_FALSE(view.badge()->isVisible());
}

TEST_F(BackgroundLiveViewTest, TurnPreviewOnTurnsThePreviewOn) {
    makeCameraModel(/*realPreview=*/true);
    model->setPreviewEnabled(false);
    // The view goes by the pause reason, so it is set by hand beside the switched-off setting to
    // bring up the message with its button.
    model->previewPauseReason.set(model::PreviewPauseReason::userOff);
    BackgroundLiveView view(*model, preview);
    view.show();
    settle();
    // The button exists only while the preview is off; the assertion ends the test here rather
    // than letting the click below go through a null pointer.
    ASSERT_NE(view.turnOnButton(), nullptr);
    EXPECT_EQ(view.detail(), "Turn it on to see your background.");
    view.turnOnButton()->click();
    settle();
    // Checks the model's setting, not the picture: the click has to reach the model, and no frame
    // is needed for that.
    EXPECT_TRUE(model->previewEnabled());
}

}  // namespace
}  // namespace dorediz::settings::testing
