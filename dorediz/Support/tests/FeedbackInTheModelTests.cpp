// The feedback model inside the application model, against the feedback stand-in: the
// model's wiring carries the sign-in, the replies and the unread count.
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Support/tests/FeedbackTesting.h"

namespace dorediz::support::testing {
namespace {

// Keeps each count in the order it came, nullopt included, so a test can tell a cleared badge from
// one that shows zero.
struct KeptBadge final : model::Badge {
    std::vector<std::optional<std::int64_t>> counts;
    void setCount(std::optional<std::int64_t> count) override { counts.push_back(count); }
};

// Deliveries and removals go into one list, so back() shows which came last; the "removed " prefix
// tells the two apart.
struct KeptNotifications final : model::ReplyNotifications {
    std::vector<std::string> notified;
    void notify(const std::string& text, const std::string& at) override { notified.push_back(text + " @ " + at); }
    platform::Task<void> refresh() override { co_return; }
    void removeDelivered(const std::string& id) override { notified.push_back("removed " + id); }
};

class FeedbackInTheModelTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        serveFeedback(standin, service);
        model::AppModel::Environment env = environment();
        FeedbackModel::Environment parts;
        parts.signInOrigin = QUrl(QString::fromStdString(standin.origin()));
        parts.clock = &clock;
        parts.defaults = defaults.get();
        parts.network = &network;
        auto made = std::make_unique<FeedbackModel>(std::move(parts));
        // The plain pointer is taken before the move, because env owns the object from then on and
        // passes it on through make().
        feedback = made.get();
        env.services.feedback = std::move(made);
        auto kept = std::make_unique<KeptNotifications>();
        notifications = kept.get();
        env.services.replyNotifications = std::move(kept);
        env.badge = &badge;
        make(std::move(env));
        const std::string token = standin.issueIDToken("uid-ada");
        // Set after make(), so nothing make() does can replace it. The token is issued once and
        // copied into the closure, which outlives the local.
        feedback->identityToken = [token](platform::CancelToken) -> platform::Task<std::string> { co_return token; };
        model::testing::drainEvents();
    }

    tools::SigninStandin standin;
    tools::FeedbackStandin service;
    QNetworkAccessManager network;
    FeedbackModel* feedback = nullptr;
    KeptNotifications* notifications = nullptr;
    KeptBadge badge;
};

TEST_F(FeedbackInTheModelTest, ABuildersReplyReachesTheBadgeAndTheNotificationsAndReadingItClearsThem) {
    // The reply is stored before the sign-in, so the first status request already counts it and no
    // clock has to move.
    service.reply("uid-ada", "Try the new build");
    // Only the account changes here; that the feedback model follows is the wiring under test.
    model->account.set({model::AccountState::Kind::signedIn, account::DoredizUser{"uid-ada", {}, "Ada", {}, {}}});
    ASSERT_TRUE(feedback->isSignedIn());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return feedback->unread() == 1; }));
    ASSERT_FALSE(badge.counts.empty());
    EXPECT_EQ(badge.counts.back(), 1);
    // Removal lines share the list, so they are left out before counting; the reply must have been
    // announced exactly once.
    const auto replies = std::count_if(notifications->notified.begin(), notifications->notified.end(),
                                       [](const std::string& line) { return line.rfind("removed", 0) != 0; });
    ASSERT_EQ(replies, 1);
    // Only the text and the day are compared, since the rest of the time is not fixed by this
    // test.
    EXPECT_EQ(notifications->notified.back().rfind("Try the new build @ 2026-03-01T", 0), 0u);

    // The reply notification's click opens the panel, whose load reads the reply.
    notifications->onOpen();
    // The panel is open at once, but its load is still a request, so the count needs the wait
    // below.
    EXPECT_TRUE(feedback->isOpen());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return feedback->unread() == 0; }));
    // A count of zero reaches the badge as nullopt, not as 0.
    EXPECT_EQ(badge.counts.back(), std::nullopt);
    EXPECT_EQ(notifications->notified.back(), "removed vuda-reply");

    // Signing out stops the loops and clears the count.
    model->account.set({model::AccountState::Kind::signedOut, std::nullopt});
    EXPECT_FALSE(feedback->isSignedIn());
    EXPECT_FALSE(feedback->isOpen());
}

// This fixture sets no context callback of its own, so the snapshot in the request has to come
// from the application model.
TEST_F(FeedbackInTheModelTest, AUsersSendCarriesTheModelsContextSnapshot) {
    model->account.set({model::AccountState::Kind::signedIn, account::DoredizUser{"uid-ada", {}, "Ada", {}, {}}});
    platform::Task<bool> sent = feedback->send("The agenda didn\u2019t move");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return sent.isReady(); }));
    const auto received = service.received("send");
    ASSERT_EQ(received.size(), 1u);
    const nlohmann::json& context = received[0].body["context"];
    // Most of these values depend on the machine or on the state of the model, so only their
    // presence is checked; the loop names the key that is absent.
    for (const char* key : {"app_version", "app_build", "channel", "os_version", "camera_in_use", "listening",
                            "overlay_enabled", "extension_health", "cues", "cues_visible", "source"}) {
        EXPECT_TRUE(context.contains(key)) << key;
    }
    EXPECT_EQ(context["source"], "toolbar");
    EXPECT_EQ(context["channel"], "release");
}

}  // namespace
}  // namespace dorediz::support::testing
