#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/tests/GoogleSlidesSheetsTesting.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::agent {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Chart = GoogleSlidesDeck::LinkedChart;
using Outcome = GoogleClient::ThumbnailOutcome;

// Depth 0 returns the element unwrapped; each further level puts one more group around it.
std::string nested(int depth, const std::string& inner) {
    std::string out = inner;
    for (int i = 0; i < depth; ++i) {
        out = R"({"elementGroup": {"children": [)" + out + "]}}";
    }
    return out;
}

// chartId is pasted in as raw JSON, so a caller can pass a number, a quoted string or 1e300. extra
// has to bring its own leading comma.
std::string chartElement(const std::string& id, const std::string& chartId,
                         const std::string& extra = "") {
    return R"({"sheetsChart": {"spreadsheetId": ")" + id + R"(", "chartId": )" + chartId + "}" +
           extra + "}";
}

TEST(GoogleSlidesDeckTest, ChartsAreFoundInGroupsInWalkOrderWithTheirSlideNumbers) {
    // The third entry is not an object but still takes slide number 3, so the chart on "d" is on
    // slide 4. Dropping such entries would shift the numbers of the slides after them. On "b", the
    // chart without a spreadsheetId and the two elements that are not objects are passed over.
    const std::string json =
        R"({"title": "Deck", "slides": [
          {"objectId": "a", "pageElements": [)" +
        chartElement("S2", "1", R"(, "title": " \n ")") + "," +
        nested(2, chartElement("S1", "2", R"(, "title": "Deep\n")")) + "," +
        chartElement("S2", "3.9") + R"(]},
          {"objectId": "b", "slideProperties": {"isSkipped": true}, "pageElements": [)" +
        chartElement("S1", "\"4\"") + "," + chartElement("S1", "1e300") + "," +
        R"({"sheetsChart": {"chartId": 5}}, 7, "text"]},
          "not an object",
          {"objectId": "d", "pageElements": [)" +
        nested(31, chartElement("S3", "6")) + "," + nested(32, chartElement("S4", "7")) + "," +
        nested(40, chartElement("S5", "8")) + "]}]}";
    const GoogleSlidesDeck deck = GoogleSlidesDeck::fromJSON(json);
    EXPECT_EQ(deck.title, "Deck");
    ASSERT_EQ(deck.slides.size(), 4u);
    EXPECT_EQ(deck.slides[0].objectID, "a");
    EXPECT_FALSE(deck.slides[0].skipped);
    EXPECT_TRUE(deck.slides[1].skipped);
    EXPECT_EQ(deck.slides[2], GoogleSlidesDeck::Slide{});
    // A blank title is none; a fraction is truncated; a string or an id beyond 64 bits is no
    // chart; 31 groups down is found, 32 is not.
    const std::vector<Chart> charts{{1, "S2", 1, std::nullopt},
                                    {1, "S1", 2, "Deep"},
                                    {1, "S2", 3, std::nullopt},
                                    {4, "S3", 6, std::nullopt}};
    EXPECT_EQ(deck.linkedCharts, charts);
    // The flat list is the slides' own lists joined in slide order, so its first three entries are
    // those of slide "a".
    EXPECT_EQ(deck.slides[0].charts, (std::vector<Chart>(charts.begin(), charts.begin() + 3)));
    // S2 holds two charts but is listed once, at the place of its first. S4 and S5 are absent
    // because their charts lie too deep to be found.
    EXPECT_EQ(deck.spreadsheetIDs, (std::vector<std::string>{"S2", "S1", "S3"}));
}

TEST(GoogleSlidesDeckTest, AnswersWithoutASlidesArrayAreRefused) {
    for (const char* json : {"", "[]", "{\"title\": \"x\"}", "{\"slides\": {}}", "{\"slides\": 3}",
                             "\"slides\"", "{\"slides\": [}"}) {
        SCOPED_TRACE(json);
        // fromJSON reports by throwing. The ADD_FAILURE line is reached only when nothing was
        // thrown, and it lets the loop go on to the remaining inputs.
        try {
            GoogleSlidesDeck::fromJSON(json);
            ADD_FAILURE() << "no error";
        } catch (const GoogleAPIError& e) {
            EXPECT_EQ(e, GoogleAPIError::badResponse("slides"));
        }
    }
    // An empty slides array is a valid deck, and a title that is not a string becomes an empty one
    // instead of an error.
    const GoogleSlidesDeck empty = GoogleSlidesDeck::fromJSON(R"({"slides": [], "title": 4})");
    EXPECT_EQ(empty, GoogleSlidesDeck("", {}));
}

TEST(GoogleSlidesDeckTest, SpreadsheetsAreListedInTheOrderOfTheirFirstChart) {
    // The constructor derives both lists from the slides. B comes before A because its chart is
    // met first, and its second chart on slide 3 adds no second entry.
    const GoogleSlidesDeck deck("T", {{"s1", false, {{1, "B", 9, std::nullopt}}},
                                      {"s2", false, {}},
                                      {"s3", true, {{3, "A", 1, "x"}, {3, "B", 2, std::nullopt}}}});
    EXPECT_EQ(deck.spreadsheetIDs, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(deck.linkedCharts.size(), 3u);
}

TEST(GoogleSlidesDeckTest, LinkedChartsGoToJSONAndBack) {
    // The chart ID works out to 9007199254740992, which is 2 to the 53rd, the end of the range in
    // which a double holds each whole number. It must be written with its full digits and come
    // back unchanged.
    const Chart titled{2, "S", 9007199254740993LL - 1, "Revenue"};
    const Chart bare{5, "S", -4, std::nullopt};
    EXPECT_EQ(titled.json().text(),
              R"({"chartID":9007199254740992,"slide":2,"spreadsheetID":"S","title":"Revenue"})");
    // A missing title is left out of the object, not written as null, and reads back as no title.
    EXPECT_EQ(bare.json().text(), R"({"chartID":-4,"slide":5,"spreadsheetID":"S"})");
    EXPECT_EQ(Chart::fromJSON(titled.json()), titled);
    EXPECT_EQ(Chart::fromJSON(bare.json()), bare);
    // Without a usable chart ID there is no chart: a missing ID and one beyond 64 bits both give
    // an empty result.
    EXPECT_FALSE(Chart::fromJSON(JSONValue::parse(R"({"slide": 1, "spreadsheetID": "S"})")));
    EXPECT_FALSE(Chart::fromJSON(JSONValue::parse(R"({"slide": 1, "spreadsheetID": "S", "chartID": 1e300})")));
}

class GoogleSlidesTest : public SlidesSheetsTest {};

TEST_F(GoogleSlidesTest, ThePresentationIsAskedForWithItsFieldListAsWritten) {
    const GoogleSlidesDeck deck = exampleDeck();
    // The parentheses and commas of the field list go out unescaped, so the comparison is with the
    // literal request line.
    EXPECT_EQ(standin.requestLines(),
              (std::vector<std::string>{
                  "GET /v1/presentations/1DeckOfTenSlides000000?fields=title,slides(objectId,"
                  "slideProperties(isSkipped),pageElements) HTTP/1.1"}));
    EXPECT_EQ(deck.title, "Quarterly review");
    ASSERT_EQ(deck.slides.size(), 10u);
    EXPECT_TRUE(deck.slides[3].skipped);
    EXPECT_EQ(deck.linkedCharts, (std::vector<Chart>{{2, salesID, 101, "Revenue"},
                                                     {5, salesID, 101, std::nullopt},
                                                     {7, salesID, 202, "Regions"},
                                                     {9, costsID, 303, "Costs by month"}}));
    EXPECT_EQ(deck.spreadsheetIDs, (std::vector<std::string>{salesID, costsID}));

    // The ID is escaped as one path segment, space to %20 and slash to %2F; a bare slash would
    // split it into two. The error still carries the ID as the caller gave it.
    auto missing = run(client.presentation("no such/deck"));
    EXPECT_EQ(googleError(missing), GoogleAPIError::noAccess("no such/deck"));
    EXPECT_EQ(standin.requestLines().back(),
              "GET /v1/presentations/no%20such%2Fdeck?fields=title,slides(objectId,"
              "slideProperties(isSkipped),pageElements) HTTP/1.1");
    slides.addPresentation("1DeckWithoutSlides0000", R"({"title": "x"})");
    EXPECT_EQ(googleError(run(client.presentation("1DeckWithoutSlides0000"))),
              GoogleAPIError::badResponse("slides"));
}

TEST_F(GoogleSlidesTest, AThumbnailIsTwoRequestsAndOnlyTheFirstCarriesTheToken) {
    auto out = run(client.thumbnail(exampleDeckID, "p3"));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(*out->value, pngOf("p3"));
    // The first request goes to the API with the bearer token and the second to the content origin
    // without it. The picture's URL comes out of an answer, so the token must not travel along to
    // it.
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].line,
              "GET /v1/presentations/1DeckOfTenSlides000000/pages/p3/thumbnail?thumbnailProperties."
              "thumbnailSize=LARGE&thumbnailProperties.mimeType=PNG HTTP/1.1");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + token);
    EXPECT_EQ(requests[1].origin, "content");
    EXPECT_FALSE(requests[1].header("Authorization"));
}

TEST_F(GoogleSlidesTest, ThumbnailAnswersThatAreNotAPictureFail) {
    // One picture has another format's leading bytes and the other stops after four of the eight
    // signature bytes. Both downloads succeed, so it is the check of the content that fails them.
    slides.addThumbnail(exampleDeckID, "jpeg", "\xFF\xD8\xFF\xE0 JFIF");
    slides.addThumbnail(exampleDeckID, "short", "\x89PNG");
    StandinAnswer noURL;
    noURL.body = R"({"width": 1600, "contentUrl": 12})";
    StandinAnswer badURL;
    badURL.body = R"({"contentUrl": "not a url"})";
    const struct {
        const char* page;
        std::optional<StandinAnswer> script;  // for the plain and the settled call
        GoogleAPIError error;
    } cases[] = {
        {"jpeg", std::nullopt, GoogleAPIError::badResponse("a PNG")},
        {"short", std::nullopt, GoogleAPIError::badResponse("a PNG")},
        {"p1", noURL, GoogleAPIError::badResponse("contentUrl")},
        {"p2", badURL, GoogleAPIError::badResponse("a valid URL")},
        {"p404", std::nullopt, GoogleAPIError::noAccess(exampleDeckID)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        if (c.script) {
            slides.scriptThumbnail(exampleDeckID, c.page, {*c.script, *c.script});
        }
        EXPECT_EQ(googleError(run(client.thumbnail(exampleDeckID, c.page))), c.error);
        // The same failure that thumbnail() reports as an error arrives here as a value, so the
        // caller has an outcome to store in each of these cases.
        auto settled = run(client.settleThumbnail(exampleDeckID, c.page));
        ASSERT_TRUE(settled->value);
        EXPECT_EQ(*settled->value, Outcome::failed());
    }
}

TEST_F(GoogleSlidesTest, ARateLimitedThumbnailIsTriedOnceMoreAfterTwoSeconds) {
    const StandinAnswer limited = StandinAnswer::googleError(429, "Rate Limit Exceeded", {"rateLimitExceeded"});
    // Only the rate limit leads to a second try, and there is no third. A 401 gives unauthorized
    // on the first try or the second, while a 500 ends as failed after one request.
    const struct {
        const char* page;
        std::vector<StandinAnswer> script;
        Outcome outcome;
        std::size_t thumbnailRequests;
    } cases[] = {
        {"p2", {limited}, Outcome::picture(pngOf("p2")), 2},
        {"p3", {limited, limited}, Outcome::failed(), 2},
        {"p4", {limited, StandinAnswer::googleError(401, "no", {"authError"})}, Outcome::unauthorized(), 2},
        {"p5", {StandinAnswer::googleError(401, "no", {"authError"})}, Outcome::unauthorized(), 1},
        {"p6", {StandinAnswer::googleError(500, "down", {"backendError"})}, Outcome::failed(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        slides.scriptThumbnail(exampleDeckID, c.page, c.script);
        const std::size_t before = slides.answered(Route::thumbnail);
        auto out = launch(client.settleThumbnail(exampleDeckID, c.page));
        if (c.thumbnailRequests == 2) {
            // The first answer and then the retry's timer have to be there before the clock moves.
            // If the clock were advanced earlier, the wait would start from the later time and
            // 2000 ms would not be enough to end it.
            ASSERT_TRUE(spinUntil([&] { return slides.answered(Route::thumbnail) == before + 1; }));
            // Only the retry's wait is pending: due two seconds from now.
            ASSERT_TRUE(spinUntil([&] {
                return clock.pendingTimers() == 1 && clock.nextDeadline() == clock.uptime() + 2s;
            }));
            // At 1999 ms nothing may have happened, and settle() gives a retry that came too early
            // the chance to show up. The last millisecond makes the wait due.
            clock.advance(1999ms);
            settle();
            EXPECT_FALSE(out->done);
            EXPECT_EQ(slides.answered(Route::thumbnail), before + 1);
            clock.advance(1ms);
        }
        ASSERT_TRUE(spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->value);
        EXPECT_EQ(*out->value, c.outcome);
        EXPECT_EQ(slides.answered(Route::thumbnail), before + c.thumbnailRequests);
    }
}

TEST_F(GoogleSlidesTest, AnEmptyPageOrACancelledWaitEndsFailed) {
    // An empty page ID and a token cancelled beforehand both end before anything is sent, which
    // the request count of 0 confirms.
    auto empty = run(client.settleThumbnail(exampleDeckID, ""));
    EXPECT_EQ(*empty->value, Outcome::failed());
    platform::CancelSource cancelled;
    cancelled.cancel();
    EXPECT_EQ(*run(client.settleThumbnail(exampleDeckID, "p1", cancelled.token()))->value,
              Outcome::failed());
    EXPECT_EQ(standin.requestCount(), 0u);

    slides.scriptThumbnail(exampleDeckID, "p1",
                           {StandinAnswer::googleError(429, "slow down", {"rateLimitExceeded"})});
    platform::CancelSource source;
    auto out = launch(client.settleThumbnail(exampleDeckID, "p1", source.token()));
    ASSERT_TRUE(spinUntil([&] {
        return clock.pendingTimers() == 1 && clock.nextDeadline() == clock.uptime() + 2s;
    }));
    // The clock is not advanced here, so the call can end only because the cancel interrupts the
    // wait. The count stays at 1, since no retry follows.
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(*out->value, Outcome::failed());
    EXPECT_EQ(standin.requestCount(), 1u);
}

TEST_F(GoogleSlidesTest, NoMoreThumbnailsThanTheConcurrencyAreInFlight) {
    const GoogleSlidesDeck deck = exampleDeck();
    // A concurrency below one is raised to one; taken literally, 0 would start no slide and the
    // call could not finish.
    const struct {
        int concurrency;
        std::size_t inFlight;
    } cases[] = {{4, 4}, {1, 1}, {0, 1}, {-3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.concurrency);
        slides.resetCounts();
        // While the route is held, its requests pile up unanswered, which makes the number in
        // flight readable. settle() below leaves time for one request too many to arrive before
        // the count is checked.
        slides.hold(Route::thumbnail);
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        // The callback writes to progress by reference, so the vector must outlive the call. The
        // callback runs on the main thread, and the vector therefore needs no lock.
        auto out = launch(client.thumbnails(deck, exampleDeckID, c.concurrency,
                                                  [&](std::int64_t done, std::int64_t total) {
                                                      EXPECT_TRUE(platform::MainThread::isCurrent());
                                                      progress.emplace_back(done, total);
                                                  }));
        ASSERT_TRUE(spinUntil([&] { return slides.waiting(Route::thumbnail) >= c.inFlight; }));
        settle();
        EXPECT_EQ(slides.inFlight(Route::thumbnail), c.inFlight);
        slides.open(Route::thumbnail);
        ASSERT_TRUE(spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->value);
        EXPECT_EQ(out->value->size(), 10u);
        // The result is keyed by slide number counted from 1, which matches the page names p1 to
        // p10. Each picture has to sit under its own slide whatever order the answers came in.
        for (const auto& [number, png] : *out->value) {
            EXPECT_EQ(png, pngOf("p" + std::to_string(number)));
        }
        EXPECT_EQ(slides.maxInFlight(Route::thumbnail), c.inFlight);
        // How far the downloads overlap depends on timing, so only an upper bound holds for them.
        // The bound shows that a slide keeps its slot through both of its requests.
        EXPECT_LE(slides.maxInFlight(Route::content), c.inFlight);
        // Progress rises by one per finished slide, from 1 of 10 to 10 of 10, with no call for 0.
        std::vector<std::pair<std::int64_t, std::int64_t>> expected;
        for (int i = 1; i <= 10; ++i) {
            expected.emplace_back(i, 10);
        }
        EXPECT_EQ(progress, expected);
    }
}

TEST_F(GoogleSlidesTest, AnUnauthorizedThumbnailStartsNoFurtherRequestButLetsTheRunningFinish) {
    const GoogleSlidesDeck deck = exampleDeck();
    slides.hold(Route::thumbnail);
    // Counting goes by answers: the second one the route gives is the refusal, whichever slide it
    // belongs to.
    slides.refuseThumbnailAnswer(2);
    std::vector<std::int64_t> progress;
    auto out = launch(client.thumbnails(deck, exampleDeckID, 4,
                                        [&](std::int64_t done, std::int64_t) { progress.push_back(done); }));
    ASSERT_TRUE(spinUntil([&] { return slides.waiting(Route::thumbnail) >= 4; }));
    slides.release(Route::thumbnail);  // the first finishes, the fifth starts
    ASSERT_TRUE(spinUntil([&] { return slides.answered(Route::content) == 1; }));
    // The fifth request must be waiting before the next release. Otherwise the refusal could come
    // first and keep it from starting, and the counts below would be off.
    ASSERT_TRUE(spinUntil([&] { return slides.waiting(Route::thumbnail) >= 4; }));
    slides.release(Route::thumbnail);  // the second is refused
    ASSERT_TRUE(spinUntil([&] { return progress.size() == 2; }));
    settle();
    // Of the four running, one was refused and no sixth took its place, so three remain.
    EXPECT_EQ(slides.waiting(Route::thumbnail), 3u);
    slides.open(Route::thumbnail);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    // Five slides were started and one was refused, which leaves four pictures. The refused slide
    // still counts as progress, hence five calls.
    EXPECT_EQ(out->value->size(), 4u);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(linesStarting("/v1/presentations/1DeckOfTenSlides000000/pages/").size(), 5u);
}

TEST_F(GoogleSlidesTest, CancellingTheCallerEndsTheRunningAsFailedAndStartsNoOther) {
    const GoogleSlidesDeck deck = exampleDeck();
    slides.hold(Route::thumbnail);
    platform::CancelSource source;
    int calls = 0;
    auto out = launch(client.thumbnails(deck, exampleDeckID, 4,
                                        [&](std::int64_t, std::int64_t) { ++calls; }, source.token()));
    ASSERT_TRUE(spinUntil([&] { return slides.waiting(Route::thumbnail) >= 4; }));
    // The thumbnail answers are still held, so the call can finish only by giving up the four
    // running requests. Each of those reports progress once, and none leaves a picture.
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_TRUE(out->value->empty());
    EXPECT_EQ(calls, 4);
    // Opening the route afterwards lets a wrongly started fifth request appear before the lines
    // are counted.
    slides.open(Route::thumbnail);
    settle();
    EXPECT_EQ(linesStarting("/v1/presentations/1DeckOfTenSlides000000/pages/").size(), 4u);
}

TEST_F(GoogleSlidesTest, ASlideWithoutAPageIsMissingAndADeckWithoutSlidesAsksNothing) {
    // The second slide has no page ID: it sends no request and has no entry, but is counted in the
    // progress. The third keeps number 3 instead of moving up, and gets its picture although it is
    // marked as skipped.
    const GoogleSlidesDeck deck("T", {{"p1", false, {}}, {"", false, {}}, {"p3", true, {}}});
    int calls = 0;
    auto out = run(client.thumbnails(deck, exampleDeckID, 2, [&](std::int64_t, std::int64_t) { ++calls; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(*out->value, (std::map<std::int64_t, std::string>{{1, pngOf("p1")}, {3, pngOf("p3")}}));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(slides.answered(Route::thumbnail), 2u);

    // An empty deck gives an empty map and not an error. Progress is not called, so the count
    // stays at 3.
    auto none = run(client.thumbnails(GoogleSlidesDeck(), exampleDeckID, 4,
                                      [&](std::int64_t, std::int64_t) { ++calls; }));
    EXPECT_TRUE(none->value && none->value->empty());
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace dorediz::agent
