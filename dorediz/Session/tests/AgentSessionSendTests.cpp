// Messages handed to the agent through the session: trimming, files copied into the workspace
// and read as attachments, the send order, the queue of a running turn, starter turns and the
// turn's error, against the scripted model server.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Drive/DriveImportAgent.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::session::testing {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using Kind = agent::ConversationEntry::Kind;

// Runs the session against a scripted server, so a test can check both what the conversation holds
// and what actually went out in requests.
class SendTest : public SessionTest {
  protected:
    // The address has to be set before make(), so that the session is built with it. The counters
    // are cleared after start(), so they cover only what the test does itself.
    AgentSession& started(std::vector<ScriptedAnswer> script) {
        server.play(std::move(script));
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        AgentSession& s = make();
        s.start();
        refreshes = 0;
        composes = 0;
        return s;
    }
    // Writes the file to a drop folder outside the workspace, so that finding it there later
    // proves a copy. The temporary stream closes at the end of its statement, which puts the bytes
    // on disk before the URL is returned.
    QUrl file(const std::string& name, const std::string& bytes) {
        const fs::path path = root / "drop" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // The position of `text` in the server's requests, in order of arrival; -1 when absent.
    int requestWith(const std::string& text) const {
        const auto requests = server.requests();
        // Gives the first request that holds the text. Later requests may repeat earlier messages,
        // so only the first tells when a message went out.
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].body.find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    ScriptedModelServer server;
};

TEST_F(SendTest, BlankTextWithoutFilesIsNotSentAndChangesNothing) {
    AgentSession& s = started({});
    // ASCII blanks, no-break and wide spaces, NEL and the line and paragraph separators.
    for (const char* blank : {"   ", " \n\t ", "\u00a0\u00a0\u00a0", "\u2003\u3000\u202f",
                              "\u0085\u2028\u2029\u00a0"}) {
        SCOPED_TRACE(blank);
        EXPECT_FALSE(s.send(blank));
    }
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(s.sends(), 0);
    EXPECT_EQ(s.published.readingFiles(), 0);
    // Lets pending work run first; otherwise a request sent a little later would be missed and the
    // empty list would prove nothing.
    platform::testing::settle();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SendTest, FilesWithoutTextAreNamedInTheMessageAndAttached) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string text;
        std::vector<std::string> attached;
    };
    const std::vector<Case> cases = {
        {"a pdf", {{"a.pdf", "%PDF-1.4\n%%EOF\n"}}, "I attached a.pdf.", {"a.pdf"}},
        {"a picture and a text", {{"a.png", "\x89PNG\r\n\x1a\n"}, {"b.txt", "notes"}}, "I attached a.png, b.txt.",
         {"a.png", "b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSession& s = started({ScriptedAnswer::responsesText("Seen.")});
        std::vector<QUrl> urls;
        for (const auto& [name, bytes] : c.files) {
            urls.push_back(file(name, bytes));
        }
        // The blank text alone would be refused, but the stored files make it a message whose text
        // is put together from their names, joined by commas.
        EXPECT_TRUE(s.send("  ", urls));
        // Checked before the loop runs on, so the files are still being read when send returns.
        // The count is of messages, not files: it is 1 for the case with two files as well.
        EXPECT_EQ(s.published.readingFiles(), 1);
        EXPECT_EQ(s.sends(), 1);
        EXPECT_GE(composes, 1) << "a send with files composes";
        ASSERT_TRUE(idle());
        const auto sent = users();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, c.text);
        EXPECT_EQ(sent[0].attachments, c.attached);
        for (const std::string& name : c.attached) {
            EXPECT_TRUE(fs::exists(root / "workspace" / "files" / name)) << name;
        }
        // The session is dropped before its workspace is deleted under it. The next case then
        // starts with an empty conversation and no stored files.
        session.reset();
        fs::remove_all(root / "workspace");
        fs::remove_all(root / "drop");
    }
}

TEST_F(SendTest, WhatTheDriveImportFetchedGoesOutAsTheUsersMessage) {
    AgentSession& s = started({ScriptedAnswer::responsesText("Seen.")});
    const std::shared_ptr<model::DriveImportAgent> agent = s.driveAgent();
    ASSERT_TRUE(agent);
    const fs::path deck = fs::path(file("q3.pptx", "PK\x03\x04 deck").toLocalFile().toStdString());
    // The import agent passes local paths, not URLs, and the file goes through the same copying as
    // one the person drops.
    agent->send("Make a deck from Q3 Review", {deck}, /*needsFile=*/true, std::nullopt);
    ASSERT_TRUE(idle());
    const auto sent = users();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "Make a deck from Q3 Review");
    EXPECT_EQ(sent[0].attachments, (std::vector<std::string>{"q3.pptx"}));
    EXPECT_EQ(agent->workspaceFileNames(), (std::set<std::string>{"q3.pptx"}));
    // An entry in the conversation does not prove a request, so the server is asked too.
    EXPECT_GE(requestWith("Make a deck from Q3 Review"), 0);
}

TEST_F(SendTest, TextIsSentWithoutTheUnicodeWhiteSpaceAroundIt) {
    AgentSession& s = started({ScriptedAnswer::responsesText("Fine.")});
    EXPECT_TRUE(s.send("\u00a0\u2003Plan the demo\u00a0\u3000\n"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(users().size(), 1u);
    // Only the white space around the text goes; the blanks between the words stay.
    EXPECT_EQ(users()[0].text, "Plan the demo");
}

TEST_F(SendTest, AFileThatCannotBeStoredIsReportedAndTheTextStillSent) {
    const fs::path folder = root / "drop" / "slides";
    fs::create_directories(folder);
    std::ofstream(folder / "one.txt") << "x";
    const QUrl big = file("huge.pdf", "");
    // Growing the empty file to one byte over the limit gives it the size without writing the
    // content.
    fs::resize_file(big.toLocalFile().toStdString(), agent::Attachment::maxFileBytes + 1);
    struct Case {
        const char* name;
        QUrl url;
        std::string error;
    };
    std::vector<Case> cases = {
        {"a folder", QUrl::fromLocalFile(QString::fromStdString(folder.string())),
         "Could not add slides: it is a folder"},
        {"another scheme", QUrl("https://example.com/report.pdf"),
         "Could not add report.pdf: it is not a file on this computer"},
        {"a missing file", QUrl::fromLocalFile(QString::fromStdString((root / "drop" / "gone.txt").string())),
         "Could not add gone.txt: No such file or directory"},
        {"a file larger than the agent reads", big, "Could not add huge.pdf: it is larger than 256 MB"},
    };
    // A link to a file another user owns, where this test may give one away.
    const QUrl theirs = file("theirs.txt", "secret");
    const fs::path link = root / "drop" / "link.txt";
    fs::create_symlink(theirs.toLocalFile().toStdString(), link);
    // Giving a file away needs privileges that a usual test run lacks. Where chown fails, the case
    // is left out instead of failing the test.
    if (::chown(theirs.toLocalFile().toStdString().c_str(), 65534, 65534) == 0) {
        cases.push_back({"a link to another user's file", QUrl::fromLocalFile(QString::fromStdString(link.string())),
                         "Could not add link.txt: it links to another user's file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSession& s = started({ScriptedAnswer::responsesText("Fine.")});
        // The text is enough for a message, so send returns true although the file was turned
        // down. The error is there as soon as send returns, which means that the file is checked
        // during the call and not later.
        EXPECT_TRUE(s.send("Here it is", {c.url}));
        EXPECT_EQ(s.published.lastError(), c.error);
        ASSERT_TRUE(idle());
        ASSERT_EQ(users().size(), 1u);
        EXPECT_EQ(users()[0].text, "Here it is");
        EXPECT_TRUE(users()[0].attachments.empty());
        EXPECT_TRUE(s.workspace().files().empty()) << "nothing was copied";
        session.reset();
        fs::remove_all(root / "workspace");
    }
}

TEST_F(SendTest, AMessageThatNeedsAFileIsNotSentWhenNoFileIsStored) {
    AgentSession& s = started({ScriptedAnswer::responsesText("Fine.")});
    const QUrl missing = QUrl::fromLocalFile(QString::fromStdString((root / "drop" / "deck.pptx").string()));
    // The last argument says that the text makes no sense without its file. With it the same
    // failure stops the whole message, where the test above still sends the text.
    EXPECT_FALSE(s.send("Make slides from this", {missing}, true));
    ASSERT_TRUE(s.published.lastError());
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(s.published.lastError()->rfind("Could not add deck.pptx: ", 0), 0u) << *s.published.lastError();
    EXPECT_EQ(s.sends(), 0);
    EXPECT_EQ(s.published.readingFiles(), 0);
    platform::testing::settle();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SendTest, NoTextAndNoFileStoredIsNotSentButToldAndLogged) {
    const fs::path folder = root / "drop" / "slides";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::vector<QUrl> urls;
        std::string error;
    };
    // With two failures the later one stays published: the second row expects the error of
    // report.pdf, not that of gone.txt.
    const std::vector<Case> cases = {
        {"a folder", {QUrl::fromLocalFile(QString::fromStdString(folder.string()))},
         "Could not add slides: it is a folder"},
        {"a missing file and another scheme",
         {QUrl::fromLocalFile(QString::fromStdString((root / "drop" / "gone.txt").string())),
          QUrl("https://example.com/report.pdf")},
         "Could not add report.pdf: it is not a file on this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSession& s = started({ScriptedAnswer::responsesText("Fine.")});
        // Cleared after the start, so that the comparison below can demand exactly one line from
        // this send.
        logLines.clear();
        EXPECT_FALSE(s.send("  ", c.urls));
        EXPECT_EQ(s.published.lastError(), c.error);
        EXPECT_EQ(logLines, std::vector<std::string>{"AgentSession: nothing sent: " + c.error});
        EXPECT_EQ(s.sends(), 0);
        EXPECT_EQ(s.published.readingFiles(), 0);
        platform::testing::settle();
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(users().empty());
        session.reset();
        fs::remove_all(root / "workspace");
    }
}

TEST_F(SendTest, MessagesReachTheModelInSendOrderEvenWhenTheFirstHasALargeFile) {
    AgentSession& s = started({ScriptedAnswer::responsesText("First done."), ScriptedAnswer::responsesText("Second done."),
                               ScriptedAnswer::responsesText("More.")});
    // 50 MiB of padding between a PDF's header and trailer makes the first message slow to read,
    // while the second has nothing to read and could overtake it.
    const QUrl large = file("large.pdf", "%PDF-1.4\n" + std::string(50u << 20, ' ') + "\n%%EOF\n");
    EXPECT_TRUE(s.send("first message", {large}));
    EXPECT_TRUE(s.send("second message"));
    // The second message has no file but counts as being read too, because it waits behind the
    // first. This is what keeps the order.
    EXPECT_EQ(s.published.readingFiles(), 2);
    ASSERT_TRUE(idle());
    const int first = requestWith("first message");
    const int second = requestWith("second message");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Less or equal, since both messages may arrive in one request, depending on when the second
    // one joins the turn.
    EXPECT_LE(first, second);
    const auto sent = users();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "first message");
    EXPECT_EQ(sent[1].text, "second message");
    EXPECT_EQ(s.sends(), 2);
}

TEST_F(SendTest, AMegabyteAnswerIsSentWholeAndNeverLogged) {
    AgentSession& s = started({ScriptedAnswer::responsesText("Read it.")});
    // 1u << 20 is 1,048,576 letters. The conversation must hold them all, while a run of 64 in a
    // log line already counts as a leak of the text.
    const std::string answer = "My notes: " + std::string(1u << 20, 'n');
    EXPECT_TRUE(s.send(answer));
    ASSERT_TRUE(idle());
    EXPECT_GE(requestWith(std::string(4096, 'n')), 0);
    ASSERT_EQ(users().size(), 1u);
    EXPECT_EQ(users()[0].text, answer);
    for (const std::string& line : logLines) {
        EXPECT_EQ(line.find(std::string(64, 'n')), std::string::npos) << line.substr(0, 200);
    }
}

TEST_F(SendTest, ASendDuringATurnIsQueuedAndKeepsTheTurnError) {
    // The first answer is held at the gate until openGate, which keeps the turn running while the
    // second message is sent.
    AgentSession& s = started({ScriptedAnswer::responsesText("Working.").atGate("turn"),
                               ScriptedAnswer::responsesText("Queued one done.")});
    EXPECT_TRUE(s.send("long job"));
    // Waiting for the request makes sure that the turn has begun. Without it the second message
    // might not meet a running turn and would not be queued.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    // Set by hand to show that a queued message leaves the error alone. Only a message that starts
    // a turn clears it, as the error test further down shows.
    s.published.turnError.set("the earlier failure");
    s.setPickedStarterPrompt("Add an agenda");
    EXPECT_TRUE(s.send("Add an agenda"));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.published.pending().empty(); }));
    EXPECT_EQ(s.published.pending()[0].text, "Add an agenda");
    EXPECT_EQ(s.published.turnError(), "the earlier failure");
    // The gate has to open before the wait below, or the turn could never end.
    server.openGate("turn");
    ASSERT_TRUE(idle());
}

// A scripted answer in which the model calls write_cue instead of speaking. The arguments travel
// as a string holding JSON, hence the dump(). After the tool has run the session asks again, so a
// script needs a closing answer behind this one.
ScriptedAnswer writeAgenda() {
    const nlohmann::json agenda = {{"id", "agenda"},
                                   {"name", "Agenda"},
                                   {"html", "<div class=\"card\"><h1 style=\"font-size:40px\">Agenda</h1></div>"},
                                   {"x", 64},
                                   {"y", 144},
                                   {"visible", true}};
    return ScriptedAnswer::responses(nlohmann::json::array(
        {{{"type", "function_call"}, {"call_id", "c1"}, {"name", "write_cue"}, {"arguments", agenda.dump()}}}));
}

TEST_F(SendTest, AStarterPromptsFirstLineMarksAStarterTurn) {
    struct Case {
        const char* sent;
        const char* source;
    };
    // Only the prompt's first line is compared, with the blanks around the sent text ignored, so "
    // Add an agenda " is a starter. One more word makes it an ordinary message, and the cue it
    // leads to is reported with the source "agent".
    for (const Case c : {Case{"  Add an agenda ", "starter"}, Case{"Add an agenda please", "agent"}}) {
        SCOPED_TRACE(c.sent);
        AgentSession& s = started({writeAgenda(), ScriptedAnswer::responsesText("Done.")});
        s.setPickedStarterPrompt("Add an agenda\nwith the three topics of the call");
        telemetry.events.clear();
        EXPECT_TRUE(s.send(c.sent));
        ASSERT_TRUE(idle());
        const auto written = telemetry.named("cue_written");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0]["source"], c.source);
        session.reset();
        fs::remove_all(root / "workspace");
    }
}

TEST_F(SendTest, ATurnThatEndsWithAnErrorSetsTheTurnErrorAndTheNextClearsIt) {
    AgentSession& s = started({ScriptedAnswer::text("{\"error\":{\"message\":\"bad request\"}}", 400)});
    EXPECT_TRUE(s.send("Add an agenda"));
    ASSERT_TRUE(idle());
    // The error may be published a little after the session turns idle, so the test waits for it
    // instead of reading it at once.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return s.published.turnError().has_value(); }));
    const std::vector<agent::ConversationEntry>& entries = s.published.entries();
    ASSERT_FALSE(entries.empty());
    // The published value must be what the static function derives from the conversation, which
    // the last test checks by itself.
    EXPECT_EQ(s.published.turnError(), AgentSession::turnError(entries));
    EXPECT_EQ(entries.back().source, std::string(agent::ConversationEntry::Source::error));

    server.play({ScriptedAnswer::responsesText("All good now.")});
    EXPECT_TRUE(s.send("Try again"));
    // Read before the loop runs on, so it is the sending that clears the error, not the good
    // answer that follows.
    EXPECT_EQ(s.published.turnError(), std::nullopt) << "cleared when the message starts a turn";
    ASSERT_TRUE(idle());
    EXPECT_TRUE(platform::testing::spinUntil([&] { return !s.isBusy(); }));
    EXPECT_EQ(s.published.turnError(), std::nullopt);
}

TEST(TurnError, IsTheNewestErrorAfterTheNewestUserMessage) {
    auto entry = [](Kind kind, std::string text, std::optional<std::string> source = std::nullopt) {
        agent::ConversationEntry e = agent::ConversationEntry::make(kind, std::move(text), {});
        e.source = std::move(source);
        return e;
    };
    const std::string error(agent::ConversationEntry::Source::error);
    struct Case {
        const char* name;
        std::vector<agent::ConversationEntry> entries;
        std::optional<std::string> expected;
    };
    // Only errors after the last user message count. In the second row "boom" is older than "b"
    // and is dropped, and without a user message there is no turn to blame. An agent entry between
    // two errors changes nothing, so the later one wins. An event whose source is "user" is a
    // change, not an error.
    const std::vector<Case> cases = {
        {"no user message", {entry(Kind::event, "boom", error)}, std::nullopt},
        {"an error before the user wrote again",
         {entry(Kind::user, "a"), entry(Kind::event, "boom", error), entry(Kind::user, "b")},
         std::nullopt},
        {"the newest of two errors",
         {entry(Kind::user, "a"), entry(Kind::event, "first", error), entry(Kind::agent, "hm"),
          entry(Kind::event, "second", error)},
         "second"},
        {"a change is not an error", {entry(Kind::user, "a"), entry(Kind::event, "Hid Agenda", "user")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentSession::turnError(c.entries), c.expected);
    }
}

}  // namespace
}  // namespace dorediz::session::testing
