// The building blocks as a pane lays them out: sections with and without footers, rows with
// and without details level with their controls, long texts wrapping within 680, the colours
// under increased contrast, the switch that springs back, and the pane values.

#include <QLabel>
#include <QPushButton>
#include <QComboBox>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsPanes.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Settings/tests/SettingsTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings::testing {
namespace {

using views::Screenshot;
using views::Theme;

// 40 characters repeated 40 times, 1,600 in all: far more than four lines of small text can hold
// at the settings text width.
const QString longText = QString("A long explanation that goes on and on. ").repeated(40);

TEST(SettingsBlocks, ASectionEndsWithItsCardUnlessItHasAFooter) {
    SettingsSection plain("Plain");
    EXPECT_EQ(plain.footer(), nullptr);
    SettingsSection footed("Footed", QString("Under the card."));
    ASSERT_NE(footed.footer(), nullptr);
    EXPECT_EQ(footed.footer()->text(), "Under the card.");
    // Both sections get the same row and width, so the footer is the only difference that can move
    // the bottom edge.
    for (SettingsSection* section : {&plain, &footed}) {
        SCOPED_TRACE(section->title().toStdString());
        section->add(new SettingsRow("Setting", std::nullopt, settingsButton("Do")));
        Screenshot::fit(*section, 760);
        // The cast gives both arms of the conditional one pointer type. `QRect::bottom()` is the
        // last row inside the rectangle, hence the + 1 below: a piece at y 10 with height 20 has
        // bottom 29 and ends at 30.
        QWidget* last = section->footer() ? static_cast<QWidget*>(section->footer()) : section->card();
        // The last piece ends 24 above the section's bottom, and the card spans the width.
        EXPECT_EQ(section->height() - (last->geometry().bottom() + 1), SettingsSection::bottom);
        EXPECT_EQ(section->card()->width(), section->width());
        EXPECT_EQ(section->titleLabel()->font().pixelSize(), 12);
    }
}

TEST(SettingsBlocks, LongFootersDetailsAndNotesWrapWithin680Wide) {
    SettingsSection section("Wrapping", longText);
    auto* row = new SettingsRow("Label", longText, settingsButton("Go"));
    auto* note = new SettingsNote(longText, Theme::ink());
    section.add(row);
    section.add(note);
    // Laid out at about twice the text width, so it is the texts' own limit, and not a narrow
    // window, that makes them wrap.
    Screenshot::fit(section, 1400);
    const int line = QFontMetrics(views::Fonts::system(12)).height();
    for (QWidget* text : std::vector<QWidget*>{section.footer(), row->detail(), note->block()}) {
        SCOPED_TRACE(text->metaObject()->className());
        EXPECT_LE(text->width(), kSettingsTextWidth + 8);
        EXPECT_GT(text->height(), 4 * line);  // many lines, none cut off
    }
    // A word longer than a line breaks too, and markup shows as written.
    SettingsNote hostile(QString(10'000, 'w') + "<b>bold</b>", Theme::ink());
    // The long word has no place to break, so it must break between letters. Twenty lines would
    // mean 500 letters in each, far more than the width holds, so a note that wraps properly is
    // much taller than that.
    Screenshot::fit(hostile, 760);
    EXPECT_LE(hostile.width(), kSettingsTextWidth);
    EXPECT_GT(hostile.height(), 20 * line);
    EXPECT_TRUE(hostile.text().endsWith("<b>bold</b>"));
}

TEST(SettingsBlocks, RowsKeepTheLabelsFirstBaselineLevelWithTheControl) {
    SettingsSwitch* toggle = new SettingsSwitch("Toggle");
    struct Case {
        const char* name;
        std::optional<QString> detail;
        // Each control goes into the one row built for its case and is not used after that row is
        // gone.
        QWidget* control;
    };
    const std::vector<Case> cases{
        {"button without detail", std::nullopt, settingsButton("Sign Out")},
        {"button with detail", QString("Some detail under the label."), settingsButton("Connect")},
        {"picker", QString("Detail"), settingsPicker()},
        {"switch", longText, toggle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled before the row is built, so the picker is laid out with text in it.
        if (auto* picker = qobject_cast<QComboBox*>(c.control)) {
            picker->addItem("Claude Haiku 5.5 (default)");
        }
        SettingsRow row("Signed in as", c.detail, c.control);
        Screenshot::fit(row, 760);
        // One pixel of rounding is allowed. The switch case has a detail of many lines, so this
        // also shows that a tall detail does not pull the control down from the label's line.
        EXPECT_NEAR(row.labelBaseline(), row.trailingBaseline(), 1);
        EXPECT_EQ(row.detail() != nullptr, c.detail.has_value());
        // The control sits at the trailing end.
        EXPECT_EQ(c.control->mapTo(&row, QPoint(c.control->width(), 0)).x(), row.width());
        EXPECT_EQ(row.label()->palette().color(QPalette::WindowText), Theme::ink());
    }
}

TEST(SettingsBlocks, MutedTextsAndHairlinesFollowIncreasedContrastWhenBuilt) {
    struct Case {
        bool contrast;
        QColor muted;
        QColor idle;
        double hairlineAlpha;
    };
    const std::vector<Case> cases{
        {false, QColor::fromRgbF(0.66f, 0.66f, 0.70f), QColor::fromRgbF(0.76f, 0.76f, 0.80f), 0.14},
        {true, Theme::ink(), Theme::ink(), 0.40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contrast);
        // Must come before the section is built: `SettingsColors` is passed the contrast as an
        // argument, but the section is not, and takes its colours from this shared setting.
        views::Accessibility::shared().setIncreaseContrast(c.contrast);
        EXPECT_EQ(SettingsColors::muted(c.contrast), c.muted);
        EXPECT_EQ(SettingsColors::idleNavigation(c.contrast), c.idle);
        EXPECT_NEAR(SettingsColors::hairline(c.contrast).alphaF(), c.hairlineAlpha, 0.01);
        SettingsSection section("Title", QString("Footer"));
        section.add(new SettingsRow("Row", QString("Detail"), settingsButton("Go")));
        EXPECT_EQ(section.titleLabel()->palette().color(QPalette::WindowText), c.muted);
        // The card's outline, sampled on its left edge halfway down.
        Screenshot::fit(section, 600);
        const QImage image = Screenshot::render(section, 1, Theme::window());
        // The card's leftmost column, moved into the section's coordinates because the image shows
        // the whole section. Adding 0.5 below aims at the middle of the pixel.
        const QPoint edge = section.card()->mapTo(&section, QPoint(0, section.card()->height() / 2));
        const QColor outline = Screenshot::at(image, edge.x() + 0.5, edge.y() + 0.5);
        // White laid over the window colour at the hairline's alpha. With a window red of 20, 0.14
        // gives 20 + 0.14 × 235 = 52 and 0.40 gives 114, so a margin of 18 still tells the two
        // cases apart.
        const int expected = static_cast<int>(Theme::window().red() +
                                              c.hairlineAlpha * (255 - Theme::window().red()));
        EXPECT_NEAR(outline.red(), expected, 18);
    }
    // The setting is shared by the whole process and there is no fixture here to reset it. The
    // loop uses only EXPECT checks, so a failed one does not skip this line.
    views::Accessibility::shared().setIncreaseContrast(false);
}

TEST(SettingsBlocks, TheSwitchAsksForTheOtherPositionAndShowsOnlyWhatItIsSet) {
    SettingsSwitch toggle("Record every call");
    QSignalSpy asked(&toggle, &SettingsSwitch::flipped);
    EXPECT_FALSE(toggle.isOn());
    toggle.click();
    // Asserted because reading `at(0)` from an empty spy would be out of range.
    ASSERT_EQ(asked.count(), 1);
    EXPECT_TRUE(asked.at(0).at(0).toBool());
    EXPECT_FALSE(toggle.isOn());  // refused until the owner sets it
    // Setting the position must not emit `flipped`. If it did, `at(1)` below would hold that
    // `true` and not the second click's `false`.
    toggle.setOn(true);
    toggle.click();
    EXPECT_FALSE(asked.at(1).at(0).toBool());
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(toggle.accessibleName(), "Record every call");
}

// A spinner made for a state that may never come (the calendar's check, the next call's pill)
// turns only while it is on screen: a hidden one keeps no animation waking the app.
TEST(SettingsBlocks, TheSpinnerTurnsOnlyWhileItIsOnScreen) {
    // `SettingsFixture` turns this shared setting on, so it is set off here for a test that
    // watches an animation run.
    views::Accessibility::shared().setReduceMotion(false);
    QWidget page;
    auto* spinner = new SettingsSpinner(Theme::ink(), &page);
    // Found by type among the spinner's children, so the animation has to have the spinner as its
    // parent.
    auto* turn = spinner->findChild<QVariantAnimation*>();
    ASSERT_NE(turn, nullptr);
    EXPECT_NE(turn->state(), QAbstractAnimation::Running) << "made, not shown";
    page.show();
    EXPECT_EQ(turn->state(), QAbstractAnimation::Running);
    spinner->hide();
    EXPECT_NE(turn->state(), QAbstractAnimation::Running);
    spinner->show();
    EXPECT_EQ(turn->state(), QAbstractAnimation::Running);
    // Hiding the page hides the spinner without marking the spinner itself as hidden, so
    // `isHidden()` on it stays false. The animation has to stop on what is really on screen.
    page.hide();
    EXPECT_NE(turn->state(), QAbstractAnimation::Running) << "its page hidden";
}

TEST(SettingsPanes, OnlyTheFourRawValuesMakeAPaneEachWithItsTitleAndInstalledSymbol) {
    struct Case {
        const char* raw;
        // Empty for raw values that must be refused. The match is exact: a capital letter, an
        // empty string or a trailing space makes no pane, and the title and symbol of such a row
        // are not compared.
        std::optional<SettingsPane> pane;
        const char* title;
        const char* symbol;
    };
    const std::vector<Case> cases{
        {"account", SettingsPane::account, "Account", "person.crop.circle"},
        {"look", SettingsPane::look, "Look", "paintpalette"},
        {"calls", SettingsPane::calls, "Calls", "phone"},
        {"camera", SettingsPane::camera, "Camera", "camera"},
        {"Account", std::nullopt, "", ""},
        {"", std::nullopt, "", ""},
        {"account ", std::nullopt, "", ""},
    };
    // Comes before the loop because `QIcon::fromTheme` gives a null icon for a name that the
    // current theme lacks.
    views::Symbols::installFallbackTheme();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(settingsPane(c.raw), c.pane);
        if (c.pane) {
            EXPECT_EQ(rawValue(*c.pane), c.raw);
            EXPECT_EQ(title(*c.pane), c.title);
            EXPECT_EQ(symbol(*c.pane), c.symbol);
            EXPECT_FALSE(QIcon::fromTheme(views::Symbols::iconName(c.symbol)).isNull());
        }
    }
    EXPECT_EQ(allSettingsPanes.front(), SettingsPane::account);
    EXPECT_EQ(allSettingsPanes.back(), SettingsPane::camera);
}

}  // namespace
}  // namespace dorediz::settings::testing
