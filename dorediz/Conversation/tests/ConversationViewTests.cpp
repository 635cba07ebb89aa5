// The conversation pane as a real widget offscreen over a real agent session (its chat agent
// against the scripted model server) and a real Drive import: what the middle area shows,
// the header, clearing, the transcript's scroll rules, the starter cards, the pick rule and
// the starter preview. Screenshots go to test-artifacts/conversation-empty.png and
// conversation-transcript.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <memory>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Conversation/ConversationComposer.h"
#include "dorediz/Conversation/ConversationView.h"
#include "dorediz/Conversation/EmptyConversation.h"
#include "dorediz/Views/TranscriptList.h"
#include "dorediz/Conversation/tests/ConversationTesting.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/StarterPreview.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/DragEvents.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::conversation {
namespace {

namespace fs = std::filesystem;
using agent::ConversationEntry;
using Kind = agent::ConversationEntry::Kind;
using platform::testing::settle;
using platform::testing::spinUntil;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using views::Theme;

using fixtures::KeptBrowser;

agent::PendingMessage queuedMessage(std::string id, std::string text) {
    agent::PendingMessage message(std::move(text), {}, agent::CallState{}, std::nullopt, false, false);
    message.id = std::move(id);
    return message;
}

class ConversationPane : public session::testing::SessionTest {
  protected:
    ConversationPane() {
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        writeCue("agenda", /*visible=*/true);
        importer = fixtures::signedOutDriveImport(browser, clock);
        fs::create_directories(root / "files");
        fs::create_directories(root / "temp");
        views::Accessibility::shared().setReduceMotion(true);
    }
    ~ConversationPane() override {
        window.reset();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(false);
        settle();
    }

    session::AgentSession& started() {
        if (!session) {
            make().start();
            settle();
        }
        return *session;
    }

    ConversationView& build(bool preparingCall = false, QSize size = {420, 640}) {
        session::AgentSession& s = started();
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        ConversationView::Environment env;
        env.driveImport = importer.get();
        env.picker = &picker;
        env.clock = &clock;
        env.tempLocation = root / "temp";
        pane = new ConversationView(s, nullptr, preparingCall, std::move(env), window.get());
        layout->addWidget(pane);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *pane;
    }

    ConversationEntry entry(Kind kind, std::string text) {
        clock.advance(std::chrono::seconds(1));
        return ConversationEntry::make(kind, std::move(text), clock.now());
    }
    // Appends to the session's log as the chat agent's reports do.
    const ConversationEntry& append(ConversationEntry e) {
        auto all = session->published.entries();
        all.push_back(std::move(e));
        session->published.entries.set(std::move(all));
        settle();
        return session->published.entries().back();
    }
    // A conversation long enough to scroll: `n` user messages and replies.
    void conversation(int n) {
        std::vector<ConversationEntry> all;
        for (int i = 0; i < n; ++i) {
            all.push_back(entry(Kind::user, "Question " + std::to_string(i)));
            all.push_back(entry(Kind::agent, "Answer " + std::to_string(i) + ": " + std::string(120, 'a')));
        }
        started().published.entries.set(std::move(all));
    }

    QUrl localFile(const std::string& name) {
        const fs::path path = root / "files" / name;
        std::ofstream(path) << "content of " << name;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    std::vector<QString> pendingNames() const {
        std::vector<QString> out;
        for (const QUrl& url : pane->state().pendingFiles()) {
            out.push_back(url.fileName());
        }
        return out;
    }

    views::TranscriptList& list() { return *pane->transcript(); }
    bool atEnd() { return list().offset() == list().maximumOffset(); }
    void scrollTo(int offset) {
        list().verticalScrollBar()->setValue(offset);
        settle();
    }
    // The row's bottom edge in the view's coordinates.
    int rowBottomInView(const std::string& id) {
        QWidget* row = list().row(id);
        return row ? row->geometry().bottom() + 1 : -1;
    }

    std::shared_ptr<platform::testing::Outcome<bool>> busyTurn() { return fixtures::holdTurn(server, *session); }
    void release(const std::shared_ptr<platform::testing::Outcome<bool>>& turn) { fixtures::releaseTurn(server, turn); }

    QPushButton* confirmationButton(const QString& text) {
        if (!pane->confirmation()) {
            return nullptr;
        }
        for (QAbstractButton* button : pane->confirmation()->buttons()) {
            if (button->text() == text) {
                return qobject_cast<QPushButton*>(button);
            }
        }
        return nullptr;
    }

    void shoot(const QString& name) {
        const QImage image = views::Screenshot::render(*window, 2, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }

    ScriptedModelServer server;
    KeptBrowser browser;
    std::unique_ptr<model::GoogleDriveImport> importer;
    views::ScriptedFilePicker picker;
    std::unique_ptr<QWidget> window;
    ConversationView* pane = nullptr;
};

// ---- The middle area

TEST_F(ConversationPane, TheMiddleAreaShowsTheTranscriptOnlyForDialogueAStatusOrAQueuedMessage) {
    struct Case {
        const char* name;
        std::vector<Kind> kinds;
        bool status;
        bool pending;
        bool preparingCall;
        const char* shows;
        std::vector<std::string> rows;  // "entry" for each entry row, else the fixed ids
    };
    const std::vector<Case> cases = {
        {"events only", {Kind::event, Kind::event}, false, false, false, "empty", {}},
        {"events only while a call is prepared", {Kind::event}, false, false, true, "blank", {}},
        {"a status alone", {}, true, false, false, "transcript", {"status"}},
        {"a queued message alone", {}, false, true, false, "transcript", {"pending"}},
        {"a reply among events", {Kind::event, Kind::user, Kind::agent}, false, false, true, "transcript",
         {"entry", "entry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        session.reset();
        session::AgentSession& s = started();
        std::vector<ConversationEntry> all;
        for (Kind kind : c.kinds) {
            all.push_back(entry(kind, "Text"));
        }
        s.published.entries.set(all);
        if (c.status) {
            s.published.status.set(std::string("Reading the agenda"));
        }
        agent::PendingMessage queued = queuedMessage("QUEUED-1", "And a timer");
        if (c.pending) {
            s.published.pending.set({queued});
        }
        build(c.preparingCall);
        const std::string shows = pane->middle() == pane->transcriptArea() ? "transcript"
                                  : pane->middle() == pane->blank()       ? "blank"
                                  : pane->middle() == pane->emptyState()  ? "empty"
                                                                          : "other";
        EXPECT_EQ(shows, c.shows);
        if (shows != "transcript") {
            continue;
        }
        std::vector<std::string> rows;
        for (const std::string& id : list().madeIDs()) {
            rows.push_back(id == "status" ? "status" : id == queued.id ? "pending" : "entry");
        }
        EXPECT_EQ(rows, c.rows);
        if (c.status) {
            QWidget* row = list().row("status");
            ASSERT_TRUE(row);
            EXPECT_EQ(row->objectName(), "status");
            EXPECT_TRUE(row->findChild<views::AgentDot*>());
            EXPECT_EQ(row->findChild<views::AgentDot*>()->mode(), views::AgentDot::Mode::thinking);
            EXPECT_TRUE(row->findChild<QLabel*>());
            EXPECT_EQ(row->findChild<QLabel*>()->text(), "Reading the agenda");
        }
        if (c.pending) {
            auto* row = dynamic_cast<PendingRow*>(list().row(queued.id));
            ASSERT_TRUE(row);
            EXPECT_EQ(row->note()->text(), PendingRow::noteText(queued.steers()));
        }
        // A short conversation sits at the bottom, just above the composer.
        const std::string last = list().madeIDs().back();
        EXPECT_EQ(rowBottomInView(last), list().container() - list().padding());
    }
}

TEST_F(ConversationPane, StartersShowOnlyForAnEmptyDraftOutsideCallPreparation) {
    build();
    struct Case {
        const char* draft;
        std::vector<std::string> files;
        bool shows;
        bool sends;
    };
    const std::vector<Case> cases = {
        {"", {}, true, false},
        {"   ", {}, false, false},
        {"   ", {"plan.pdf"}, false, true},
        {"An agenda", {}, false, true},
        {"", {"plan.pdf"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft);
        std::vector<QUrl> files;
        for (const std::string& name : c.files) {
            files.push_back(localFile(name));
        }
        pane->state().pendingFiles.set(files);
        pane->state().field.draft.set(c.draft);
        settle();
        EXPECT_EQ(pane->showsStarters(), c.shows);
        EXPECT_EQ(pane->canSend(), c.sends);
        EXPECT_EQ(pane->composer()->showsStarters(), c.shows);
    }
    pane->state().field.draft.set(QString());
    pane->setPreparingCall(true);
    EXPECT_FALSE(pane->showsStarters());
    EXPECT_EQ(pane->middle(), pane->blank());
}

// ---- The header

TEST_F(ConversationPane, TheHeaderNamesThePickedModelAndKeepsTheClearButtonAtTheTrailingEdge) {
    build();
    EXPECT_EQ(pane->header()->height(), ConversationView::headerHeight);
    EXPECT_EQ(pane->title()->text(), "Conversation");
    EXPECT_EQ(pane->title()->font().pixelSize(), 12);
    EXPECT_EQ(pane->clearButton()->accessibleName(), "Clear conversation");
    EXPECT_EQ(pane->clearButton()->size(), QSize(24, 24));
    const std::vector<std::pair<std::optional<model::AgentModelChoice>, std::optional<QString>>> cases = {
        {std::nullopt, std::nullopt},
        {model::AgentModelChoice::haiku, "Claude Haiku 5.5"},
        {model::AgentModelChoice::sonnet, "Claude Sonnet 5.5"},
        {model::AgentModelChoice::opus, "Claude Opus 5.5"},
        {model::AgentModelChoice::ember, "Muse Ember 1.0"},
        {model::AgentModelChoice::luna, "GPT-6 Luna"},
    };
    for (const auto& [picked, label] : cases) {
        SCOPED_TRACE(label.value_or("none").toStdString());
        session->published.pickedModel.set(picked);
        settle();
        EXPECT_EQ(pane->modelName()->isVisible(), label.has_value());
        if (label) {
            EXPECT_EQ(pane->modelName()->text(), *label);
            EXPECT_EQ(pane->modelName()->toolTip(), "The agent runs on this model, picked in Settings › Account.");
        }
        EXPECT_EQ(pane->clearButton()->geometry().right() + 1, pane->header()->width() - 8);
    }
}

TEST_F(ConversationPane, TheClearButtonIsEnabledOnlyWhenClearingIsAllowedAndSaysWhyDuringACall) {
    build();
    EXPECT_FALSE(pane->clearButton()->isEnabled()) << "an empty log";
    EXPECT_EQ(pane->clearButton()->toolTip(), "Clear the conversation");
    append(entry(Kind::user, "Hello"));
    EXPECT_TRUE(pane->clearButton()->isEnabled());
    session->markCall(std::string(ConversationEntry::callStarted));
    settle();
    EXPECT_FALSE(pane->clearButton()->isEnabled());
    EXPECT_EQ(pane->clearButton()->toolTip(), "Clear the conversation after the call");
    session->markCall(std::string(ConversationEntry::callEnded));
    settle();
    EXPECT_TRUE(pane->clearButton()->isEnabled());
    EXPECT_EQ(pane->clearButton()->toolTip(), "Clear the conversation");
}

// ---- Clearing

TEST_F(ConversationPane, ClearingEmptiesTheConversationAndLeavesTheCuesOnCamera) {
    server.play({ScriptedAnswer::responsesText("Here is your agenda.")});
    build();
    ASSERT_TRUE(session->send("Make an agenda"));
    ASSERT_TRUE(idle());
    settle();
    ASSERT_TRUE(session->hasLastSend());
    session->published.turnError.set(std::string("The agent could not finish."));
    session->published.notice.set(session->published.entries().back());
    settle();
    ASSERT_TRUE(pane->composer()->errorRow()->isVisible());
    const std::set<std::string> onCamera = session->published.onCamera();
    ASSERT_TRUE(onCamera.count("agenda"));

    QTest::mouseClick(pane->clearButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(pane->confirmation());
    EXPECT_TRUE(pane->confirmingClear());
    EXPECT_EQ(pane->confirmation()->windowTitle(), "Clear the conversation?");
    EXPECT_EQ(pane->confirmation()->informativeText(),
              "The agent starts fresh. Cues stay on camera; their history and Undo go.");
    QPushButton* clear = confirmationButton("Clear");
    ASSERT_TRUE(clear);
    EXPECT_EQ(pane->confirmation()->buttonRole(clear), QMessageBox::DestructiveRole);
    clear->click();
    settle();

    EXPECT_FALSE(pane->confirmingClear());
    EXPECT_TRUE(session->published.entries().empty());
    EXPECT_FALSE(session->published.turnError());
    EXPECT_FALSE(session->hasLastSend());
    EXPECT_FALSE(session->published.notice());
    EXPECT_FALSE(session->published.conversationTargetID());
    EXPECT_FALSE(pane->composer()->errorRow()->isVisible());
    EXPECT_EQ(session->published.onCamera(), onCamera);
    EXPECT_EQ(pane->middle(), pane->emptyState());
    std::ifstream log(session->chat().log.url());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "");
}

TEST_F(ConversationPane, CancelOrATurnStartedWhileTheConfirmationIsOpenLeavesTheConversation) {
    build();
    append(entry(Kind::user, "Hello"));
    append(entry(Kind::agent, "Hi."));
    pane->requestClear();
    settle();
    ASSERT_TRUE(confirmationButton("Cancel"));
    confirmationButton("Cancel")->click();
    settle();
    EXPECT_FALSE(pane->confirmingClear());
    EXPECT_EQ(session->published.entries().size(), 2u);

    pane->requestClear();
    settle();
    const auto turn = busyTurn();
    ASSERT_TRUE(confirmationButton("Clear"));
    confirmationButton("Clear")->click();
    settle();
    EXPECT_FALSE(pane->confirmingClear());
    EXPECT_GE(session->published.entries().size(), 3u) << "the turn's message is still there";
    release(turn);
}

TEST_F(ConversationPane, AClearTheLogCannotBeWrittenForChangesNothingAndSaysSo) {
    build();
    append(entry(Kind::user, "Hello"));
    session->published.turnError.set(std::string("The agent could not finish."));
    settle();
    // The log's place taken by a folder: the rewrite cannot replace it.
    const fs::path logFile = session->chat().log.url();
    fs::remove(logFile);
    fs::create_directories(logFile / "held");
    pane->clearConversation();
    settle();
    EXPECT_EQ(session->published.entries().size(), 1u);
    EXPECT_TRUE(session->published.turnError());
    EXPECT_EQ(pane->middle(), pane->transcriptArea());
    EXPECT_FALSE(pane->findChild<QMessageBox*>());
    EXPECT_FALSE(pane->composer()->footnote()->isHidden());
    EXPECT_EQ(pane->composer()->footnote()->text().toStdString(),
              "The conversation was not cleared: its history could not be rewritten. Nothing was removed.");
}

// ---- Scrolling

TEST_F(ConversationPane, ScrolledUpAReplyKeepsThePlaceAndOffersJumpToLatestUntilTheEndIsNear) {
    conversation(30);
    build();
    EXPECT_TRUE(atEnd()) << "opens at the end";
    EXPECT_TRUE(pane->nearBottom());
    scrollTo(200);
    EXPECT_FALSE(pane->nearBottom());

    append(entry(Kind::event, "Cue agenda shown"));
    EXPECT_FALSE(pane->unseenBelow()) << "events bring no button";
    // Rows made by the scroll replace their estimates above the view, which keeps its rows.
    const int at = list().offset();
    const std::string firstShown = list().madeIDs().front();
    const int firstTop = *list().top(firstShown);
    append(entry(Kind::agent, "One more thing."));
    EXPECT_EQ(list().offset(), at);
    EXPECT_EQ(*list().top(firstShown), firstTop);
    EXPECT_TRUE(pane->unseenBelow());
    EXPECT_TRUE(pane->jumpButton()->isVisible());
    EXPECT_EQ(pane->jumpButton()->geometry().bottom() + 1,
              pane->transcriptArea()->height() - JumpToLatestButton::lift);

    // Back within 48 of the end: the button goes without a click.
    scrollTo(list().maximumOffset() - 40);
    EXPECT_TRUE(pane->nearBottom());
    EXPECT_FALSE(pane->unseenBelow());
    EXPECT_FALSE(pane->jumpButton()->isVisible());

    // A queued message or a status while scrolled up does nothing.
    scrollTo(100);
    session->published.status.set(std::string("Thinking"));
    settle();
    EXPECT_EQ(list().offset(), 100);
    EXPECT_FALSE(pane->unseenBelow());
}

TEST_F(ConversationPane, JumpToLatestGoesToTheNewestShownEntryNeverTheStatusOrAQueuedMessage) {
    conversation(30);
    build();
    scrollTo(0);
    const ConversationEntry& reply = append(entry(Kind::agent, "The newest reply."));
    const std::string replyID = reply.id;
    append(entry(Kind::event, "Cue agenda hidden"));
    session->published.status.set(std::string("Thinking"));
    agent::PendingMessage queued = queuedMessage("QUEUED-2", "Later");
    session->published.pending.set({queued});
    settle();
    ASSERT_TRUE(pane->unseenBelow());
    QTest::mouseClick(pane->jumpButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(pane->unseenBelow());
    EXPECT_EQ(rowBottomInView(replyID), list().container()) << "the reply at the bottom of the view";
    EXPECT_FALSE(atEnd()) << "the status and the queued message stay below";

    EXPECT_EQ(ConversationView::newestVisibleEntry({}), std::nullopt);
    const std::vector<ConversationEntry> marks = {entry(Kind::user, "Hi"), entry(Kind::event, "x"),
                                                  entry(Kind::call, std::string(ConversationEntry::callEnded))};
    EXPECT_EQ(ConversationView::newestVisibleEntry(marks), marks[0].id) << "an ended call with nothing after";
}

TEST_F(ConversationPane, AtTheEndNewContentIsFollowed) {
    conversation(30);
    build();
    append(entry(Kind::agent, "Another reply."));
    EXPECT_TRUE(atEnd());
    EXPECT_FALSE(pane->unseenBelow());

    // The last reply grows in place: no new entry, the view still follows.
    auto all = session->published.entries();
    const int before = list().contentHeight();
    all.back().text = std::string(3000, 'g');
    session->published.entries.set(all);
    settle();
    EXPECT_GT(list().contentHeight(), before + 200);
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(pane->nearBottom());

    session->published.status.set(std::string("Drawing the chart"));
    settle();
    EXPECT_TRUE(atEnd());
    agent::PendingMessage queued = queuedMessage("QUEUED-3", "Then a timer");
    session->published.pending.set({queued});
    settle();
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(list().row("QUEUED-3"));

    // A narrower pane keeps the end too.
    window->resize(320, 640);
    settle();
    EXPECT_TRUE(atEnd());
}

TEST_F(ConversationPane, ScrollsAreEasedUnlessReduceMotionIsOn) {
    conversation(30);
    build();
    views::Accessibility::shared().setReduceMotion(false);
    scrollTo(0);
    append(entry(Kind::agent, "Below."));
    pane->jumpToLatest();
    EXPECT_TRUE(list().scrolling()) << "eased";
    views::Accessibility::shared().setReduceMotion(true);
    scrollTo(0);
    append(entry(Kind::agent, "Below again."));
    pane->jumpToLatest();
    EXPECT_FALSE(list().scrolling());
    EXPECT_TRUE(atEnd());
}

TEST_F(ConversationPane, AConversationTargetIsScrolledToAtOnceAndClearedEvenWithoutItsRow) {
    conversation(40);
    const auto& all = session->published.entries();
    const std::string early = all[6].id;
    session->published.conversationTargetID.set(early);
    build();
    EXPECT_FALSE(session->published.conversationTargetID()) << "set before the pane showed";
    EXPECT_EQ(rowBottomInView(early), list().container());
    EXPECT_FALSE(pane->nearBottom());

    // Set while the pane is hidden, it waits for the pane to show again.
    const std::string later = all[20].id;
    window->hide();
    session->published.conversationTargetID.set(later);
    settle();
    EXPECT_EQ(session->published.conversationTargetID(), later);
    window->show();
    settle();
    EXPECT_FALSE(session->published.conversationTargetID());
    EXPECT_EQ(rowBottomInView(later), list().container());

    const ConversationEntry& event = append(entry(Kind::event, "Cue agenda shown"));
    const int at = list().offset();
    for (const std::string& id : {event.id, std::string("NO-SUCH-ENTRY")}) {
        SCOPED_TRACE(id);
        session->published.conversationTargetID.set(id);
        settle();
        EXPECT_FALSE(session->published.conversationTargetID());
        EXPECT_EQ(list().offset(), at);
    }
}

TEST_F(ConversationPane, AHugeLogMakesRowsOnlyNearTheViewAndStillReachesEveryEntry) {
    std::vector<ConversationEntry> all;
    for (int i = 0; i < 5000; ++i) {
        all.push_back(entry(i % 3 == 0 ? Kind::event : i % 3 == 1 ? Kind::user : Kind::agent,
                            "Entry " + std::to_string(i)));
    }
    std::string reply;
    while (reply.size() < (1u << 20)) {
        reply += reply.size() % 4096 < 9 ? "\n\nAgenda " : "item ";
    }
    all[2500] = entry(Kind::agent, reply);
    const std::string huge = all[2500].id;
    started().published.entries.set(all);
    build();
    EXPECT_TRUE(atEnd());
    EXPECT_LT(list().madeIDs().size(), 120u);
    EXPECT_EQ(list().madeIDs().back(), all.back().id);
    session->published.conversationTargetID.set(huge);
    settle();
    ASSERT_TRUE(list().row(huge));
    EXPECT_EQ(rowBottomInView(huge), list().container());
    scrollTo(0);
    EXPECT_EQ(list().madeIDs().front(), all[1].id);
    EXPECT_LT(list().madeIDs().size(), 120u);
}

TEST_F(ConversationPane, ARowIsKeptWhileItDrawsTheSameAndMadeAnewWhenItChanges) {
    build();
    const std::string question = append(entry(Kind::user, "Make an agenda")).id;
    const std::string reply = append(entry(Kind::agent, "Here it is.")).id;
    QWidget* userRow = list().row(question);
    auto* replyRow = dynamic_cast<AgentRow*>(list().row(reply));
    ASSERT_TRUE(userRow);
    ASSERT_TRUE(replyRow);
    EXPECT_TRUE(replyRow->isLast());
    append(entry(Kind::event, "Cue agenda shown"));
    EXPECT_EQ(list().row(question), userRow);
    EXPECT_EQ(list().row(reply), replyRow);

    // A newer reply: the older one is no longer the newest and is drawn again.
    append(entry(Kind::agent, "And a timer."));
    EXPECT_EQ(list().row(question), userRow);
    auto* older = dynamic_cast<AgentRow*>(list().row(reply));
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->isLast());
}

TEST_F(ConversationPane, AMessageSentDuringATurnWaitsInItsRowAndRunsOnceTheTurnIsStopped) {
    server.play({ScriptedAnswer::responsesText("Working on it.").atGate("hold"),
                 ScriptedAnswer::responsesText("Made it red.")});
    build();
    QTest::keyClicks(pane->composer()->field(), "Add an agenda");
    QTest::keyClick(pane->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
    settle();
    ASSERT_TRUE(list().row("status")) << "the thinking row while the turn runs";
    EXPECT_EQ(pane->middle(), pane->transcriptArea());

    QTest::keyClicks(pane->composer()->field(), "Make it red");
    QTest::keyClick(pane->composer()->field(), Qt::Key_Return);
    settle();
    ASSERT_EQ(session->published.pending().size(), 1u);
    auto* waiting = dynamic_cast<PendingRow*>(list().row(session->published.pending().front().id));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->note()->text(), "Read at the agent's next step");
    EXPECT_TRUE(atEnd());

    QTest::mouseClick(pane->composer()->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(server.requests().size(), 2u) << "the queued message ran after the stop";
    EXPECT_TRUE(session->published.pending().empty());
    EXPECT_FALSE(list().row("status"));
    const auto& entries = session->published.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, Kind::agent);
    EXPECT_EQ(entries.back().text, "Made it red.");
    EXPECT_TRUE(list().row(entries.back().id));
    EXPECT_TRUE(atEnd());
}

// ---- Starter cards

TEST_F(ConversationPane, StarterCardsComeTwoToARowAndALastSingleCardKeepsHalfTheRow) {
    build();
    const auto& cards = pane->emptyContent()->cards();
    ASSERT_EQ(cards.size(), agent::Starters::all().size());
    ASSERT_EQ(cards.size(), 6u);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cards[i]->starter().id, agent::Starters::all()[i].id);
        EXPECT_EQ(cards[i]->width(), cards[0]->width());
        EXPECT_EQ(cards[i]->y() == cards[i - i % 2]->y(), true) << "row " << i / 2;
        EXPECT_EQ(cards[i]->liveDot() != nullptr, agent::Starters::all()[i].live);
        EXPECT_EQ(cards[i]->toolTip().toStdString(), agent::Starters::all()[i].prompt);
        EXPECT_EQ(cards[i]->accessibleName().toStdString(), agent::Starters::all()[i].name);
        EXPECT_EQ(cards[i]->accessibleDescription().toStdString(), agent::Starters::all()[i].description);
        EXPECT_EQ(cards[i]->thumbnail()->width(), cards[i]->width() - 16);
        EXPECT_NEAR(cards[i]->thumbnail()->height(), (cards[i]->width() - 16) * 9.0 / 16.0, 1);
    }
    EXPECT_EQ(std::set<int>({cards[0]->y(), cards[2]->y(), cards[4]->y()}).size(), 3u);
    EXPECT_EQ(pane->emptyContent()->title()->text(), "What should be on camera?");
    EXPECT_EQ(pane->emptyContent()->subtitle()->text(), "Describe it, or start from one of these.");
    shoot("conversation-empty");

    std::vector<agent::Starter> five(agent::Starters::all().begin(), agent::Starters::all().begin() + 5);
    EmptyConversation odd("glass", nullptr, five);
    odd.resize(388, odd.heightForWidth(388) > 0 ? odd.heightForWidth(388) : 800);
    odd.show();
    settle();
    ASSERT_EQ(odd.cards().size(), 5u);
    EXPECT_EQ(odd.cards()[4]->width(), odd.cards()[0]->width());
    EXPECT_EQ(odd.cards()[4]->x(), odd.cards()[0]->x());
}

TEST_F(ConversationPane, AHoveredCardBrightensAndAClickPicksItsStarter) {
    build();
    StarterCard* card = pane->emptyContent()->cards()[1];
    QColor dim = Theme::raised();
    dim.setAlphaF(dim.alphaF() * 0.55f);
    EXPECT_EQ(card->fill(), dim);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), card->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->hovering());
    EXPECT_EQ(card->fill(), Theme::raised());
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 3, card->height() - 3));
    settle();
    EXPECT_EQ(pane->state().field.draft().toStdString(), agent::Starters::all()[1].prompt);
}

TEST_F(ConversationPane, PickingReplacesTheDraftAndKeepsOneSampleFileAtMost) {
    build();
    const auto& all = agent::Starters::all();
    const auto withSample = std::find_if(all.begin(), all.end(), [](const auto& s) { return s.attachment; });
    const auto without = std::find_if(all.begin(), all.end(), [](const auto& s) { return !s.attachment; });
    ASSERT_NE(withSample, all.end());
    ASSERT_NE(without, all.end());
    ASSERT_EQ(withSample->attachment->first, agent::Starters::sampleCSV);
    session->selectCue("agenda");
    ASSERT_TRUE(pane->selectedCue());
    pane->state().field.draft.set("My own words");
    pane->state().pendingFiles.set({localFile("notes.md"), localFile("sample-metrics.csv")});
    pane->state().hoveredStarter.set(without->id);
    const int focus = pane->state().field.focusRequest();

    struct Step {
        const agent::Starter* starter;
        std::vector<QString> files;
    };
    const std::vector<Step> steps = {
        {&*withSample, {"notes.md", "sample-metrics.csv"}},
        {&*withSample, {"notes.md", "sample-metrics.csv"}},
        {&*without, {"notes.md"}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.starter->id + " #" + std::to_string(++n));
        pane->pick(*step.starter);
        settle();
        EXPECT_EQ(pane->state().field.draft().toStdString(), step.starter->prompt);
        EXPECT_EQ(pendingNames(), step.files);
        EXPECT_FALSE(pane->state().hoveredStarter());
        EXPECT_FALSE(session->published.selectedCueID());
        EXPECT_EQ(pane->state().field.focusRequest(), focus + n);
    }
    EXPECT_EQ(session->sends(), 0) << "nothing is sent";
}

TEST_F(ConversationPane, ASampleThatCannotBeWrittenLeavesThePromptWithoutAnAttachment) {
    window = std::make_unique<QWidget>();
    started();
    // The temporary folder's place is taken by a file.
    std::ofstream(root / "blocked") << "x";
    ConversationView::Environment env;
    env.driveImport = importer.get();
    env.clock = &clock;
    env.tempLocation = root / "blocked";
    pane = new ConversationView(*session, nullptr, false, std::move(env), window.get());
    const auto& all = agent::Starters::all();
    const auto withSample = std::find_if(all.begin(), all.end(), [](const auto& s) { return s.attachment; });
    pane->pick(*withSample);
    settle();
    EXPECT_EQ(pane->state().field.draft().toStdString(), withSample->prompt);
    EXPECT_TRUE(pane->state().pendingFiles().empty());
}

TEST_F(ConversationPane, APaneTooShortForTheCardsScrollsThemWithoutBars) {
    build(false, {420, 360});
    ASSERT_EQ(pane->middle(), pane->emptyState());
    QScrollArea* area = pane->emptyState();
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);

    window->resize(420, 1400);
    settle();
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
    // The content sits at the bottom of the area.
    const QRect content(pane->emptyContent()->mapTo(area->viewport(), QPoint(0, 0)), pane->emptyContent()->size());
    EXPECT_EQ(content.bottom() + 1, area->viewport()->height() - 16);
}

// ---- The starter preview

TEST_F(ConversationPane, ThePreviewEndsAboveThePillAndKeepsEightFromTheSides) {
    struct Case {
        const char* name;
        QRect pill;
        int width;
        QRect frame;
    };
    const std::vector<Case> cases = {
        {"centred over the pill", QRect(150, 400, 80, 24), 420, QRect(92, 0, 196, 392)},
        {"near the left of a narrow pane", QRect(2, 300, 40, 24), 240, QRect(8, 0, 196, 292)},
        {"near the right edge", QRect(380, 300, 36, 24), 420, QRect(216, 0, 196, 292)},
        {"a pill above the pane", QRect(150, -50, 80, 24), 420, QRect(92, 0, 196, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationView::previewFrame(c.pill, c.width), c.frame);
    }

    build(false, {240, 640});
    ASSERT_TRUE(pane->composer()->starterBar());
    const auto& pills = pane->composer()->starterBar()->pills();
    ASSERT_FALSE(pills.empty());
    pane->state().hoveredStarter.set(pills.front()->starter().id);
    settle();
    ASSERT_TRUE(pane->preview());
    EXPECT_TRUE(pane->previewFrameWidget()->isVisible());
    EXPECT_EQ(pane->previewFrameWidget()->x(), 8);
    const QRect pill = pane->composer()->starterBar()->anchors(pane).at(pills.front()->starter().id);
    EXPECT_EQ(pane->previewFrameWidget()->geometry().bottom() + 1, pill.top() - 8);
    EXPECT_EQ(pane->preview()->geometry().bottom() + 1, pane->previewFrameWidget()->height());

    pane->state().hoveredStarter.set(std::string("no-such-starter"));
    settle();
    EXPECT_FALSE(pane->preview());
    EXPECT_FALSE(pane->previewFrameWidget()->isVisible());
}

// ---- Dropping files

TEST_F(ConversationPane, FilesDroppedAnywhereOnThePaneAreAttachedOrRefused) {
    build();
    QMimeData mime;
    mime.setUrls({localFile("plan.md"), localFile("notes.docx")});
    views::testing::sendDrag(pane->header(), QEvent::DragEnter, mime, {4, 4});
    EXPECT_TRUE(pane->state().field.dropTargeted());
    views::testing::sendDrag(pane->header(), QEvent::Drop, mime, {4, 4});
    settle();
    EXPECT_FALSE(pane->state().field.dropTargeted());
    EXPECT_EQ(pendingNames(), std::vector<QString>{"plan.md"});
    EXPECT_TRUE(pane->state().refusal());
    EXPECT_EQ(telemetry.named("file_refused").size(), 1u);
}

TEST_F(ConversationPane, ASessionWithoutADriveImportGetsAPaneThatOffersUploadsOnly) {
    ASSERT_EQ(started().driveImport(), nullptr);
    importer.reset();  // none named either
    build();

    ASSERT_TRUE(pane->composer());
    drive::FileSourceMenu* attach = pane->composer()->attachMenu();
    ASSERT_TRUE(attach);
    EXPECT_TRUE(attach->uploadItem()->isVisible());
    EXPECT_FALSE(attach->driveItem()->isVisible());
    QMimeData mime;
    mime.setUrls({localFile("plan.md")});
    views::testing::sendDrag(pane->header(), QEvent::DragEnter, mime, {4, 4});
    views::testing::sendDrag(pane->header(), QEvent::Drop, mime, {4, 4});
    settle();
    EXPECT_EQ(pendingNames(), std::vector<QString>{"plan.md"});
    window.reset();
    settle();
}

TEST_F(ConversationPane, AConversationDrawsItsRows) {
    writeCue("timer", true);
    build();
    append(entry(Kind::user, "Make an agenda and a timer"));
    session->published.status.set(std::string("Writing the agenda"));
    settle();
    agent::PendingMessage queued = queuedMessage("QUEUED-4", "Make the timer red");
    session->published.pending.set({queued});
    settle();
    shoot("conversation-transcript");
    EXPECT_TRUE(list().row("status"));
    EXPECT_TRUE(list().row("QUEUED-4"));
    auto* pending = dynamic_cast<PendingRow*>(list().row("QUEUED-4"));
    ASSERT_TRUE(pending);
    QTest::mouseClick(pending->removeButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(session->published.pending().empty() || session->chat().pending().empty());
}

}  // namespace
}  // namespace dorediz::conversation
