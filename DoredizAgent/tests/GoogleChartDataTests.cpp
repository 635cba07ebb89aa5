#include <gtest/gtest.h>

#include <limits>

#include "DoredizAgent/Google/GoogleChartData.h"
#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/tests/GoogleSlidesSheetsTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;
using Range = GoogleChartData::GridRange;
using Rows = std::vector<std::vector<std::string>>;
using Chart = GoogleSlidesDeck::LinkedChart;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A missing end is the start plus 1000 rows or 26 columns, so start row 2 ends at 1002 and start
// column 3 at 29. A fraction is cut, 1.9 to 1, while a string or a number beyond 64 bits counts as
// missing. The last case starts at 2^63 - 1024, the largest double below 2^63, where adding 1000
// still fits.
TEST(GoogleChartDataTest, GridRangesTakeDefaultsForWhatIsMissingOrOutOfRange) {
    const struct {
        const char* json;
        Range range;
    } cases[] = {
        {"[]", {0, 0, 1000, 0, 26}},
        {R"({"sheetId": 4, "startRowIndex": 2, "startColumnIndex": 3})", {4, 2, 1002, 3, 29}},
        {R"({"sheetId": 1.9, "startRowIndex": 0, "endRowIndex": 12, "startColumnIndex": 1,
             "endColumnIndex": 3})", {1, 0, 12, 1, 3}},
        {R"({"sheetId": 1e300, "startRowIndex": "2", "endRowIndex": -1e300})", {0, 0, 1000, 0, 26}},
        {R"({"startRowIndex": 9223372036854774784, "startColumnIndex": 9223372036854774784})",
         {0, 9223372036854774784, 9223372036854775784, 9223372036854774784, 9223372036854774810}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Range::fromJSON(JSONValue::parse(c.json)), c.range);
    }
    // Zero-based bounds with an exclusive end become one-based inclusive ones: the start gains one
    // and the end stays, so columns 1 to 3 read C2 to C3. A quote in the sheet's name is doubled.
    // A start that cannot gain one without overflowing gives no address.
    EXPECT_EQ((Range{0, 0, 12, 1, 3}).r1c1("Data"), "'Data'!R1C2:R12C3");
    EXPECT_EQ((Range{0, 0, 1000, 0, 26}).r1c1("It's"), "'It''s'!R1C1:R1000C26");
    EXPECT_EQ((Range{0, int64Max, int64Max, 0, 1}).r1c1("T"), std::nullopt);
}

// The domain stands last in the JSON but must come out first, because its values lead the table's
// rows. Its source is listed twice and returned once.
TEST(GoogleChartDataTest, SourceRangesComeDomainsFirstOnceEachAndNoDeeperThan32Levels) {
    const JSONValue spec = JSONValue::parse(R"({"basicChart": {
        "series": [{"series": {"sourceRange": {"sources": [{"sheetId": 1, "endRowIndex": 10,
            "startColumnIndex": 1, "endColumnIndex": 2}]}}}],
        "axis": [{"sourceRange": {"sources": [{"sheetId": 9}]}}],
        "domains": [{"domain": {"sourceRange": {"sources": [{"sheetId": 1, "endRowIndex": 10,
            "endColumnIndex": 1}, {"sheetId": 1, "endRowIndex": 10, "endColumnIndex": 1}]}}}]}})");
    EXPECT_EQ(GoogleChartData::sourceRanges(spec),
              (std::vector<Range>{{1, 0, 10, 0, 1}, {1, 0, 10, 1, 2}, {9, 0, 1000, 0, 26}}));

    auto wrapped = [](int levels) {
        std::string out = R"({"sourceRange": {"sources": [{"sheetId": 2}]}})";
        for (int i = 0; i < levels; ++i) {
            out = (i % 2 ? "[" + out + "]" : R"({"x": )" + out + "}");
        }
        return JSONValue::parse(out);
    };
    // The object that holds the range counts as a level too: with 31 wrappers it is the 32nd and
    // is read, with 32 it is left out without an error.
    EXPECT_EQ(GoogleChartData::sourceRanges(wrapped(31)).size(), 1u);
    EXPECT_TRUE(GoogleChartData::sourceRanges(wrapped(32)).empty());
    EXPECT_TRUE(GoogleChartData::sourceRanges(wrapped(200)).empty());
}

TEST(GoogleChartDataTest, EachRangeBecomesColumnsSideBySide) {
    Rows tall;
    for (int i = 0; i < 500; ++i) {
        tall.push_back({"r" + std::to_string(i)});
    }
    std::vector<std::pair<Range, Rows>> seventy;
    for (int i = 0; i < 70; ++i) {
        seventy.push_back({{0, 0, 2, i, i + 1}, {{"h" + std::to_string(i)}, {"v"}}});
    }
    // A range one row high is turned, so five cells across become five rows of one column. The
    // width follows the values, not the range: three columns with at most two values in a row give
    // two. Ranges without values add no rows. A table stops at 64 columns and at 201 rows, the
    // header and 200 more.
    const struct {
        const char* name;
        std::vector<std::pair<Range, Rows>> pairs;
        std::size_t rows, columns;
        std::vector<std::string> firstRow;
    } cases[] = {
        {"domain then series",
         {{{0, 0, 3, 0, 1}, {{"Month"}, {"Jan"}, {"Feb|x"}}},
          {{0, 0, 3, 1, 2}, {{"Sales"}, {"1"}}}},
         3, 2, {"Month", "Sales"}},
        {"along one row", {{{0, 0, 1, 0, 5}, {{"a", "b", "c", "d", "e"}}}}, 5, 1, {"a"}},
        {"block wider than its values", {{{0, 0, 2, 0, 3}, {{"a", "b"}, {"c"}}}}, 2, 2, {"a", "b"}},
        {"nothing read", {{{0, 0, 2, 0, 3}, {}}, {{0, 0, 1, 0, 5}, {{}}}}, 0, 0, {}},
        {"seventy ranges", seventy, 2, 64, {}},
        {"a long column", {{{0, 0, 1000, 0, 1}, tall}}, 201, 1, {"r0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows table = GoogleChartData::table(c.pairs);
        ASSERT_EQ(table.size(), c.rows);
        for (const auto& row : table) {
            EXPECT_EQ(row.size(), c.columns);
        }
        if (!c.firstRow.empty()) {
            EXPECT_EQ(table[0], c.firstRow);
        }
    }
    // The shorter series gets an empty cell beside Feb. The pipe is escaped in this step, since a
    // bare one would end the Markdown cell early.
    const Rows domain = GoogleChartData::table(cases[0].pairs);
    EXPECT_EQ(domain, (Rows{{"Month", "Sales"}, {"Jan", "1"}, {"Feb\\|x", ""}}));
    EXPECT_EQ(GoogleChartData::table(cases[1].pairs),
              (Rows{{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}));
}

// A line break in a chart's title becomes a space, as it would end the heading, while the pipe in
// the spreadsheet's name stays bare outside the table. The count is written even when there are no
// sections.
TEST(GoogleChartDataTest, TheDocumentClosesWithTheCountOfChartsNotRead) {
    const GoogleChartData::Section section{3, "Revenue\nnow", "line", "Book|", "S", {{"a"}, {"1"}}};
    EXPECT_EQ(GoogleChartData::document("deck\nname.pptx", {section}, 1),
              "# Chart data for deck\nname.pptx, from Google Sheets\n"
              "\n## Slide 3: Revenue now (line chart)\nFrom \"Book|\", sheet \"S\".\n\n| a |\n|---|\n| 1 |\n"
              "\n1 linked chart could not be read: the sheet was not shared with dorediz.\n");
    EXPECT_EQ(GoogleChartData::document("d", {}, 3),
              "# Chart data for d, from Google Sheets\n"
              "\n3 linked charts could not be read: the sheet was not shared with dorediz.\n");
}

class GoogleChartDataStandinTest : public SlidesSheetsTest {
  protected:
    // Flattens two layers of optional: the outer one is empty when the run failed, which is
    // recorded here as a test failure, the inner one when the deck has no linked charts.
    std::optional<GoogleChartData> read(const GoogleSlidesDeck& deck,
                                        std::set<std::string> allowed,
                                        platform::CancelToken cancel = {}) {
        auto out = run(client.chartData(deck, "Quarterly review.pptx", std::move(allowed), cancel));
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(std::nullopt);
    }
    std::vector<std::string> sheetsLines() const { return linesStarting("/v4/spreadsheets/"); }
};

// Starts after the slide number so that one text serves slides 2 and 5. The figures keep their
// separators because the request asks for formatted values.
const std::string revenueSection =
    ": Revenue by quarter (column chart)\nFrom \"Sales 2026\", sheet \"Data\".\n\n"
    "| Quarter | Revenue |\n|---|---|\n| Q1 | 1,200 |\n| Q2 | 1,350 |\n| Q3 | 980 |\n| Q4 | 1,610 |\n";
const std::string regionsSection =
    "\n## Slide 7: Regions (pie chart)\nFrom \"Sales 2026\", sheet \"It's regional\".\n\n"
    "| Region | Share |\n|---|---|\n| North | 40% |\n| South | 35% |\n| West | 25% |\n";
const std::string costsSection =
    "\n## Slide 9: Costs (line chart)\nFrom \"Costs\", sheet \"Monthly\".\n\n"
    "| Month | Variable |\n|---|---|\n| Jan | 4 |\n| Feb | 6 |\n";
const std::string header = "# Chart data for Quarterly review.pptx, from Google Sheets\n";

// Four charts take five requests: metadata once per spreadsheet, then values once per distinct
// chart, so the revenue chart on slides 2 and 5 is fetched a single time. The order of the
// requests is compared too.
TEST_F(GoogleChartDataStandinTest, EveryLinkedChartIsReadWithOneRequestPerSpreadsheetAndChart) {
    const GoogleSlidesDeck deck = exampleDeck();
    const auto data = read(deck, {salesID, costsID});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->markdown, header + "\n## Slide 2" + revenueSection + "\n## Slide 5" +
                                  revenueSection + regionsSection + costsSection);
    EXPECT_EQ(data->charts, 4);
    EXPECT_EQ(data->missing, 0);
    const std::string sales = "GET /v4/spreadsheets/1SalesSpreadsheet00000";
    const std::string costs = "GET /v4/spreadsheets/1CostsSpreadsheet00000";
    const std::string fields =
        "?fields=properties(title),sheets(properties(sheetId,title),charts(chartId,spec)) HTTP/1.1";
    const std::string values = "/values:batchGet?valueRenderOption=FORMATTED_VALUE&ranges=";
    EXPECT_EQ(sheetsLines(),
              (std::vector<std::string>{
                  sales + fields,
                  sales + values + "%27Data%27%21R1C1%3AR5C1&ranges=%27Data%27%21R1C2%3AR5C2 HTTP/1.1",
                  sales + values +
                      "%27It%27%27s%20regional%27%21R1C1%3AR4C1&ranges=%27It%27%27s%20regional%27%21R1C2%3AR4C2 HTTP/1.1",
                  costs + fields,
                  costs + values + "%27Monthly%27%21R1C1%3AR1000C1&ranges=%27Monthly%27%21R1C3%3AR1000C3 HTTP/1.1",
              }));
}

TEST_F(GoogleChartDataStandinTest, ChartsOutsideTheSetOrAfterARefusalAreCountedWithoutARequest) {
    const GoogleSlidesDeck deck = exampleDeck();
    const std::size_t before = standin.requestCount();

    const auto onlySales = read(deck, {salesID});
    ASSERT_TRUE(onlySales);
    EXPECT_EQ(onlySales->markdown,
              header + "\n## Slide 2" + revenueSection + "\n## Slide 5" + revenueSection +
                  regionsSection +
                  "\n1 linked chart could not be read: the sheet was not shared with dorediz.\n");
    EXPECT_EQ(sheetsLines().size(), 3u);

    const auto none = read(deck, {"1SomethingElse"});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (GoogleChartData{header + "\n4 linked charts could not be read: the sheet was "
                                               "not shared with dorediz.\n", 0, 4}));
    EXPECT_EQ(sheetsLines().size(), 3u);

    // A refused sign-in ends the whole read: after one request the costs spreadsheet is not tried
    // and all four charts count as missing. The 3 in the sum below stands for the first read's
    // requests.
    standin.script({StandinAnswer::googleError(401, "expired", {"authError"})});
    const auto signedOut = read(deck, {salesID, costsID});
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->charts, 0);
    EXPECT_EQ(signedOut->missing, 4);
    EXPECT_EQ(standin.requestCount(), before + 3 + 1);

    // A token cancelled beforehand still gives a result, with every chart missing, and not an
    // error.
    platform::CancelSource cancelled;
    cancelled.cancel();
    const auto stopped = read(deck, {salesID, costsID}, cancelled.token());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->missing, 4);
    EXPECT_EQ(standin.requestCount(), before + 4);

    // Without linked charts there is no document at all, unlike a deck whose charts were all
    // missed.
    EXPECT_EQ(read(GoogleSlidesDeck("No charts", {{"p1", false, {}}}), {salesID}), std::nullopt);
    EXPECT_EQ(standin.requestCount(), before + 4);
}

TEST_F(GoogleChartDataStandinTest, AMissingSpreadsheetCostsOneRequestAndOthersAreStillRead) {
    // These charts fail for different reasons: no ranges, no spec, a sheet id the spreadsheet does
    // not list, an id written as a string, which does not match chart 4, and a usable range
    // without values. Only the last gets as far as a values request.
    slides.addSpreadsheet("1Odd000000000000000000", R"({"properties": {"title": "Odd"}, "sheets": [
        {"properties": {"sheetId": 1, "title": "S"}, "charts": [
          {"chartId": 1, "spec": {"title": "No ranges", "pieChart": {}}},
          {"chartId": 2},
          {"chartId": 3, "spec": {"pieChart": {"domain": {"sourceRange": {"sources": [{"sheetId": 8}]}}}}},
          {"chartId": "4", "spec": {}},
          {"chartId": 5, "spec": {"pieChart": {"domain": {"sourceRange": {"sources": [
            {"sheetId": 1, "startRowIndex": 0, "endRowIndex": 3}]}}}}}]}]})");
    // A linked chart holds its slide number, spreadsheet, chart id and optional title. The heading
    // uses that number and not the slide's place in the list: the costs chart sits in the second
    // entry but appears under Slide 3.
    const GoogleSlidesDeck deck(
        "T", {{"a", false, {{1, "1Gone", 1, std::nullopt}, {1, "1Odd000000000000000000", 1, std::nullopt}}},
              {"b", false, {{2, "1Gone", 2, std::nullopt}, {2, "1Odd000000000000000000", 2, std::nullopt},
                            {2, "1Odd000000000000000000", 3, std::nullopt},
                            {2, "1Odd000000000000000000", 4, std::nullopt},
                            {2, "1Odd000000000000000000", 5, std::nullopt},
                            {3, costsID, 303, std::nullopt}}}});
    const auto data = read(deck, {"1Gone", "1Odd000000000000000000", costsID});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->charts, 1);
    EXPECT_EQ(data->missing, 7);
    EXPECT_NE(data->markdown.find("## Slide 3: Costs (line chart)"), std::string::npos);
    // The lost spreadsheet once, the other's metadata once; its fifth chart's values are empty.
    EXPECT_EQ(sheetsLines().size(), 5u);
    EXPECT_EQ(linesStarting("/v4/spreadsheets/1Gone").size(), 1u);
}

TEST(GoogleChartDataCannedTest, ARateLimitCountsOnlyWhatItStopped) {
    // The ranges name no sheet, which reads as id 0 and matches the only sheet. Chart 2 has no
    // title in its spec, so the link's title Two is used, and without a known kind the heading
    // says just chart.
    const std::string book = R"({"properties": {"title": "B"}, "sheets": [{"properties": {"sheetId": 0,
        "title": "S"}, "charts": [{"chartId": 1, "spec": {"title": "One", "sourceRange": {"sources": [
        {"endRowIndex": 2, "endColumnIndex": 1}]}}}, {"chartId": 2, "spec": {"sourceRange": {"sources": [
        {"endRowIndex": 2, "endColumnIndex": 1}]}}}]}]})";
    const std::string values = R"({"valueRanges": [{"values": [["h"], ["v"]]}]})";
    const std::string limited = R"({"error": {"code": 429, "message": "slow"}})";
    const GoogleSlidesDeck deck("T", {{"a", false, {{1, "A", 1, std::nullopt}, {1, "A", 2, "Two"},
                                                    {1, "B", 1, std::nullopt}, {1, "B", 2, std::nullopt}}}});
    // The first chart's values are refused: the second chart is read at once. The second
    // spreadsheet's metadata is refused: none of its charts is asked for again.
    CannedFetch canned;
    // Used up in this order: metadata of A, values of its chart 1, values of its chart 2, metadata
    // of B.
    canned.answer(200, book);
    canned.answer(429, limited);
    canned.answer(200, values);
    canned.answer(429, limited);
    GoogleClient client("t", canned.fetch());
    auto out = finish(client.chartData(deck, "d", {"A", "B"}));
    ASSERT_TRUE(out->value && *out->value);
    EXPECT_EQ((*out->value)->charts, 1);
    EXPECT_EQ((*out->value)->missing, 3);
    EXPECT_NE((*out->value)->markdown.find("## Slide 1: Two (chart)\nFrom \"B\", sheet \"S\".\n\n| h |\n|---|\n| v |\n"),
              std::string::npos);
    EXPECT_EQ(canned.state->requests.size(), 4u);
}

// The metadata is passed in already parsed, so gaps in it are reported without a request. A chart
// without a spec gives the same error as an id that is not there. Chart 4 alone names a listed
// sheet, and its one request brings back no values.
TEST(GoogleChartDataCannedTest, OneChartFailsWithWhatItLacked) {
    const JSONValue book = JSONValue::parse(R"({"sheets": [{"properties": {"sheetId": 0, "title": "S"},
        "charts": [{"chartId": 1, "spec": {"pieChart": {}}}, {"chartId": 2},
                   {"chartId": 3, "spec": {"sourceRange": {"sources": [{"sheetId": 5}]}}},
                   {"chartId": 4, "spec": {"sourceRange": {"sources": [{"sheetId": 0}]}}}]}]})");
    const struct {
        std::int64_t chart;
        GoogleAPIError error;
        std::size_t requests;
    } cases[] = {
        {1, GoogleAPIError::badResponse("the chart's ranges"), 0},
        {2, GoogleAPIError::badResponse("chart 2"), 0},
        {9, GoogleAPIError::badResponse("chart 9"), 0},
        {3, GoogleAPIError::badResponse("sheet 5"), 0},
        {4, GoogleAPIError::badResponse("the chart's values"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chart);
        CannedFetch canned;
        canned.answer(200, R"({"valueRanges": [{"values": []}]})");
        GoogleClient client("t", canned.fetch());
        auto out = finish(client.chartSection({1, "X", c.chart, std::nullopt}, "X", book));
        EXPECT_EQ(googleError(out), c.error);
        EXPECT_EQ(canned.state->requests.size(), c.requests);
    }
}

}  // namespace
}  // namespace dorediz::agent
