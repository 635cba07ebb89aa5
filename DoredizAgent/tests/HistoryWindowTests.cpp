/*
 * Checks how a conversation log becomes model input: where the sent history starts, how entries
 * other than dialogue turn into note lines, and how both are joined with a workspace snapshot and
 * the new message. The anchor tests work on entries of an exact cost, the others on entries with
 * fixed texts and times. Expected items are compared as JSON text, so member order and line breaks
 * count as well as content. Times are written in UTC and, in the notes, expected in Berlin time,
 * one hour ahead on these March dates.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Chat/HistoryWindow.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {
namespace {

using Kind = ConversationEntry::Kind;

// The text must parse: the result is dereferenced without a check, which is fine for the literals
// used here.
platform::Clock::WallTime at(const char* text) {
    return *platform::parseInternetDateTime(text);
}

const platform::Clock::WallTime nine = at("2025-03-04T08:00:00Z");  // 09:00 in Berlin

// An entry whose cost is exactly `cost` (its text has cost - 24 characters, here each a
// letter with a combining accent, so bytes and characters differ).
ConversationEntry sized(Kind kind, std::size_t cost) {
    // The overhead is added to i rather than taken from cost, so a cost below it cannot wrap
    // around; the text is then empty and the entry costs the bare overhead. For a cost of 100 the
    // loop runs 76 times.
    std::string text;
    for (std::size_t i = 0; i + HistoryWindow::entryOverhead < cost; ++i) {
        text += "e\u0301";
    }
    return ConversationEntry::make(kind, std::move(text), nine);
}

// Two limits are at work: a log is cut once it costs more than 48000 from its stored anchor, and
// the tail kept then costs at most 24000. In the case of six entries the sum is 54000; from the
// end 7000 + 9000 + 5000 + 3000 is exactly 24000, so the tail starts at entry 2, and its first
// user message is entry 3. An expected anchor equal to the number of entries means that no history
// is sent.
TEST(HistoryAnchor, CutsOnlyPastTheBudgetAndStartsAtAUserMessage) {
    const auto u = [](std::size_t cost) { return sized(Kind::user, cost); };
    const auto a = [](std::size_t cost) { return sized(Kind::agent, cost); };
    const auto e = [](std::size_t cost) { return sized(Kind::event, cost); };
    const struct {
        const char* what;
        std::vector<ConversationEntry> entries;
        std::int64_t current;
        std::size_t anchor;
    } cases[] = {
        {"an empty log", {}, 0, 0},
        {"a stored anchor past the end is clamped", {u(30), a(30)}, 9, 2},
        {"under budget from the start", {a(100), u(100), a(100)}, 0, 0},
        {"a negative stored anchor counts as the start", {a(100), u(100)}, -5, 0},
        {"a stored anchor on a reply moves to the next user message",
         {u(100), a(100), e(100), u(100), a(100)},
         1,
         3},
        {"no user message after the stored anchor", {u(100), a(100), a(100)}, 1, 3},
        {"exactly 48000 is sent whole", {u(16000), a(16000), u(16000)}, 0, 0},
        {"48001 is cut", {u(16000), a(16001), u(16000)}, 0, 2},
        {"the tail of at most 24000 starts at its first user message",
         {u(20000), a(10000), a(3000), u(5000), a(9000), a(7000)},
         0,
         3},
        {"a tail without a user message keeps the last one at or after the start",
         {u(30000), u(5000), a(10000), a(10000)},
         0,
         1},
        {"the newest entry alone over 24000", {u(1000), a(1000), u(1000), a(50000)}, 0, 2},
        {"no user message at all after a cut", {a(30000), a(30000)}, 0, 2},
        {"a huge single message", {u(60000)}, 0, 0},
        {"repeated cuts move forward from the stored anchor",
         {u(20000), a(20000), u(20000), a(5000), u(10000), a(10000), u(20000), a(4000)},
         2,
         6},
    };
    // Where the tail has no user message, the last one before it is taken, even past the tail
    // limit. With costs 30000, 5000, 10000 and 10000 the tail is the last two replies, 20000 in
    // all, yet the anchor is 1, the user message in front of them. An anchor of 0 stays although
    // entry 0 is a reply; a later one moves on to a user message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HistoryWindow::anchor(c.entries, c.current), c.anchor);
    }
}

TEST(HistoryAnchor, CostCountsCharactersNotBytes) {
    EXPECT_EQ(HistoryWindow::cost(ConversationEntry::make(Kind::user, "abc", nine)), 27u);
    // An accented letter, a CR LF pair and an emoji make three characters in nine bytes, so the
    // cost is 24 + 3, the same as for "abc".
    EXPECT_EQ(
        HistoryWindow::cost(ConversationEntry::make(Kind::user, "e\u0301\r\n\U0001F600", nine)),
        27u);
    EXPECT_EQ(HistoryWindow::cost(sized(Kind::user, 1000)), 1000u);
}

ConversationEntry entry(Kind kind, std::string text, const char* time,
                        std::optional<std::string> source = std::nullopt,
                        std::optional<std::string> cue = std::nullopt, bool undone = false) {
    // Source, cue and the undone mark are set after make, which takes just the kind, the text and
    // the time.
    ConversationEntry e = ConversationEntry::make(kind, std::move(text), at(time));
    e.source = std::move(source);
    e.cueID = std::move(cue);
    e.undone = undone;
    return e;
}

// The two kinds of run fold at different lengths: call marks from three on, watcher changes from
// four on. A folded line carries the first and last time of its run, a single line its own.
TEST(HistoryNotes, RunsOfCallMarksAndWatcherChangesFold) {
    const auto call = [](const char* text, const char* time) {
        return entry(Kind::call, text, time);
    };
    const auto watcher = [](const char* cue, const char* time, bool undone = false) {
        // A null cue has to become an empty optional here, since building a std::string from a
        // null pointer is undefined. Such a change is counted under "other" in a folded line.
        return entry(Kind::event, "Ticked an item", time, "watcher",
                     cue ? std::optional<std::string>(cue) : std::nullopt, undone);
    };
    const struct {
        const char* what;
        std::vector<ConversationEntry> entries;
        std::vector<std::string> lines;
    } cases[] = {
        {"two call marks stay two lines",
         {call("Call started", "2025-03-04T08:00:00Z"), call("Call ended", "2025-03-04T08:30:00Z")},
         {"[09:00] Call started", "[09:30] Call ended"}},
        {"three call marks fold",
         {call("Call started", "2025-03-04T08:00:00Z"), call("Call ended", "2025-03-04T08:01:00Z"),
          call("Call started", "2025-03-04T08:02:00Z")},
         {"[09:00–09:02] 3 call markers (a connection coming and going); last: Call started"}},
        {"three watcher changes stay three lines",
         {watcher("agenda", "2025-03-04T08:00:00Z"), watcher("agenda", "2025-03-04T08:01:00Z"),
          watcher(nullptr, "2025-03-04T08:02:00Z")},
         {"[09:00] watcher: Ticked an item", "[09:01] watcher: Ticked an item",
          "[09:02] watcher: Ticked an item"}},
        {"four watcher changes fold, counted per cue in first-seen order",
         {watcher("todo", "2025-03-04T08:00:00Z"), watcher("agenda", "2025-03-04T08:01:00Z"),
          watcher(nullptr, "2025-03-04T08:02:00Z"), watcher("todo", "2025-03-04T08:03:00Z")},
         {"[09:00–09:03] watcher: 4 changes (2 to todo, 1 to agenda, 1 to other); the cue data "
          "shows the result"}},
        {"an undone change breaks the run",
         {watcher("a", "2025-03-04T08:00:00Z"), watcher("a", "2025-03-04T08:01:00Z"),
          watcher("a", "2025-03-04T08:02:00Z", true), watcher("a", "2025-03-04T08:03:00Z"),
          watcher("a", "2025-03-04T08:04:00Z")},
         {"[09:00] watcher: Ticked an item", "[09:01] watcher: Ticked an item",
          "[09:02] watcher: Ticked an item (undone by the user)", "[09:03] watcher: Ticked an item",
          "[09:04] watcher: Ticked an item"}},
        {"actors by source",
         {entry(Kind::event, "Wrote agenda", "2025-03-04T08:00:00Z"),
          entry(Kind::event, "Moved it", "2025-03-04T08:00:00Z", "user"),
          entry(Kind::event, "Render failed", "2025-03-04T08:00:00Z", "error"),
          entry(Kind::event, "Tidied", "2025-03-04T08:00:00Z", "app"),
          entry(Kind::event, "Synced", "2025-03-04T08:00:00Z", "remote"),
          entry(Kind::event, "Odd", "2025-03-04T08:00:00Z", "martian")},
         {"[09:00] agent: Wrote agenda", "[09:00] user: Moved it", "[09:00] app: Render failed",
          "[09:00] app: Tidied", "[09:00] remote: Synced", "[09:00] agent: Odd"}},
    };
    // The undone change is shown by itself, because its mark would be lost in a count. It splits
    // five changes into two runs of two, both too short to fold, so all five lines stay. For the
    // actor, an absent or unknown source reads as agent, and error reads as app.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ContextBuilder::noteLines(c.entries, "Europe/Berlin"), c.lines);
    }
}

// Neighbouring events and call marks share one developer item, a line for each, and a dialogue
// entry closes that item. The eight entries below therefore give seven items: "Wrote agenda" and
// "Call started" are joined, while the first and last notes stand alone. Dialogue carries no time.
// A question is sent as the assistant's words with its options on a line below, and attachments of
// past messages are reduced to their names.
TEST(HistoryItems, DialogueAndNotesAsModelInput) {
    ConversationEntry user = entry(Kind::user, "Make an agenda", "2025-03-04T08:00:00Z");
    user.attachments = {"notes.txt", "plan.pptx"};
    ConversationEntry question = entry(Kind::question, "Which call?", "2025-03-04T08:02:00Z");
    question.options = {"Yes", "No"};
    const std::vector<ConversationEntry> log{
        entry(Kind::event, "Before anything", "2025-03-04T07:59:00Z"),
        user,
        entry(Kind::event, "Wrote agenda", "2025-03-04T08:01:00Z"),
        entry(Kind::call, "Call started", "2025-03-04T08:01:30Z"),
        question,
        entry(Kind::agent, "Done.", "2025-03-04T08:03:00Z"),
        entry(Kind::user, "Thanks", "2025-03-04T08:04:00Z"),
        entry(Kind::call, "Call ended", "2025-03-04T08:05:00Z"),
    };
    std::vector<std::string> items;
    for (const JSONValue& item : ContextBuilder::historyItems(log, "Europe/Berlin")) {
        items.push_back(item.text());
    }
    const std::vector<std::string> expected{
        R"({"content":"[08:59] agent: Before anything","role":"developer"})",
        R"({"content":"Make an agenda\n[attached: notes.txt, plan.pptx]","role":"user"})",
        R"({"content":"[09:01] agent: Wrote agenda\n[09:01] Call started","role":"developer"})",
        R"({"content":[{"text":"Which call?\nOptions: Yes / No","type":"output_text"}],"role":"assistant"})",
        R"({"content":[{"text":"Done.","type":"output_text"}],"role":"assistant"})",
        R"({"content":"Thanks","role":"user"})",
        R"({"content":"[09:05] Call ended","role":"developer"})",
    };
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(ContextBuilder::historyItems({}, "UTC").empty());
}

// The order is fixed: history from the anchor on, then the snapshot as a developer item, then the
// new message with its files.
TEST(HistoryItems, TheChatInputIsHistorySnapshotAndMessage) {
    const std::vector<ConversationEntry> log{
        entry(Kind::user, "First", "2025-03-04T08:00:00Z"),
        entry(Kind::agent, "Reply", "2025-03-04T08:01:00Z"),
    };
    const std::vector<Attachment> files{{"a.txt", Attachment::Text{"hi"}},
                                        {"p.png", Attachment::Image{{1, 2, 3}, "image/png"}}};
    const auto text = [](const std::vector<JSONValue>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) {
            out.push_back(i.text());
        }
        return out;
    };
    const std::string snapshotItem =
        R"({"content":"Workspace snapshot\nClock: x","role":"developer"})";
    const std::string message =
        R"({"content":[{"text":"Now this","type":"input_text"},{"text":"File a.txt:\n```\nhi\n```","type":"input_text"},{"detail":"auto","image_url":"data:image/png;base64,AQID","type":"input_image"}],"role":"user"})";
    // The new message is a list of typed parts, unlike a user message in the history, whose
    // content is a plain string. The text comes first and the files follow in the order given; the
    // image bytes 1, 2, 3 become AQID in base64.
    EXPECT_EQ(ContextBuilder::userMessage("Now this", files).text(), message);
    EXPECT_EQ(ContextBuilder::userMessage("Steer", {}).text(),
              R"({"content":[{"text":"Steer","type":"input_text"}],"role":"user"})");
    const struct {
        std::int64_t anchor;
        std::vector<std::string> items;
    } cases[] = {
        {0,
         {R"({"content":"First","role":"user"})",
          R"({"content":[{"text":"Reply","type":"output_text"}],"role":"assistant"})", snapshotItem,
          message}},
        {1,
         {R"({"content":[{"text":"Reply","type":"output_text"}],"role":"assistant"})", snapshotItem,
          message}},
        {2, {snapshotItem, message}},
        {-1,
         {R"({"content":"First","role":"user"})",
          R"({"content":[{"text":"Reply","type":"output_text"}],"role":"assistant"})", snapshotItem,
          message}},
        {7, {snapshotItem, message}},
    };
    // An anchor outside the log is brought into range instead of failing: -1 sends both entries
    // like 0, and 7 sends none, like 2, the end of this log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        EXPECT_EQ(text(ContextBuilder::chatInput(log, c.anchor, "Workspace snapshot\nClock: x",
                                                 "Now this", files, "UTC")),
                  c.items);
    }
}

TEST(HistoryItems, AUserMessageCarriesEveryKindOfAttachment) {
    // 70000 characters of letters with combining accents and emoji families.
    std::string long70k;
    // Each round adds two characters in 21 bytes, since a family joined by zero-width joiners
    // counts as one. That makes 70000 characters here and 60000 in the kept text below, so a cap
    // that counted bytes or code points would cut elsewhere.
    for (int i = 0; i < 35000; ++i) {
        long70k += "e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467";
    }
    std::string kept;
    for (int i = 0; i < 30000; ++i) {
        kept += "e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467";
    }
    const std::vector<Attachment> files{
        {"long.txt", Attachment::Text{Attachment::capped(long70k)}},
        {"shot.png", Attachment::Image{{0x89, 'P', 'N', 'G'}, "image/png"}},
        {"r.pdf", Attachment::Pdf{{'%', 'P', 'D', 'F'}}},
        {"q3.pptx", Attachment::Deck{"# q3.pptx, converted by the app"}},
        Attachment::unread("memo.docx"),
    };
    // Five files and the text make six parts. The long text was already capped when its attachment
    // was made, so its notice is part of the file's text and stands inside the code fence. The
    // unread file still gets a part, with advice in place of its content.
    const JSONValue message = ContextBuilder::userMessage("See attached", files);
    const JSONValue::Array& content = *message.member("content")->array();
    ASSERT_EQ(content.size(), 6u);
    EXPECT_EQ(content[0].text(), R"({"text":"See attached","type":"input_text"})");
    EXPECT_EQ(*content[1].stringMember("text"),
              "File long.txt:\n```\n" + kept +
                  "\n[…truncated: the first 60000 of 70000 characters are shown]\n```");
    EXPECT_EQ(
        content[2].text(),
        R"({"detail":"auto","image_url":"data:image/png;base64,iVBORw==","type":"input_image"})");
    EXPECT_EQ(
        content[3].text(),
        R"({"file_data":"data:application/pdf;base64,JVBERg==","filename":"r.pdf","type":"input_file"})");
    EXPECT_EQ(
        content[4].text(),
        R"({"text":"File q3.pptx:\n```\n# q3.pptx, converted by the app\n```","type":"input_text"})");
    EXPECT_EQ(
        content[5].text(),
        R"({"text":"File memo.docx:\n```\n(a file that could not be read; ask the person to save it as a PDF and attach that)\n```","type":"input_text"})");
    EXPECT_EQ(*message.stringMember("role"), "user");
}

}  // namespace
}  // namespace dorediz::agent
