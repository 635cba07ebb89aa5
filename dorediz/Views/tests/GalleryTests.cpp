// The kit's pieces side by side, at both contrast settings and device pixel ratios 1 and 2,
// saved as test-artifacts/view-kit.png for people to look at, with exact pixels read back.
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/CodeBlock.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/MessageText.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/StageToolStyle.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace dorediz::views {
namespace {

// The numbered list repeats 9. in its source, yet the picture shows 1., 2., 3., because lists
// count from one whatever was written. The stars inside the fence stay literal.
constexpr const char* kReply =
    "## Plan for the call\n"
    "Open with the **numbers**, then the *story*. See [the deck](https://example.com).\n"
    "\n"
    "- Revenue up `12%`\n"
    "- Churn ~~flat~~ down\n"
    "\n"
    "9. Intro\n"
    "9. Demo\n"
    "9. Questions\n"
    "\n"
    "```\n"
    "let cue = Cue(title: \"**Welcome**\", seconds: 30) // a long line that scrolls sideways\n"
    "```";

// Holds the shade's name, not its colour. Theme::shade is asked at each paint, so the square shows
// what the palette returns at that moment.
class Swatch final : public QWidget {
  public:
    Swatch(Theme::Shade shade, QWidget* parent) : QWidget(parent), shade_(shade) {
        setFixedSize(28, 28);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::shade(shade_));
    }

  private:
    Theme::Shade shade_;
};

// One column of the gallery, drawn with the contrast flag as it is when painted.
std::unique_ptr<QWidget> galleryColumn() {
    // The page owns the whole column: widgets take it or a holder as parent, and addLayout hands
    // it the rows, so dropping the returned pointer frees everything.
    auto page = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(page.get());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* buttons = new QHBoxLayout();
    // Small must stay first, since the pixel check below takes the first BrandButton it finds as
    // the small one. Each size is set on a holder around one button, so three sizes fit in one
    // row.
    for (auto size : {ControlSize::small, ControlSize::regular, ControlSize::large}) {
        auto* holder = new QWidget(page.get());
        setControlSize(holder, size);
        auto* l = new QHBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new BrandButton("Start", holder));
        buttons->addWidget(holder);
    }
    auto* disabled = new BrandButton("Disabled", page.get());
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addStretch();
    column->addLayout(buttons);

    auto* tools = new QHBoxLayout();
    for (bool on : {true, false}) {
        auto* tool = new QToolButton(page.get());
        tool->setText(on ? "Notes" : "Layout");
        tool->setIcon(Symbols::icon(on ? "text.alignleft" : "rectangle.split.3x1", 14, Qt::white));
        StageToolStyle::apply(tool, on);
        tools->addWidget(tool);
    }
    tools->addStretch();
    column->addLayout(tools);

    auto* greys = new QHBoxLayout();
    for (auto shade : {Theme::Shade::softGrey, Theme::Shade::mutedGrey, Theme::Shade::dimGrey,
                       Theme::Shade::dividerWhite, Theme::Shade::hairlineWhite}) {
        greys->addWidget(new Swatch(shade, page.get()));
    }
    greys->addStretch();
    column->addLayout(greys);

    column->addWidget(new MessageText(kReply, TextRole::body, Theme::ink(), {}, page.get()));
    return page;
}

// The contrast flag is shared by the whole process. It must stay set from building the column
// until the render is done, because colours may be read while painting, and it goes back to off
// for whatever runs next.
QImage drawn(bool contrast, qreal dpr) {
    Accessibility::shared().setIncreaseContrast(contrast);
    auto page = galleryColumn();
    Screenshot::fit(*page, 460);
    QImage image = Screenshot::render(*page, dpr, Theme::window());
    Accessibility::shared().setIncreaseContrast(false);
    return image;
}

TEST(Gallery, TheKitIsDrawnAtBothContrastsAndSaved) {
    Fonts::registerAppFonts();
    const QImage normal = drawn(false, 2);
    const QImage contrast = drawn(true, 2);
    // Image widths count device pixels, so the two columns add up directly and the taller one sets
    // the height.
    QImage sheet(normal.width() + contrast.width(), std::max(normal.height(), contrast.height()),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels, and a shorter column would leave some of them showing
    // under it.
    sheet.fill(Theme::window());
    {
        QPainter p(&sheet);
        p.drawImage(QPointF(0, 0), normal);
        // The painter works in logical units on a ratio 2 sheet, hence the half. A first column
        // 920 pixels wide puts the second at 460.
        p.drawImage(QPointF(normal.width() / 2.0, 0), contrast);
    }
    const QString path = Screenshot::save(sheet, DOREDIZ_TEST_BINARY_DIR, "view-kit");
    ASSERT_FALSE(path.isEmpty());
    // Reads the file back from disk. A file that can't be loaded gives a null image of size zero
    // and fails here.
    EXPECT_TRUE(QImage(path).size() == sheet.size());

    // Exact palette pixels at both ratios: the small button's fill and the code box's well.
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        Accessibility::shared().setIncreaseContrast(false);
        auto page = galleryColumn();
        Screenshot::fit(*page, 460);
        const QImage image = Screenshot::render(*page, dpr, Theme::window());
        EXPECT_EQ(image.devicePixelRatio(), dpr);
        EXPECT_EQ(image.width(), static_cast<int>(page->width() * dpr));
        BrandButton* button = page->findChildren<BrandButton*>().front();
        ASSERT_TRUE(button->isEnabled());
        // Three pixels in from the left edge and halfway down, to meet the fill and not the label.
        // mapTo is needed because the button sits in a holder, not directly on the page.
        const QPoint inButton = button->mapTo(page.get(), QPoint(3, button->height() / 2));
        EXPECT_EQ(Screenshot::at(image, inButton.x(), inButton.y()).rgb(), Theme::brand().rgb());
        auto* code = page->findChild<CodeBlock*>();
        const QPoint inWell = code->mapTo(page.get(), QPoint(4, code->height() - 4));
        EXPECT_EQ(Screenshot::at(image, inWell.x(), inWell.y()).rgb(), Theme::well().rgb());
        // This point lies inside the 16 pixel margin, where only the window colour is drawn.
        EXPECT_EQ(Screenshot::at(image, 2, 2).rgb(), Theme::window().rgb());
    }
}

}  // namespace
}  // namespace dorediz::views
