#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleSheetText.h"
#include "DoredizAgent/tests/GoogleSlidesSheetsTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;
using Text = GoogleSheetText;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* sheetMime = "application/vnd.google-apps.spreadsheet";

TEST(GoogleSheetTextTest, NumbersAreGroupedByThousands) {
    // INT64_MIN has no positive counterpart in 64 bits, so grouping the negated number would
    // overflow on that case. -45000 shows that the sign stays outside the groups.
    const struct {
        std::int64_t number;
        const char* text;
    } cases[] = {{0, "0"},          {999, "999"},
                 {1000, "1,000"},   {1234567, "1,234,567"},
                 {-45000, "-45,000"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Text::grouped(c.number), c.text);
    }
}

TEST(GoogleSheetTextTest, TheSizeNoteNamesOnlyWhatWasCut) {
    // A dimension is named when the read reached its cap, 300 rows or 30 columns, and the sheet
    // has more. With 10 rows read out of 5,000 the rows go unmentioned, because the read ended
    // before the cap. At 300 by 30 both caps are reached but nothing lies beyond them, and 299 by
    // 29 reaches neither, so both give no note.
    const struct {
        std::int64_t rows, columns, readRows, readColumns;
        std::optional<std::string> note;
    } cases[] = {
        {1234, 45, 300, 30, "Showing the first 300 of 1,234 rows and the first 30 of 45 columns."},
        {5000, 40, 10, 30, "Showing the first 30 of 40 columns."},
        {5000, 40, 300, 12, "Showing the first 300 of 5,000 rows."},
        {300, 30, 300, 30, std::nullopt},
        {5000, 40, 299, 29, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(Text::showing(c.rows, c.columns, c.readRows, c.readColumns), c.note);
    }
}

TEST(GoogleSheetTextTest, CellsBecomeTextAsSheetsShowsThem) {
    // Whole numbers keep their digits up to 999999999999999, while 1e15 already takes the exponent
    // form. Lists, objects and null have no cell text and become empty strings.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"true", "TRUE"},       {"false", "FALSE"},     {"12", "12"},
        {"-3", "-3"},           {"12.5", "12.5"},       {"0.1", "0.1"},
        {"999999999999999", "999999999999999"},         {"1e15", "1e+15"},
        {"1e300", "1e+300"},    {"-0.000001", "-1e-06"}, {"\"a\\nb\"", "a\nb"},
        {"[1]", ""},            {"{}", ""},             {"null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Text::cellText(JSONValue::parse(c.json)), c.text);
    }
    EXPECT_EQ(Text::rows(nullptr), Rows{});
    // An entry that is not an array becomes an empty row instead of being dropped, so the rows
    // after it keep their positions: [true] stays fourth.
    const JSONValue values = JSONValue::parse(R"([["a", 1], "not a row", [], [true]])");
    EXPECT_EQ(Text::rows(&values), (Rows{{"a", "1"}, {}, {}, {"TRUE"}}));
}

TEST(GoogleSheetTextTest, TablesAreWidenedCleanedAndEscaped) {
    EXPECT_EQ(Text::table({}), Rows{});
    // A table that has a row has at least one column, so a row without cells still gives one empty
    // cell.
    EXPECT_EQ(Text::table({{}}), (Rows{{""}}));
    // A CR LF pair turns into one space, not two, and a lone CR or LF into one each. Left in
    // place, a line break would end the Markdown row and a bare pipe would open another cell. The
    // shorter second row is padded to the width of the first.
    EXPECT_EQ(Text::table({{"a|b", "c\r\nd\re\nf"}, {"x"}}),
              (Rows{{"a\\|b", "c d e f"}, {"x", ""}}));
    EXPECT_EQ(GoogleChartData::markdownTable({{"Name", "Score"}, {"Ann", "3"}}),
              "| Name | Score |\n|---|---|\n| Ann | 3 |");
    // The first row is the header, so a single row gives a header and its rule with no body and no
    // closing newline.
    EXPECT_EQ(GoogleChartData::markdownTable({{"", "b"}}), "|  | b |\n|---|---|");
    EXPECT_EQ(GoogleChartData::markdownTable({}), "");
}

TEST(GoogleSheetTextTest, ChartTypesComeFromTheFirstChartMember) {
    // The type is the name of a member ending in "Chart", without that ending. basicChart gives
    // its chartType instead, in lower case with spaces for underscores, or "basic" when there is
    // none to use. First means first by key, not as written: treemapChart precedes basicChart in
    // the text, yet "line" wins. "Chart" alone leaves no name, and "chart" lacks the capital
    // ending.
    const struct {
        const char* spec;
        std::optional<std::string> type;
    } cases[] = {
        {R"({"pieChart": {}, "title": "x"})", "pie"},
        {R"({"basicChart": {"chartType": "STEPPED_AREA"}})", "stepped area"},
        {R"({"basicChart": {"chartType": "COLUMN"}})", "column"},
        {R"({"basicChart": {"chartType": ""}})", "basic"},
        {R"({"basicChart": 3})", "basic"},
        {R"({"treemapChart": {}, "basicChart": {"chartType": "LINE"}})", "line"},
        {R"({"zChart": {}, "histogramChart": {}})", "histogram"},
        {R"({"Chart": {}})", std::nullopt},
        {R"({"chart": {}, "title": "t"})", std::nullopt},
        {R"([{"pieChart": {}}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(GoogleChartData::chartType(JSONValue::parse(c.spec)), c.type);
    }
}

TEST(GoogleSheetTextTest, LeftOutSheetsAreCountedInWords) {
    const std::vector<Text::Tab> none;
    EXPECT_EQ(Text::markdown("A\nB", none, 1, {}),
              "# A B (Google Sheets)\n\n1 more sheet was left out.\n");
    EXPECT_EQ(Text::markdown("A", none, 1200, {}),
              "# A (Google Sheets)\n\n1,200 more sheets were left out.\n");
    // Quotes in a sheet title and a pipe in a chart title stay as they are, since neither stands
    // in a table; line breaks are still replaced. The 5,000 by 40 sheet gets no size note because
    // no row was read.
    EXPECT_EQ(Text::markdown("A", {{"It's \"q\"", 5000, 40, {}}}, 0, {{"C|x", std::nullopt, "S\n"}}),
              "# A (Google Sheets)\n\n## Sheet \"It's \"q\"\"\n\n(empty)\n\n## Charts\n"
              "- \"C|x\" (chart) on sheet \"S \"\n");
}

// A missing index or a false hidden flag is left out of the JSON, so the client's own handling of
// absent members is exercised.
JSONValue sheet(const std::string& title, std::optional<int> index, int rows, int columns,
                JSONValue::Array charts = {}, bool hidden = false) {
    JSONValue::Object properties{
        {"sheetId", JSONValue(static_cast<int>(title.size()) * 100 + index.value_or(0))},
        {"title", JSONValue(title)},
        {"gridProperties", JSONValue(JSONValue::Object{{"rowCount", JSONValue(rows)},
                                                        {"columnCount", JSONValue(columns)}})}};
    if (index) {
        properties.emplace("index", JSONValue(*index));
    }
    if (hidden) {
        properties.emplace("hidden", JSONValue(true));
    }
    return JSONValue(JSONValue::Object{{"properties", JSONValue(std::move(properties))},
                                       {"charts", JSONValue(std::move(charts))}});
}

JSONValue chart(const char* spec) {
    return JSONValue(JSONValue::Object{{"chartId", JSONValue(1)}, {"spec", JSONValue::parse(spec)}});
}

class GoogleSheetMarkdownTest : public SlidesSheetsTest {
  protected:
    const GoogleFile budget{"1BudgetSpreadsheet0000", "Budget", sheetMime, std::nullopt};

    void addBudget() {
        // The array order differs from the expected order. Q1 has no index and sorts before It's
        // at 1, and Later at 3 comes third although it is listed first. Later has rows but no
        // columns, so there are no cells to ask for. Secret is hidden, which keeps out its
        // section, its values and its chart.
        JSONValue::Array sheets{
            sheet("Later", 3, 10, 0, {chart(R"({"title": "Plain"})")}),
            sheet("It's", 1, 5, 5),
            sheet("Q1", std::nullopt, 1000, 26, {chart(R"({"title": " Share\n", "pieChart": {}})")}),
            sheet("Secret", 0, 10, 10, {chart(R"({"title": "Hidden", "pieChart": {}})")}, true),
        };
        // Eleven more sheets bring the visible ones to 14, two over the limit. T4 has a 2 by 2
        // grid, so it is asked for and comes back empty; the others have no rows.
        for (int i = 4; i <= 14; ++i) {
            JSONValue::Array charts;
            if (i == 13) {
                charts.push_back(chart(R"({"title": "  \n", "basicChart": {"chartType": "STEPPED_AREA"}})"));
            }
            // A chart entry that is a bare number is still listed, under the default title and
            // without a type.
            if (i == 14) {
                charts.push_back(JSONValue(5));
            }
            sheets.push_back(sheet("T" + std::to_string(i), i, i == 4 ? 2 : 0, 2, std::move(charts)));
        }
        // The empty book title makes the heading fall back to the file's name, "Budget".
        const JSONValue book(JSONValue::Object{
            {"properties", JSONValue(JSONValue::Object{{"title", JSONValue("")}})},
            {"sheets", JSONValue(std::move(sheets))}});
        slides.addSpreadsheet(budget.id, book.text());
        slides.setValues(budget.id, "Q1",
                         R"([["Name", "Score", "Note"], ["Ann", 3, "a | b"], ["Bob", 12.5, "line\nbreak"],
                             [true], ["", null, -7]])");
        slides.setValues(budget.id, "It's", R"([["x"]])");
        slides.setValues(budget.id, "Secret", R"([["never read"]])");
    }
};

TEST_F(GoogleSheetMarkdownTest, FourteenSheetsGiveTwelveSectionsInIndexOrderFromTwoRequests) {
    addBudget();
    auto out = run(client.sheetMarkdown(budget));
    ASSERT_TRUE(out->value) << out->errorText();
    std::string expected =
        "# Budget (Google Sheets)\n"
        "\n## Sheet \"Q1\"\n\n"
        "| Name | Score | Note |\n|---|---|---|\n| Ann | 3 | a \\| b |\n| Bob | 12.5 | line break |\n"
        "| TRUE |  |  |\n|  |  | -7 |\n"
        "\n## Sheet \"It's\"\n\n| x |\n|---|\n"
        "\n## Sheet \"Later\"\n\n(empty)\n";
    for (int i = 4; i <= 12; ++i) {
        expected += "\n## Sheet \"T" + std::to_string(i) + "\"\n\n(empty)\n";
    }
    // Charts are gathered from T13 and T14 too, although their sections were left out.
    expected +=
        "\n2 more sheets were left out.\n"
        "\n## Charts\n"
        "- \"Share\" (pie chart) on sheet \"Q1\"\n"
        "- \"Plain\" (chart) on sheet \"Later\"\n"
        "- \"Chart\" (stepped area chart) on sheet \"T13\"\n"
        "- \"Chart\" (chart) on sheet \"T14\"\n";
    EXPECT_EQ(*out->value, expected);
    // One batch covers the three sheets with cells. Q1's 1000 rows are capped at 300 while its 26
    // columns fit, giving R300C26. The apostrophe in It's is doubled, or it would end the quoted
    // title.
    EXPECT_EQ(standin.requestLines(),
              (std::vector<std::string>{
                  "GET /v4/spreadsheets/1BudgetSpreadsheet0000?fields=properties(title),sheets("
                  "properties(sheetId,title,index,hidden,gridProperties(rowCount,columnCount)),"
                  "charts(chartId,spec)) HTTP/1.1",
                  "GET /v4/spreadsheets/1BudgetSpreadsheet0000/values:batchGet?valueRenderOption="
                  "FORMATTED_VALUE&ranges=%27Q1%27%21R1C1%3AR300C26&ranges=%27It%27%27s%27%21R1C1%"
                  "3AR5C5&ranges=%27T4%27%21R1C1%3AR2C2 HTTP/1.1"}));

    // A Sheet downloads as that Markdown.
    auto download = run(client.download(budget, {"budget.md"}));
    ASSERT_TRUE(download->value) << download->errorText();
    // "budget.md" differs from "Budget.md" in case alone, which counts as taken, so the name gets
    // a number.
    EXPECT_EQ(*download->value, (GoogleDownload{"Budget 2.md", expected, {}, GoogleFile::Kind::sheet}));
}

TEST_F(GoogleSheetMarkdownTest, LargeSheetsAreReadToTheCapAndSaySo) {
    // Each cell holds its own zero-based "row:column", so the last one kept is 299:29 and ":30 |"
    // could come only from the 31st column.
    std::string full = "[";
    for (int r = 0; r < 400; ++r) {
        full += r ? ",[" : "[";
        for (int c = 0; c < 40; ++c) {
            full += (c ? ",\"" : "\"") + std::to_string(r) + ":" + std::to_string(c) + "\"";
        }
        full += "]";
    }
    full += "]";
    const JSONValue book(JSONValue::Object{
        {"properties", JSONValue(JSONValue::Object{{"title", JSONValue("Big")}})},
        {"sheets", JSONValue(JSONValue::Array{sheet("Full", 0, 5000, 40), sheet("Wide", 1, 5000, 40)})}});
    slides.addSpreadsheet("1BigSpreadsheet0000000", book.text());
    slides.setValues("1BigSpreadsheet0000000", "Full", full);
    // The text is cut before row 10 and closed again, leaving rows 0 to 9. Ten rows are below the
    // cap, so the note speaks of the columns alone.
    slides.setValues("1BigSpreadsheet0000000", "Wide", full.substr(0, full.find("],[\"10:0\"")) + "]]");
    auto out = run(client.sheetMarkdown({"1BigSpreadsheet0000000", "Big", sheetMime, std::nullopt}));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_NE(out->value->find("## Sheet \"Full\"\nShowing the first 300 of 5,000 rows and the first "
                               "30 of 40 columns.\n\n| 0:0 |"),
              std::string::npos);
    EXPECT_NE(out->value->find("## Sheet \"Wide\"\nShowing the first 30 of 40 columns.\n\n"),
              std::string::npos);
    EXPECT_NE(out->value->find("| 299:0 |"), std::string::npos);
    EXPECT_EQ(out->value->find("| 300:0 |"), std::string::npos);
    EXPECT_EQ(out->value->find(":30 |"), std::string::npos);
}

TEST_F(GoogleSheetMarkdownTest, MissingPartsTakeTheirDefaultsAndFailuresPassThrough) {
    slides.addSpreadsheet("1NoSheets0000000000000", R"({"properties": {"title": "Empty\r\nbook"}})");
    auto bare = run(client.sheetMarkdown({"1NoSheets0000000000000", "File", sheetMime, std::nullopt}));
    ASSERT_TRUE(bare->value) << bare->errorText();
    EXPECT_EQ(*bare->value, "# Empty book (Google Sheets)\n");
    // Without sheets there is no range to ask for, so the values request is not made.
    EXPECT_EQ(standin.requestCount(), 1u);

    // Counts beyond 64 bits, and a sheet that is not an object, count as missing.
    slides.addSpreadsheet("1Hostile00000000000000",
                          R"({"sheets": [7, {"properties": {"title": "H", "index": 1e300,
                              "gridProperties": {"rowCount": 1e300, "columnCount": -1e300}}}]})");
    // Missing counts mean no cells, so both sheets are empty without a values request. With both
    // indexes missing they keep the order of the answer.
    auto hostile = run(client.sheetMarkdown({"1Hostile00000000000000", "Odd", sheetMime, std::nullopt}));
    ASSERT_TRUE(hostile->value) << hostile->errorText();
    EXPECT_EQ(*hostile->value,
              "# Odd (Google Sheets)\n\n## Sheet \"\"\n\n(empty)\n\n## Sheet \"H\"\n\n(empty)\n");
    EXPECT_EQ(standin.requestCount(), 2u);

    addBudget();
    // The budget allows one request, so the book loads and the values request is refused, taking
    // the count from 2 to 4. The call then fails as a whole and gives no partial Markdown. The
    // next call meets the spent budget before its unknown ID can matter.
    standin.setBudget(token, 1, 429);
    EXPECT_EQ(googleError(run(client.sheetMarkdown(budget))), GoogleAPIError::rateLimited());
    EXPECT_EQ(standin.requestCount(), 4u);
    EXPECT_EQ(googleError(run(client.sheetMarkdown({"1Unknown", "U", sheetMime, std::nullopt}))),
              GoogleAPIError::rateLimited());
}

TEST(GoogleSheetMarkdownCannedTest, AnAnswerHoldingMoreThanWasAskedIsCutToTheRange) {
    // The grid is declared as 2 by 3, but the reply brings 500 rows of 41 cells. The client cuts
    // both directions itself, leaving a header and one row of three cells.
    CannedFetch canned;
    canned.answer(200, R"({"sheets": [{"properties": {"title": "T", "gridProperties":
                            {"rowCount": 2, "columnCount": 3}}}]})");
    std::string rows = "[";
    for (int r = 0; r < 500; ++r) {
        rows += r ? ",[" : "[";
        for (int c = 0; c < 40; ++c) {
            rows += "\"c\",";
        }
        rows += "\"c\"]";
    }
    rows += "]";
    canned.answer(200, R"({"valueRanges": [{"values": )" + rows + "}]}");
    GoogleClient client("t", canned.fetch());
    client.hosts.sheets = "https://sheets.example";
    auto out = finish(client.sheetMarkdown({"id", "N", sheetMime, std::nullopt}));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(*out->value, "# N (Google Sheets)\n\n## Sheet \"T\"\n\n| c | c | c |\n|---|---|---|\n"
                           "| c | c | c |\n");
    EXPECT_EQ(canned.state->requests.size(), 2u);
}

}  // namespace
}  // namespace dorediz::agent
