/*
 * Drives the feedback model through sign-in, polling, the panel, sending, the admin's inbox and
 * failures, and checks both what it holds and what the service received. A test makes a model,
 * signs in, which waits for the first status answer, and then runs a task to its end or moves the
 * manual clock so that a loop's wait runs out. Faults and scripted answers are set just before the
 * request meant to get them. The order matters: the clock should move only once a loop is waiting
 * again, or the time passed does not count toward its next wait.
 */
#include <limits>

#include "dorediz/Support/tests/FeedbackTesting.h"

#include <QNetworkReply>

namespace dorediz::support::testing {
namespace {

using Flag = FeedbackModel::Flag;
using Sender = FeedbackModel::Sender;
using namespace std::chrono_literals;

class FeedbackModelTest : public FeedbackFixture {};

TEST_F(FeedbackModelTest, BlankTextIsRefusedWithoutARequest) {
    FeedbackModel& m = make();
    signIn();
    // Spaces, tabs and line ends all count as blank. The refusal is a plain false: unlike a failed
    // send it leaves no error to show.
    for (const std::string text : {"", "   ", " \n\t\r "}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(run(m.send(text)));
        EXPECT_FALSE(m.sending());
        EXPECT_EQ(m.error(), std::nullopt);
    }
    EXPECT_EQ(count("send"), 0u);
}

TEST_F(FeedbackModelTest, SigningInAsksForStatusAtOnceAndEveryTenMinutes) {
    FeedbackModel& m = make();
    // Making a model asks nothing; the status loop starts with the sign-in.
    EXPECT_EQ(count("status"), 0u);
    signIn();
    EXPECT_EQ(count("status"), 1u);
    clock.advance(599s);
    platform::testing::settle();
    // The last request is still the one from 599 seconds ago, so one second short of the 600 the
    // loop has not asked again.
    EXPECT_EQ(m.lastStatus(), clock.now() - 599s);
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return count("status") == 2; }));
    // Seeing the request is not enough: the answer must be in as well, so that the loop can be
    // back in its wait before the clock moves another 600 seconds.
    ASSERT_TRUE(until([&] { return statusAnswers >= 2; }));
    clock.advance(600s);
    ASSERT_TRUE(until([&] { return count("status") == 3; }));
}

TEST_F(FeedbackModelTest, AModelThatGoesEndsTheRequestItHasInFlight) {
    make();
    // Signs in by hand, because signIn() waits for the answer and would leave nothing in flight.
    signedIn = true;
    model->setSignedIn(true);  // the first status request goes out at once
    // Qt makes each reply a child of its manager, so the children show which requests still exist.
    // Without this check the test could pass with no request ever sent.
    ASSERT_FALSE(network.findChildren<QNetworkReply*>().empty());
    model.reset();
    // A reply marked for later deletion goes only when the event loop runs.
    platform::testing::settle();
    EXPECT_TRUE(network.findChildren<QNetworkReply*>().empty()) << "a request outlived its model";
}

// At the app's exit no event loop runs after the model goes: its loops' waits must go with it.
TEST_F(FeedbackModelTest, AModelThatGoesBetweenItsRequestsLeavesNoWaitBehind) {
    for (const bool panelOpen : {false, true}) {
        SCOPED_TRACE(panelOpen ? "the panel's reload loop too" : "the status loop");
        FeedbackModel& m = make();
        signIn();
        if (panelOpen) {
            m.open();
            // Both loops have to be past their first request and into their waits, which is the
            // state this test is about.
            ASSERT_TRUE(until([&] { return m.loaded(); }));
            platform::testing::settle();
        }
        // Guards the check below, which would pass without proving anything if no loop were
        // waiting.
        ASSERT_GT(clock.pendingTimers(), 0u);
        model.reset();
        // Checked before the event loop runs again: the waits have to be gone by the time the
        // destructor returns.
        EXPECT_EQ(clock.pendingTimers(), 0u) << "a loop's wait outlived its model";
        platform::testing::settle();
    }
}

TEST_F(FeedbackModelTest, AShorterStatusIntervalAsksThatMuchSooner) {
    // Must be set before make(), which copies it into the model's environment.
    statusInterval = 2s;
    make();
    signIn();
    EXPECT_EQ(count("status"), 1u);
    clock.advance(1s);
    platform::testing::settle();
    EXPECT_EQ(count("status"), 1u);
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return count("status") == 2; }));
}

TEST_F(FeedbackModelTest, AnActivationAsksOnlyAMinuteAfterTheLastStatusRequest) {
    FeedbackModel& m = make();
    signIn();
    clock.advance(59s);
    // At 59 seconds the activation is ignored; one second later, at 60, it asks.
    run(m.appBecameActive());
    EXPECT_EQ(count("status"), 1u);
    clock.advance(1s);
    run(m.appBecameActive());
    EXPECT_EQ(count("status"), 2u);
    // An open panel keeps activations quiet.
    m.open();
    // Well past the one-minute limit, yet only 180 seconds after the sign-in in all, so the
    // ten-minute loop cannot add a request of its own.
    clock.advance(120s);
    run(m.appBecameActive());
    EXPECT_EQ(count("status"), 2u);
}

TEST_F(FeedbackModelTest, AStatusAnswerWithoutItsMembersReadsAsNotAdminAndNothingUnread) {
    // The account really is an admin, so a false below can only come from the scripted answer.
    service.addAdmin("uid-root");
    make("uid-root");
    signIn();
    ASSERT_TRUE(model->isAdmin());
    model->unread.set(4);
    // An empty object, an array, and members of the wrong type: the string "yes" is not true and
    // the string "3" is not read as a number.
    const std::vector<std::string> answers = {"{}", "[]", R"({"admin":"yes","unread":"3"})"};
    for (const std::string& body : answers) {
        SCOPED_TRACE(body);
        // Both values are set again for each answer; otherwise the second round would pass on what
        // the first left behind.
        model->isAdmin.set(true);
        model->unread.set(4);
        standin.script({{200, body}});
        // The clock has not moved since the sign-in, so an activation would be held back here;
        // true makes the request go out all the same.
        run(model->refreshStatus(true));
        EXPECT_FALSE(model->isAdmin());
        EXPECT_EQ(model->unread(), 0);
    }
}

TEST_F(FeedbackModelTest, TheStatusCountIsKeptAsGivenBeyondThirtyTwoBits) {
    make();
    signIn();
    struct Case {
        std::string body;
        std::int64_t unread;
    };
    // 5000000000 does not fit 32 bits and must come through whole. 18446744073709551615 is more
    // than a signed 64-bit value holds and stops at its maximum, 9223372036854775807. A negative
    // count reads as 0.
    const std::vector<Case> cases = {
        {R"({"unread":1073741825})", 1073741825},
        {R"({"unread":5000000000})", 5'000'000'000},
        {R"({"unread":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"unread":18446744073709551615})", std::numeric_limits<std::int64_t>::max()},
        {R"({"unread":-2})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        standin.script({{200, c.body}});
        run(model->refreshStatus(true));
        EXPECT_EQ(model->unread(), c.unread);
    }
}

TEST_F(FeedbackModelTest, AReplyWhileThePanelIsOpenWaitsForTheNextStatusAfterClosing) {
    FeedbackModel& m = make();
    signIn();
    EXPECT_TRUE(replies.empty());
    service.reply("uid-ada", "Fixed in the next build.");
    m.open();
    ASSERT_TRUE(until([&] { return loads >= 1; }));
    // This status sees the new reply while the panel is open. It must not be marked as announced
    // here, or the status after closing would stay silent.
    run(m.refreshStatus(true));
    EXPECT_TRUE(replies.empty());
    m.close();
    run(m.refreshStatus(true));
    ASSERT_EQ(replies.size(), 1u);
    // The time is passed on as the service wrote it, not read and formatted again.
    EXPECT_EQ(replies[0], "Fixed in the next build. @ " + service.conversation("uid-ada")[0]["at"].get<std::string>());
}

TEST_F(FeedbackModelTest, TheUnreadCountComesFromStatusAndALoadClearsIt) {
    FeedbackModel& m = make();
    signIn();
    service.reply("uid-ada", "One");
    service.reply("uid-ada", "Two");
    run(m.refreshStatus(true));
    EXPECT_EQ(m.unread(), 2);
    run(m.reload());
    EXPECT_EQ(m.unread(), 0);
    EXPECT_TRUE(m.loaded());
    ASSERT_EQ(m.messages().size(), 2u);
    EXPECT_EQ(m.messages()[1].text, "Two");
    EXPECT_EQ(m.messages()[1].from, Sender::vuda);
    ASSERT_TRUE(m.messages()[1].at);
    // Asks the service once more: the load has to clear the count there too, or this answer would
    // bring the 2 back.
    run(m.refreshStatus(true));
    EXPECT_EQ(m.unread(), 0);
}

TEST_F(FeedbackModelTest, MessagesThatDoNotDecodeAreDroppedAndTimesNeedAFraction) {
    FeedbackModel& m = make();
    signIn();
    // Of six entries two survive. "admin" is not a known sender, and an entry without a sender,
    // without an id, or that is no object is dropped without failing the rest. Entry 3 stays,
    // because a time without a fraction costs only the time.
    scriptNext({{"messages",
                 {{{"id", "1"}, {"from", "admin"}, {"text", "dropped"}},
                  {{"id", "2"}, {"text", "no sender"}},
                  {{"id", "3"}, {"from", "user"}, {"text", "whole seconds"}, {"at", "2026-03-01T09:15:30Z"}},
                  {{"id", "4"}, {"from", "vuda"}, {"text", "fraction"}, {"at", "2026-03-01T09:15:30.250Z"}},
                  {{"from", "vuda"}, {"text", "no id"}},
                  "not an object"}}});
    run(m.reload());
    ASSERT_EQ(m.messages().size(), 2u);
    EXPECT_EQ(m.messages()[0].id, "3");
    EXPECT_EQ(m.messages()[0].at, std::nullopt);
    EXPECT_EQ(m.messages()[1].id, "4");
    ASSERT_TRUE(m.messages()[1].at);
    EXPECT_EQ(FeedbackModel::dateText(*m.messages()[1].at), "2026-03-01T09:15:30.250Z");
}

TEST_F(FeedbackModelTest, DatesReadOnlyTheFractionalInternetForm) {
    // An offset is turned into UTC, so 09:15:30.5+01:00 becomes 08:15:30.500Z, and digits past the
    // milliseconds are cut, so .123456789 gives .123. A missing or empty fraction, a blank in
    // place of the T, a month 13 and a value that is no string give nothing.
    const struct {
        Json value;
        std::optional<std::string> read;  // as dateText writes it back
    } cases[] = {
        {"2026-03-01T09:15:30.250Z", "2026-03-01T09:15:30.250Z"},
        {"2026-03-01T09:15:30.5+01:00", "2026-03-01T08:15:30.500Z"},
        {"2026-03-01T09:15:30.123456789Z", "2026-03-01T09:15:30.123Z"},
        {"2026-03-01T09:15:30Z", std::nullopt},
        {"2026-03-01T09:15:30.Z", std::nullopt},
        {"2026-03-01 09:15:30.250Z", std::nullopt},
        {"2026-13-01T09:15:30.250Z", std::nullopt},
        {"yesterday", std::nullopt},
        {1772356530, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const std::optional<FeedbackModel::Time> time = FeedbackModel::date(c.value);
        // The time is compared through dateText(), so reading and writing are checked together.
        EXPECT_EQ(time ? std::optional(FeedbackModel::dateText(*time)) : std::nullopt, c.read);
    }
}

TEST_F(FeedbackModelTest, ContextLinesAreSortedByKeyWithValuesAsTheAdminReadsThem) {
    const auto decoded = FeedbackModel::message(
        {{"id", "m"}, {"from", "user"}, {"text", "t"},
         {"context", {{"b", 2}, {"a", true}, {"c", "x"}, {"d", nullptr}, {"e", {1, 0}}, {"f", 2.5}, {"g", false}}}});
    ASSERT_TRUE(decoded);
    // Strings stand without quotes, while the other values keep their JSON form, arrays included.
    EXPECT_EQ(decoded->context, (std::vector<std::string>{"a: true", "b: 2", "c: x", "d: null", "e: [1,0]",
                                                          "f: 2.5", "g: false"}));
}

TEST_F(FeedbackModelTest, ThreadsDecodeWithTheirDefaults) {
    const auto full = FeedbackModel::thread({{"uid", "u1"}, {"email", "a@example.com"}, {"name", "Ada"},
                                             {"internal", true}, {"updated", "2026-03-01T09:15:30.250Z"},
                                             {"last", "hi"}, {"lastFrom", "vuda"}, {"unread", true}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "u1");
    EXPECT_EQ(full->email, "a@example.com");
    EXPECT_TRUE(full->internalAccount && full->unread && full->updated);
    EXPECT_EQ(full->lastFrom, Sender::vuda);
    // A sender or time that cannot be read becomes empty here and the thread stays, whereas a
    // message without a known sender is dropped. Only the uid is required, and it must be a
    // string.
    const auto bare = FeedbackModel::thread({{"uid", "u2"}, {"lastFrom", "admin"}, {"updated", "2026-03-01T09:15:30Z"}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (FeedbackModel::Thread{"u2", std::nullopt, std::nullopt, false, std::nullopt, "", std::nullopt, false}));
    EXPECT_FALSE(FeedbackModel::thread({{"uid", 7}}));
    EXPECT_FALSE(FeedbackModel::thread(Json::array()));
}

TEST_F(FeedbackModelTest, AUsersSendCarriesTheSnapshotAndTheFlagItIsAbout) {
    FeedbackModel& m = make();
    signIn();
    ASSERT_TRUE(run(m.send("  The agenda didn\u2019t move \n")));
    // The excerpt is 400 characters long and is cut to 300 when the flag is made, before anything
    // is sent.
    m.open(Flag::of(std::string("turn-9"), "entry-4", std::string(400, 'x')));
    ASSERT_TRUE(m.flag());
    EXPECT_EQ(m.flag()->excerpt.size(), 300u);
    ASSERT_TRUE(run(m.send("Wrong card")));
    // The send before this one succeeded and dropped its flag, so a new one is given; it has no
    // turn.
    m.open(Flag::of(std::nullopt, "entry-5", "short"));
    ASSERT_TRUE(run(m.send("Again")));

    const auto sent = service.received("send");
    ASSERT_EQ(sent.size(), 3u);
    // The whole body is compared, so this also shows that the text is trimmed and that a user's
    // send carries no uid.
    EXPECT_EQ(sent[0].body, (Json{{"op", "send"}, {"text", "The agenda didn\u2019t move"},
                                  {"context", {{"app_version", "0.1.0"}, {"channel", "release"}, {"cues", 2}, {"source", "toolbar"}}}}));
    // A flag adds its own keys to the snapshot and changes the source from "toolbar" to "flag".
    EXPECT_EQ(sent[1].body["context"], (Json{{"app_version", "0.1.0"}, {"channel", "release"}, {"cues", 2},
                                             {"source", "flag"}, {"entry", "entry-4"},
                                             {"excerpt", std::string(300, 'x')}, {"turn", "turn-9"}}));
    // A turn that is not there leaves the key out; it is not sent as null.
    EXPECT_FALSE(sent[2].body["context"].contains("turn"));
    EXPECT_EQ(m.flag(), std::nullopt);
    // The stored messages show at once.
    ASSERT_GE(m.messages().size(), 3u);
    EXPECT_EQ(m.messages().back().text, "Again");
    EXPECT_EQ(m.messages().back().context.front(), "app_version: 0.1.0");
    // Only the length and the source are reported, not the text. The first is 22 after trimming,
    // with the curly apostrophe as one character although it takes three bytes.
    EXPECT_EQ(events, (std::vector<std::string>{R"(feedback_sent {"characters":22,"source":"toolbar"})",
                                                R"(feedback_sent {"characters":10,"source":"flag"})",
                                                R"(feedback_sent {"characters":5,"source":"flag"})"}));
}

// A reload's answer that left the service before a send landed is older than the list the send
// added to: the sent message stays until a later reload shows the thread as it now stands.
TEST_F(FeedbackModelTest, AReloadAskedBeforeASendLandsKeepsTheSentMessage) {
    FeedbackModel& m = make();
    signIn();
    SigninStandin::Answer before;
    before.body = R"({"messages":[]})";
    before.held = true;
    standin.script({before});
    const std::size_t asked = standin.requests().size();
    platform::Task<void> late = m.reload();
    ASSERT_TRUE(until([&] { return standin.requests().size() > asked; }));
    ASSERT_TRUE(run(m.send("Are you there?")));
    ASSERT_EQ(m.messages().size(), 1u);
    standin.releaseHeld();
    run(std::move(late));
    ASSERT_EQ(m.messages().size(), 1u) << "a late answer took the sent message back";
    EXPECT_EQ(m.messages().front().text, "Are you there?");
    // The late answer leaves the list alone but still counts as a finished load.
    EXPECT_TRUE(m.loaded());
    // This list comes from the service, which has stored the sent message, so it shows once and
    // not twice.
    run(m.reload());
    ASSERT_EQ(m.messages().size(), 1u);
    EXPECT_EQ(m.messages().front().text, "Are you there?");
}

TEST_F(FeedbackModelTest, CharactersAreCountedAndCutAsAReaderSeesThem) {
    FeedbackModel& m = make();
    signIn();
    // "e" and a combining accent, and a flag of two regional indicators: one character each.
    const std::string accent = "e\u0301";
    const std::string flag = "\U0001F1E9\U0001F1EA";
    // The trailing space and the no-break space are trimmed. Left are two characters, though they
    // take 11 bytes and four code points.
    ASSERT_TRUE(run(m.send(accent + flag + " \u00a0")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], R"(feedback_sent {"characters":2,"source":"toolbar"})");
    std::string reply;
    // 301 characters of three bytes each make 903 bytes; the cut to 300 characters leaves 900 and
    // never splits a letter from its accent.
    for (int i = 0; i < 301; ++i) {
        reply += accent;
    }
    const Flag cut = Flag::of(std::nullopt, "entry", reply);
    EXPECT_EQ(cut.excerpt.size(), 300 * accent.size());
}

TEST_F(FeedbackModelTest, AnAdminOpensTheFirstThreadRepliesWithItsUidAndNeverFlags) {
    service.addAdmin("uid-root");
    service.setAccount("uid-bob", {"bob@example.com", "Bob", true});
    service.add("uid-ada", "user", "From Ada");
    // Bob writes after Ada, so his thread is the newest and the one that opens by itself.
    service.add("uid-bob", "user", "From Bob");
    FeedbackModel& m = make("uid-root");
    signIn();
    ASSERT_TRUE(m.isAdmin());
    EXPECT_EQ(m.unread(), 2);
    m.open(Flag::of(std::nullopt, "entry-1", "text"));
    EXPECT_EQ(m.flag(), std::nullopt);
    // Read right after open(), so the one step counted below comes from the first thread opening
    // by itself.
    const int focus = m.focusRequest();
    ASSERT_TRUE(until([&] { return m.openThread() && !m.messages().empty(); }));
    EXPECT_EQ(m.openThread()->id, "uid-bob");  // the newest first
    EXPECT_EQ(m.openThread()->name, "Bob");
    EXPECT_TRUE(m.openThread()->internalAccount);
    EXPECT_EQ(m.focusRequest(), focus + 1);
    EXPECT_EQ(m.messages()[0].text, "From Bob");
    // Both threads were unread; loading Bob's leaves only Ada's.
    ASSERT_TRUE(until([&] { return m.inbox().size() == 2 && m.unread() == 1; }));

    ASSERT_TRUE(run(m.send("Thanks, Bob")));
    const auto sent = service.received("send");
    ASSERT_EQ(sent.size(), 1u);
    // An admin's send names the thread by uid and carries no context snapshot.
    EXPECT_EQ(sent[0].body, (Json{{"op", "send"}, {"text", "Thanks, Bob"}, {"uid", "uid-bob"}}));
    // The service files the admin's answer under "vuda", the sender that users see.
    EXPECT_EQ(service.conversation("uid-bob").back()["from"], "vuda");
    EXPECT_TRUE(events.empty());  // an admin's answers are not the product's feedback
    const auto threads = service.received("thread");
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(threads.back().body["uid"], "uid-bob");
}

TEST_F(FeedbackModelTest, AThreadTheAdminLeftWhileItLoadedKeepsItsLateAnswerOut) {
    service.addAdmin("uid-root");
    service.add("uid-ada", "user", "From Ada");
    service.add("uid-bob", "user", "From Bob");
    FeedbackModel& m = make("uid-root");
    signIn();
    run(m.reload());  // opens Bob's thread and loads it
    ASSERT_TRUE(until([&] { return !m.messages().empty(); }));
    ASSERT_EQ(m.openThread()->id, "uid-bob");
    std::vector<std::string> shown;
    // The subscription is kept in a variable so that it lasts to the end of the test.
    auto watch = m.messages.subscribe([&](const std::vector<FeedbackModel::Message>& list) {
        shown.push_back(list.empty() ? "empty" : list.front().text);
    });
    // Drops whatever subscribing itself may have reported, so only later changes are listed.
    shown.clear();
    platform::Task<void> late = m.reload();  // Bob's again, in flight
    const auto ada = std::find_if(m.inbox().begin(), m.inbox().end(),
                                  [](const FeedbackModel::Thread& t) { return t.id == "uid-ada"; });
    ASSERT_NE(ada, m.inbox().end());
    m.openInboxThread(*ada);
    // Bob's reload runs to its end, but by then his thread is no longer the open one.
    run(std::move(late));
    ASSERT_TRUE(until([&] { return !m.messages().empty(); }));
    platform::testing::settle();
    EXPECT_EQ(m.openThread()->id, "uid-ada");
    // Changing threads empties the list first and Ada's messages follow. A "From Bob" in between
    // would be the late answer let in.
    EXPECT_EQ(shown, (std::vector<std::string>{"empty", "From Ada"}));
}

TEST_F(FeedbackModelTest, SigningOutClosesAndClearsButKeepsTheDraftAndTheNextSignInAsksAtOnce) {
    service.addAdmin("uid-root");
    service.add("uid-ada", "user", "From Ada");
    FeedbackModel& m = make("uid-root");
    signIn();
    m.draft.set("half a thought");
    m.open();
    ASSERT_TRUE(until([&] { return !m.messages().empty() && !m.inbox().empty(); }));
    // All the checks down to the draft run without the event loop turning, so the clearing has to
    // be done when this call returns.
    m.setSignedIn(false);
    EXPECT_FALSE(m.isOpen());
    EXPECT_FALSE(m.isAdmin());
    EXPECT_EQ(m.unread(), 0);
    EXPECT_TRUE(m.messages().empty());
    EXPECT_TRUE(m.inbox().empty());
    EXPECT_EQ(m.openThread(), std::nullopt);
    EXPECT_FALSE(m.loaded());
    EXPECT_EQ(m.lastStatus(), std::nullopt);
    EXPECT_EQ(m.draft(), "half a thought");
    // No loop runs any more.
    const std::size_t asked = service.received().size();
    // Long enough for two status rounds and eighty panel reloads, had either loop lived on.
    clock.advance(1200s);
    platform::testing::settle();
    EXPECT_EQ(service.received().size(), asked);
    const std::size_t statuses = count("status");
    m.setSignedIn(true);
    // The clock does not move here: a new sign-in asks without waiting for the interval.
    ASSERT_TRUE(until([&] { return count("status") == statuses + 1; }));
}

TEST_F(FeedbackModelTest, TheGreetingIsAskedOnceAndAgainOnlyAfterAFailure) {
    FeedbackModel& m = make();
    signIn();
    service.fail("greet", FeedbackStandin::Fault::serverError);
    m.greetOnce();
    EXPECT_EQ(defaults->getBool("feedback.greeted"), true);  // before the request
    // The first greeting is still on its way, but the stored mark is already set, so this call
    // asks nothing.
    m.greetOnce();
    ASSERT_TRUE(until([&] { return !logLines.empty(); }));
    EXPECT_EQ(count("greet"), 1u);
    // The failure takes the mark back, which is what lets the next greetOnce() try again.
    EXPECT_EQ(defaults->getBool("feedback.greeted"), false);
    EXPECT_EQ(logLines[0].rfind("Feedback greeting failed: ", 0), 0u) << logLines[0];

    const std::size_t statuses = count("status");
    m.greetOnce();
    // A greeting that succeeds is followed by a status request, and that brings the count and the
    // reply.
    ASSERT_TRUE(until([&] { return count("status") == statuses + 1 && !replies.empty(); }));
    EXPECT_EQ(count("greet"), 2u);
    EXPECT_EQ(m.unread(), 1);
    EXPECT_EQ(replies[0].rfind(FeedbackStandin::greeting, 0), 0u);
    m.greetOnce();
    platform::testing::settle();
    EXPECT_EQ(count("greet"), 2u);
}

TEST_F(FeedbackModelTest, AFailedSendSaysWhyAndKeepsTheFlagForTheRetry) {
    FeedbackModel& m = make();
    signIn();
    m.open(Flag::of(std::nullopt, "entry-1", "reply"));
    service.fail("send", FeedbackStandin::Fault::serverError);
    EXPECT_FALSE(run(m.send("Hello")));
    // The user sees a general sentence; the cause goes to the log alone.
    EXPECT_EQ(m.error(), "That didn\u2019t send. Check your connection.");
    EXPECT_TRUE(m.flag());
    EXPECT_FALSE(m.sending());
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back().rfind("Feedback send failed: ", 0), 0u);
    EXPECT_TRUE(events.empty());
    // A text that cannot be written as JSON fails before anything is sent.
    const std::size_t sends = count("send");
    // The byte 0xff is not valid UTF-8, so writing the JSON throws and the send fails like any
    // other.
    EXPECT_FALSE(run(m.send("bad \xff byte")));
    EXPECT_EQ(count("send"), sends);
    EXPECT_EQ(m.error(), "That didn\u2019t send. Check your connection.");
    // Signed out: the token provider's error.
    signedIn = false;
    EXPECT_FALSE(run(m.send("Hello")));
    EXPECT_EQ(m.error(), "Sign in to message Vuda.");
    EXPECT_TRUE(m.flag());
    signedIn = true;
    // The same flag goes out with this retry, and only its success clears both the error and the
    // flag.
    EXPECT_TRUE(run(m.send("Hello")));
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_EQ(m.flag(), std::nullopt);
}

TEST_F(FeedbackModelTest, AnswersTheServiceGetsWrongFailTheRequestAsTheProtocolSays) {
    FeedbackModel& m = make();
    signIn();
    const struct {
        FeedbackStandin::Fault fault;
        bool fails;
        std::string error;  // what the failure says, in part
    } cases[] = {
        {FeedbackStandin::Fault::unauthorized, true, "401"},
        {FeedbackStandin::Fault::serverError, true, "500"},
        {FeedbackStandin::Fault::bareString, true, "not a JSON object"},
        {FeedbackStandin::Fault::arrayBody, false, ""},
        {FeedbackStandin::Fault::drop, true, ""},
    };
    // One message is on show before the faults, so a failed reload can be seen to keep it.
    service.add("uid-ada", "vuda", "Kept");
    run(m.reload());
    ASSERT_EQ(m.messages().size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        logLines.clear();
        // Set back by hand to show that a failed reload marks the panel as loaded too, so it does
        // not go on waiting.
        m.loaded.set(false);
        const std::size_t before = count("thread");
        service.fail("thread", c.fault);
        run(m.reload());
        EXPECT_EQ(count("thread"), before + 1);  // never sent twice
        EXPECT_TRUE(m.loaded());
        if (c.fails) {
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_EQ(logLines[0].rfind("Feedback reload failed: ", 0), 0u);
            // For the dropped connection the expected part is empty, which is found in any text,
            // so its wording is left open.
            EXPECT_NE(logLines[0].find(c.error), std::string::npos) << logLines[0];
            EXPECT_EQ(m.messages().size(), 1u);
        } else {
            EXPECT_TRUE(logLines.empty());
            EXPECT_TRUE(m.messages().empty());  // an array is an empty answer
            // The array emptied the list; this brings "Kept" back for the case that follows.
            run(m.reload());
        }
    }
    // A failed status changes nothing and says nothing.
    logLines.clear();
    // A status that fails leaves this 3 standing and, unlike a failed reload, writes no log line.
    m.unread.set(3);
    service.fail("status", FeedbackStandin::Fault::serverError);
    run(m.refreshStatus(true));
    EXPECT_EQ(m.unread(), 3);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(FeedbackModelTest, AnAnswerPastTheSizeLimitFailsTheReloadAndKeepsWhatWasShown) {
    FeedbackModel& m = make();
    signIn();
    service.add("uid-ada", "vuda", "Kept");
    run(m.reload());
    ASSERT_EQ(m.messages().size(), 1u);
    std::string huge = R"({"messages":[{"id":"x","from":"vuda","text":")";
    // The text alone fills the limit and the JSON around it goes past. The answer is otherwise
    // well formed, so only its size can make it fail.
    huge.append(FeedbackModel::maxAnswerBytes, 'a');
    huge += R"("}]})";
    standin.script({{200, huge}});
    logLines.clear();
    run(m.reload());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0].rfind("Feedback reload failed: ", 0), 0u);
    EXPECT_EQ(m.messages().size(), 1u);
    EXPECT_EQ(m.messages()[0].text, "Kept");
}

TEST_F(FeedbackModelTest, AnUnchangedReloadLeavesTheConversationAlone) {
    FeedbackModel& m = make();
    signIn();
    service.add("uid-ada", "user", "Hi");
    int changes = 0;
    auto watch = m.messages.subscribe([&](const auto&) { ++changes; });
    changes = 0;
    run(m.reload());
    run(m.reload());
    // The first reload brings "Hi"; the second gets the same list and must not report a change.
    EXPECT_EQ(changes, 1);
}

TEST_F(FeedbackModelTest, TheOpenPanelReloadsEveryFifteenSecondsUntilClosed) {
    FeedbackModel& m = make();
    signIn();
    m.open();
    // Waits for the load to end and not just for the request, so the 15 seconds are counted from a
    // loop that is waiting again.
    ASSERT_TRUE(until([&] { return count("thread") == 1 && loads == 1; }));
    clock.advance(14s);
    platform::testing::settle();
    EXPECT_EQ(count("thread"), 1u);
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return count("thread") == 2 && loads == 2; }));
    m.close();
    // Four more reloads would fall into this minute if closing did not stop the loop.
    clock.advance(60s);
    platform::testing::settle();
    EXPECT_EQ(count("thread"), 2u);
}

TEST_F(FeedbackModelTest, RequestsCarryTheTokenAsBearerAndJSON) {
    make();
    signIn();
    const auto recorded = standin.requests();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().path, "/api/feedback");
    EXPECT_EQ(recorded.back().method, "POST");
    // The recorded header has its token masked, so this checks the scheme and not the token.
    EXPECT_EQ(recorded.back().headers.at("authorization"), "Bearer <secret>");
    EXPECT_EQ(recorded.back().headers.at("content-type"), "application/json");
    EXPECT_EQ(Json::parse(recorded.back().body), (Json{{"op", "status"}}));
}

}  // namespace
}  // namespace dorediz::support::testing
