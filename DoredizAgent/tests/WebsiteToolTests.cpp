// inspect_website against a stand-in inspection service: the argument, the report, the
// screenshot item, the saved pictures and the Google file note.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Website/Facts.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;

// The id the tool has to extract is the path part between "/d/" and "/edit". The "#slide=id.p12"
// fragment has to be left out of it, which the offer test checks through offers_->front().id.
constexpr const char* slidesLink =
    "https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUv/edit#slide=id.p12";

// What the stand-in service answers, and what it was asked.
struct Service {
    // Empty means the next inspection fails with the text in failure, so a test picks success or
    // failure just by setting or not setting this.
    std::optional<WebsiteInspection> answer;
    std::string failure = "the site could not be reached.";
    // Filled before the outcome is decided, so a failed inspection is recorded too. An empty list
    // therefore proves that the tool refused the argument by itself.
    std::vector<QUrl> asked;
};

// The parameters are taken by value because a coroutine keeps its own copies of them in its frame.
// References could dangle once the lambda that started it has returned. The throw happens inside
// the coroutine body, so it reaches the caller through the task, as a real failed inspection
// would.
platform::Task<WebsiteInspection> inspectWith(std::shared_ptr<Service> service, QUrl url) {
    service->asked.push_back(url);
    if (!service->answer) {
        throw std::runtime_error(service->failure);
    }
    co_return *service->answer;
}

// Records the link before answering, so a test can check which file was offered as well as how the
// note reads for that answer.
platform::Task<bool> offerWith(std::shared_ptr<std::vector<GoogleFileLink>> offers, bool answer,
                               GoogleFileLink link) {
    offers->push_back(link);
    co_return answer;
}

class WebsiteTool : public ::testing::Test {
  protected:
    WebsiteTool() : workspace_(folder_.path(), clock_) { workspace_.prepare(); }

    // offer_ is read and copied here, so it has to be set before the executor is built. service_
    // is shared by pointer, so a change to its answer or failure is also seen by an executor that
    // already exists.
    ChatToolExecutor executor(bool withService = true) {
        ToolServices services = ToolServices::none();
        if (withService) {
            services.inspectWebsite = [s = service_](QUrl url, platform::CancelToken) {
                return inspectWith(s, url);
            };
        }
        // Without a value in offer_ the offer service stays as ToolServices::none() left it, which
        // is a different case from a service that answers false.
        if (offer_) {
            services.offerGoogleFile = [o = offers_, a = *offer_](GoogleFileLink link) {
                return offerWith(o, a, link);
            };
        }
        return ChatToolExecutor(workspace_, services);
    }
    // Runs one inspect_website call to its end and returns the result. The arguments may be any
    // valid JSON, not just an object, which the refusal test relies on.
    ToolResult run(const std::string& arguments, bool withService = true) {
        std::optional<ToolResult> result;
        const ChatToolExecutor tools = executor(withService);
        // The lambda is a coroutine that captures by reference, and its captures live in the
        // closure object, not in the coroutine frame. It needs a name and has to outlive the task;
        // calling a temporary lambda here would leave the running coroutine with dangling
        // captures.
        auto body = [&]() -> platform::Task<void> {
            auto pending = tools.run(FunctionCall("c1", "inspect_website", JSONValue::parse(arguments)));
            result = co_await std::move(pending);
        };
        auto task = body();
        // This check does not end the test, so the fallback below turns a call that never finished
        // into an ordinary error result instead of reading an empty optional.
        EXPECT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); }));
        return result.value_or(ToolResult::error("no result"));
    }
    // Asks for the Google file note directly, without an inspection, so the returned text has no
    // report in front of it and can be compared from its first character.
    std::string note(const char* link) {
        std::optional<std::string> text;
        const ChatToolExecutor tools = executor();
        const auto parsed = GoogleFileLink::parse(QUrl(link));
        EXPECT_TRUE(parsed) << link;
        auto body = [&]() -> platform::Task<void> {
            auto pending = tools.googleFileNote(*parsed);
            text = co_await std::move(pending);
        };
        auto task = body();
        EXPECT_TRUE(platform::testing::spinUntil([&] { return text.has_value(); }));
        return text.value_or("");
    }

    // The order of the first three members matters: workspace_ is built from folder_ and clock_,
    // so both have to be declared before it, and they are destroyed after it.
    TestFolder folder_;
    platform::ManualClock clock_;
    Workspace workspace_;
    std::shared_ptr<Service> service_ = std::make_shared<Service>();
    // Three states: no value means no offer service, false a service that declines, true one that
    // accepts and so makes the note speak of a button.
    std::optional<bool> offer_;
    std::shared_ptr<std::vector<GoogleFileLink>> offers_ =
        std::make_shared<std::vector<GoogleFileLink>>();
};

TEST_F(WebsiteTool, AddressesTheModelCannotMeanAreRefusedBeforeTheService) {
    // The cases are a host without a dot, a url that is no string, a missing url, two JSON values
    // that are no object, and a scheme other than http(s). They share one message.
    for (const char* arguments :
         {R"({"url": "intranet"})", R"({"url": 5})", "{}", R"("example.com")", "null",
          R"({"url": "ftp://example.com"})"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(run(arguments),
                  ToolResult::error("inspect_website needs an http(s) url like https://example.com."));
    }
    EXPECT_TRUE(service_->asked.empty());
    // The address is valid here, so the error can only come from the missing service.
    EXPECT_EQ(run(R"({"url": "example.com"})", /*withService=*/false),
              ToolResult::error("This build cannot look at websites. Ask the user to describe the "
                                "look, or use web search for the facts."));
}

TEST_F(WebsiteTool, TheReportComesWithTheScreenshotAndTheSavedPictures) {
    // Five bytes are enough to pin the encoding: three become "/9j/" and the remaining two "4AA=",
    // with one padding character, in the data URL below.
    const std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00};
    service_->answer = WebsiteInspection(
        QUrl("https://www.example.org/after-redirect"), JSONValue::parse(R"({"title": "Hi"})"),
        jpeg, std::make_pair<std::int64_t, std::int64_t>(1440, 3600),
        {{"example-org-page.jpg", 1440, 900, "the top of the page"},
         {"logo-abc123.png", 64, 32, "the logo"}});
    const ToolResult result = run(R"({"url": " <example.org/start> ", "other": 1})");
    ASSERT_EQ(service_->asked.size(), 1u);
    EXPECT_EQ(service_->asked.front().toString().toStdString(), "https://example.org/start");
    EXPECT_FALSE(result.isError);
    EXPECT_FALSE(result.workspaceChanged);
    EXPECT_TRUE(result.events.empty());
    // The first line shows the address the inspection ended on, not the one asked for, followed by
    // the facts, here just the title in quotes.
    EXPECT_EQ(result.output,
              "Website: https://www.example.org/after-redirect  \"Hi\"\n\n"
              "Screenshot: the page top to bottom (1440\u00d73600), attached as an image after "
              "this result.\n\n"
              "Saved to the workspace, the real thing, ready to show as <img "
              "src=\"files/NAME\">:\n"
              "- example-org-page.jpg (1440\u00d7900): the top of the page\n"
              "- logo-abc123.png (64\u00d732): the logo");
    ASSERT_EQ(result.extraInput.size(), 1u);
    // The host is the one asked for, not the one the page redirected to.
    EXPECT_EQ(result.extraInput.front().text(),
              R"({"content":[{"text":"From the app, not the user: the screenshot inspect_website took of example.org. The user has not seen it.","type":"input_text"},{"detail":"auto","image_url":"data:image/jpeg;base64,/9j/4AA=","type":"input_image"}],"role":"user"})");
}

// The table covers the optional parts of the record separately. The record has null facts, so
// nothing stands between the address and the tail, and the whole output can be compared.
TEST_F(WebsiteTool, ScreenshotAndSavedSentencesFollowWhatTheRecordHolds) {
    const struct {
        const char* name;
        bool screenshot;
        bool size;
        bool saved;
        const char* tail;
    } cases[] = {
        {"a screenshot without a size", true, false, false,
         "\n\nScreenshot: the page top to bottom, attached as an image after this result."},
        {"no screenshot but a picture", false, false, true,
         "\n\nNo screenshot could be taken; go by the facts above.\n\nSaved to the workspace, "
         "the real thing, ready to show as <img src=\"files/NAME\">:\n- a.png (2\u00d71): it"},
        {"nothing at all", false, false, false,
         "\n\nNo screenshot could be taken; go by the facts above."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebsiteInspection record(QUrl("https://example.org/"), JSONValue());
        if (c.screenshot) record.screenshot = std::vector<std::uint8_t>{1, 2, 3};
        if (c.size) record.screenshotSize = std::make_pair<std::int64_t, std::int64_t>(1, 1);
        if (c.saved) record.saved.push_back({"a.png", 2, 1, "it"});
        service_->answer = record;
        const ToolResult result = run(R"({"url": "example.org"})");
        EXPECT_EQ(result.output, "Website: https://example.org/" + std::string(c.tail));
        // The extra input item exists just when there are screenshot bytes; a saved picture alone
        // adds none.
        EXPECT_EQ(result.extraInput.size(), c.screenshot ? 1u : 0u);
    }
}

TEST_F(WebsiteTool, AFailedInspectionNamesTheHostAndKeepsTheGoogleNote) {
    // The failure text is a clause that ends in a full stop, because the tool puts "Could not
    // load", the host and a colon in front of it.
    service_->failure = "the address serves application/zip, not a web page.";
    EXPECT_EQ(run(R"({"url": "https://files.example.com/a.zip"})"),
              ToolResult::error("Could not load files.example.com: the address serves "
                                "application/zip, not a web page."));

    service_->failure = "the website inspection did not finish in 30 seconds.";
    const ToolResult result = run(std::string(R"({"url": ")") + slidesLink + R"("})");
    EXPECT_TRUE(result.isError);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // note is left to the tests below.
    EXPECT_EQ(result.output.rfind("Error: Could not load docs.google.com: the website inspection "
                                  "did not finish in 30 seconds.\n\nThis is a Google Slides deck "
                                  "in the user's Drive.",
                                  0),
              0u)
        << result.output;
    EXPECT_NE(result.output.find("File \u203a Download, as PowerPoint or PDF"), std::string::npos);
}

TEST_F(WebsiteTool, TheGoogleNoteFollowsTheReportForALoadedLink) {
    // Has to be set before run(), which copies the value into the executor it builds.
    offer_ = true;
    service_->answer = WebsiteInspection(QUrl(slidesLink), JSONValue());
    const ToolResult result = run(std::string(R"({"url": ")") + slidesLink + R"("})");
    EXPECT_FALSE(result.isError);
    const std::string expectedTail =
        "\n\nNo screenshot could be taken; go by the facts above.\n\nThis is a Google Slides "
        "deck in the user's Drive. Loading it as a page shows Google's editor, not the file: "
        "some of it, never all of it. If a picture saved above already shows what the user "
        "wants, use it. For anything more (the whole file, another slide or page, its text), "
        "the app now shows the user a button above the message box that gets this file from "
        "their Google Drive. Tell them to click it and send; the whole file then comes "
        "attached. Do not ask for screenshots, slide numbers or an export.";
    // Stops the test when the output is too short. The subtraction below is unsigned and would
    // wrap around, and substr would then throw.
    ASSERT_GE(result.output.size(), expectedTail.size());
    EXPECT_EQ(result.output.substr(result.output.size() - expectedTail.size()), expectedTail);
    ASSERT_EQ(offers_->size(), 1u);
    EXPECT_EQ(offers_->front().id, "1AbCdEfGhIjKlMnOpQrStUv");
}

// A declined offer (the first case) and a missing offer service (the other three) both have to end
// in download advice. The export formats differ by kind, and a plain Drive file names none.
TEST_F(WebsiteTool, EveryKindGetsItsDownloadAdviceWithoutAnOffer) {
    const struct {
        const char* link;
        std::optional<bool> offer;
        const char* start;
        const char* end;
    } cases[] = {
        {slidesLink, false, "This is a Google Slides deck in the user's Drive.",
         "ask the user to download it from Google Slides (File \u203a Download, as PowerPoint or "
         "PDF) and drop it here. Do not ask for screenshots or slide numbers."},
        {"https://docs.google.com/document/d/1AbCdEfGhIjKlMnOpQrStUv/edit", std::nullopt,
         "This is a Google Doc in the user's Drive.",
         "ask the user to download it from Google Docs (File \u203a Download, as PDF) and drop "
         "it here. Do not ask for screenshots or slide numbers."},
        {"https://docs.google.com/spreadsheets/d/1AbCdEfGhIjKlMnOpQrStUv/edit", std::nullopt,
         "This is a Google Sheet in the user's Drive.",
         "ask the user to download it from Google Sheets (File \u203a Download, as CSV) and drop "
         "it here. Do not ask for screenshots or slide numbers."},
        {"https://drive.google.com/file/d/1AbCdEfGhIjKlMnOpQrStUv/view", std::nullopt,
         "This is a Google Drive file in the user's Drive.",
         "ask the user to download it from Google Drive and drop it here. Do not ask for "
         "screenshots or slide numbers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        offer_ = c.offer;
        const std::string text = note(c.link);
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
        const std::string end = c.end;
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
    }
}

}  // namespace
}  // namespace dorediz::agent
