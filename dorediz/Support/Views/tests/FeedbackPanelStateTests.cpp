// The panel's view state over a real feedback model whose published state is set as the
// service's answers would set it.
#include <gtest/gtest.h>

#include "dorediz/Support/Views/FeedbackPanelState.h"
#include "dorediz/Support/tests/FeedbackTesting.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::support::views::testing {
namespace {

using Message = FeedbackModel::Message;
using Permission = VudaNotifications::Permission;
using Sender = FeedbackModel::Sender;
using Thread = FeedbackModel::Thread;
using dorediz::views::Theme;

// A fixed present makes the ages in these tests exact, whatever the real clock says.
const FeedbackModel::Time now = FeedbackModel::Time(std::chrono::seconds(1'800'000'000));

Thread thread(std::string id, std::optional<std::string> email = std::nullopt,
              std::optional<std::string> name = std::nullopt) {
    Thread t;
    t.id = std::move(id);
    t.email = std::move(email);
    t.name = std::move(name);
    return t;
}

// The time is three minutes before now, so a message has a timestamp unless a test resets it.
Message message(std::string id, Sender from, std::string text, std::vector<std::string> context = {}) {
    return Message{std::move(id), from, std::move(text), now - std::chrono::minutes(3), std::move(context)};
}

// GoogleTest makes a new fixture for each test, and the constructor calls make before the body
// uses the model. Within one test the model keeps its state from case to case, so the loops below
// set each field they depend on again.
class FeedbackPanelStateTest : public support::testing::FeedbackFixture {
  protected:
    FeedbackPanelStateTest() { make(); }
    // The defaults describe a quiet panel: with permission allowed there is no notification offer,
    // and no row is open.
    FeedbackPanelView view(Permission permission = Permission::allowed, bool contrast = false,
                           const OpenDetails& open = {}) {
        return feedbackPanelView(*model, permission, contrast, now, open);
    }
};

TEST_F(FeedbackPanelStateTest, AnAdminWithoutAThreadHasNeitherTranscriptNorComposer) {
    model->isAdmin.set(true);
    model->loaded.set(true);
    // A message is present although no thread is open, which shows that the missing rows come from
    // the missing thread and not from an empty list.
    model->messages.set({message("m1", Sender::user, "Hello")});
    FeedbackPanelView v = view();
    EXPECT_TRUE(v.admin);
    EXPECT_FALSE(v.thread);
    EXPECT_FALSE(v.conversation);
    EXPECT_TRUE(v.rows.empty());

    // Opening the thread is the only change; the message set earlier now appears as a row.
    model->openThread.set(thread("uid-ada", "ada@example.com", "Ada"));
    v = view();
    EXPECT_TRUE(v.conversation);
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.transcriptPadding, 24);
    EXPECT_EQ(v.transcriptMaxWidth, 720);
    EXPECT_EQ(v.composerMaxWidth, 720);
    EXPECT_EQ(v.sendName, "Send reply");
}

TEST_F(FeedbackPanelStateTest, TheThreadTitleFallsBackFromNameToEmailToIdAndTheEmailLineShowsOnlyUnderAName) {
    struct Case {
        const char* name;
        Thread thread;
        std::string title;
        std::optional<std::string> email;
    };
    const std::vector<Case> cases{
        {"name and email", thread("uid-ada", "ada@example.com", "Ada"), "Ada", "ada@example.com"},
        {"email only", thread("uid-ada", "ada@example.com", std::nullopt), "ada@example.com", std::nullopt},
        {"name only", thread("uid-ada", std::nullopt, "Ada"), "Ada", std::nullopt},
        {"neither", thread("uid-ada", std::nullopt, std::nullopt), "uid-ada", std::nullopt},
    };
    model->isAdmin.set(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->openThread.set(c.thread);
        // The same thread is both open and in the inbox, so its row must come out selected, and
        // both titles must follow the same fallback.
        model->inbox.set({c.thread});
        const FeedbackPanelView v = view();
        // ASSERT ends the test here, before the lines below would dereference an empty optional.
        ASSERT_TRUE(v.thread);
        EXPECT_EQ(v.thread->title, c.title);
        EXPECT_EQ(v.thread->email, c.email);
        ASSERT_EQ(v.inbox.size(), 1u);
        EXPECT_EQ(v.inbox[0].title, c.title);
        EXPECT_TRUE(v.inbox[0].selected);
    }
}

// Zero must give no text at all rather than "0 unread". The value 5000000000 lies beyond 32 bits,
// so a count narrowed on the way to the text would be caught.
TEST_F(FeedbackPanelStateTest, TheInboxHeaderCountsUnreadFromOne) {
    model->isAdmin.set(true);
    for (const auto& [unread, text] : std::vector<std::pair<std::int64_t, std::optional<std::string>>>{
             {0, std::nullopt}, {1, "1 unread"}, {12, "12 unread"}, {5'000'000'000, "5000000000 unread"}}) {
        SCOPED_TRACE(unread);
        model->unread.set(unread);
        EXPECT_EQ(view().unreadText, text);
    }
}

// The intro belongs to the user and noMessages to the admin, and both wait for the load. The inbox
// is never filled here, so for an admin noMessages turns on loaded alone.
TEST_F(FeedbackPanelStateTest, TheIntroShowsOnlyForAUsersEmptyConversationAfterTheFirstLoad) {
    struct Case {
        const char* name;
        bool admin;
        bool loaded;
        bool messages;
        bool intro;
        bool noMessages;
    };
    const std::vector<Case> cases{
        {"user before the load", false, false, false, false, false},
        {"user loaded, empty", false, true, false, true, false},
        {"user loaded, messages", false, true, true, false, false},
        {"admin loaded, empty", true, true, false, false, true},
        {"admin before the load", true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->isAdmin.set(c.admin);
        model->loaded.set(c.loaded);
        // Both arms name the vector type, because the two sides of the conditional need a common
        // type and bare braces have none.
        model->messages.set(c.messages ? std::vector<Message>{message("m1", Sender::user, "Hi")}
                                       : std::vector<Message>{});
        const FeedbackPanelView v = view();
        EXPECT_EQ(v.intro, c.intro);
        EXPECT_EQ(v.noMessages, c.noMessages);
    }
}

TEST_F(FeedbackPanelStateTest, TheNotificationOfferFollowsTheUsersOwnLastMessageWhenNotAsked) {
    struct Case {
        const char* name;
        bool admin;
        std::optional<Sender> last;
        Permission permission;
        bool offers;
    };
    const std::vector<Case> cases{
        {"user wrote last, not asked", false, Sender::user, Permission::notAsked, true},
        {"unknown", false, Sender::user, Permission::unknown, false},
        {"allowed", false, Sender::user, Permission::allowed, false},
        {"refused", false, Sender::user, Permission::refused, false},
        {"Vuda answered last", false, Sender::vuda, Permission::notAsked, false},
        {"no messages", false, std::nullopt, Permission::notAsked, false},
        {"admin", true, Sender::user, Permission::notAsked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->isAdmin.set(c.admin);
        // The admin case gets an open thread, so its conversation does show; the offer must be
        // absent because of the account, not for lack of a transcript.
        model->openThread.set(c.admin ? std::optional<Thread>(thread("uid-ada")) : std::nullopt);
        std::vector<Message> messages;
        if (c.last) {
            // The first message is the user's in every case that has messages, so "Vuda answered
            // last" shows that only the final sender counts.
            messages = {message("m1", Sender::user, "Hi"), message("m2", *c.last, "Then")};
        }
        model->messages.set(messages);
        EXPECT_EQ(view(c.permission).offersNotifications, c.offers);
    }
}

// The blank case includes U+2028, the Unicode line separator: trimming only ASCII white space
// would leave it behind and make the draft sendable. The sending case has a proper draft, so only
// the send under way can block it.
TEST_F(FeedbackPanelStateTest, OnlyADraftWithWordsAndNoSendUnderWayCanBeSent) {
    struct Case {
        const char* name;
        std::string draft;
        bool sending;
        bool canSend;
    };
    const std::vector<Case> cases{
        {"empty", "", false, false},
        {"spaces and line breaks", "  \n\t \u2028 ", false, false},
        {"words with spaces around", "  The agenda didn\u2019t move \n", false, true},
        {"while sending", "Hello", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->draft.set(c.draft);
        model->sending.set(c.sending);
        EXPECT_EQ(view().canSend, c.canSend);
    }
}

TEST_F(FeedbackPanelStateTest, ThePlaceholderAndSendNameFollowTheAccountAndTheFlag) {
    struct Case {
        const char* name;
        bool admin;
        bool flagged;
        std::string placeholder;
        std::string sendName;
    };
    const std::vector<Case> cases{
        {"user", false, false, "Message Vuda\u2026", "Send to Vuda"},
        {"user with a flag", false, true, "What was off about that reply?", "Send to Vuda"},
        {"admin", true, false, "Reply as Vuda\u2026", "Send reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->isAdmin.set(c.admin);
        // Cleared explicitly when not flagged, or the flag of the second case would still be set
        // in the third.
        model->flag.set(c.flagged ? std::optional<FeedbackModel::Flag>(FeedbackModel::Flag::of("t1", "e1", "Reply"))
                                  : std::nullopt);
        const FeedbackPanelView v = view();
        EXPECT_EQ(v.placeholder, c.placeholder);
        EXPECT_EQ(v.sendName, c.sendName);
    }
}

TEST_F(FeedbackPanelStateTest, IncreaseContrastTurnsEveryGreyIntoInkAndHairlinesTo40Percent) {
    const FeedbackColours normal = FeedbackColours::of(false);
    const FeedbackColours strong = FeedbackColours::of(true);
    for (const auto& [name, normalGrey, strongGrey] : std::vector<std::tuple<const char*, QColor, QColor>>{
             {"hint", normal.hintGrey, strong.hintGrey},
             {"dim", normal.dimGrey, strong.dimGrey},
             {"soft", normal.softGrey, strong.softGrey}}) {
        SCOPED_TRACE(name);
        // Shows that the normal shade is not ink already; without this the next check could pass
        // with the contrast flag ignored.
        EXPECT_NE(normalGrey, Theme::ink());
        EXPECT_EQ(strongGrey, Theme::ink());
    }
    // The tolerance leaves room for an alpha rounded to 8 bits: 0.07 becomes 18/255, about 0.0706.
    // It is still far too narrow to confuse 0.07 with 0.14.
    EXPECT_NEAR(normal.hairline.alphaF(), 0.07, 0.005);
    EXPECT_NEAR(normal.strongHairline.alphaF(), 0.14, 0.005);
    EXPECT_NEAR(strong.hairline.alphaF(), 0.40, 0.005);
    EXPECT_NEAR(strong.strongHairline.alphaF(), 0.40, 0.005);
    EXPECT_NEAR(normal.composerOutline.alphaF(), 0.36, 0.005);
    EXPECT_NEAR(strong.composerOutline.alphaF(), 0.70, 0.005);
    // The checks above call FeedbackColours directly; this one proves that feedbackPanelView
    // passes the contrast flag on.
    EXPECT_EQ(view(Permission::allowed, true).colours.hintGrey, Theme::ink());
}

// Calls feedbackMessageRow directly, with the admin flag in the place of showsContext. The last
// table case asks for open details on a message without context and expects neither toggle nor
// name.
TEST_F(FeedbackPanelStateTest, TheDetailsToggleShowsOnlyInTheAdminViewForAMessageWithContext) {
    const Message withContext = message("m1", Sender::user, "It froze", {"app_version: 0.1.0", "cues: 2"});
    const Message bare = message("m2", Sender::user, "Also this");
    struct Case {
        const char* name;
        Message message;
        bool admin;
        bool open;
        bool toggle;
        bool showsDetails;
        std::string toggleName;
        int leading;
    };
    const std::vector<Case> cases{
        {"user's own view", withContext, false, false, false, false, "", 48},
        {"admin, closed", withContext, true, false, true, false, "Show details", 0},
        {"admin, open", withContext, true, true, true, true, "Hide details", 0},
        {"admin, empty context", bare, true, true, false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedbackMessageRowView row = feedbackMessageRow(c.message, c.admin, c.open);
        EXPECT_EQ(row.detailsToggle, c.toggle);
        EXPECT_EQ(row.showsDetails, c.showsDetails);
        EXPECT_EQ(row.toggleName, c.toggleName);
        EXPECT_EQ(row.leadingPadding, c.leading);
    }
    // One break stands between the two lines and none at the end.
    EXPECT_EQ(feedbackMessageRow(withContext, true, true).context, "app_version: 0.1.0\ncues: 2");
    // Both flags are true, so only the sender can be what keeps the toggle away.
    const FeedbackMessageRowView vuda = feedbackMessageRow(message("m3", Sender::vuda, "On it"), true, true);
    EXPECT_FALSE(vuda.detailsToggle);
    EXPECT_EQ(vuda.trailingPadding, 24);
    // The panel keeps the open rows by id: a reload with the same ids keeps them open.
    model->isAdmin.set(true);
    model->openThread.set(thread("uid-ada"));
    model->messages.set({withContext});
    // Stands for a reload that brings a further message. The open id is matched against the new
    // list, so the first row stays open whatever has been added after it.
    model->messages.set({withContext, bare});
    const FeedbackPanelView v = view(Permission::allowed, false, {"m1"});
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_TRUE(v.rows[0].showsDetails);
}

// The same message is tried with and without its time, so the reset is the only thing that can
// empty the help text.
TEST_F(FeedbackPanelStateTest, AMessageWithoutATimeHasNoHoverHelp) {
    Message m = message("m1", Sender::vuda, "Hi");
    EXPECT_FALSE(feedbackMessageRow(m, false, false).help.empty());
    m.at.reset();
    EXPECT_TRUE(feedbackMessageRow(m, false, false).help.empty());
}

TEST_F(FeedbackPanelStateTest, InboxRowsShowTheirDotWeightTimeAndPreview) {
    struct Case {
        const char* name;
        Thread thread;
        bool semibold;
        bool time;
        std::string preview;
    };
    // The sender is optional because a thread may have none; that case must show its preview
    // without the "You: " prefix.
    const auto threadWith = [](bool unread, std::optional<FeedbackModel::Time> updated, std::string last,
                           std::optional<Sender> from) {
        Thread t = thread("uid-ada", std::nullopt, "Ada");
        t.unread = unread;
        t.updated = updated;
        t.last = std::move(last);
        t.lastFrom = from;
        return t;
    };
    const std::vector<Case> cases{
        {"unread, from the user", threadWith(true, now - std::chrono::minutes(5), "It froze", Sender::user), true, true,
         "It froze"},
        {"read, Vuda answered", threadWith(false, now - std::chrono::hours(3), "Try this", Sender::vuda), false, true,
         "You: Try this"},
        {"no updated, no sender", threadWith(false, std::nullopt, "Hello", std::nullopt), false, false, "Hello"},
        {"empty last", threadWith(false, std::nullopt, "", Sender::user), false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InboxRowView row = inboxRow(c.thread, false, now);
        EXPECT_EQ(row.unread, c.thread.unread);
        EXPECT_EQ(row.semibold, c.semibold);
        // Only the presence of a time is compared here, since its wording depends on the locale.
        EXPECT_EQ(!row.time.empty(), c.time);
        EXPECT_EQ(row.preview, c.preview);
    }
    // ICU's numeric short form in the test's locale.
    EXPECT_NE(relativeTimeText(now - std::chrono::minutes(5), now).find('5'), std::string::npos);
    // Three hours are 10800 s, below the day's 86400 and above the hour's 3600, so the count is 3.
    // Looking for the digit alone leaves the unit's wording open.
    EXPECT_NE(relativeTimeText(now - std::chrono::hours(3), now).find('3'), std::string::npos);
}

}  // namespace
}  // namespace dorediz::support::views::testing
