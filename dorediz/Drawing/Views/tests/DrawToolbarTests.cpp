// The draw toolbar offscreen over a real drawing model whose commands go to a real input ring
// in a temporary folder: enabled states, current swatches and tools, the colour picker, the
// arrow cursor's pushes and pops, what a press sends, and a screenshot for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>

#include <memory>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayInputReader.h"
#include "dorediz/Drawing/Views/DrawInkColor.h"
#include "dorediz/Drawing/Views/DrawToolbar.h"
#include "dorediz/Drawing/DrawingModel.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::drawing {
namespace {

using Tool = DrawToolbar::Tool;
using Ink = DrawToolbar::Ink;

class DrawToolbarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(bridge_.open(), nullptr);
        reader_.drain(clock_.now());
        drawing_.enter();
        reader_.drain(clock_.now());
        toolbar_ = std::make_unique<DrawToolbar>(drawing_);
        toolbar_->adjustSize();
    }

    // How many events went out since the last look.
    std::size_t sentCount() { return reader_.drain(clock_.now()).size(); }

    void hover(bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(toolbar_.get(), &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(toolbar_.get(), &leave);
        }
    }

    static Qt::CursorShape overrideShape() {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor ? cursor->shape() : Qt::BitmapCursor;  // BitmapCursor: none pushed
    }

    std::vector<QAbstractButton*> currentSwatches() const {
        std::vector<QAbstractButton*> out;
        for (QAbstractButton* swatch : toolbar_->colourSwatches()) {
            if (swatch->isChecked()) {
                out.push_back(swatch);
            }
        }
        return out;
    }

    platform::testing::TestFolder folder_;
    platform::ManualClock clock_;
    platform::Defaults defaults_{"com.revudizer.dorediz", folder_ / "defaults"};
    model::OverlayInputBridge bridge_{folder_ / "run" / "overlay.input"};
    core::OverlayInputReader reader_{folder_ / "run" / "overlay.input"};
    model::DrawingModel drawing_{{.defaults = &defaults_, .clock = &clock_, .bridge = &bridge_, .report = {}}};
    std::unique_ptr<DrawToolbar> toolbar_;
};

TEST_F(DrawToolbarTest, UndoAndClearAreOnlyEnabledWhileThereAreStrokes) {
    EXPECT_FALSE(toolbar_->undoButton()->isEnabled());
    EXPECT_FALSE(toolbar_->clearButton()->isEnabled());

    drawing_.willPress();
    EXPECT_TRUE(toolbar_->undoButton()->isEnabled());
    EXPECT_TRUE(toolbar_->clearButton()->isEnabled());
    drawing_.willPress();
    sentCount();

    toolbar_->undoButton()->click();
    EXPECT_EQ(drawing_.strokeCount(), 1);
    EXPECT_EQ(sentCount(), 1u) << "one undo";
    toolbar_->clearButton()->click();
    EXPECT_EQ(drawing_.strokeCount(), 0);
    EXPECT_EQ(sentCount(), 1u) << "one clear";
    EXPECT_TRUE(drawing_.isActive()) << "clearing leaves drawing on";
    EXPECT_FALSE(toolbar_->undoButton()->isEnabled());
    EXPECT_FALSE(toolbar_->clearButton()->isEnabled());
    toolbar_->undoButton()->click();
    EXPECT_EQ(sentCount(), 0u) << "a disabled button sends nothing";
}

TEST_F(DrawToolbarTest, ASwatchIsCurrentOnlyForItsExactValueWhereverTheInkCameFrom) {
    EXPECT_TRUE(toolbar_->accentSwatch()->isChecked());
    EXPECT_EQ(toolbar_->pickerColour(), views::Theme::brand()) << "the accent shows the brand";

    QAbstractButton* blue = toolbar_->colourSwatches()[5];
    EXPECT_EQ(blue->accessibleName(), "#0A84FF");
    blue->click();
    EXPECT_EQ(drawing_.ink(), Ink::rgb(0x0A84FF));
    EXPECT_EQ(currentSwatches(), std::vector<QAbstractButton*>{blue});
    EXPECT_FALSE(toolbar_->accentSwatch()->isChecked());
    EXPECT_EQ(defaults_.getString("drawing.ink"), "0a84ff");
    blue->click();
    EXPECT_TRUE(blue->isChecked()) << "a click on the current swatch keeps it current";

    toolbar_->chooseColour(QColor(0x0A, 0x84, 0xFF));
    EXPECT_EQ(currentSwatches(), std::vector<QAbstractButton*>{blue}) << "the same blue from the picker";
    EXPECT_EQ(toolbar_->pickerColour(), QColor(0x0A, 0x84, 0xFF));

    toolbar_->chooseColour(QColor(0x0A, 0x84, 0xFE));
    EXPECT_TRUE(currentSwatches().empty()) << "one unit off is no swatch";
    EXPECT_FALSE(toolbar_->accentSwatch()->isChecked()) << "the picker never chooses the accent";
    EXPECT_EQ(drawing_.ink(), Ink::rgb(0x0A84FE));
}

TEST(DrawInkColor, ColoursBecomeRgbInksAndBack) {
    struct Case {
        const char* name;
        QColor colour;
        std::uint32_t expected;
    };
    const std::vector<Case> cases{
        {"sRGB", QColor(0xFF, 0x3B, 0x30), 0xFF3B30},
        {"rounded to nearest", QColor::fromRgbF(0.5f, 0.2f, 0.999f), 0x8033FF},
        {"HSV converted", QColor::fromHsv(0, 255, 255), 0xFF0000},
        {"extended RGB kept in range", QColor::fromRgbF(1.4f, -0.3f, 0.5f), 0xFF0080},
        {"invalid counts as white", QColor(), 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inkFromColor(c.colour), Ink::rgb(c.expected));
    }
    EXPECT_EQ(inkColor(Ink::rgb(0x30D158)), QColor(0x30, 0xD1, 0x58));
    EXPECT_EQ(inkColor(Ink::accent()), std::nullopt);
}

TEST(DrawInkColor, KeyEventsKeepTheirKeyTextAndModifiers) {
    const QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3");
    EXPECT_EQ(drawingKey(three).text, "3");
    EXPECT_FALSE(drawingKey(three).control);
    const QKeyEvent altGr(QEvent::KeyPress, Qt::Key_twosuperior, Qt::GroupSwitchModifier, "²");
    EXPECT_TRUE(drawingKey(altGr).alt);
    const QKeyEvent meta(QEvent::KeyPress, Qt::Key_1, Qt::MetaModifier, "1");
    EXPECT_TRUE(drawingKey(meta).meta);
    const QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(drawingKey(back).key, Qt::Key_Backspace);
    EXPECT_TRUE(drawingKey(back).control);
}

TEST_F(DrawToolbarTest, ToolButtonsPickTheToolAndTheCurrentOneSendsNothing) {
    EXPECT_TRUE(toolbar_->toolButton(Tool::pen)->isChecked());
    toolbar_->toolButton(Tool::pen)->click();
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_TRUE(toolbar_->toolButton(Tool::pen)->isChecked());

    toolbar_->toolButton(Tool::rectangle)->click();
    EXPECT_EQ(drawing_.tool(), Tool::rectangle);
    EXPECT_EQ(sentCount(), 1u) << "one begin with the box";
    EXPECT_FALSE(toolbar_->toolButton(Tool::pen)->isChecked());
    EXPECT_TRUE(toolbar_->toolButton(Tool::rectangle)->isChecked());
    EXPECT_EQ(toolbar_->toolButton(Tool::rectangle)->accessibleName(), "Box");
    EXPECT_EQ(toolbar_->toolButton(Tool::rectangle)->toolTip(), "Box (4)");
    EXPECT_EQ(toolbar_->toolButton(Tool::pen)->toolTip(), "Pen (1)");
}

TEST_F(DrawToolbarTest, HoveringPushesTheArrowOnceAndEveryWayOutPopsItOnce) {
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);  // the stage's crosshair
    for (int round = 0; round < 3; ++round) {
        hover(true);
        hover(true);  // a report that matches the flag does nothing
        EXPECT_EQ(overrideShape(), Qt::ArrowCursor);
        EXPECT_TRUE(toolbar_->arrowPushed());
        hover(false);
        hover(false);
        EXPECT_EQ(overrideShape(), Qt::CrossCursor);
    }

    // Escape with the pointer over the toolbar: drawing ends and the studio removes it.
    hover(true);
    EXPECT_TRUE(drawing_.handle(drawingKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier))));
    EXPECT_FALSE(drawing_.isActive());
    toolbar_.reset();
    EXPECT_EQ(overrideShape(), Qt::CrossCursor) << "popped exactly once";
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DrawToolbarTest, DoneLeavesDrawing) {
    EXPECT_EQ(toolbar_->doneButton()->toolTip(), "Leave drawing (Esc)");
    toolbar_->doneButton()->click();
    EXPECT_FALSE(drawing_.isActive());
    EXPECT_EQ(sentCount(), 1u) << "end, and no clear";
}

TEST_F(DrawToolbarTest, TheToolbarIsDrawnAndSaved) {
    drawing_.setTool(Tool::arrow);
    drawing_.setInk(Ink::rgb(0xFF3B30));
    drawing_.willPress();
    const QImage image = views::Screenshot::render(*toolbar_, 2, QColor(40, 44, 52));
    EXPECT_EQ(toolbar_->height(), 36) << "28 px controls and 4 px above and below";
    // The capsule's fill shows between the controls; the red swatch's centre is red.
    const QRect red = toolbar_->colourSwatches()[2]->geometry();
    const QColor centre = views::Screenshot::at(image, red.center().x() + 0.5, red.center().y() + 0.5);
    EXPECT_GT(centre.red(), 230);
    EXPECT_LT(centre.green(), 80);
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "draw-toolbar").isEmpty());
}

}  // namespace
}  // namespace dorediz::drawing
