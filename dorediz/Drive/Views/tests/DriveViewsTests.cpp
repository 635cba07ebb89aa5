// The Drive status rows for every phase and the link offer, the file source menus of the
// three places, and the status text's colour under increased contrast.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <memory>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/Views/GoogleDrivePicture.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/ManualClock.h"

namespace dorediz::drive {
namespace {

using model::GoogleDriveImport;
using Phase = GoogleDriveImport::Phase;
using Purpose = GoogleDriveImport::Purpose;

struct KeptBrowser final : account::UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::vector<std::string> titles(const GoogleDriveStatusView& view) {
    std::vector<std::string> out;
    for (QAbstractButton* button : view.buttons()) {
        out.push_back(button->text().toStdString() + (button->isEnabled() ? "" : " (disabled)"));
    }
    return out;
}

class DriveViews : public ::testing::Test {
  protected:
    DriveViews() {
        GoogleDriveImport::Environment env;
        env.tokenProvider = [](platform::CancelToken) -> platform::Task<std::string> { return noToken(); };
        env.signInOrigin = QUrl("https://127.0.0.1:9");
        env.opener = &browser;
        env.clock = &clock;
        env.log = [](const std::string&) {};
        importer = std::make_unique<GoogleDriveImport>(std::move(env));
    }
    ~DriveViews() override { views::Accessibility::shared().setIncreaseContrast(false); }
    static platform::Task<std::string> noToken() {
        throw account::AccountError::notSignedIn();
        co_return std::string();
    }

    void shoot(GoogleDriveStatusView& view, const QString& name) {
        views::Screenshot::fit(view, 420);
        const QImage image = views::Screenshot::render(view, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "drive-status-" + name).isEmpty());
    }

    platform::ManualClock clock;
    KeptBrowser browser;
    std::unique_ptr<GoogleDriveImport> importer;
};

const std::string slidesLink = "https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/edit";

TEST_F(DriveViews, EveryPhaseShowsItsRowWithItsTextsAndButtons) {
    struct Case {
        const char* name;
        Purpose purpose;
        Phase phase;
        std::string text;
        std::vector<std::string> buttons;
        bool busy = false;
    };
    const Case cases[] = {
        {"picking-deck", Purpose::deck, Phase::picking(), "Pick your deck in the browser.", {"Cancel"}},
        {"picking-files", Purpose::attach, Phase::picking(), "Pick your files in the browser.", {"Cancel"}},
        {"fetching", Purpose::deck, Phase::fetching("Getting its slides\u2026 3 of 10"),
         "Getting its slides\u2026 3 of 10", {"Cancel"}, true},
        {"offering-one-sheet", Purpose::deck, Phase::offeringSheets({1, 1}),
         "1 chart in this deck comes from Google Sheets. Share that sheet for the exact numbers, or the "
         "charts stay pictures.",
         {"Share the sheet\u2026", "Use the pictures"}},
        {"offering-sheets", Purpose::deck, Phase::offeringSheets({3, 2}),
         "3 charts in this deck come from Google Sheets. Share those sheets for the exact numbers, or the "
         "charts stay pictures.",
         {"Share the sheets\u2026", "Use the pictures"}},
        {"picking-sheet", Purpose::deck, Phase::pickingSheets({1, 1}), "Pick the sheet in the browser.",
         {"Open again", "Use the pictures"}},
        {"picking-sheets", Purpose::deck, Phase::pickingSheets({4, 3}), "Pick the sheets in the browser.",
         {"Open again", "Use the pictures"}},
        {"failed", Purpose::attach, Phase::failed("Google is busy. Try again in a minute."),
         "Google is busy. Try again in a minute.", {"Dismiss"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importer->purpose.set(c.purpose);
        importer->phase.set(c.phase);
        GoogleDriveStatusView view(*importer, c.purpose);
        EXPECT_FALSE(view.isHidden());
        EXPECT_EQ(view.text().toStdString(), c.text);
        EXPECT_EQ(titles(view), c.buttons);
        EXPECT_EQ(view.busyIndicatorShown(), c.busy);
        EXPECT_EQ(view.label()->wordWrap(), !c.busy);
        shoot(view, c.name);
        // A flow of the other purpose shows nothing here.
        GoogleDriveStatusView other(*importer, c.purpose == Purpose::deck ? Purpose::attach : Purpose::deck);
        EXPECT_TRUE(other.isHidden());
        EXPECT_TRUE(other.text().isEmpty());
    }
    // Idle without an offer takes no room.
    importer->phase.set(Phase::idle());
    GoogleDriveStatusView idle(*importer, Purpose::deck);
    EXPECT_TRUE(idle.isHidden());
}

TEST_F(DriveViews, TheButtonsActOnTheImport) {
    importer->purpose.set(Purpose::attach);
    importer->phase.set(Phase::failed("m"));
    GoogleDriveStatusView view(*importer, Purpose::attach);
    view.buttons().at(0)->click();  // Dismiss
    settle();
    EXPECT_EQ(importer->phase(), Phase::idle());
    EXPECT_TRUE(view.isHidden());

    // "Use the pictures" after the phase moved on does nothing.
    importer->purpose.set(Purpose::deck);
    importer->phase.set(Phase::offeringSheets({2, 1}));
    GoogleDriveStatusView deck(*importer, Purpose::deck);
    QAbstractButton* skip = deck.buttons().at(1);
    ASSERT_EQ(skip->text(), "Use the pictures");
    importer->openPicker("drive", false, {});
    importer->phase.set(Phase::picking());
    skip->click();
    EXPECT_EQ(importer->phase(), Phase::picking());
    EXPECT_TRUE(importer->pending());
    settle();
    // While offered, it clears the pending pick and the deck goes on without the numbers.
    importer->phase.set(Phase::pickingSheets({2, 1}));
    deck.buttons().at(1)->click();
    EXPECT_FALSE(importer->pending());
    EXPECT_EQ(importer->phase(), Phase::idle());
}

TEST_F(DriveViews, TheComposerOffersALinkFromItsDraftUntilItIsDismissed) {
    importer->purpose.set(Purpose::deck);
    GoogleDriveStatusView view(*importer, Purpose::attach, QString::fromStdString("look at " + slidesLink));
    EXPECT_EQ(view.text().toStdString(),
              "dorediz reads a Google Slides deck whole when you get it from your Drive.");
    EXPECT_EQ(titles(view), (std::vector<std::string>{"Get it from Google Drive", "Not now"}));
    EXPECT_FALSE(view.buttons()[0]->icon().isNull());
    EXPECT_EQ(view.buttons()[0]->iconSize(), QSize(12, 12));
    shoot(view, "offer");
    // Not under a deck place.
    GoogleDriveStatusView deckPlace(*importer, Purpose::deck, QString::fromStdString(slidesLink));
    EXPECT_TRUE(deckPlace.isHidden());

    view.buttons()[0]->click();
    settle();
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(browser.opened[0].toString().indexOf("kind=slides&files=1AbCdEfGhIjKlMnOpQrStUvWxYz"), -1);
    EXPECT_EQ(view.text().toStdString(), "Pick your files in the browser.");
    importer->cancel();
    settle();
    EXPECT_FALSE(view.text().isEmpty());  // offered again while idle
    view.buttons()[1]->click();           // Not now
    settle();
    EXPECT_TRUE(view.isHidden());
    view.setDraft(QString::fromStdString(slidesLink + " again"));
    EXPECT_TRUE(view.isHidden());
}

TEST_F(DriveViews, TheKindNamesOfOfferedLinks) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://docs.google.com/document/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/edit", "Google Doc"},
        {"https://docs.google.com/spreadsheets/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/edit", "Google Sheet"},
        {"https://drive.google.com/file/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/view", "Google Drive file"},
    };
    for (const auto& [link, noun] : cases) {
        SCOPED_TRACE(noun);
        GoogleDriveStatusView view(*importer, Purpose::attach, QString::fromStdString(link));
        EXPECT_EQ(view.text().toStdString(), "dorediz reads a " + noun + " whole when you get it from your Drive.");
    }
}

TEST_F(DriveViews, IncreasedContrastDrawsTheStatusTextInInk) {
    importer->purpose.set(Purpose::deck);
    importer->phase.set(Phase::picking());
    GoogleDriveStatusView view(*importer, Purpose::deck);
    const QColor muted = QColor::fromRgbF(0.66f, 0.66f, 0.70f);
    EXPECT_EQ(view.label()->palette().color(QPalette::WindowText), muted);
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_EQ(view.label()->palette().color(QPalette::WindowText), views::Theme::ink());
    shoot(view, "contrast");
}

TEST_F(DriveViews, TheMenusOfTheThreePlacesAndTheirDriveItem) {
    int picked = 0;
    struct Place {
        const char* name;
        FileSourceMenu* menu;
        Purpose purpose;
        std::string symbol;
        std::string help;
        std::string upload;
        QFont::Weight weight;
    };
    const auto pick = [&picked] { ++picked; };
    std::unique_ptr<FileSourceMenu> cue(FileSourceMenu::cueList(*importer, pick));
    std::unique_ptr<FileSourceMenu> home(FileSourceMenu::homeDecks(*importer, pick));
    std::unique_ptr<FileSourceMenu> composer(FileSourceMenu::composer(*importer, pick));
    const Place places[] = {
        {"cue list", cue.get(), Purpose::deck, "square.and.arrow.down", "A deck from PowerPoint, PDF or Google Drive",
         "Upload PowerPoint or PDF", QFont::Normal},
        {"home decks", home.get(), Purpose::deck, "square.and.arrow.down",
         "A deck from PowerPoint, PDF or Google Drive", "Upload PowerPoint or PDF", QFont::Normal},
        {"composer", composer.get(), Purpose::attach, "plus", "Attach a file", "Upload file", QFont::DemiBold},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.menu->purpose(), p.purpose);
        EXPECT_EQ(p.menu->symbol(), p.symbol);
        EXPECT_EQ(p.menu->toolTip().toStdString(), p.help);
        EXPECT_EQ(p.menu->accessibleName().toStdString(), p.help);
        EXPECT_EQ(p.menu->uploadItem()->text().toStdString(), p.upload);
        EXPECT_EQ(p.menu->driveItem()->text(), "Google Drive");
        EXPECT_EQ(p.menu->weight(), p.weight);
        EXPECT_EQ(p.menu->popupMode(), QToolButton::InstantPopup);
        EXPECT_EQ(p.menu->size(), QSize(28, 28));
        EXPECT_TRUE(p.menu->isEnabled());
        // The corners of the square lie outside the circle that takes clicks.
        EXPECT_EQ(p.menu->menu()->actions().size(), 2);
    }
    EXPECT_FALSE(googleDrivePicture().isNull());

    const std::pair<Phase, bool> phases[] = {
        {Phase::idle(), true},           {Phase::picking(), true},
        {Phase::failed("m"), true},      {Phase::fetching("f"), false},
        {Phase::offeringSheets({1, 1}), false}, {Phase::pickingSheets({1, 1}), false},
    };
    for (const auto& [phase, enabled] : phases) {
        SCOPED_TRACE(static_cast<int>(phase.kind));
        importer->phase.set(phase);
        for (const Place& p : places) {
            EXPECT_EQ(p.menu->driveItem()->isEnabled(), enabled);
            EXPECT_TRUE(p.menu->uploadItem()->isEnabled());
        }
    }
    cue->uploadItem()->trigger();
    EXPECT_EQ(picked, 1);
    importer->phase.set(Phase::idle());
    composer->driveItem()->trigger();
    EXPECT_EQ(importer->purpose(), Purpose::attach);
    EXPECT_EQ(importer->phase(), Phase::picking());
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(browser.opened[0].toString().indexOf("kind=drive"), -1);
    cue->driveItem()->trigger();  // starting again while picking
    EXPECT_EQ(importer->purpose(), Purpose::deck);
    EXPECT_EQ(browser.opened.size(), 2u);
}

}  // namespace
}  // namespace dorediz::drive
