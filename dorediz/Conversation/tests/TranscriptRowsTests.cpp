// The transcript's rows over a real agent session (its chat agent held busy by the scripted
// model server) and a real feedback model: the row each entry kind gets, the reply's copy and
// flag buttons on virtual time, the cue chips, the answer buttons' enabling and the queued
// messages. The picture goes to test-artifacts/transcript-rows.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <memory>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Conversation/Chip.h"
#include "dorediz/Conversation/TranscriptRows.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::conversation {
namespace {

using agent::ConversationEntry;
using agent::CueRecord;
using Kind = ConversationEntry::Kind;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

ConversationEntry entry(std::string id, Kind kind, std::string text, std::optional<std::string> cueID = std::nullopt) {
    ConversationEntry e;
    e.id = std::move(id);
    e.kind = kind;
    e.text = std::move(text);
    e.cueID = std::move(cueID);
    return e;
}

void enter(QWidget* widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

class TranscriptRows : public session::testing::SessionTest {
  protected:
    TranscriptRows() {
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        writeCue("agenda");
        writeCue("timer");
        support::FeedbackModel::Environment env;
        env.signInOrigin = QUrl("https://127.0.0.1:9");
        env.clock = &clock;
        env.defaults = defaults.get();
        env.log = [](const std::string&) {};
        feedback = std::make_unique<support::FeedbackModel>(std::move(env));
        feedback->identityToken = [](platform::CancelToken) -> platform::Task<std::string> {
            throw account::AccountError::notSignedIn();
            co_return std::string();
        };
    }
    ~TranscriptRows() override {
        views::Accessibility::shared().setIncreaseContrast(false);
        rows.clear();
        feedback.reset();
        platform::testing::settle();
    }

    session::AgentSession& started() {
        session::AgentSession& s = make();
        s.start();
        return s;
    }

    RowContext context(bool withFeedback = true) {
        RowContext c;
        c.session = session.get();
        c.feedback = withFeedback ? feedback.get() : nullptr;
        c.clock = &clock;
        return c;
    }

    template <typename Row>
    Row* rowFor(const ConversationEntry& e, const TranscriptIndex& index, bool withFeedback = true) {
        QWidget* row = transcriptRow(e, index, context(withFeedback));
        rows.emplace_back(row);
        if (row) {
            row->setAttribute(Qt::WA_DontShowOnScreen);
            row->resize(480, 200);
            row->show();
        }
        return dynamic_cast<Row*>(row);
    }

    // Holds the chat agent in a turn until the gate opens.
    std::shared_ptr<platform::testing::Outcome<bool>> busyTurn() {
        server.play({ScriptedAnswer::responsesText("Working.").atGate("hold")});
        auto turn = platform::testing::launch(platform::testing::detail::asValue(
            session->chat().send("Make an agenda", {}, agent::CallState{}, std::nullopt, false, false)));
        EXPECT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
        EXPECT_TRUE(session->isBusy());
        return turn;
    }
    void release(const std::shared_ptr<platform::testing::Outcome<bool>>& turn) {
        server.openGate("hold");
        ASSERT_TRUE(platform::testing::spinUntil([&] { return turn->done; }, std::chrono::seconds(60)));
    }

    ScriptedModelServer server;
    std::unique_ptr<support::FeedbackModel> feedback;
    std::vector<std::unique_ptr<QWidget>> rows;
};

TEST_F(TranscriptRows, EachEntryKindGetsItsRowAndHiddenOnesGetNone) {
    session::AgentSession& s = started();
    const std::vector<ConversationEntry> entries = {
        entry("m1", Kind::call, "Call started"),  entry("m2", Kind::call, "Call started"),
        entry("u", Kind::user, "Make an agenda", std::string("agenda")),
        entry("e", Kind::event, "Changed the agenda", std::string("agenda")), entry("r", Kind::agent, "Done."),
        entry("q", Kind::question, "Which one?"),
    };
    const TranscriptIndex index(entries, s.published.cues());
    EXPECT_EQ(rowFor<QWidget>(entries[0], index), nullptr) << "a mark the index does not show makes no row";
    EXPECT_NE(rowFor<CallMarkLine>(entries[1], index), nullptr);
    UserRow* user = rowFor<UserRow>(entries[2], index);
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->chips().size(), 1u);
    EXPECT_EQ(user->chips()[0]->toolTip(), "Asked about Card agenda from the stage");
    EXPECT_EQ(rowFor<QWidget>(entries[3], index), nullptr);
    AgentRow* reply = rowFor<AgentRow>(entries[4], index);
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->isLast());
    ASSERT_EQ(reply->cueChips().size(), 1u);
    EXPECT_EQ(reply->cueChips()[0]->toolTip(), "Select Card agenda in the cue list");
    QuestionBlock* question = rowFor<QuestionBlock>(entries[5], index);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->answers().empty()) << "a question without options shows only its text";

    // A user message about a deleted cue, and one with files.
    ConversationEntry gone = entry("u2", Kind::user, "And this?", std::string("deleted"));
    EXPECT_TRUE(rowFor<UserRow>(gone, index)->chips().empty());
    ConversationEntry files = entry("u3", Kind::user, "Read these");
    files.attachments = {"a.pdf", "b.png"};
    UserRow* withFiles = rowFor<UserRow>(files, index);
    ASSERT_EQ(withFiles->chips().size(), 2u);
    EXPECT_EQ(static_cast<Chip*>(withFiles->chips()[1])->text(), "b.png");
    EXPECT_EQ(static_cast<Chip*>(withFiles->chips()[1])->icon(), "paperclip");
}

TEST_F(TranscriptRows, TheNewestReplyShowsItsButtonsAndOlderOnesOnlyOnHoverOrAfterACopy) {
    session::AgentSession& s = started();
    const std::vector<ConversationEntry> entries = {entry("r1", Kind::agent, "First **reply**"),
                                                    entry("u", Kind::user, "More"),
                                                    entry("r2", Kind::agent, "Second")};
    const TranscriptIndex index(entries, s.published.cues());
    AgentRow* older = rowFor<AgentRow>(entries[0], index);
    AgentRow* newest = rowFor<AgentRow>(entries[2], index);
    EXPECT_FALSE(newest->copyButton()->isHidden());
    ASSERT_NE(newest->flagButton(), nullptr);
    EXPECT_FALSE(newest->flagButton()->isHidden());
    EXPECT_TRUE(older->copyButton()->isHidden());
    EXPECT_TRUE(older->flagButton()->isHidden());
    EXPECT_EQ(older->actionLine()->height(), 20) << "the line keeps its place with nothing in it";

    enter(older);
    EXPECT_FALSE(older->copyButton()->isHidden());
    EXPECT_FALSE(older->flagButton()->isHidden());
    leave(older);
    EXPECT_TRUE(older->copyButton()->isHidden());

    // A copy: the raw text, the check mark for 1.5 s after the latest click.
    older->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "First **reply**");
    EXPECT_TRUE(older->copied());
    EXPECT_EQ(older->copyButton()->symbol(), "checkmark");
    EXPECT_EQ(older->copyButton()->accessibleName(), "Reply copied");
    EXPECT_EQ(older->copyButton()->toolTip(), "Copied");
    EXPECT_FALSE(older->copyButton()->isHidden());
    clock.advance(std::chrono::milliseconds(1000));
    older->copyReply();
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(older->copied()) << "the second copy restarted the 1.5 s";
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(older->copied());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(older->copied());
    EXPECT_EQ(older->copyButton()->symbol(), "doc.on.doc");
    EXPECT_EQ(older->copyButton()->accessibleName(), "Copy reply");
    EXPECT_EQ(older->copyButton()->toolTip(), "Copy reply");
    EXPECT_TRUE(older->copyButton()->isHidden());

    // Leaving the screen ends the copy and its timer.
    const std::size_t timers = clock.pendingTimers();
    newest->copyReply();
    EXPECT_EQ(clock.pendingTimers(), timers + 1);
    newest->hide();
    EXPECT_FALSE(newest->copied());
    EXPECT_EQ(clock.pendingTimers(), timers);
}

TEST_F(TranscriptRows, FlaggingOpensTheFeedbackModelAboutTheReplyAndWithoutOneThereIsNoFlag) {
    session::AgentSession& s = started();
    // A reply longer than the excerpt, in characters of several bytes each.
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += "\xC3\xA9";
    }
    ConversationEntry reply = entry("r", Kind::agent, text);
    reply.turn = "turn-7";
    const std::vector<ConversationEntry> entries = {reply};
    const TranscriptIndex index(entries, s.published.cues());

    AgentRow* flagged = rowFor<AgentRow>(reply, index);
    std::unique_ptr<QMenu> menu(flagged->contextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy");
    EXPECT_EQ(menu->actions()[1]->text(), "Tell Vuda About This Reply\u2026");
    EXPECT_EQ(flagged->flagButton()->accessibleName(), "Tell Vuda about this reply");
    EXPECT_EQ(flagged->flagButton()->toolTip(), "Something off? Tell Vuda about this reply");
    flagged->flagButton()->click();
    EXPECT_TRUE(feedback->isOpen());
    ASSERT_TRUE(feedback->flag());
    EXPECT_EQ(feedback->flag()->turn, std::optional<std::string>("turn-7"));
    EXPECT_EQ(feedback->flag()->entryID, "r");
    EXPECT_EQ(feedback->flag()->excerpt, text.substr(0, 600)) << "300 characters, not bytes";
    feedback->close();
    menu->actions()[1]->trigger();
    EXPECT_TRUE(feedback->isOpen());

    AgentRow* plain = rowFor<AgentRow>(reply, index, false);
    EXPECT_EQ(plain->flagButton(), nullptr);
    std::unique_ptr<QMenu> plainMenu(plain->contextMenu(nullptr));
    ASSERT_EQ(plainMenu->actions().size(), 1);
    plainMenu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
    EXPECT_TRUE(plain->copied());
}

TEST_F(TranscriptRows, CueChipsSelectTheirCueAndAReplyWhoseCuesAreGoneLinesItsCopyUpWithTheText) {
    session::AgentSession& s = started();
    const std::vector<ConversationEntry> entries = {
        entry("u", Kind::user, "Go"),
        entry("e1", Kind::event, "x", std::string("agenda")),
        entry("e2", Kind::event, "x", std::string("timer")),
        entry("r1", Kind::agent, "Both changed."),
        entry("e3", Kind::event, "x", std::string("deleted")),
        entry("r2", Kind::agent, "Changed a cue since deleted."),
    };
    const TranscriptIndex index(entries, s.published.cues());
    AgentRow* both = rowFor<AgentRow>(entries[3], index);
    ASSERT_EQ(both->cueChips().size(), 2u);
    EXPECT_EQ(both->cueChips()[0]->cueID(), "timer") << "newest change first";
    EXPECT_EQ(both->copyButton()->size(), QSize(24, 20));
    EXPECT_FALSE(both->copyButton()->leading());
    enter(both);
    both->cueChips()[1]->click();
    EXPECT_EQ(s.published.selectedCueID(), std::optional<std::string>("agenda"));
    // Hover turns the chip's text to ink.
    EXPECT_EQ(both->cueChips()[0]->textColour(), views::Theme::shade(views::Theme::Shade::softGrey));
    enter(both->cueChips()[0]);
    EXPECT_EQ(both->cueChips()[0]->textColour(), views::Theme::ink());

    AgentRow* gone = rowFor<AgentRow>(entries[5], index);
    EXPECT_TRUE(gone->cueChips().empty());
    EXPECT_EQ(gone->copyButton()->size(), QSize(22, 20));
    EXPECT_TRUE(gone->copyButton()->leading());
    EXPECT_EQ(gone->copyButton()->x(), 0);
    EXPECT_EQ(gone->actionLine()->y() - (gone->body()->y() + gone->body()->height()), 4);
    EXPECT_EQ(both->actionLine()->y() - (both->body()->y() + both->body()->height()), 8);
}

TEST_F(TranscriptRows, AnswerButtonsWorkOnlyForTheNewestDialogueWhileTheAgentIsIdleAndNoFilesAreRead) {
    session::AgentSession& s = started();
    ConversationEntry ask = entry("q", Kind::question, "Which deck?");
    ask.options = {"The Q3 review", "The roadmap"};
    s.published.entries.set({entry("u", Kind::user, "Make slides"), ask, entry("e", Kind::event, "x")});
    const TranscriptIndex index(s.published.entries(), s.published.cues());
    QuestionBlock* question = rowFor<QuestionBlock>(s.published.entries()[1], index);
    ASSERT_EQ(question->answers().size(), 2u);
    EXPECT_EQ(question->answers()[1]->toolTip(), "The roadmap");
    EXPECT_TRUE(question->answers()[0]->isEnabled()) << "events after the question do not count";

    // Files being read.
    const std::filesystem::path file = root / "notes.txt";
    writeText(file, "notes");
    ASSERT_TRUE(s.send("Here", {QUrl::fromLocalFile(QString::fromStdString(file.string()))}));
    EXPECT_EQ(s.published.readingFiles(), 1);
    EXPECT_FALSE(question->answers()[0]->isEnabled());
    server.play({ScriptedAnswer::responsesText("Read.")});
    ASSERT_TRUE(platform::testing::spinUntil([&] { return s.published.readingFiles() == 0 && !s.isBusy(); },
                                             std::chrono::seconds(60)));
    // The send logged a user message after the question: disabled for good.
    EXPECT_FALSE(question->answers()[0]->isEnabled());

    // The agent asks while its turn still runs: the newest dialogue, but the agent is busy.
    auto turn = busyTurn();
    ConversationEntry again = entry("q2", Kind::question, "Which colour?");
    again.options = {"Green"};
    std::vector<ConversationEntry> log = s.published.entries();
    log.push_back(again);
    s.published.entries.set(log);
    const TranscriptIndex next(s.published.entries(), s.published.cues());
    QuestionBlock* colour = rowFor<QuestionBlock>(s.published.entries().back(), next);
    ASSERT_EQ(agent::lastDialogue(s.published.entries())->id, "q2");
    EXPECT_FALSE(colour->answers()[0]->isEnabled());
    colour->answers()[0]->click();
    release(turn);
    // The turn's reply came after the question.
    EXPECT_FALSE(colour->answers()[0]->isEnabled());
    for (const ConversationEntry& e : s.published.entries()) {
        EXPECT_FALSE(e.kind == Kind::user && e.text == "Green") << "a disabled answer sends nothing";
    }

    // Answering sends the option as the user's message.
    ConversationEntry third = entry("q3", Kind::question, "Ready?");
    third.options = {"Yes, go"};
    log = s.published.entries();
    log.push_back(third);
    s.published.entries.set(log);
    const TranscriptIndex last(s.published.entries(), s.published.cues());
    QuestionBlock* ready = rowFor<QuestionBlock>(s.published.entries().back(), last);
    ASSERT_TRUE(ready->answers()[0]->isEnabled());
    server.play({ScriptedAnswer::responsesText("Going.")});
    ready->answers()[0]->click();
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] {
            const auto& es = s.published.entries();
            return std::any_of(es.begin(), es.end(), [](const auto& e) { return e.kind == Kind::user && e.text == "Yes, go"; }) &&
                   !s.isBusy();
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(ready->answers()[0]->isEnabled());
}

TEST_F(TranscriptRows, QueuedMessagesSayWhenTheyRunAndTheirRemoveButtonWithdrawsThem) {
    session::AgentSession& s = started();
    auto turn = busyTurn();
    ASSERT_TRUE(s.chat().enqueue("And a timer", {}, agent::CallState{}, std::nullopt, false, false));
    std::vector<agent::Attachment> files;
    for (int i = 0; i < 50; ++i) {
        files.push_back(agent::Attachment::unread("file-" + std::to_string(i) + ".pdf"));
    }
    ASSERT_TRUE(s.chat().enqueue("Use these", files, agent::CallState{}, std::nullopt, false, false));
    ASSERT_EQ(s.published.pending().size(), 2u);

    std::vector<std::unique_ptr<PendingRow>> pending;
    for (const agent::PendingMessage& message : s.published.pending()) {
        pending.push_back(std::make_unique<PendingRow>(message, [&s, id = message.id] { s.chat().removePending(id); }));
    }
    EXPECT_EQ(pending[0]->note()->text(), "Read at the agent's next step");
    EXPECT_TRUE(pending[0]->chips().empty());
    EXPECT_EQ(pending[1]->note()->text(), "Runs when this turn ends");
    ASSERT_EQ(pending[1]->chips().size(), 50u);
    EXPECT_EQ(static_cast<Chip*>(pending[1]->chips()[49])->text(), "file-49.pdf");
    EXPECT_EQ(pending[0]->removeButton()->toolTip(), "Don't send");
    EXPECT_EQ(pending[0]->removeButton()->accessibleName(), "Don't send this message");
    EXPECT_EQ(pending[0]->removeButton()->size(), QSize(18, 18));
    EXPECT_EQ(pending[0]->note()->palette().color(QPalette::WindowText),
              views::Theme::shade(views::Theme::Shade::dimGrey, false));
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_EQ(pending[0]->note()->palette().color(QPalette::WindowText), views::Theme::ink());
    views::Accessibility::shared().setIncreaseContrast(false);

    const std::string kept = s.published.pending()[1].id;
    pending[0]->removeButton()->click();
    ASSERT_EQ(s.published.pending().size(), 1u);
    EXPECT_EQ(s.published.pending()[0].id, kept);
    pending[1]->removeButton()->click();
    EXPECT_TRUE(s.published.pending().empty());
    release(turn);
}

TEST_F(TranscriptRows, HugeRepliesQuestionsAndIdsStillMakeTheirRows) {
    session::AgentSession& s = started();
    std::string megabyte;
    while (megabyte.size() < 1024 * 1024) {
        megabyte += "A paragraph of the reply with **bold** and `code`.\n\n";
    }
    const std::string longID(4096, 'k');
    ConversationEntry reply = entry(longID, Kind::agent, megabyte);
    ConversationEntry ask = entry(longID + "q", Kind::question, "Pick one");
    for (int i = 0; i < 200; ++i) {
        ask.options.push_back(i == 7 ? std::string(10 * 1024, 'o') : "Option " + std::to_string(i));
    }
    s.published.entries.set({reply, ask});
    const TranscriptIndex index(s.published.entries(), s.published.cues());
    AgentRow* big = rowFor<AgentRow>(s.published.entries()[0], index);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->isLast());
    big->copyReply();
    EXPECT_EQ(QApplication::clipboard()->text().size(), static_cast<qsizetype>(megabyte.size()));
    QuestionBlock* many = rowFor<QuestionBlock>(s.published.entries()[1], index);
    ASSERT_EQ(many->answers().size(), 200u);
    EXPECT_TRUE(many->answers()[199]->isEnabled());
    // A 10 KB option stays one line within the row.
    many->resize(480, many->heightForWidth(480));
    many->layout()->activate();
    EXPECT_LE(many->answers()[7]->width(), 480);
    EXPECT_EQ(many->answers()[7]->height(), 24);
}

TEST_F(TranscriptRows, TheRowsAsTheTranscriptDrawsThem) {
    session::AgentSession& s = started();
    ConversationEntry asked = entry("u", Kind::user, "Make the agenda shorter and put the date on it",
                                    std::string("agenda"));
    asked.attachments = {"agenda-notes.pdf"};
    ConversationEntry ask = entry("q", Kind::question, "Which **date** format?");
    ask.options = {"March 1, 2026", "2026-03-01", std::string(10 * 1024, 'x')};
    const std::vector<ConversationEntry> entries = {
        entry("m", Kind::call, "Call started"),
        asked,
        entry("e1", Kind::event, "x", std::string("agenda")),
        entry("e2", Kind::event, "x", std::string("timer")),
        entry("r1", Kind::agent, "I cut the agenda to three points and added the date.\n\n- Intro\n- Plan\n- Asks"),
        entry("u2", Kind::user, "Thanks"),
        entry("r2", Kind::agent, "Anything else?"),
        ask,
    };
    s.published.entries.set(entries);
    const TranscriptIndex index(s.published.entries(), s.published.cues());

    QWidget column;
    column.setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    UserRow* user = nullptr;
    for (const ConversationEntry& e : index.shown) {
        if (QWidget* row = transcriptRow(e, index, context())) {
            layout->addWidget(row);
            user = user ? user : dynamic_cast<UserRow*>(row);
        }
    }
    // Recorded queued messages, so the agent stays idle and the answers show enabled.
    const agent::PendingMessage queued[] = {
        {"Also a countdown", {}, agent::CallState{}, std::nullopt, false, false},
        {"Use this logo", {agent::Attachment::unread("logo.png")}, agent::CallState{}, std::nullopt, false, false},
    };
    for (const agent::PendingMessage& message : queued) {
        layout->addWidget(new PendingRow(message, [] {}));
    }
    views::Screenshot::fit(column, 520);
    const QImage image = views::Screenshot::render(column, 2, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "transcript-rows").isEmpty());

    // The user's bubble sits at the trailing edge with room before it.
    ASSERT_NE(user, nullptr);
    const QRect bubble(user->bubble()->mapTo(&column, QPoint(0, 0)), user->bubble()->size());
    EXPECT_EQ(bubble.right(), column.width() - 16 - 1);
    EXPECT_GE(bubble.left(), 16 + 48);
    EXPECT_EQ(views::Screenshot::at(image, bubble.center().x(), bubble.top() + 2), views::Theme::raised());
}

}  // namespace
}  // namespace dorediz::conversation
