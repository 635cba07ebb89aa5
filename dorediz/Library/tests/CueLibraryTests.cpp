// The library column over a real session whose workspace holds decks and cues, on the
// manual clock: which cues are listed, the deck rows' words and looks, deck requests by drop
// and by pick (sent to the scripted model server), the delete confirmation, the cue rows'
// eye, selection, menus, move keys and change line, the history popover, increased contrast,
// and a library far larger and stranger than a person makes.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <fstream>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Changes/ChangeListView.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Library/CueLibraryRow.h"
#include "dorediz/Library/CueListView.h"
#include "dorediz/Library/DeckRow.h"
#include "dorediz/Library/tests/DeckImportTesting.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"
#include "dorediz/Session/tests/SetAsideTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/MenuTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::library {
namespace {

using namespace std::chrono_literals;
using session::testing::backup;
using session::testing::SlideSpec;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using views::Screenshot;
using views::Theme;
using views::testing::action;
using Kind = agent::ConversationEntry::Kind;

namespace fs = std::filesystem;

constexpr int columnWidth = 300;

std::vector<std::string> ids(const std::vector<CueLibraryRow*>& rows) {
    std::vector<std::string> out;
    for (const CueLibraryRow* row : rows) {
        out.push_back(row->cue().id);
    }
    return out;
}

// The menu's items as "Title", "Title (disabled)" and "-" for a divider.
std::vector<std::string> items(QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) {
        out.push_back(action->isSeparator() ? "-"
                                            : action->text().toStdString() + (action->isEnabled() ? "" : " (disabled)"));
    }
    return out;
}

void press(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << title.toStdString();
}

bool near(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < tolerance;
}

class CueLibrary : public testing::DeckImportTest {
  protected:
    ~CueLibrary() override { view.reset(); }

    CueListView& column() {
        view = std::make_unique<CueListView>(*session, &picker);
        view->beep = [this] { ++beeps; };
        view->resize(columnWidth, 700);
        view->show();
        platform::testing::settle();
        return *view;
    }
    QImage picture(QWidget& widget, const QString& name, const QColor& background = Theme::bar()) {
        const QImage image = Screenshot::render(widget, 2, background);
        EXPECT_FALSE(Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "cue-library-" + name).isEmpty());
        return image;
    }
    bool drop(const QList<QUrl>& urls, const QString& text = {}) {
        return DeckImportTest::drop(view->deckSection(), urls, text);
    }
    void hover(QWidget* widget, bool in) {
        if (in) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QApplication::sendEvent(widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(widget, &leave);
        }
    }
    void focus(QWidget* widget, bool in) {
        QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(widget, &event);
    }
    void key(QWidget* widget, int which) {
        QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }
    // A change the app makes to `id` now, with its undo snapshot.
    void show(const std::string& id) {
        session->setVisible(id, true);
        platform::testing::settle();
    }

    views::ScriptedFilePicker picker;
    std::unique_ptr<CueListView> view;
    int beeps = 0;
};

// ---- Which cues are listed

TEST_F(CueLibrary, TheCueSectionListsWhatNoSingleDeckOwns) {
    struct Case {
        const char* name;
        std::function<void()> write;
        bool emptyText;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"no cues", [] {}, true, {}},
        {"cues that all belong to decks",
         [this] { writeDeck("pitch", "Pitch", {SlideSpec{{"p1"}}, SlideSpec{{"p2"}}}); }, false, {}},
        {"a cue one deck uses, one two decks use, an always-on cue and a plain one",
         [this] {
             writeCue("agenda");
             writeDeck("pitch", "Pitch", {SlideSpec{{"p1", "shared"}}}, {"logo"});
             writeDeck("demo", "Demo", {SlideSpec{{"d1"}}}, {"shared"});
         },
         false, {"agenda", "shared", "logo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        c.write();
        begin();
        CueListView& list = column();
        EXPECT_EQ(list.cuesEmptyText()->isVisible(), c.emptyText);
        EXPECT_EQ(list.cuesEmptyText()->text(), "Ask for a cue in the conversation.");
        std::vector<std::string> listed = ids(list.cueRows());
        std::vector<std::string> expected = c.listed;
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        if (c.emptyText) {
            picture(list, "empty");
        }
        view.reset();
    }
}

TEST_F(CueLibrary, ADeckCueShownAloneIsListedUntilADeckSlideGoesOnCamera) {
    writeDeck("pitch", "Pitch", {SlideSpec{{"p1"}}, SlideSpec{{"p2"}}});
    session::AgentSession& s = begin();
    CueListView& list = column();
    EXPECT_TRUE(list.cueRows().empty());
    show("p2");
    EXPECT_EQ(ids(list.cueRows()), std::vector<std::string>{"p2"});
    s.openDeckID.set("pitch");
    s.goToSlide(0, session::AgentSession::Via::click);
    platform::testing::settle();
    ASSERT_TRUE(s.published.slide().has_value());
    EXPECT_TRUE(list.cueRows().empty());
}

TEST_F(CueLibrary, DeckCuesNamingCuesThatAreGoneListNothingForThem) {
    writeDeck("pitch", "Pitch", {SlideSpec{{"p1"}}});
    writeCue("agenda");
    session::AgentSession& s = begin();
    fs::remove_all(workspace().cueFolderURL("p1"));
    s.addPictures({});  // refreshes from the workspace
    CueListView& list = column();
    EXPECT_EQ(ids(list.cueRows()), std::vector<std::string>{"agenda"});
    EXPECT_EQ(list.deckRows().size(), 1u);
}

// ---- Decks

TEST_F(CueLibrary, DeckRowsCountTheirSlidesAndBackupsOrTheSlideOnCamera) {
    struct Case {
        const char* name;
        int slides;
        int backups;
        std::optional<std::int64_t> open;  // the slide shown, -1: opened with none
        const char* detail;
        const char* help;
        bool brand;
    };
    const Case cases[] = {
        {"one slide", 1, 0, std::nullopt, "1 slide", "Open the slides under the stage", false},
        {"five with a backup", 4, 1, std::nullopt, "5 slides, 1 backup", "Open the slides under the stage", false},
        {"twelve with three backups", 9, 3, std::nullopt, "12 slides, 3 backups", "Open the slides under the stage",
         false},
        {"no slides", 0, 0, std::nullopt, "0 slides", "Open the slides under the stage", false},
        {"open, third slide on camera", 12, 0, 2, "Slide 3 of 12 on camera",
         "Close the filmstrip and take the slide off camera", true},
        {"open, nothing on camera", 12, 0, -1, "12 slides", "Close the filmstrip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        std::vector<SlideSpec> slides;
        for (int i = 0; i < c.slides; ++i) {
            slides.push_back(SlideSpec{{"s" + std::to_string(i)}});
        }
        for (int i = 0; i < c.backups; ++i) {
            slides.push_back(backup({"b" + std::to_string(i)}));
        }
        writeDeck("q3", "Q3 review", slides);
        session::AgentSession& s = begin();
        if (c.open) {
            s.openDeckID.set("q3");
            if (*c.open >= 0) {
                s.goToSlide(*c.open, session::AgentSession::Via::click);
            }
        }
        CueListView& list = column();
        ASSERT_EQ(list.deckRows().size(), 1u);
        DeckRow* row = list.deckRows()[0];
        EXPECT_EQ(row->detail().toStdString(), c.detail);
        EXPECT_EQ(row->toolTip().toStdString(), c.help);
        EXPECT_EQ(row->accessibleName(), "Q3 review");
        EXPECT_EQ(row->accessibleValue(), c.open ? "Open" : "");
        EXPECT_EQ(row->detailColour() == Theme::brand(), c.brand);
        EXPECT_EQ(row->outlined(), c.open.has_value());
        EXPECT_EQ(row->fill().isValid(), c.open.has_value()) << "a closed, idle deck row has no fill";
        EXPECT_TRUE(list.decksEmptyText()->isHidden());
        if (c.brand) {
            picture(list, "deck-open");
        }
        view.reset();
    }
}

TEST_F(CueLibrary, ClickingADeckRowOpensAndClosesItsDeck) {
    writeDeck("q3", "Q3 review", {SlideSpec{{"a"}}});
    session::AgentSession& s = begin();
    CueListView& list = column();
    list.deckRows()[0]->click();
    EXPECT_EQ(s.openDeckID(), "q3");
    EXPECT_EQ(list.deckRows()[0]->accessibleValue(), "Open");
    list.deckRows()[0]->click();
    EXPECT_EQ(s.openDeckID(), std::nullopt);
    // A closed row lights only while hovered.
    DeckRow* row = list.deckRows()[0];
    hover(row, true);
    EXPECT_EQ(row->fill(), Theme::hover());
    hover(row, false);
    EXPECT_FALSE(row->fill().isValid());
    const QImage image = picture(list, "deck-closed");
    const QPoint corner = row->mapTo(&list, QPoint(LibraryRow::outside + 3, row->height() / 2));
    EXPECT_TRUE(near(Screenshot::at(image, corner.x(), corner.y()), Theme::bar(), 4)) << "no outline, no fill";
}

TEST_F(CueLibrary, DeleteMessagesSayWhatGoesWithTheDeck) {
    struct Case {
        int slides;
        std::size_t own;
        const char* message;
    };
    const Case cases[] = {
        {1, 0, "Deletes its 1 slide. Cues in the cue list stay. This can't be undone."},
        {0, 0, "Deletes its 0 slides. Cues in the cue list stay. This can't be undone."},
        {5, 1,
         "Deletes its 5 slides and the cue only this deck uses, with its pictures. Cues in the cue list stay. This "
         "can't be undone."},
        {12, 3,
         "Deletes its 12 slides and the 3 cues only this deck uses, with their pictures. Cues in the cue list stay. "
         "This can't be undone."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        agent::Deck deck;
        deck.slides.resize(static_cast<std::size_t>(c.slides));
        EXPECT_EQ(CueListView::deleteMessage(deck, c.own).toStdString(), c.message);
    }
}

TEST_F(CueLibrary, ADeckIsDeletedOnlyByTheConfirmationsDeleteButton) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool deleted;
    };
    const Case cases[] = {
        {"cancel", [](QMessageBox& box) { press(box, "Cancel"); }, false},
        {"escape", [](QMessageBox& box) { box.reject(); }, false},
        {"closed", [](QMessageBox& box) { box.close(); }, false},
        {"delete", [](QMessageBox& box) { press(box, "Delete"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        writeCue("agenda");
        writeDeck("q3", "Q3 review", {SlideSpec{{"q1", "agenda"}}, SlideSpec{{"q2"}}});
        writeDeck("demo", "Demo", {SlideSpec{{"d1"}}}, {"agenda"});
        session::AgentSession& s = begin();
        CueListView& list = column();
        ASSERT_EQ(list.deckRows().size(), 2u);
        std::unique_ptr<QMenu> menu = list.deckRows()[0]->contextMenu();
        EXPECT_EQ(items(*menu), std::vector<std::string>{"Delete\u2026"});
        menu->actions()[0]->trigger();
        ASSERT_TRUE(list.deletingDeck());
        EXPECT_EQ(list.deletingDeck()->id, "q3");
        QMessageBox* box = list.confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Delete Q3 review?");
        EXPECT_EQ(box->text(), "Delete Q3 review?");
        EXPECT_EQ(box->informativeText(),
                  "Deletes its 2 slides and the 2 cues only this deck uses, with their pictures. Cues in the cue "
                  "list stay. This can't be undone.");
        std::vector<std::string> buttons;
        for (QAbstractButton* button : box->buttons()) {
            buttons.push_back(button->text().toStdString());
        }
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "Delete"}));
        if (c.deleted) {
            picture(*box, "delete-confirmation", box->palette().color(QPalette::Window));
        }
        c.answer(*box);
        platform::testing::settle();
        EXPECT_EQ(list.deletingDeck(), std::nullopt);
        EXPECT_EQ(list.confirmation(), nullptr);
        EXPECT_EQ(storedDeck("q3").has_value(), !c.deleted);
        EXPECT_EQ(workspace().cue("q1").has_value(), !c.deleted);
        EXPECT_TRUE(workspace().cue("agenda").has_value()) << "a cue another deck uses stays";
        EXPECT_EQ(list.deckRows().size(), c.deleted ? 1u : 2u);
        EXPECT_EQ(s.published.lastError(), std::nullopt);
        view.reset();
    }
}

// ---- Presentations brought in

TEST_F(CueLibrary, OnlyPowerPointAndPDFNamesArePresentations) {
    struct Case {
        const char* path;
        bool presentation;
    };
    const Case cases[] = {
        {"/tmp/Talk.PPTX", true}, {"/tmp/deck.pdf", true},     {"/tmp/deck.Pdf", true},
        {"/tmp/talk.key", false}, {"/tmp/.pdf", false},        {"/tmp/talk.PDF.exe", false},
        {"/tmp/slides", false},   {"/tmp/slides.pdf/", false}, {"/tmp/talk.", false},
        {"/tmp/talk.ppt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CueListView::isPresentation(QUrl::fromLocalFile(c.path)), c.presentation);
    }
}

TEST_F(CueLibrary, ADroppedPresentationBecomesOneDeckRequestAndAnythingElseBeepsOrIsIgnored) {
    session::AgentSession& s = begin();
    CueListView& list = column();
    EXPECT_FALSE(list.decksEmptyText()->isHidden()) << "no decks: the drop text";
    EXPECT_EQ(list.decksEmptyText()->text(), "Drop a PowerPoint or PDF here, or ask for a deck in the conversation.");
    ASSERT_NE(list.fileSourceMenu(), nullptr);
    EXPECT_EQ(list.fileSourceMenu()->tint(), Theme::shade(Theme::Shade::mutedGrey, false));
    EXPECT_EQ(list.fileSourceMenu()->toolTip(), "A deck from PowerPoint, PDF or Google Drive");
    ASSERT_NE(list.driveStatus(), nullptr);

    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString text;
        int beeps;
        int sends;
    };
    fs::create_directories(root / "drop" / "folder");
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString((root / "drop" / "folder").string()));
    QList<QUrl> fifty;
    for (int i = 0; i < 50; ++i) {
        fifty.push_back(file("many-" + std::to_string(i) + ".txt"));
    }
    const Case cases[] = {
        {"plain text", {}, "Q3 review", 0, 0},
        {"a web link", {QUrl("https://example.com/deck.pdf")}, {}, 0, 0},
        {"talk.key", {file("talk.key")}, {}, 1, 0},
        {".pdf", {file(".pdf")}, {}, 1, 0},
        {"talk.PDF.exe", {file("talk.PDF.exe")}, {}, 1, 0},
        {"a folder", {folder}, {}, 1, 0},
        {"fifty files", fifty, {}, 1, 0},
        {"a link, then three files", {QUrl("https://example.com/x.pptx"), file("Talk.PPTX"), file("b.pdf"), file("c.pdf")},
         {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beeps = 0;
        const int before = s.sends();
        EXPECT_TRUE(drop(c.urls, c.text)) << "every drop is taken";
        EXPECT_EQ(beeps, c.beeps);
        EXPECT_EQ(s.sends() - before, c.sends);
        EXPECT_FALSE(list.dropTargeted());
    }
    expectOneDeckRequest("talk.pptx");  // as the workspace names its copy
}

TEST_F(CueLibrary, AFileDragLightsTheDeckSectionUntilItLeaves) {
    begin();
    CueListView& list = column();
    EXPECT_TRUE(enter(list.deckSection(), {file("Talk.pptx")}));
    EXPECT_TRUE(list.dropTargeted());
    const QImage image = picture(list, "drop-targeted");
    const QPoint inside = list.deckSection()->mapTo(&list, QPoint(4, list.deckSection()->height() / 2));
    EXPECT_FALSE(near(Screenshot::at(image, inside.x(), inside.y()), Theme::bar(), 3)) << "the hover fill";
    leave(list.deckSection());
    EXPECT_FALSE(list.dropTargeted());

    enter(list.deckSection(), {}, "notes");
    EXPECT_FALSE(list.dropTargeted()) << "a drag without a file does not light it";
}

TEST_F(CueLibrary, PickingAPresentationSendsItAndCancellingDoesNothing) {
    session::AgentSession& s = begin();
    CueListView& list = column();
    picker.cancel();
    list.pickDeckFile();
    picker.answer({});
    list.pickDeckFile();
    picker.answer({QString::fromStdString(file("notes.txt").toLocalFile().toStdString())});
    list.pickDeckFile();
    EXPECT_EQ(beeps, 1) << "a file of another kind beeps";
    EXPECT_EQ(s.sends(), 0);
    picker.answer({file("deck.pdf").toLocalFile()});
    list.pickDeckFile();
    EXPECT_EQ(s.sends(), 1);
    ASSERT_EQ(picker.requests().size(), 4u);
    const views::FilePicker::Request& request = picker.requests().front();
    EXPECT_FALSE(request.multiple);
    EXPECT_TRUE(request.mimeTypes.contains("application/pdf"));
    EXPECT_TRUE(request.mimeTypes.contains(
        "application/vnd.openxmlformats-officedocument.presentationml.presentation"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(users().size(), 1u);
    EXPECT_EQ(users()[0].attachments, std::vector<std::string>{"deck.pdf"});
}


// ---- Cue rows

class CueRows : public CueLibrary {
  protected:
    void writeNamed(const std::string& id, const std::string& name, const std::string& summary, bool visible,
                    std::optional<std::string> liveTask = std::nullopt) {
        std::optional<agent::JSONValue> data;
        if (liveTask) {
            data = agent::JSONValue::fromAny(nlohmann::json{{"active", 0}});
        }
        const agent::CueRecord record(id, name, summary, 64, 144, visible, std::nullopt, std::move(liveTask), {}, {});
        workspace().writeCue(record, "<div class=\"card\">" + id + "</div>", data);
    }
    CueLibraryRow& row(const std::string& id) {
        CueLibraryRow* found = view->cueRow(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
};

TEST_F(CueRows, ARowSaysWhetherItsCueIsOnCameraAndTheEyeFlipsIt) {
    writeNamed("agenda", "Agenda", "Three points for the call", true, std::string("Tick items as they come up"));
    writeNamed("timer", "Timer", "Counts down", false, std::string("Count down"));
    writeNamed("logo", "Logo", "The company mark", false);
    begin();
    CueListView& list = column();
    struct Case {
        const char* id;
        const char* detail;
        QColor name;
        qreal opacity;
        const char* eye;
        bool live;
        const char* value;
        const char* eyeName;
        const char* eyeHelp;
    };
    const Case cases[] = {
        {"agenda", "Three points for the call", Theme::ink(), 1.0, "eye.fill", true, "Visible, live cue",
         "Hide Agenda on camera", "Hide cue from camera"},
        {"timer", "Hidden from camera", Theme::shade(Theme::Shade::softGrey, false), 0.6, "eye.slash", true,
         "Hidden, live cue", "Show Timer on camera", "Show cue on camera"},
        {"logo", "Hidden from camera", Theme::shade(Theme::Shade::softGrey, false), 0.6, "eye.slash", false,
         "Hidden", "Show Logo on camera", "Show cue on camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CueLibraryRow& r = row(c.id);
        EXPECT_EQ(r.detailText().toStdString(), c.detail);
        EXPECT_EQ(r.nameColour(), c.name);
        EXPECT_DOUBLE_EQ(r.textOpacity(), c.opacity);
        EXPECT_STREQ(r.eyeSymbol(), c.eye);
        EXPECT_EQ(r.live(), c.live) << "the badge shows only for a live task";
        EXPECT_EQ(r.accessibleValue().toStdString(), c.value);
        EXPECT_EQ(r.eyeButton()->accessibleName().toStdString(), c.eyeName);
        EXPECT_EQ(r.eyeButton()->toolTip().toStdString(), c.eyeHelp);
        EXPECT_EQ(r.accessibleName().toStdString(), row(c.id).cue().name);
        EXPECT_EQ(r.toolTip(), QString::fromStdString(r.cue().name + "\n" + r.cue().summary));
        EXPECT_FALSE(r.fill().isValid());
        EXPECT_FALSE(r.outlined());
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&row("agenda"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Value), "Visible, live cue");
    const QImage image = picture(list, "rows");
    // The badge of the cue on camera sits in the brand colour on its tinted capsule.
    CueLibraryRow& agenda = row("agenda");
    bool brand = false;
    for (int x = 20; x < agenda.width() - 40 && !brand; ++x) {
        const QPoint at = agenda.mapTo(&list, QPoint(x, 18));
        brand = near(Screenshot::at(image, at.x(), at.y()), Theme::brand(), 60);
    }
    EXPECT_TRUE(brand);

    row("timer").eyeButton()->click();
    EXPECT_TRUE(session->published.onCamera().count("timer"));
    EXPECT_EQ(row("timer").detailText(), "Counts down");
    row("agenda").eyeButton()->click();
    EXPECT_FALSE(session->published.onCamera().count("agenda"));
}

TEST_F(CueRows, ACueTheOverlayLeftOffSaysSoInPlainWordsUntilItIsChanged) {
    writeNamed("agenda", "Agenda", "Three points for the call", true);
    writeNamed("loop", "Countdown", "Counts down to the demo", true);
    begin();
    CueListView& list = column();
    session::testing::setAsideByRenderer(root / "page", {"loop"});
    session->refreshSetAside();
    platform::testing::settle();
    CueLibraryRow& loop = row("loop");
    EXPECT_TRUE(loop.setAside());
    EXPECT_EQ(loop.detailText(), CueLibraryRow::setAsideWords);
    EXPECT_EQ(loop.detailText().toStdString(), "Off camera: it stopped the other cards");
    EXPECT_EQ(loop.toolTip(), "Countdown\n" + CueLibraryRow::setAsideExplained);
    EXPECT_EQ(loop.accessibleValue().toStdString(), "Off camera: it stopped the other cards");
    EXPECT_FALSE(row("agenda").setAside());
    EXPECT_EQ(row("agenda").detailText().toStdString(), "Three points for the call");
    picture(list, "set-aside");

    workspace().writeCueHTML("loop", "<div class=\"card\">mended</div>");
    session->refreshComposeSync();
    platform::testing::settle();
    EXPECT_FALSE(row("loop").setAside());
    EXPECT_EQ(row("loop").detailText().toStdString(), "Counts down to the demo");
}

TEST_F(CueRows, AClickSelectsTheCueAndASecondClearsTheSelection) {
    writeNamed("agenda", "Agenda", "Points", true);
    session::AgentSession& s = begin();
    column();
    row("agenda").click();
    EXPECT_EQ(s.selectedCueID(), "agenda");
    EXPECT_EQ(row("agenda").accessibleValue(), "Selected, Visible");
    EXPECT_EQ(row("agenda").fill(), Theme::raised());
    EXPECT_TRUE(row("agenda").outlined());
    picture(*view, "selected");
    row("agenda").click();
    EXPECT_EQ(s.selectedCueID(), std::nullopt);
    focus(&row("agenda"), true);
    EXPECT_TRUE(row("agenda").outlined()) << "focus draws the outline too";
}

TEST_F(CueRows, ArrowKeysMoveTheSelectionThroughTheWholeLibrary) {
    writeCue("a");
    writeDeck("pitch", "Pitch", {SlideSpec{{"p1"}}});
    writeCue("b");
    session::AgentSession& s = begin();
    column();
    std::vector<std::string> library;
    for (const agent::CueRecord& cue : s.published.cues()) {
        library.push_back(cue.id);
    }
    ASSERT_EQ(library.size(), 3u);
    ASSERT_EQ(view->cueRows().size(), 2u) << "the deck's card is not listed";
    const std::string first = library.front();
    const std::string last = library.back();
    const std::string middle = library[1];
    const std::string listedFirst = first == "p1" ? middle : first;
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        std::string row;
        int key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Left with nothing selected selects the focused row", std::nullopt, listedFirst, Qt::Key_Left, listedFirst},
        {"Right with nothing selected too", std::nullopt, listedFirst, Qt::Key_Right, listedFirst},
        {"Down on the last cue", last, view->cueRows().back()->cue().id, Qt::Key_Down, last},
        {"Up on the first cue", first, view->cueRows().front()->cue().id, Qt::Key_Up, first},
        {"Down from the first", first, view->cueRows().back()->cue().id, Qt::Key_Down, middle},
        {"Up from the last", last, view->cueRows().front()->cue().id, Qt::Key_Up, middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.selectCue(c.selected);
        platform::testing::settle();
        CueLibraryRow& r = row(c.row);
        r.setFocus();
        key(&r, c.key);
        EXPECT_EQ(s.selectedCueID(), c.expected);
    }
}

TEST_F(CueRows, TheContextMenuShowsHidesResetsAndDeletesUnlessADeckHoldsTheCue) {
    writeNamed("agenda", "Agenda", "Points", true, std::string("Tick items"));
    writeNamed("logo", "Logo", "Mark", false);
    writeDeck("pitch", "Pitch", {SlideSpec{{"shared"}}});
    writeDeck("demo", "Demo", {SlideSpec{{"d1"}}}, {"shared"});
    writeDeck("recap", "Recap", {SlideSpec{{"r1"}}}, {"shared"});
    session::AgentSession& s = begin();
    s.published.cuesWithProgress.set({"agenda"});
    column();
    struct Case {
        const char* id;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"agenda", {"Hide", "Reset", "-", "Delete"}},
        {"logo", {"Show", "-", "Delete"}},
        {"shared", {"Show", "-", "Delete (disabled)", "On Pitch, Demo and Recap (disabled)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<QMenu> menu = row(c.id).contextMenu();
        EXPECT_EQ(items(*menu), c.items);
    }
    std::unique_ptr<QMenu> logoMenu = row("logo").contextMenu();
    action(*logoMenu, "Show")->trigger();
    EXPECT_TRUE(s.published.onCamera().count("logo"));
    std::unique_ptr<QMenu> again = row("logo").contextMenu();
    action(*again, "Delete")->trigger();
    platform::testing::settle();
    EXPECT_FALSE(workspace().cue("logo").has_value());
    EXPECT_EQ(view->cueRow("logo"), nullptr);
}

TEST_F(CueRows, AChangeLineShowsForTwoMinutesOnAnIdleRowAndAlwaysOnAnAttendedOne) {
    writeCue("a");
    session::AgentSession& s = begin();
    column();
    clock.advance(1s);
    show("a");
    CueLibraryRow& r = row("a");
    ASSERT_TRUE(r.latest());
    EXPECT_EQ(r.changeText(), "Shown");
    EXPECT_TRUE(r.changeLineShown());
    clock.advance(119s);  // the schedule's tick at 120 s sees it 119 s old
    EXPECT_TRUE(r.changeLineShown());
    clock.advance(1s);
    EXPECT_TRUE(r.changeLineShown()) << "120 s old, but no tick yet";
    picture(*view, "change-line");
    clock.advance(29s);
    EXPECT_FALSE(r.changeLineShown()) << "gone at the tick after it turned 120 s";

    struct Case {
        const char* name;
        std::function<void(bool)> attend;
    };
    const Case cases[] = {
        {"hovered", [&](bool on) { hover(&r, on); }},
        {"selected", [&](bool on) { s.selectCue(on ? std::optional<std::string>("a") : std::nullopt); }},
        {"focused", [&](bool on) { focus(&r, on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.attend(true);
        EXPECT_TRUE(r.changeLineShown());
        ASSERT_NE(r.undoButton(), nullptr);
        c.attend(false);
        EXPECT_FALSE(r.changeLineShown());
    }
}

TEST_F(CueRows, UndoShowsWhileTheSnapshotExistsAndAnUndoneChangeOnlyWhenAttended) {
    writeCue("a");
    writeCue("b");
    session::AgentSession& s = begin();
    column();
    show("a");
    show("b");
    ASSERT_NE(row("a").undoButton(), nullptr);
    ASSERT_NE(row("b").undoButton(), nullptr);

    // The snapshot of b's change is pruned: its line stays, without Undo.
    const std::string snapshot = row("b").latest()->undo->id;
    fs::remove_all(root / "workspace" / "history" / snapshot);
    s.addPictures({});
    platform::testing::settle();
    EXPECT_TRUE(row("b").changeLineShown());
    EXPECT_EQ(row("b").undoButton(), nullptr);

    row("a").undoButton()->click();
    platform::testing::settle();
    EXPECT_FALSE(s.published.onCamera().count("a"));
    ASSERT_TRUE(row("a").latest());
    EXPECT_TRUE(row("a").latest()->undone);
    EXPECT_FALSE(row("a").changeLineShown()) << "an undone change leaves an idle row";
    hover(&row("a"), true);
    EXPECT_TRUE(row("a").changeLineShown());
    EXPECT_EQ(row("a").changeText(), "Shown \u00B7 Undone");
    EXPECT_EQ(row("a").undoButton(), nullptr);
    picture(*view, "undone");
}

TEST_F(CueRows, TheVerbDropsTheCuesNameAndWordsThreeChangesAsStates) {
    agent::CueRecord agenda("agenda", "Agenda", "", 0, 0, true, std::nullopt, std::nullopt, {}, {});
    struct Case {
        const char* text;
        const char* verb;
    };
    const Case cases[] = {
        {"Showed Agenda", "Shown"},
        {"Hid Agenda", "Hidden"},
        {"Rewrote Agenda", "Updated"},
        {"Hid Agenda until the next slide", "Hid Agenda until the next slide"},
        {"Agenda: moved to the next item", "moved to the next item"},
        {"Agenda: Hid Agenda", "Hidden"},
        {"Showed", "Shown"},
        {"Hid the timer", "Hid the timer"},
        {"Rewrote it", "Rewrote it"},
        {"Moved Agenda", "Moved"},
        {"Agenda", "Agenda"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto entry = agent::ConversationEntry::make(Kind::event, c.text, clock.now());
        EXPECT_EQ(CueListView::verb(entry, agenda).toStdString(), c.verb);
    }
}

// ---- The history, contrast and hostile libraries

TEST_F(CueRows, TheHistoryButtonOpensTheChangeListUntilThePopoverCloses) {
    writeCue("a");
    session::AgentSession& s = begin();
    CueListView& list = column();
    show("a");
    QAbstractButton* button = list.historyButton();
    EXPECT_EQ(button->accessibleName(), "Cue change history");
    EXPECT_EQ(button->toolTip(), "All changes and Undo");
    EXPECT_EQ(button->size(), QSize(28, 28));
    button->click();
    platform::testing::settle();
    EXPECT_TRUE(list.showsChanges());
    ASSERT_NE(list.popover(), nullptr);
    EXPECT_TRUE(list.popover()->isVisible());
    auto* changes = list.popover()->findChild<changes::ChangeListView*>();
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->state().rows.size(), 1u);
    EXPECT_GE(list.popover()->x(), button->mapToGlobal(QPoint(button->width(), 0)).x()) << "beside the trailing edge";
    // The session reloads its conversation while the popover is open.
    s.reloadEntries();
    show("a");
    platform::testing::settle();
    EXPECT_EQ(changes->state().rows.size(), 1u);
    picture(*list.popover(), "history");
    list.popover()->hide();
    platform::testing::settle();
    EXPECT_FALSE(list.showsChanges());
    EXPECT_EQ(list.popover(), nullptr);
}

TEST_F(CueRows, IncreasedContrastDrawsMutedTextsInInk) {
    writeNamed("logo", "Logo", "Mark", false);
    writeDeck("q3", "Q3 review", {SlideSpec{{"q1"}}});
    begin();
    CueListView& list = column();
    views::Accessibility::shared().setIncreaseContrast(true);
    platform::testing::settle();
    EXPECT_EQ(list.cuesEmptyText()->palette().color(QPalette::WindowText), Theme::ink());
    EXPECT_EQ(list.decksEmptyText()->palette().color(QPalette::WindowText), Theme::ink());
    EXPECT_EQ(row("logo").nameColour(), Theme::ink());
    EXPECT_DOUBLE_EQ(row("logo").textOpacity(), 1.0);
    EXPECT_EQ(list.deckRows()[0]->detailColour(), Theme::ink());
    ASSERT_NE(list.fileSourceMenu(), nullptr);
    EXPECT_EQ(list.fileSourceMenu()->tint(), Theme::ink()) << "the deck header's menu draws in the muted grey, else";
    EXPECT_NEAR(LibraryRow::outline(true).alphaF(), 0.7, 0.01);
    picture(list, "contrast");
}

TEST_F(CueRows, AHugeLibraryWithLongStrangeNamesStaysOneLineARow) {
    session::AgentSession& s = begin();
    std::string strange;
    while (strange.size() < 500) {
        strange += "\u05E9\u05DC\u05D5\u05DD line\nbreak ";
    }
    std::vector<agent::CueRecord> cues;
    for (int i = 0; i < 2000; ++i) {
        cues.emplace_back("c" + std::to_string(i), i % 2 ? strange : "Card " + std::to_string(i), strange, 0, 0,
                          i % 3 == 0, std::nullopt, std::nullopt, agent::CueRecord::Date{}, agent::CueRecord::Date{});
    }
    std::vector<agent::Deck> decks;
    for (int d = 0; d < 100; ++d) {
        agent::Deck deck;
        deck.id = "d" + std::to_string(d);
        deck.name = strange;
        agent::Deck::Slide slide;
        slide.cues.push_back({"c" + std::to_string(d * 2), {}});
        slide.cues.push_back({"ghost-" + std::to_string(d), {}});  // a cue that no longer exists
        deck.slides.push_back(slide);
        decks.push_back(deck);
    }
    std::set<std::string> onCamera;
    for (int i = 0; i < 2000; i += 3) {
        onCamera.insert("c" + std::to_string(i));
    }
    s.published.onCamera.set(onCamera);
    s.published.decks.set(decks);
    s.published.cues.set(cues);
    CueListView& list = column();
    EXPECT_EQ(list.deckRows().size(), 100u);
    // Each deck owns one card; those on camera while no slide is stay listed.
    EXPECT_EQ(list.cueRows().size(), 2000u - 100u + 34u);
    const QFont font("Inter");
    const QString line = LibraryRow::oneLine(QString::fromStdString(strange), font, 200);
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 200);
    list.scrollArea()->verticalScrollBar()->setValue(list.scrollArea()->verticalScrollBar()->maximum() / 2);
    picture(list, "huge");
    for (const CueLibraryRow* r : list.cueRows()) {
        ASSERT_EQ(r->height(), CueLibraryRow::rowHeight());
    }
}

}  // namespace
}  // namespace dorediz::library
