// The panel offscreen over a real feedback model: sends go to the feedback stand-in, the
// offer asks the recording notification server; screenshots for review.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QEnterEvent>
#include <QTest>
#include <QToolButton>

#include "dorediz/Support/Views/FeedbackPanel.h"
#include "dorediz/Support/Views/VudaFace.h"
#include "dorediz/Support/tests/FeedbackTesting.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"
#include "tools/notification-standin/NotificationStandin.h"

namespace dorediz::support::views::testing {
namespace {

using Message = FeedbackModel::Message;
using Sender = FeedbackModel::Sender;
using Thread = FeedbackModel::Thread;
using dorediz::views::Screenshot;
using dorediz::views::Theme;

class FeedbackPanelTest : public support::testing::FeedbackFixture {
  protected:
    // With the clock set to a fixed time, the ages shown in the panel and in the screenshots do
    // not depend on when the test runs.
    FeedbackPanelTest() {
        clock.setNow(FeedbackModel::Time(std::chrono::seconds(1'800'000'000)));
        make();
    }
    // The panel was built with a reference to the model and raw pointers to the notifications and
    // the clock, so it goes before all three.
    ~FeedbackPanelTest() override { panel.reset(); }

    // Builds a fresh panel from the members as they are at the call. A test that wants the
    // notification offer must fill notifications first, otherwise the panel gets a null pointer.
    FeedbackPanel& show(QSize size = {360, 480}) {
        FeedbackPanel::Parts parts;
        parts.notifications = notifications.get();
        parts.clock = &clock;
        // Records the address instead of starting a browser, so a test can compare what would have
        // been opened.
        parts.openURL = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
        panel = std::make_unique<FeedbackPanel>(*model, std::move(parts));
        panel->resize(size);
        panel->show();
        platform::testing::settle();
        return *panel;
    }
    void shoot(const std::string& name) {
        platform::testing::settle();
        const QImage image = Screenshot::render(*panel, 2, Theme::bar());
        // An empty result from save counts as a failure. As an EXPECT it marks the test failed but
        // lets the remaining checks run.
        EXPECT_FALSE(Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString("feedback-" + name))
                         .isEmpty());
    }
    // The time is two minutes before the clock, so messages built in one test share it and differ
    // by id, sender and text.
    Message message(std::string id, Sender from, std::string text, std::vector<std::string> context = {}) {
        return Message{std::move(id), from, std::move(text), clock.now() - std::chrono::minutes(2),
                       std::move(context)};
    }
    // Finds widgets by object name and leaves out those that are hidden or sit under a hidden
    // parent. A size of 0 therefore means nothing to see, not that no such widget exists. Call it
    // again after a model change, since the panel may have replaced its widgets.
    template <typename W>
    std::vector<W*> all(const char* name) const {
        std::vector<W*> out;
        for (W* w : panel->findChildren<W*>(QString::fromLatin1(name))) {
            if (w->isVisibleTo(panel.get())) {
                out.push_back(w);
            }
        }
        return out;
    }
    // Matches the whole text, not a part of it, and returns nullptr when no visible label has it.
    QLabel* labelWith(const QString& text) const {
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(panel.get())) {
                return label;
            }
        }
        return nullptr;
    }

    // The same lookup for message texts, which are held by TextBlock widgets rather than labels.
    dorediz::views::TextBlock* messageWith(const QString& text) const {
        for (auto* block : panel->findChildren<dorediz::views::TextBlock*>()) {
            if (block->text() == text && block->isVisibleTo(panel.get())) {
                return block;
            }
        }
        return nullptr;
    }

    // Declared before the panel, so that it is destroyed after it. It stays null in tests that do
    // not show the offer.
    std::unique_ptr<VudaNotifications> notifications;
    std::unique_ptr<FeedbackPanel> panel;
    std::vector<std::string> opened;
};

TEST_F(FeedbackPanelTest, TheUserLayoutShowsTheIntroThenTheConversationWithTheOffer) {
    // The server has to be up before VudaNotifications is constructed, because the constructor
    // already starts refresh(). Without an answer on the bus the permission would become refused,
    // and the wait below for notAsked would fail.
    tools::NotificationStandin server;
    VudaNotifications::Environment environment;
    environment.defaults = defaults.get();
    notifications = std::make_unique<VudaNotifications>(std::move(environment));
    ASSERT_TRUE(until([&] { return notifications->permission() == VudaNotifications::Permission::notAsked; }));
    show();
    EXPECT_EQ(labelWith(QStringLiteral("Vuda")) != nullptr, true);
    EXPECT_EQ(all<QWidget>("intro").size(), 0u);  // not before the first load
    model->loaded.set(true);
    platform::testing::settle();
    EXPECT_EQ(all<QWidget>("intro").size(), 1u);
    shoot("user-intro");

    // The first messages take the intro's place, and with the permission at notAsked the offer
    // joins the conversation.
    model->messages.set({message("m1", Sender::vuda, "Hi, I'm Vuda. Tell me what was off."),
                         message("m2", Sender::user, "The agenda didn\u2019t move when I said next.")});
    platform::testing::settle();
    EXPECT_EQ(all<QWidget>("intro").size(), 0u);
    ASSERT_EQ(all<QWidget>("notifyMe").size(), 1u);
    EXPECT_EQ(all<QWidget>("messageRow").size(), 2u);
    shoot("user-conversation");
    // Message text can be selected for copying; the bubble is as wide as its short text.
    auto* said = messageWith(QStringLiteral("The agenda didn\u2019t move when I said next."));
    ASSERT_NE(said, nullptr);
    said->select(0, 10);
    EXPECT_EQ(said->selectedText(), QStringLiteral("The agenda"));
    // The panel is 360 wide, so a width under 300 rules out a bubble stretched across it. The
    // lower bound is the length of the text on one line, which rules out one squeezed too narrow.
    EXPECT_LT(said->width(), 300);
    EXPECT_GE(said->width(), QFontMetrics(said->font()).horizontalAdvance(said->text()));

    // "Notify me" asks, the answer is stored and the offer goes.
    auto buttons = all<QPushButton>("notifyMeButton");
    ASSERT_EQ(buttons.size(), 1u);
    buttons[0]->click();
    // The permission becomes allowed only when refresh() reads a stored true, so this wait covers
    // both the storing and the reading back.
    ASSERT_TRUE(until([&] { return notifications->permission() == VudaNotifications::Permission::allowed; }));
    platform::testing::settle();
    EXPECT_EQ(all<QWidget>("notifyMe").size(), 0u);

    // The booking button reports before it opens the page.
    auto book = all<QPushButton>("bookCall");
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0]->toolTip(), QStringLiteral("30 minutes with Vuda, from his calendar."));
    book[0]->click();
    // Must stop the test here, as back() on an empty list is undefined.
    ASSERT_FALSE(events.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and whatever follows the event's name is ignored.
    EXPECT_EQ(events.back().rfind("feedback_booking_opened", 0), 0u);
    EXPECT_EQ(opened, std::vector<std::string>{FeedbackModel::bookingURL().toString().toStdString()});
}

TEST_F(FeedbackPanelTest, AFlaggedReplyAsksWhatWasOff) {
    // The flag is set before the panel exists, so the placeholder has to come from the model's
    // state at construction and not from a later change.
    model->open(FeedbackModel::Flag::of("turn-1", "entry-1", "Your agenda has three items."));
    show();
    auto* composer = panel->findChild<dorediz::views::ComposerTextView*>();
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->placeholder(), QStringLiteral("What was off about that reply?"));
    shoot("user-flagged");
}

TEST_F(FeedbackPanelTest, AFailedSendPutsTheTextBackUnlessSomethingNewWasTyped) {
    signIn();
    show();
    struct Case {
        const char* name;
        std::string typedMeanwhile;
        std::string draftAfter;
    };
    // The failed text returns only into an empty draft; in the second case the newer draft wins
    // and the failed text is not put back.
    const std::vector<Case> cases{
        {"nothing typed meanwhile", "", "The agenda didn\u2019t move"},
        {"a new draft typed", "Something else", "Something else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in each round, so that both sends meet a server error.
        service.fail("send", tools::FeedbackStandin::Fault::serverError);
        model->draft.set("The agenda didn\u2019t move");
        auto buttons = all<QToolButton>("sendButton");
        ASSERT_EQ(buttons.size(), 1u);
        EXPECT_TRUE(buttons[0]->isEnabled());
        EXPECT_EQ(buttons[0]->accessibleName(), QStringLiteral("Send to Vuda"));
        panel->submit();
        EXPECT_EQ(model->draft(), "");  // cleared at once
        // Typed after submit() has cleared the draft and before the wait below lets the failure
        // arrive.
        if (!c.typedMeanwhile.empty()) {
            model->draft.set(c.typedMeanwhile);
        }
        ASSERT_TRUE(until([&] { return !model->sending() && model->error().has_value(); }));
        platform::testing::settle();
        EXPECT_EQ(model->draft(), c.draftAfter);
        shoot(std::string("user-failed-send") + (c.typedMeanwhile.empty() ? "" : "-new-draft"));
    }
    ASSERT_NE(labelWith(QString::fromStdString(*model->error())), nullptr);
    // A blank draft is never sent.
    const std::size_t sends = count("send");
    model->draft.set("   \n ");
    platform::testing::settle();
    EXPECT_FALSE(all<QToolButton>("sendButton")[0]->isEnabled());
    panel->submit();
    platform::testing::settle();
    // A refused submit leaves the draft as it was, unlike a real send, which clears it at once.
    EXPECT_EQ(model->draft(), "   \n ");
    EXPECT_EQ(count("send"), sends);
}

TEST_F(FeedbackPanelTest, TheAdminLayoutShowsTheInboxAndTheThreadWithDetailsKeptAcrossReloads) {
    model->isAdmin.set(true);
    show({900, 600});
    // No thread: an empty pane without composer or transcript.
    EXPECT_EQ(all<QWidget>("transcript").size(), 0u);
    EXPECT_EQ(all<QWidget>("composerRow").size(), 0u);

    // Ada has the optional fields filled and is unread. Bob leaves two of them empty, and his last
    // message is from Vuda, which is why his preview is expected to start with "You: ".
    Thread ada{"uid-ada", "ada@example.com", "Ada Lovelace", true, clock.now() - std::chrono::minutes(5),
               "The agenda didn\u2019t move", Sender::user, true};
    Thread bob{"uid-bob", "bob@example.com", std::nullopt, false, std::nullopt, "Thanks!", Sender::vuda, false};
    model->loaded.set(true);
    model->unread.set(1);
    model->inbox.set({ada, bob});
    model->openThread.set(ada);
    const std::vector<Message> messages{
        message("m1", Sender::user, "The agenda didn\u2019t move", {"app_version: 0.1.0", "source: toolbar"}),
        message("m2", Sender::vuda, "Thanks, looking at it now.")};
    model->messages.set(messages);
    platform::testing::settle();
    ASSERT_NE(labelWith(QStringLiteral("1 unread")), nullptr);
    ASSERT_EQ(all<QWidget>("inboxRow").size(), 2u);
    EXPECT_EQ(all<QWidget>("internalTag").size(), 2u);  // the row and the thread header
    ASSERT_NE(labelWith(QStringLiteral("You: Thanks!")), nullptr);
    // The read thread's dot is clear but keeps its place.
    for (QWidget* dot : all<QWidget>("unreadDot")) {
        EXPECT_EQ(dot->width(), 7);
    }
    auto* composer = panel->findChild<dorediz::views::ComposerTextView*>();
    ASSERT_NE(composer, nullptr);
    // findChild also returns hidden widgets, so finding the composer does not yet show that it is
    // on screen.
    EXPECT_TRUE(composer->isVisibleTo(panel.get()));
    EXPECT_EQ(composer->placeholder(), QStringLiteral("Reply as Vuda\u2026"));

    auto toggles = all<QToolButton>("detailsToggle");
    // Two messages but one toggle: only m1 carries context lines.
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0]->accessibleName(), QStringLiteral("Show details"));
    EXPECT_EQ(all<QWidget>("contextBlock").size(), 0u);
    toggles[0]->click();
    platform::testing::settle();
    ASSERT_EQ(all<QWidget>("contextBlock").size(), 1u);
    EXPECT_EQ(all<QToolButton>("detailsToggle")[0]->accessibleName(), QStringLiteral("Hide details"));
    // A reload that replaces the list keeps the block open.
    model->messages.set({messages[0], messages[1], message("m3", Sender::user, "And the cues too")});
    platform::testing::settle();
    EXPECT_EQ(all<QWidget>("contextBlock").size(), 1u);
    shoot("admin");
    // Looked up again, because the button from before the reload may be gone.
    all<QToolButton>("detailsToggle")[0]->click();
    platform::testing::settle();
    EXPECT_EQ(all<QWidget>("contextBlock").size(), 0u);
}

TEST_F(FeedbackPanelTest, OnlyAnUnselectedInboxRowShowsTheHoverColourAndKeepsItAcrossReloads) {
    model->isAdmin.set(true);
    Thread ada;
    ada.id = "uid-ada";
    ada.name = "Ada";
    Thread bob;
    bob.id = "uid-bob";
    bob.name = "Bob";
    model->inbox.set({ada, bob});
    model->openThread.set(ada);
    show({900, 600});
    // Samples one pixel near the left edge at half height, beside the row's content. The row is
    // rendered over the bar colour, so a row that paints no background of its own reads as that
    // colour. It is fetched by index on each call because a reload may replace it.
    const auto background = [&](int index) {
        QWidget* row = all<QWidget>("inboxRow").at(index);
        const QImage image = Screenshot::render(*row, 1, Theme::bar());
        return Screenshot::at(image, 3, row->height() / 2.0);
    };
    // Sends the enter or leave event straight to the row, so the result does not depend on where
    // the real pointer is.
    const auto hover = [&](int index, bool on) {
        QWidget* row = all<QWidget>("inboxRow").at(index);
        if (on) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(row, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(row, &leave);
        }
    };
    EXPECT_EQ(background(0).rgb(), Theme::raised().rgb());
    EXPECT_EQ(background(1).rgb(), Theme::bar().rgb());
    // Row 0 is the open thread; its selected colour must win over the hover.
    hover(0, true);
    EXPECT_EQ(background(0).rgb(), Theme::raised().rgb());
    hover(0, false);
    hover(1, true);
    const QColor hovered = background(1);
    EXPECT_GT(hovered.lightness(), Theme::bar().lightness());
    // The inbox reloads while the pointer rests on the row.
    model->inbox.set({ada, bob});
    platform::testing::settle();
    EXPECT_EQ(background(1).rgb(), hovered.rgb());
    hover(1, false);
    EXPECT_EQ(background(1).rgb(), Theme::bar().rgb());
}

TEST_F(FeedbackPanelTest, AMessageOfOneEndlessWordIsWrappedAtThePanelsWidth) {
    // Messages come from the service: one unbroken run of 400,000 characters.
    const std::string word(400000, 'x');
    show();
    for (const Sender from : {Sender::vuda, Sender::user}) {
        SCOPED_TRACE(from == Sender::vuda ? "from Vuda" : "in the user's bubble");
        model->messages.set({message("m1", from, word), message("m2", Sender::user, "After it")});
        platform::testing::settle();
        auto* endless = messageWith(QString::fromStdString(word));
        ASSERT_NE(endless, nullptr);
        const int lineHeight = QFontMetrics(endless->font()).height();
        // Maps the block's right edge into the panel's coordinates, so margins and the bubble's
        // indent count too.
        EXPECT_LE(endless->mapTo(panel.get(), QPoint(endless->width(), 0)).x(), panel->width());
        // At 6 pixels a character, for example, a 360 wide line holds 60 of them and the run needs
        // about 6,667 lines. The bound of 100 leaves ample room for other fonts.
        EXPECT_GT(endless->height(), 100 * lineHeight) << "the run is broken into lines";
    }
}

TEST_F(FeedbackPanelTest, TheTranscriptStaysAtTheNewestMessage) {
    show();
    std::vector<Message> messages;
    // Forty messages are meant to overflow a panel 480 high.
    for (int i = 0; i < 40; ++i) {
        messages.push_back(message("m" + std::to_string(i), i % 2 ? Sender::vuda : Sender::user,
                                   "Message number " + std::to_string(i)));
    }
    model->messages.set(messages);
    platform::testing::settle();
    auto areas = all<QAbstractScrollArea>("transcript");
    ASSERT_EQ(areas.size(), 1u);
    QScrollBar* bar = areas[0]->verticalScrollBar();
    // Without this, a transcript too short to scroll would pass the next check with 0 equal to 0.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // A reload of the same conversation keeps the place the person scrolled up to.
    bar->setValue(bar->maximum() - 100);
    model->messages.set(messages);
    platform::testing::settle();
    bar = all<QAbstractScrollArea>("transcript")[0]->verticalScrollBar();
    // The content is the same, so the maximum is too, and the person is still 100 above the end.
    EXPECT_EQ(bar->value(), bar->maximum() - 100);
    // A new message brings it to the bottom.
    messages.push_back(message("m40", Sender::vuda, "The newest"));
    model->messages.set(messages);
    platform::testing::settle();
    bar = all<QAbstractScrollArea>("transcript")[0]->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(FeedbackPanelTest, TheComposerKeepsTheKeyboardWhileTheModelReloads) {
    FeedbackPanel& shown = show();
    shown.activateWindow();
    // A widget has focus only in an active window, so the checks below would fail without this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    auto* composer = shown.findChild<dorediz::views::ComposerTextView*>();
    ASSERT_NE(composer, nullptr);
    composer->setFocus(Qt::MouseFocusReason);
    platform::testing::settle();
    ASSERT_TRUE(composer->hasFocus());
    // The status poll and the panel's reloads land while the person types.
    model->unread.set(1);
    platform::testing::settle();
    EXPECT_TRUE(composer->hasFocus()) << "after the unread count changed";
    model->messages.set({message("m1", Sender::vuda, "Hello")});
    platform::testing::settle();
    EXPECT_TRUE(composer->hasFocus()) << "after a reload";
}

TEST(VudaFaceTest, IsARoundPortraitWithAClearOutside) {
    // A side of 28 at scale 2 gives 56 pixels, so (28, 28) is the middle of the portrait and (0,
    // 0) a corner outside the circle.
    const QImage face = VudaFace::picture(28, 2).toImage();
    EXPECT_EQ(face.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(face.pixelColor(28, 28).alpha(), 255);
}

}  // namespace
}  // namespace dorediz::support::views::testing
