// The conversation composer as a real widget offscreen over a real agent session (its chat
// agent held busy or failed by the scripted model server), a real Drive import and the
// recording analytics client: what can be sent, sending, attaching from every source, Send
// and Stop, Retry, the box's outline and the chips. Screenshots go to
// test-artifacts/composer-idle.png, composer-focused-chips.png, composer-error.png and
// composer-busy.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <memory>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Conversation/ConversationComposer.h"
#include "dorediz/Conversation/tests/ConversationTesting.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/DragEvents.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::conversation {
namespace {

namespace fs = std::filesystem;
using platform::testing::settle;
using platform::testing::spinUntil;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using views::Theme;

using fixtures::KeptBrowser;

class ComposerTest : public session::testing::SessionTest {
  protected:
    ComposerTest() {
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        writeCue("agenda");
        importer = fixtures::signedOutDriveImport(browser, clock);
        fs::create_directories(root / "files");
    }
    ~ComposerTest() override {
        window.reset();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(false);
        settle();
    }

    ConversationComposer& build() {
        session::AgentSession& s = make();
        s.start();
        window = std::make_unique<QWidget>();
        window->resize(420, 300);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        ConversationComposer::Environment env;
        env.picker = &picker;
        env.clock = &clock;
        env.onPickStarter = [this](const agent::Starter& starter) { picked.push_back(starter.id); };
        composer = new ConversationComposer(s, *importer, state, std::move(env), window.get());
        layout->addWidget(composer);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *composer;
    }

    QUrl localFile(const std::string& name) {
        const fs::path path = root / "files" / name;
        std::ofstream(path) << "content of " << name;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    void type(const QString& text) {
        QTest::keyClicks(composer->field(), text);
        settle();
    }

    std::vector<QString> chipTexts() const {
        std::vector<QString> out;
        for (const ContextChip* chip : composer->chips()) {
            out.push_back(chip->text());
        }
        return out;
    }

    std::shared_ptr<platform::testing::Outcome<bool>> busyTurn() { return fixtures::holdTurn(server, *session); }
    void release(const std::shared_ptr<platform::testing::Outcome<bool>>& turn) { fixtures::releaseTurn(server, turn); }

    void shoot(const QString& name) {
        views::Screenshot::fit(*composer, 420);
        const QImage image = views::Screenshot::render(*composer, 2, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }

    void sendDrag(QWidget* target, QEvent::Type type, QMimeData& mime) {
        views::testing::sendDrag(target, type, mime, {4, 4});
    }

    std::vector<std::pair<std::string, std::string>> refusals() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& properties : telemetry.named("file_refused")) {
            out.emplace_back(properties["extension"].get<std::string>(), properties["via"].get<std::string>());
        }
        return out;
    }

    ScriptedModelServer server;
    KeptBrowser browser;
    std::unique_ptr<model::GoogleDriveImport> importer;
    views::ScriptedFilePicker picker;
    std::vector<std::string> picked;
    ConversationComposer::State state;
    std::unique_ptr<QWidget> window;
    ConversationComposer* composer = nullptr;
};

TEST_F(ComposerTest, WhiteSpaceAloneCannotBeSentButFilesAloneCan) {
    build();
    EXPECT_EQ(state.field.height(), views::ComposerTextView::oneLineHeight());
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    type("   ");
    QTest::keyClick(composer->field(), Qt::Key_Return, Qt::ShiftModifier);
    type("  ");
    QTest::keyClick(composer->field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(state.field.draft(), "   \n  ") << "Return does nothing";
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_EQ(session->sends(), 0);
    EXPECT_EQ(composer->sendButton()->circle(), Theme::raised());

    state.field.draft.set(QString());
    composer->attach({localFile("plan.pdf")}, "picker");
    settle();
    EXPECT_TRUE(composer->canSend());
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    EXPECT_EQ(composer->sendButton()->circle(), Theme::brand());
    EXPECT_EQ(composer->sendButton()->glyph(), QColor(Qt::black));
    EXPECT_EQ(composer->sendButton()->toolTip(), "Send (Return)");
    EXPECT_EQ(composer->sendButton()->accessibleName(), "Send message");
    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(session->sends(), 1) << "sent with an empty text";
    EXPECT_TRUE(state.pendingFiles().empty());

    // Ctrl+Return sends from anywhere in the composer.
    type("And the agenda");
    composer->attachMenu()->setFocus();
    QTest::keyClick(composer->attachMenu(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(session->sends(), 2);
    EXPECT_TRUE(state.field.draft().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !session->isBusy() && session->published.readingFiles() == 0; },
                          std::chrono::seconds(60)));
}

TEST_F(ComposerTest, SendingEmptiesTheComposerKeepsTheFocusAndLeavesNothingToUndo) {
    server.play({ScriptedAnswer::responsesText("Done.")});
    build();
    views::Accessibility::shared().setReduceMotion(true);
    composer->attach({localFile("agenda.md"), localFile("notes.docx")}, "drop");
    type("Make a timer");
    EXPECT_TRUE(state.refusal());
    EXPECT_FALSE(composer->footnote()->isHidden());
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"agenda.md"}));
    composer->field()->clearFocus();
    settle();
    EXPECT_FALSE(state.field.focused());

    const int request = state.field.focusRequest();
    QTest::keyClick(composer->field(), Qt::Key_Return);
    EXPECT_EQ(session->sends(), 1);
    EXPECT_TRUE(state.field.draft().isEmpty());
    EXPECT_TRUE(state.pendingFiles().empty());
    EXPECT_FALSE(state.refusal());
    EXPECT_EQ(state.field.focusRequest(), request + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.field.focused(); }, 2000));
    EXPECT_TRUE(composer->chips().empty());
    EXPECT_TRUE(composer->contextRow()->isHidden());
    EXPECT_TRUE(composer->footnote()->isHidden());
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty());
    QTest::keyClick(composer->field(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty()) << "Undo brings nothing back";
    EXPECT_EQ(composer->strokeColor(), ConversationComposer::strokeColor(false, true, false));
    ASSERT_TRUE(spinUntil([&] { return !session->isBusy() && session->published.readingFiles() == 0; },
                          std::chrono::seconds(60)));
}

TEST_F(ComposerTest, FilesFromEverySourceBecomeChipsOnceAndRefusalsAreReportedWithTheirSource) {
    build();
    const QUrl plan = localFile("plan.pdf");
    composer->attach({plan}, "picker");
    // The same file dropped on the field: still one chip.
    QMimeData dropped;
    dropped.setUrls({plan, localFile("chart.png"), localFile("notes.docx")});
    sendDrag(composer->field()->viewport(), QEvent::DragEnter, dropped);
    EXPECT_TRUE(state.field.dropTargeted());
    sendDrag(composer->field()->viewport(), QEvent::Drop, dropped);
    settle();
    EXPECT_FALSE(state.field.dropTargeted());
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"plan.pdf", "chart.png"}));
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty());

    // Pasted files, then picked ones.
    auto* copied = new QMimeData;
    copied->setUrls({localFile("budget.xlsx"), localFile("list.csv")});
    QGuiApplication::clipboard()->setMimeData(copied);
    composer->field()->setFocus();
    QTest::keyClick(composer->field(), Qt::Key_V, Qt::ControlModifier);
    picker.answer({QString::fromStdString((root / "files" / "old.doc").string())});
    composer->pickFiles();
    picker.cancel();
    composer->pickFiles();
    settle();
    QGuiApplication::clipboard()->clear();

    EXPECT_EQ(chipTexts(), (std::vector<QString>{"plan.pdf", "chart.png", "list.csv"}));
    EXPECT_EQ(refusals(), (std::vector<std::pair<std::string, std::string>>{
                              {"docx", "drop"}, {"xlsx", "paste"}, {"doc", "picker"}}));
    EXPECT_EQ(composer->footnote()->text(), "dorediz can't read old.doc yet: save it as a PDF and attach that.");
    ASSERT_EQ(picker.requests().size(), 2u);
    EXPECT_TRUE(picker.requests().front().multiple);

    // A chip's close button removes its file.
    ASSERT_EQ(composer->chips().size(), 3u);
    EXPECT_EQ(composer->chips()[1]->closeButton()->toolTip(), "Remove attachment");
    EXPECT_EQ(composer->chips()[1]->icon(), std::optional<std::string>("paperclip"));
    QTest::mouseClick(composer->chips()[1]->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"plan.pdf", "list.csv"}));
}

TEST_F(ComposerTest, FilesDroppedOnThePaneArriveOneByOneAndOtherItemsAreIgnored) {
    build();
    int sets = 0;
    model::Subscription watch = state.pendingFiles.subscribe([&](const auto&) { ++sets; });
    sets = 0;
    QMimeData mime;
    mime.setUrls({localFile("a.pdf"), QUrl("https://example.com/b.pdf"), localFile("c.png"), localFile("d.txt")});
    sendDrag(composer, QEvent::DragEnter, mime);
    EXPECT_TRUE(state.field.dropTargeted());
    EXPECT_EQ(composer->strokeColor(), Theme::brand());
    sendDrag(composer, QEvent::Drop, mime);
    EXPECT_FALSE(state.field.dropTargeted());
    EXPECT_EQ(sets, 3) << "one attach per file";
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"a.pdf", "c.png", "d.txt"}));

    // A drop without files is ignored.
    QMimeData text;
    text.setText("words");
    text.setUrls({QUrl("https://example.com/c.pdf")});
    composer->loadDroppedURLs(&text);
    composer->loadDroppedURLs(nullptr);
    EXPECT_EQ(sets, 3);
}

TEST_F(ComposerTest, DriveFilesArriveOnceAndAskForTheFocus) {
    build();
    const fs::path sheet = root / "files" / "sheet.csv";
    std::ofstream(sheet) << "a,b";
    const int request = state.field.focusRequest();
    importer->attached.set({sheet, root / "files" / "deck.key"});
    settle();
    EXPECT_TRUE(importer->attached().empty());
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"sheet.csv"}));
    EXPECT_EQ(refusals(), (std::vector<std::pair<std::string, std::string>>{{"key", "drive"}}));
    EXPECT_EQ(state.field.focusRequest(), request + 1);
    importer->attached.set({});
    settle();
    EXPECT_EQ(state.field.focusRequest(), request + 1) << "an empty list is ignored";
    EXPECT_EQ(composer->chips().size(), 1u);
}

TEST_F(ComposerTest, WhileTheAgentWorksStopShowsUntilThereIsSomethingToSend) {
    build();
    EXPECT_FALSE(composer->sendButton()->isHidden());
    EXPECT_TRUE(composer->stopButton()->isHidden());
    auto turn = busyTurn();
    EXPECT_TRUE(composer->sendButton()->isHidden());
    EXPECT_FALSE(composer->stopButton()->isHidden());
    EXPECT_EQ(composer->stopButton()->toolTip(), "Stop: what the agent finished is kept");
    EXPECT_EQ(composer->stopButton()->accessibleName(), "Stop the agent");
    shoot("composer-busy");

    type("x");
    EXPECT_FALSE(composer->sendButton()->isHidden());
    EXPECT_TRUE(composer->stopButton()->isHidden());
    EXPECT_EQ(composer->sendButton()->toolTip(), "Send: the agent reads it at its next step");
    QTest::keyClick(composer->field(), Qt::Key_Backspace);
    settle();
    EXPECT_FALSE(composer->stopButton()->isHidden());

    // Stop ends the turn; once it has ended Stop does nothing.
    QTest::mouseClick(composer->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return turn->done; }, std::chrono::seconds(60)));
    settle();
    EXPECT_FALSE(session->isBusy());
    EXPECT_TRUE(composer->stopButton()->isHidden());
    const std::size_t requests = server.requests().size();
    composer->stopButton()->click();
    settle();
    EXPECT_FALSE(session->isBusy());
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(composer->sendButton()->toolTip(), "Send (Return)");
    server.openGate("hold");
}

TEST_F(ComposerTest, AFailedTurnOffersRetryWhichRunsTheLastMessageAgain) {
    server.play({ScriptedAnswer::json(R"({"error":{"message":"The model is overloaded."}})", 400)});
    build();
    views::Accessibility::shared().setReduceMotion(true);
    EXPECT_TRUE(composer->errorRow()->isHidden());
    type("Make an agenda");
    QTest::keyClick(composer->field(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return session->published.turnError().has_value() && !session->isBusy(); },
                          std::chrono::seconds(60)));
    settle();
    EXPECT_FALSE(composer->errorRow()->isHidden());
    EXPECT_EQ(composer->errorText()->text().toStdString(), *session->published.turnError());
    EXPECT_TRUE(composer->retryButton()->isEnabled());
    shoot("composer-error");

    // Disabled while files are being taken in or a turn runs; the draft is left alone.
    session->published.readingFiles.set(1);
    EXPECT_FALSE(composer->retryButton()->isEnabled());
    composer->retry();
    session->published.readingFiles.set(0);
    EXPECT_EQ(server.requests().size(), 1u);
    type("half written");
    server.play({ScriptedAnswer::responsesText("Here it is.").atGate("again")});
    QTest::mouseClick(composer->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 2; }));
    settle();
    EXPECT_TRUE(session->isBusy());
    EXPECT_FALSE(composer->retryButton()->isEnabled());
    EXPECT_EQ(state.field.draft(), "half written");
    EXPECT_NE(server.requests()[1].body.find("Make an agenda"), std::string::npos);
    server.openGate("again");
    ASSERT_TRUE(spinUntil([&] { return !session->isBusy(); }, std::chrono::seconds(60)));
    settle();
    EXPECT_TRUE(composer->errorRow()->isHidden());
}

TEST_F(ComposerTest, RetryWithoutAMessageDoesNothing) {
    build();
    session->published.turnError.set(std::string("The connection was lost."));
    settle();
    EXPECT_FALSE(composer->errorRow()->isHidden());
    EXPECT_FALSE(session->hasLastSend());
    composer->retry();
    settle();
    EXPECT_FALSE(session->isBusy());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ComposerTest, TheBoxIsOutlinedForDragsAndFocusAndTheSelectedCueHasAChip) {
    const struct {
        bool dropTargeted;
        bool focused;
        bool contrast;
        QColor stroke;
    } cases[] = {
        {true, true, false, Theme::brand()},
        {true, false, true, Theme::brand()},
        {false, true, false, QColor::fromRgbF(Theme::brand().redF(), Theme::brand().greenF(), Theme::brand().blueF(), 0.5f)},
        {false, false, false, QColor::fromRgbF(1, 1, 1, 0.36f)},
        {false, false, true, QColor::fromRgbF(1, 1, 1, 0.70f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dropTargeted << c.focused << c.contrast);
        EXPECT_EQ(ConversationComposer::strokeColor(c.dropTargeted, c.focused, c.contrast), c.stroke);
    }

    build();
    views::Accessibility::shared().setReduceMotion(true);
    shoot("composer-idle");
    session->selectCue(std::string("agenda"));
    composer->attach({localFile("q3-review.pdf")}, "picker");
    state.field.focusRequest.set(state.field.focusRequest() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.field.focused(); }, 2000));
    type("Put the Q3 chart on screen");
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"Card agenda", "q3-review.pdf"}));
    EXPECT_EQ(composer->chips()[0]->toolTip(), "Selected cue: the message applies to it");
    EXPECT_EQ(composer->chips()[0]->icon(), std::nullopt);
    shoot("composer-focused-chips");
    const QImage image = views::Screenshot::render(*composer->box(), 1, Theme::window());
    const QColor top = views::Screenshot::at(image, composer->box()->width() / 2.0, 0.5);
    EXPECT_GT(top.green(), top.blue() + 40) << "the brand outline, half strong";

    EXPECT_EQ(composer->chips()[0]->closeButton()->accessibleName(), "Clear cue selection");
    QTest::mouseClick(composer->chips()[0]->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(session->selectedCueID(), std::nullopt);
    EXPECT_EQ(chipTexts(), (std::vector<QString>{"q3-review.pdf"}));
}

TEST_F(ComposerTest, TheFootnoteShowsARefusalBeforeTheSessionsLastError) {
    build();
    EXPECT_TRUE(composer->footnote()->isHidden());
    session->published.lastError.set(std::string("Could not add plan.pdf: No space left on device"));
    settle();
    EXPECT_FALSE(composer->footnote()->isHidden());
    EXPECT_EQ(composer->footnote()->text(), "Could not add plan.pdf: No space left on device");
    composer->attach({localFile("notes.pages")}, "drop");
    EXPECT_EQ(composer->footnote()->text(), "dorediz can't read notes.pages yet: save it as a PDF and attach that.");
    state.refusal.set(std::nullopt);
    EXPECT_EQ(composer->footnote()->text(), "Could not add plan.pdf: No space left on device");
    session->published.lastError.set(std::nullopt);
    EXPECT_TRUE(composer->footnote()->isHidden());
}

// A workspace that cannot be written is told in words that fit the Studio's 340-wide column:
// which file (its folder's names, not the whole path the library prints) and why.
TEST_F(ComposerTest, AWorkspaceThatCannotBeWrittenIsToldInASentenceThatFits) {
    fs::create_directories(root / "workspace" / "state.json");  // a folder where the file goes
    build();
    window->resize(340, 300);
    settle();
    QLabel* note = composer->footnote();
    ASSERT_FALSE(note->isHidden());
    const QString text = note->text();
    EXPECT_FALSE(text.contains("filesystem error")) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(root.string()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("\u201c\u2026/workspace/state.json\u201d can\u2019t be written (is a "
                                                "directory)")))
        << text.toStdString();
    const QRect needs = QFontMetrics(note->font()).boundingRect(QRect(0, 0, note->width(), 10000), Qt::TextWordWrap, text);
    EXPECT_LE(needs.width(), note->width()) << text.toStdString();
    EXPECT_LE(needs.height(), note->height()) << text.toStdString();
    EXPECT_LE(note->mapTo(window.get(), QPoint(note->width(), 0)).x(), window->width());
    const QImage shot = views::Screenshot::render(*window, 2, Theme::bar());
    EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, "composer-workspace-unwritable").isEmpty());
}

TEST_F(ComposerTest, AFileWhoseNameIsNotUTF8IsAttachedAndItsFailedCopyIsToldInTheFootnote) {
    build();
    // Qt's paths are Unicode, so such a name does not lead back to the file; the session says
    // so instead of sending a wrong file.
    const std::string bytes = (root / "files").string() + "/r\xe9sum\xe9.pdf";
    std::ofstream(bytes) << "%PDF-1.4";
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(bytes)));
    QMimeData mime;
    mime.setUrls({url});
    sendDrag(composer, QEvent::DragEnter, mime);
    sendDrag(composer, QEvent::Drop, mime);
    ASSERT_EQ(composer->chips().size(), 1u) << state.pendingFiles().size();
    EXPECT_TRUE(composer->chips()[0]->text().endsWith(".pdf"));
    type("Read this");
    QTest::keyClick(composer->field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(session->sends(), 1);
    EXPECT_FALSE(composer->footnote()->isHidden());
    EXPECT_TRUE(composer->footnote()->text().startsWith("Could not add r")) << composer->footnote()->text().toStdString();
    ASSERT_TRUE(spinUntil([&] { return !session->isBusy() && session->published.readingFiles() == 0; },
                          std::chrono::seconds(60)));
}

TEST_F(ComposerTest, TheStarterBarComesAndGoesWithTheOfferAndPicksGoToThePane) {
    build();
    views::Accessibility::shared().setReduceMotion(true);
    EXPECT_EQ(composer->starterBar(), nullptr);
    composer->setShowsStarters(true);
    settle();
    ASSERT_NE(composer->starterBar(), nullptr);
    EXPECT_FALSE(composer->starterBar()->isHidden());
    EXPECT_EQ(composer->starterBar()->graphicsEffect(), nullptr) << "no fade left once shown";
    EXPECT_EQ(composer->starterBar()->height(), views::StarterBarPill::capsuleHeight);
    ASSERT_FALSE(composer->starterBar()->pills().empty());
    QTest::mouseClick(composer->starterBar()->pills().front(), Qt::LeftButton);
    EXPECT_EQ(picked, (std::vector<std::string>{composer->starterBar()->pills().front()->starter().id}));
    composer->setShowsStarters(false);
    settle();
    EXPECT_EQ(composer->starterBar(), nullptr);
}

TEST_F(ComposerTest, TypingThatKeepsTheHeightCausesNoRelayout) {
    build();
    type("One line of text");
    const int writes = composer->field()->heightWrites();
    const int height = composer->field()->height();
    type(" and some more");
    EXPECT_EQ(composer->field()->heightWrites(), writes);
    EXPECT_EQ(composer->field()->height(), height);
    QTest::keyClick(composer->field(), Qt::Key_Return, Qt::AltModifier);
    settle();
    EXPECT_EQ(composer->field()->heightWrites(), writes + 1);
    EXPECT_EQ(composer->field()->height(), int(views::ComposerTextView::lineHeight() * 2 + 14));
}

}  // namespace
}  // namespace dorediz::conversation
